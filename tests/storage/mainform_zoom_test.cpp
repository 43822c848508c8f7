// The zoom of the whole main window as the user meets it: on a desktop too small for the
// window at 200 %, in a face other than the designed one, and with the command column's
// headers growing with everything else.
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/CategoryPanel.h"
#include "controls/WrapButton.h"
#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"

#include "MainFormFixture.h"
#include "QtPrint.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }
QT_END_NAMESPACE

namespace {

struct MainFormZoom : MainFormFixture {
    static void start(TMainForm& form)
    {
        form.cp->setAutoReconnect(false);
        form.cp->setPortData("NULL;");
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QApplication::processEvents();
    }
};

// The frame the user sees: the client area plus what the desktop adds around it.
QSize frame(const QWidget& w) { return w.frameGeometry().size(); }

TEST_F(MainFormZoom, MainFormZoom_RoundTripOnASmallDesktopKeepsTheDesignedSize)
{
    {
        TMainForm form;
        start(form);
        ASSERT_EQ(form.size(), QSize(818, 491));
        const QSize room = form.screen()->availableGeometry().size();
        const QSize border = frame(form) - form.size();
        GSkalaFormy->SetSkala(200);
        EXPECT_EQ(form.size(), QSize(1636, 982));
        ASSERT_TRUE(room.width() < 1636 + border.width() || room.height() < 982 + border.height());
        // The desktop caps the window at the screen, as Windows and window managers do.
        form.resize(std::min(1636, room.width() - border.width()), std::min(982, room.height() - border.height()));
        QApplication::processEvents();
        GSkalaFormy->SetSkala(100);
        QApplication::processEvents();
        EXPECT_EQ(form.size(), QSize(818, 491));
        EXPECT_EQ(frame(form), QSize(818, 491) + border);
        EXPECT_TRUE(form.close());
        ASSERT_TRUE(GWspolnyXML->ZapiszNaKoniec());
    }
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(file));
    EXPECT_EQ(doc.NodeByPath("MainForm\\FormPos\\Width")->Value(), "818");
    EXPECT_EQ(doc.NodeByPath("MainForm\\FormPos\\Height")->Value(), "491");
    EXPECT_EQ(doc.NodeByPath("MainForm\\FormPos\\SkalaFormy")->Value(), "100");
}

TEST_F(MainFormZoom, MainFormZoom_HeadersGrowWithEverythingElse)
{
    TMainForm form;
    form.CategoryPanel1->setCollapsed(false);
    start(form);
    const struct {
        int scale;
        int header;
        int openPanel; // "Różne", 89 as designed
    } steps[] = {{200, 48, 178}, {150, 36, 134}, {50, 12, 45}, {100, 24, 89}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.scale);
        GSkalaFormy->SetSkala(quint16(s.scale));
        QApplication::processEvents();
        const QFont headerFont = form.CategoryPanelGroup1->HeaderFont();
        for (TCategoryPanel* p : form.CategoryPanelGroup1->Panels()) {
            SCOPED_TRACE(p->Caption().toStdString());
            EXPECT_EQ(p->HeaderRect().height(), s.header);
            if (p->Collapsed()) {
                EXPECT_EQ(p->height(), s.header);
            }
            // The caption's letters stay inside their bar.
            EXPECT_LE(QFontMetrics(headerFont).height(), s.header) << QFontInfo(headerFont).pixelSize() << " px";
        }
        EXPECT_EQ(form.CategoryPanel1->height(), s.openPanel);
        EXPECT_EQ(form.BitBtn[13]->parentWidget()->y(), s.header); // the content starts below the header
    }
}

TEST_F(MainFormZoom, MainFormZoom_CaptionsFitTheirButtonsInAWiderFace)
{
    TMainForm form;
    // A machine without the designed face and its near likes: a wider one takes their place.
    QFont wide = form.font();
    wide.setFamilies({QStringLiteral("DejaVu Sans")});
    form.setFont(wide);
    form.CategoryPanelGroup1->ExpandAll();
    start(form);
    for (int scale : {100, 200, 150, 100}) {
        SCOPED_TRACE(scale);
        GSkalaFormy->SetSkala(quint16(scale));
        QApplication::processEvents();
        for (TWrapButton* b : form.BitBtn) {
            SCOPED_TRACE(b->objectName().toStdString());
            const QRect room = b->CaptionRect();
            const QRect used = QFontMetrics(b->CaptionFont())
                                   .boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, b->CaptionText());
            EXPECT_TRUE(room.contains(used)) << b->CaptionText().toStdString();
            EXPECT_EQ(QFontInfo(b->CaptionFont()).family(), QStringLiteral("DejaVu Sans"));
        }
    }
}

} // namespace
