/*
 * Checks the port pictures and the tool glyphs by drawing them into images and looking at the
 * pixels. Opaque pixels are counted to tell a drawing from an empty or a filled square, and images
 * are compared in pairs to show that no two pictures are alike. Before a count or a comparison an
 * image is brought to ARGB32, so that a difference means different pixels and not different
 * storage. The port icons are tested both as pixmaps and as painted at a position.
 */
#include "comm/dialog/PortIcons.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <vector>

namespace {

// A pixel counts as soon as its alpha is above 0, so half-transparent edges count too. The
// comparison adds 1 or 0 for a pixel.
int OpaquePixels(const QImage& img)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qAlpha(img.pixel(x, y)) > 0;
    return n;
}

QImage Image(const QIcon& icon, int size) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

TEST(PortIcons_Pictures, EveryKindHasItsOwnPictureAtEveryScale)
{
    // devicePixels is 16 * scale * dpr: scale 1.5 at pixel ratio 2.0 gives 48.
    struct Case {
        qreal scale;
        qreal dpr;
        int devicePixels;
    } const cases[] = {{1.0, 1.0, 16}, {1.5, 1.0, 24}, {1.0, 2.0, 32}, {1.5, 2.0, 48}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", pixel ratio " << c.dpr);
        std::vector<QImage> images;
        for (int i = 0; i < PortIconCount; ++i) {
            const QPixmap pm = PortIcon(i, c.scale, c.dpr);
            ASSERT_FALSE(pm.isNull()) << i;
            EXPECT_EQ(pm.size(), QSize(c.devicePixels, c.devicePixels)) << i;
            EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), c.dpr) << i;
            const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
            // For 16 by 16 the total is 256 and the lower bound 256 / 5 = 51, so at least 52
            // pixels must be drawn.
            const int total = img.width() * img.height();
            // A drawing, not a filled square: something drawn, something left transparent.
            EXPECT_GT(OpaquePixels(img), total / 5) << i;
            EXPECT_LT(OpaquePixels(img), total) << i;
            images.push_back(img);
        }
        for (int a = 0; a < PortIconCount; ++a)
            for (int b = a + 1; b < PortIconCount; ++b)
                EXPECT_NE(images[a], images[b]) << a << " and " << b;
    }
}

TEST(PortIcons_Pictures, IndexOutsideTheListGivesNothing)
{
    // -1 and PortIconCount are the nearest indexes on both sides of the valid range.
    for (int i : {-1, PortIconCount, 1000}) {
        EXPECT_TRUE(PortIcon(i).isNull()) << i;
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter p(&img);
        DrawPortIcon(p, QPoint(0, 0), i);
        // The painter must be finished before the image under it is read.
        p.end();
        EXPECT_EQ(OpaquePixels(img), 0) << i;
    }
    EXPECT_TRUE(PortIcon(0, 0.0).isNull());
    EXPECT_TRUE(PortIcon(0, -1.5).isNull());
    EXPECT_TRUE(PortIcon(0, 1e9).isNull());
    // Scale 4.0 is accepted further down, so here it is the resulting size that is refused: 16 * 4
    // * 1e6 pixels a side.
    EXPECT_TRUE(PortIcon(0, 4.0, 1e6).isNull());
    EXPECT_FALSE(PortIcon(0, 4.0, 4.0).isNull()); // 400 % on a 4× screen is still drawn
}

TEST(PortIcons_Pictures, DrawnIconLandsWhereAsked)
{
    QImage img(40, 30, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    DrawPortIcon(p, QPoint(20, 10), piSzeregowy);
    p.end();
    // The icon covers x 20 to 35 and y 10 to 25; the strips to its left and above it must stay
    // empty.
    EXPECT_EQ(img.copy(20, 10, 16, 16), PortIcon(piSzeregowy).toImage().convertToFormat(QImage::Format_ARGB32));
    EXPECT_EQ(OpaquePixels(img.copy(0, 0, 20, 30)), 0);
    EXPECT_EQ(OpaquePixels(img.copy(0, 0, 40, 10)), 0);
}

TEST(PortIcons_Glyphs, FourDifferentGlyphsAtTheUsualSizes)
{
    const QIcon glyphs[] = {GlyphSearch(), GlyphAdd(), GlyphEdit(), GlyphDelete()};
    for (int size : {16, 24, 32}) {
        SCOPED_TRACE(size);
        std::vector<QImage> images;
        for (const QIcon& g : glyphs) {
            ASSERT_FALSE(g.isNull());
            const QImage img = Image(g, size);
            EXPECT_EQ(img.size(), QSize(size, size));
            EXPECT_GT(OpaquePixels(img), size * size / 6);
            EXPECT_LT(OpaquePixels(img), size * size);
            images.push_back(img);
        }
        for (size_t a = 0; a < images.size(); ++a)
            for (size_t b = a + 1; b < images.size(); ++b)
                EXPECT_NE(images[a], images[b]) << a << " and " << b;
    }
    // Drawn for the size asked, not an enlargement of the small picture.
    const QImage big = Image(GlyphAdd(), 32);
    // Without a mode given, scaled() only repeats pixels, so an icon that merely enlarged its
    // 16-pixel picture this way would come out equal.
    const QImage enlarged = Image(GlyphAdd(), 16).scaled(32, 32);
    EXPECT_NE(big, enlarged);
}
