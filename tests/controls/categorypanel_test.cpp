#include "controls/CategoryPanel.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A column of two panels, one open, as the window's command column holds them.
struct Column {
    TCategoryPanelGroup group;
    TCategoryPanel* open;
    TCategoryPanel* closed;
    Column()
    {
        group.resize(249, 400);
        open = group.AddPanel(QStringLiteral("Różne"), 89);
        closed = group.AddPanel(QStringLiteral("Karta"), 88);
        closed->setCollapsed(true);
        group.show();
        QApplication::processEvents();
    }
};

} // namespace

TEST(CategoryPanel, CategoryPanel_HeadersFollowTheGroupsHeaderHeight)
{
    const struct {
        int header;
        int expanded; // of the open panel, its header included
    } cases[] = {{24, 89}, {48, 178}, {12, 45}, {36, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Column col;
        col.group.setHeaderHeight(c.header);
        col.open->setExpandedHeight(c.expanded);
        QApplication::processEvents();
        EXPECT_EQ(col.open->HeaderHeight(), c.header);
        EXPECT_EQ(col.open->HeaderRect().height(), c.header);
        EXPECT_EQ(col.closed->height(), c.header);
        // An open panel is never shorter than its header.
        EXPECT_EQ(col.open->height(), std::max(c.expanded, c.header));
        EXPECT_EQ(col.open->Content()->geometry(), QRect(0, c.header, col.open->width(), std::max(c.expanded - c.header, 0)));
        EXPECT_EQ(col.closed->y(), col.open->height());

        // The whole header folds its panel, however tall it is; the content below it does not.
        QTest::mouseClick(col.closed, Qt::LeftButton, {}, QPoint(20, c.header - 1));
        EXPECT_FALSE(col.closed->Collapsed());
        if (c.expanded > c.header) {
            QTest::mouseClick(col.open, Qt::LeftButton, {}, QPoint(20, c.header + 1));
            EXPECT_FALSE(col.open->Collapsed());
        }
    }
}

TEST(CategoryPanel, CategoryPanel_APanelOutsideAGroupHasTheDefaultHeader)
{
    TCategoryPanel panel(QStringLiteral("SPI"));
    panel.setExpandedHeight(91);
    panel.setCollapsed(true);
    EXPECT_EQ(panel.HeaderHeight(), TCategoryPanel::kDefaultHeaderHeight);
    EXPECT_EQ(panel.height(), TCategoryPanel::kDefaultHeaderHeight);
}
