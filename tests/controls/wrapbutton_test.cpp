#include "controls/WrapButton.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

QFont face(const char* family, int px, bool bold = false)
{
    QFont f;
    f.setFamilies({QString::fromLatin1(family)});
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Whether the caption as painted lies inside the room it is painted in.
bool painted(const TWrapButton& b)
{
    const QRect room = b.CaptionRect();
    const QRect r = QFontMetrics(b.CaptionFont()).boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, b.CaptionText());
    return room.contains(r);
}

} // namespace

// The command buttons' captions in faces wider than the designed one (a machine without
// Tahoma): the caption shrinks in its own family, or is cut with an ellipsis, but always fits.
TEST(WrapButton, WrapButton_CaptionFitsWhateverTheFace)
{
    const struct {
        const char* family;
        int px;
        bool bold;
        QSize size;
        const char* caption;
        bool elided;
    } cases[] = {
        {"Liberation Sans", 11, false, {73, 49}, "Czytaj wersję programu w module", false},
        {"DejaVu Sans", 11, false, {73, 49}, "Czytaj wersję programu w module", false},
        {"DejaVu Sans", 12, true, {73, 49}, "Czytaj 20 bajtów od adresu 0", false},
        {"DejaVu Sans", 22, false, {146, 98}, "Czytaj wersję programu w module", false}, // at 200 %
        {"DejaVu Sans", 11, false, {73, 25}, "Czytaj wersję programu w module", true},
        {"DejaVu Sans", 11, false, {73, 49}, "Ile zostało miejsca na karcie", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.px) + " " + c.caption);
        TWrapButton b(QString::fromUtf8(c.caption));
        b.setFont(face(c.family, c.px, c.bold));
        b.resize(c.size);
        EXPECT_TRUE(painted(b)) << QFontInfo(b.CaptionFont()).pixelSize() << " px: "
                                << b.CaptionText().toStdString();
        EXPECT_EQ(QFontInfo(b.CaptionFont()).family(), QFontInfo(b.font()).family());
        EXPECT_EQ(b.CaptionFont().bold(), c.bold);
        const int px = QFontInfo(b.CaptionFont()).pixelSize();
        EXPECT_LE(px, c.px);
        EXPECT_GE(px * 4, c.px * 3);
        EXPECT_EQ(b.CaptionText().endsWith(QChar(0x2026)), c.elided) << b.CaptionText().toStdString();
        if (!c.elided) {
            EXPECT_EQ(b.CaptionText(), b.text());
        }
    }
}

TEST(WrapButton, WrapButton_ACaptionThatFitsKeepsTheButtonsFont)
{
    TWrapButton b(QStringLiteral("Formatuj"));
    b.setFont(face("DejaVu Sans", 11));
    b.resize(73, 49);
    EXPECT_EQ(b.CaptionFont(), b.font());
    EXPECT_EQ(b.CaptionText(), "Formatuj");
    // A new caption or font is fitted anew.
    b.setText(QStringLiteral("Czytaj wersję programu w module"));
    EXPECT_TRUE(painted(b));
    b.setFont(face("DejaVu Sans", 22));
    b.resize(146, 98);
    EXPECT_TRUE(painted(b));
    EXPECT_GT(QFontInfo(b.CaptionFont()).pixelSize(), 11);
}
