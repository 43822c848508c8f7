// Draws the port settings dialog's pictures (the seven port-kind icons and the four button
// glyphs) into a PNG: at 100, 150 and 200 %, in a list row as the port list shows them,
// selected and not, on buttons enabled and disabled, and enlarged so each pixel can be seen.
//
//   cmake --build build --target sdt_dialog_icons
//   QT_QPA_PLATFORM=offscreen build/tools/gallery/sdt_dialog_icons docs/dialog-icons.png

#include "comm/dialog/PortIcons.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QTextStream>

#include <functional>

namespace {

constexpr int kMargin = 16;

// One port kind: the index given to PortIcon, the caption at the left, and a sample text for the
// two list rows.
struct Opis {
    int index;
    const char* nazwa;
    const char* przyklad;
};

// The page height in main counts seven of these entries, so a longer table needs a larger H there.
const Opis kIkony[] = {
    {piBluetooth, "0  Bluetooth", "COM5 - Standard Serial over Bluetooth link"},
    {piModem, "1  modem", "COM3 - Agere Systems HDA Modem"},
    {piBrakPortu, "2  port nie znaleziony", "COM7"},
    {piNull, "3  port NULL", "NULL"},
    {piSzeregowy, "4  port szeregowy", "COM1 - Communications Port"},
    {piUsb, "5  USB / FTDI wolny", "USB Serial Port (A1B2C3D4)"},
    {piUsbZajety, "6  FTDI zajęty", "FT232R USB UART (A1B2C3D4)"},
};

// The picture enlarged pixel by pixel, with a faint grid between the pixels.
void Powiekszenie(QPainter& p, const QPoint& at, const QImage& img, int zoom = 6)
{
    // Fast transformation repeats whole pixels without blending, so one source pixel becomes a
    // zoom × zoom square.
    const QImage big = img.scaled(img.width() * zoom, img.height() * zoom, Qt::IgnoreAspectRatio,
                                  Qt::FastTransformation);
    // A faint checker, one square per source pixel, is laid down first so that transparent pixels
    // can be told from light ones.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            p.fillRect(at.x() + x * zoom, at.y() + y * zoom, zoom, zoom,
                       ((x + y) % 2) ? QColor(236, 236, 236) : QColor(250, 250, 250));
    p.drawImage(at, big);
    p.setPen(QColor(0, 0, 0, 18));
    // The loops run to width and height inclusive, which draws the closing line at the right and
    // bottom edges too.
    for (int i = 0; i <= img.width(); ++i)
        p.drawLine(at.x() + i * zoom, at.y(), at.x() + i * zoom, at.y() + img.height() * zoom);
    for (int i = 0; i <= img.height(); ++i)
        p.drawLine(at.x(), at.y() + i * zoom, at.x() + img.width() * zoom, at.y() + i * zoom);
}

// One row of the port list: icon 2 pixels from the left, text from 22 pixels, as the dialog
// draws it.
void Wiersz(QPainter& p, const QRect& r, int index, const QString& text, bool selected, const QPalette& pal)
{
    p.fillRect(r, pal.color(QPalette::Base));
    const QPixmap pm = PortIcon(index);
    // Centres a 16-pixel icon in the row: with the 18-pixel rows used in main it starts 1 pixel
    // below the top.
    p.drawPixmap(r.left() + 2, r.top() + (r.height() - 16) / 2, pm);
    QFont f = p.font();
    // Bold must be set before the width is measured below, otherwise the highlight would be too
    // narrow for the bold text.
    f.setBold(index == piBrakPortu);
    p.setFont(f);
    // The highlight covers only the text, not the whole row. The 4 extra pixels leave 2 on each
    // side, because the text is drawn 2 pixels in.
    const QRect tr(r.left() + 22, r.top(), p.fontMetrics().horizontalAdvance(text) + 4, r.height());
    if (selected)
        p.fillRect(tr, pal.color(QPalette::Highlight));
    p.setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    p.drawText(tr.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    // The painter is shared by the whole page, so the bold set above must not leak into later
    // rows.
    f.setBold(false);
    p.setFont(f);
}

void Przycisk(QPainter& p, const QRect& r, const QIcon& icon, int iconSize, bool enabled, const QPalette& pal)
{
    QStyleOptionToolButton opt;
    opt.rect = r;
    opt.palette = pal;
    opt.state = QStyle::State_Raised | QStyle::State_AutoRaise;
    opt.state.setFlag(QStyle::State_Enabled, enabled);
    opt.state |= QStyle::State_Raised;
    opt.subControls = QStyle::SC_ToolButton;
    opt.toolButtonStyle = Qt::ToolButtonIconOnly;
    opt.icon = icon;
    opt.iconSize = QSize(iconSize, iconSize);
    // A push-button frame, as the dialog's glyph buttons have.
    QStyleOptionButton frame;
    frame.rect = r;
    frame.palette = pal;
    frame.state = enabled ? QStyle::State_Enabled | QStyle::State_Raised : QStyle::State_Raised;
    // Only the bevel comes from the style; the glyph is drawn separately below, so its size and
    // position are exact.
    QApplication::style()->drawControl(QStyle::CE_PushButtonBevel, &frame, &p);
    // Disabled mode lets QIcon supply the greyed picture. The frame state above has to agree with
    // it, as the two are chosen separately.
    const QPixmap pm = icon.pixmap(QSize(iconSize, iconSize), enabled ? QIcon::Normal : QIcon::Disabled);
    p.drawPixmap(r.left() + (r.width() - iconSize) / 2, r.top() + (r.height() - iconSize) / 2, pm);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("dialog-icons.png");

    QPalette pal = app.palette();
    const QColor tlo(240, 240, 240);
    const int W = 980;
    // Room for a 16-pixel icon enlarged 6 times, plus a gap of 14: 110 pixels.
    const int rowH = 16 * 6 + 14;
    // An upper bound, here 1346. The drawing ends at y = 1296 and the image is cut to 1312 before
    // saving, so spare rows do no harm, while too small a value would lose the last ones.
    const int H = 60 + 7 * rowH + 60 + 4 * rowH + kMargin;
    QImage img(W, H, QImage::Format_ARGB32_Premultiplied);
    img.fill(tlo);
    QPainter p(&img);
    QFont base = app.font();
    base.setPointSize(9);
    QFont naglowek = base;
    naglowek.setPointSize(11);
    naglowek.setBold(true);

    int y = kMargin;
    // Draws a heading at the running y and moves y 30 pixels down. It leaves the base font set for
    // the captions that follow.
    auto Naglowek = [&](const QString& text) {
        p.setFont(naglowek);
        p.setPen(Qt::black);
        p.drawText(kMargin, y, W - 2 * kMargin, 22, Qt::AlignLeft | Qt::AlignVCenter, text);
        p.setFont(base);
        y += 30;
    };
    // Draws a caption at the given place with the current font, and leaves y alone.
    auto Podpis = [&](int x, int yy, int w, const QString& text) {
        p.setPen(QColor(90, 90, 90));
        p.drawText(x, yy, w, 16, Qt::AlignLeft | Qt::AlignVCenter, text);
    };

    Naglowek("Ikony rodzajów portów: 100, 150, 200 %; w liście portów; powiększone 16 × 16 i 24 × 24");
    for (const Opis& o : kIkony) {
        p.setFont(base);
        Podpis(kMargin, y + 8, 170, o.nazwa);
        int x = kMargin + 170;
        for (qreal s : {1.0, 1.5, 2.0}) {
            const QPixmap pm = PortIcon(o.index, s);
            p.drawPixmap(x, y + 8, pm);
            // The step follows the drawn size: the icons start at x = 186, 216 and 254, and the
            // last ends at 286, before the list at 316.
            x += int(16 * s) + 14;
        }
        x = kMargin + 300;
        const QRect list(x, y + 4, 300, 40);
        // The grey lies under the whole list and shows as its border and as the gap between the
        // two 18-pixel rows.
        p.fillRect(list.adjusted(-1, -1, 1, 1), QColor(122, 122, 122));
        Wiersz(p, QRect(list.left(), list.top() + 1, list.width(), 18), o.index, o.przyklad, false, pal);
        Wiersz(p, QRect(list.left(), list.top() + 21, list.width(), 18), o.index, o.przyklad, true, pal);
        // Both enlargements come out 96 pixels wide, 16 × 6 here and 24 × 4 below, starting at x =
        // 738 and 868.
        Powiekszenie(p, QPoint(W - kMargin - 16 * 6 - 130, y), PortIcon(o.index).toImage());
        Powiekszenie(p, QPoint(W - kMargin - 24 * 4, y), PortIcon(o.index, 1.5).toImage(), 4);
        y += rowH;
    }

    y += 10;
    Naglowek("Przyciski: 24 × 24 i 36 × 36 (150 %), włączone i wyłączone; powiększone 16 × 16 i 24 × 24");
    const struct {
        const char* nazwa;
        QIcon icon;
    } glify[] = {{"szukaj portu", GlyphSearch()},
                 {"dodaj prędkość", GlyphAdd()},
                 {"edytuj prędkość", GlyphEdit()},
                 {"usuń prędkość", GlyphDelete()}};
    for (const auto& gl : glify) {
        Podpis(kMargin, y + 8, 170, gl.nazwa);
        int x = kMargin + 170;
        // The icon keeps two thirds of the button's side: 16 in 24 leaves a 4-pixel edge, and 24
        // in 36 leaves 6.
        Przycisk(p, QRect(x, y + 4, 24, 24), gl.icon, 16, true, pal);
        Przycisk(p, QRect(x + 34, y + 4, 24, 24), gl.icon, 16, false, pal);
        Przycisk(p, QRect(x + 78, y + 4, 36, 36), gl.icon, 24, true, pal);
        Przycisk(p, QRect(x + 124, y + 4, 36, 36), gl.icon, 24, false, pal);
        Powiekszenie(p, QPoint(W - kMargin - 16 * 6 - 130, y), gl.icon.pixmap(16, 16).toImage());
        Powiekszenie(p, QPoint(W - kMargin - 24 * 4, y), gl.icon.pixmap(24, 24).toImage(), 4);
        y += rowH;
    }
    // Painting has to end before the image is copied and saved.
    p.end();

    // Cuts off the unused bottom and keeps one margin below the last row.
    const QImage result = img.copy(0, 0, W, y + kMargin);
    // The image format follows from the file name's suffix. A missing folder is not created; the
    // save fails and the exit code is 1.
    if (!result.save(out)) {
        QTextStream(stderr) << "cannot write " << out << "\n";
        return 1;
    }
    QTextStream(stdout) << "wrote " << out << " (" << result.width() << " x " << result.height() << ")\n";
    return 0;
}
