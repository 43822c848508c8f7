/*
 * Lets the style draw an empty push button and then paints the caption itself, word-wrapped and
 * centred.
 */
#include "WrapButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TWrapButton::TWrapButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{
}

QSize TWrapButton::sizeHint() const
{
    // The height follows the caption wrapped at 65 pixels: 40 pixels of text give 50, while 12
    // give the minimum of 25.
    const QRect r = fontMetrics().boundingRect(QRect(0, 0, 65, 1000), Qt::TextWordWrap | Qt::AlignCenter, text());
    return QSize(73, std::max(25, r.height() + 10));
}

void TWrapButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // Cleared so the style does not draw the caption too, which would show it twice.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);

    QRect textRect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(1, 0, -1, 0);
    if (isDown()) // the caption moves with the pressed face
        textRect.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                           style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, caption);
}
