/*
 * Paints a push button's face through the style and its wrapped caption separately on top.
 * Painting and the caption getters go through fit(), which chooses font and text together and
 * keeps the result until the caption, font or room size changes.
 */
#include "WrapButton.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <algorithm>

namespace {

// Shared by measuring and painting, so the caption wraps when drawn just as it did when it was
// tested.
constexpr int kFlags = Qt::AlignCenter | Qt::TextWordWrap;

bool fits(const QFont& font, const QRect& room, const QString& text)
{
    const QRect r = QFontMetrics(font).boundingRect(room, kFlags, text);
    // The width can overflow too, since wrapping does not break a single long word.
    return r.width() <= room.width() && r.height() <= room.height();
}

// The caption broken into the lines that fit the room, the last of them ending in an ellipsis
// where text is left over.
QString elidedLines(const QFont& font, const QRect& room, const QString& text)
{
    const QFontMetrics fm(font);
    // A room 40 high with a spacing of 15 takes 2 lines; at least one is kept however low the
    // room.
    const int maxLines = std::max(1, room.height() / std::max(1, fm.lineSpacing()));
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(room.width());
        // The last line allowed takes all the remaining text, not just its own share, so the
        // ellipsis shows that something was cut.
        if (lines.size() == maxLines - 1) {
            lines << fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, room.width());
            break;
        }
        lines << fm.elidedText(text.mid(line.textStart(), line.textLength()).trimmed(), Qt::ElideRight, room.width());
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TWrapButton::TWrapButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
}

QSize TWrapButton::sizeHint() const
{
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, 65, 1000), kFlags, text());
    // A caption 30 high gives 40; one of 14 gives 24, raised to the minimum of 25.
    return QSize(73, std::max(25, r.height() + 10));
}

QRect TWrapButton::CaptionRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(1, 0, -1, 0);
}

QFont TWrapButton::CaptionFont() const
{
    fit();
    return FFitFont;
}

QString TWrapButton::CaptionText() const
{
    fit();
    return FFitText;
}

void TWrapButton::fit() const
{
    const QRect room = CaptionRect();
    if (FFitDone && FFitFor == text() && FFitFontFor == font() && FFitSizeFor == room.size())
        return;
    // The key is stored before the fitting starts, so each return below leaves a valid result.
    FFitDone = true;
    FFitFor = text();
    FFitFontFor = font();
    FFitSizeFor = room.size();
    FFitFont = font();
    FFitText = text();
    if (fits(FFitFont, room, FFitText))
        return;
    // QFontInfo gives pixels even for a font set in points, whose own pixelSize() is -1.
    const int designed = QFontInfo(font()).pixelSize();
    // Three quarters rounded up: 13 gives 10, so 12, 11 and 10 are tried.
    const int smallest = std::max(1, (designed * 3 + 3) / 4);
    for (int px = designed - 1; px >= smallest; --px) {
        FFitFont.setPixelSize(px);
        if (fits(FFitFont, room, FFitText))
            return;
    }
    FFitText = elidedLines(FFitFont, room, FFitText);
}

void TWrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Without its text the style draws the face alone; otherwise the caption would appear twice.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);

    QRect textRect = CaptionRect();
    if (isDown()) // the caption moves with the pressed face
        textRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    p.setFont(CaptionFont());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textRect, kFlags, CaptionText());
}
