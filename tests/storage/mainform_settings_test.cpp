/*
 * Runs the main window against a settings document in a temporary folder and checks what survives
 * a restart and what zooming does to the layout. The first show of a form reads the settings and
 * then opens the port, so tests choose "NULL;" beforehand, except where the port must come from
 * the file. A restart is played out in a fixed order: close() the form, write the document with
 * ZapiszNaKoniec(), call restart(), then show a new form. GWspolnyXML and GSkalaFormy are shared
 * by all forms, so they are reset between runs.
 */
#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "controls/CategoryPanel.h"
#include "controls/WrapButton.h"
#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"
#include "storage/TSkalaFormyEditForm.h"
#include "xml/qvXML.h"

#include "MainFormFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct MainFormSettings : MainFormFixture {
    void SetUp() override
    {
        // Keeps conversions that use the default locale independent of the machine's regional
        // settings.
        QLocale::setDefault(QLocale::c());
        MainFormFixture::SetUp();
    }

    // A new run of the program: the settings document is read afresh.
    void restart()
    {
        GWspolnyXML->Resetuj(file);
        // Without this, a zoom left over from the previous form would pass for one restored from
        // the file.
        GSkalaFormy->SetSkala(100);
    }

    // A failed ASSERT leaves only this function, not the calling test, which goes on with its own
    // checks.
    static void showAndWait(TMainForm& form)
    {
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        QApplication::processEvents();
    }
};

// One letter per panel in group order, "C" collapsed and "E" expanded, so one comparison covers
// the whole group.
QStringList collapsedStates(const TMainForm& form)
{
    QStringList s;
    for (const TCategoryPanel* p : form.CategoryPanelGroup1->Panels())
        s << (p->Collapsed() ? "C" : "E");
    return s;
}

} // namespace

TEST_F(MainFormSettings, MainFormSettings_RestartRestoresPanelsPortPlaceAndZoom)
{
    {
        TMainForm form;
        form.cp->setAutoReconnect(false);
        form.cp->setPortData("NULL;"); // no hardware in the test
        showAndWait(form);
        EXPECT_TRUE(form.cp->Connected()); // opened after the read, with no settings file
        EXPECT_EQ(collapsedStates(form), QStringList({"C", "C", "C", "C", "C", "C"}));
        // The point lies in the header, the only part a collapsed panel shows; the click expands
        // it.
        QTest::mouseClick(form.CategoryPanel2, Qt::LeftButton, {}, QPoint(20, 10));
        QTest::mouseClick(form.CategoryPanel4, Qt::LeftButton, {}, QPoint(20, 10));
        ASSERT_EQ(collapsedStates(form), QStringList({"C", "E", "C", "E", "C", "C"}));
        // The port settings as the settings dialog would leave them in the component.
        form.cp->setBaudRate(9600);
        form.cp->setParity(TComPort::prEven);
        form.cp->setDataBits(7);
        form.cp->setStopBits(TComPort::sbTwoStopBits);
        form.cp->setEnableDTR(true);
        form.cp->setPolozenieKonf232X(123);
        form.cp->setPolozenieKonf232Y(45);
        form.cp->setUserBaudRates("250000;500000");
        form.QvDataStorageXml1->SetSkalaFormy(125);
        form.move(33, 44);
        QApplication::processEvents();
        EXPECT_TRUE(form.close());
        ASSERT_TRUE(GWspolnyXML->ZapiszNaKoniec());
    }

    // A separate parser reads the file, so these checks see what reached the disk and not the
    // shared document in memory.
    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(file));
    TqvXMLNode* comp = doc.NodeByPath("MainForm\\Comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp->NodeByPath("CategoryPanel2\\Collapsed")->Value(), "False");
    EXPECT_EQ(comp->NodeByPath("CategoryPanel1\\Collapsed")->Value(), "True");
    EXPECT_EQ(comp->NodeByPath("cp\\PortData")->Value(), "NULL;");
    EXPECT_EQ(comp->NodeByPath("cp\\BaudRate")->Value(), "9600");
    EXPECT_EQ(comp->NodeByPath("cp\\Parity")->Value(), "prEven");
    EXPECT_EQ(comp->NodeByPath("cp\\UserBaudRates")->Value(), "250000;500000");
    EXPECT_EQ(doc.NodeByPath("MainForm\\FormPos\\SkalaFormy")->Value(), "125");
    QStringList order;
    TqvXMLNode* cpNode = comp->NodeByName("cp");
    for (int i = 0; i < cpNode->Count(); ++i)
        order << cpNode->NodeByIndex(i)->Name();
    // The nodes are in alphabetical order, not the order of the setters above, and FlowControl is
    // written although the test never set it.
    EXPECT_EQ(order, QStringList({"BaudRate", "DataBits", "EnableDTR", "FlowControl", "Parity", "PolozenieKonf232X",
                                  "PolozenieKonf232Y", "PortData", "StopBits", "UserBaudRates"}));

    restart();
    TMainForm again;
    again.cp->setAutoReconnect(false);
    EXPECT_EQ(again.cp->PortData(), "COM;1"); // designed, until the first show reads
    showAndWait(again);
    EXPECT_EQ(collapsedStates(again), QStringList({"C", "E", "C", "E", "C", "C"}));
    EXPECT_EQ(again.cp->PortData(), "NULL;");
    EXPECT_EQ(again.cp->BaudRate(), 9600u);
    EXPECT_EQ(again.cp->Parity(), TComPort::prEven);
    EXPECT_EQ(again.cp->DataBits(), 7);
    EXPECT_EQ(again.cp->StopBits(), TComPort::sbTwoStopBits);
    EXPECT_TRUE(again.cp->EnableDTR());
    EXPECT_EQ(again.cp->PolozenieKonf232X(), 123);
    EXPECT_EQ(again.cp->PolozenieKonf232Y(), 45);
    EXPECT_EQ(again.cp->UserBaudRates(), "250000;500000");
    EXPECT_TRUE(again.cp->Connected()); // opened with the restored settings
    EXPECT_EQ(again.lPort->text(), again.cp->FormatujUstawienia(false, false));
    EXPECT_EQ(GSkalaFormy->Skala(), 125);
    EXPECT_EQ(again.pos(), QPoint(33, 44));
    // 1022.5 and 613.75 are rounded to the nearest pixel.
    EXPECT_EQ(again.size(), QSize(1023, 614)); // 818 x 491 at 125 %
    again.cp->Close(false);
}

TEST_F(MainFormSettings, MainFormSettings_RepeatedZoomDoesNotDrift)
{
    TMainForm form;
    form.cp->setAutoReconnect(false);
    form.cp->setPortData("NULL;");
    form.CategoryPanel3->setCollapsed(false);
    showAndWait(form);

    struct Seen {
        QRect geometry;
        int pixels;
    };
    // Maps each child widget to its geometry and resolved font size. Unnamed widgets get "#0",
    // "#1" and so on in findChildren order, so two snapshots match only while the widget tree
    // stays the same. Child windows such as menus are skipped because they are not part of the
    // layout, and the form is added without its position.
    const auto snapshot = [&] {
        QApplication::processEvents();
        QMap<QString, Seen> s;
        int unnamed = 0;
        for (QWidget* w : form.findChildren<QWidget*>()) {
            if (w->isWindow())
                continue;
            const QString key = w->objectName().isEmpty() ? QStringLiteral("#%1").arg(unnamed++) : w->objectName();
            s.insert(key, {w->geometry(), w->fontInfo().pixelSize()});
        }
        s.insert("MainForm", {QRect(QPoint(), form.size()), form.fontInfo().pixelSize()});
        return s;
    };
    const auto designed = snapshot();
    ASSERT_GT(designed.size(), 40);

    GSkalaFormy->SetSkala(150);
    QApplication::processEvents();
    // From 80,8 75x25 as designed: 112.5 and 37.5 round up to 113 and 38.
    EXPECT_EQ(form.bbPort->geometry(), QRect(120, 12, 113, 38));
    EXPECT_EQ(form.CategoryPanelGroup1->width(), 374);
    EXPECT_EQ(form.size(), QSize(1227, 737));
    EXPECT_GT(form.BitBtn[0]->fontInfo().pixelSize(), designed["BitBtn1"].pixels);

    // Each round ends at 100 %, where the snapshot was taken. Scaling from the previous rounded
    // result would show up here: a height of 491 would become 737 at 150 %, 369 at 75 %, 1968 at
    // 400 % and 492 back at 100 %.
    for (int round = 0; round < 20; ++round)
        for (int s : {150, 75, 400, 100}) {
            GSkalaFormy->SetSkala(quint16(s));
            QApplication::processEvents(); // the window is repainted between changes
        }
    const auto after = snapshot();
    ASSERT_EQ(after.keys(), designed.keys());
    for (auto it = designed.cbegin(); it != designed.cend(); ++it) {
        EXPECT_EQ(after[it.key()].geometry, it->geometry) << it.key().toStdString();
        EXPECT_EQ(after[it.key()].pixels, it->pixels) << it.key().toStdString();
    }
    form.cp->Close(false);
}

TEST_F(MainFormSettings, MainFormSettings_TopStripMenuOpensTheZoomDialog)
{
    TMainForm form;
    form.cp->setAutoReconnect(false);
    form.cp->setPortData("NULL;");
    showAndWait(form);
    QAction* zoom = form.pmOkno->findChild<QAction*>("miSkalaFormy");
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->text(), "Skalowanie formy...");
    EXPECT_EQ(form.Panel1->contextMenuPolicy(), Qt::CustomContextMenu);

    // A right click on the strip pops the menu up.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(200, 20), form.Panel1->mapToGlobal(QPoint(200, 20)));
    QApplication::sendEvent(form.Panel1, &click);
    EXPECT_TRUE(form.pmOkno->isVisible());
    // An open popup grabs the mouse, so it is closed before the dialog is clicked.
    form.pmOkno->hide();

    bool sawDialog = false;
    // trigger() below does not return until the modal dialog closes, so the clicks are queued
    // first and run inside the dialog's own event loop. sawDialog stays false if no dialog was
    // found.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TSkalaFormyEditForm*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        sawDialog = true;
        QTest::mouseClick(d->bb200, Qt::LeftButton);
        QTest::mouseClick(d->bbOK, Qt::LeftButton);
    });
    zoom->trigger();
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(GSkalaFormy->Skala(), 200);
    EXPECT_EQ(form.bbPort->geometry(), QRect(160, 16, 150, 50));
    form.cp->Close(false);
}

TEST_F(MainFormSettings, MainFormSettings_LogTimestampsSurviveARestart)
{
    // One run of the program: returns the timestamp setting as found after the show, then changes
    // it if asked and saves. It uses EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    const auto run = [&](std::optional<bool> turnTo) {
        TMainForm form;
        form.cp->setAutoReconnect(false);
        form.cp->setPortData("NULL;");
        showAndWait(form);
        const bool seen = form.mLog->Timestamps();
        if (turnTo)
            form.mLog->setTimestamps(*turnTo);
        EXPECT_TRUE(form.close());
        EXPECT_TRUE(GWspolnyXML->ZapiszNaKoniec());
        restart();
        return seen;
    };
    // Each call reports what the one before it saved: on from the first, still on after a run that
    // changed nothing, then off from the third.
    EXPECT_FALSE(run(true)); // off on a first run
    EXPECT_TRUE(run(std::nullopt));
    EXPECT_TRUE(run(false));
    EXPECT_FALSE(run(std::nullopt));

    TqvXML doc;
    ASSERT_TRUE(doc.LoadFromFile(file));
    TqvXMLNode* value = doc.NodeByPath("MainForm\\UserData\\ZnacznikiCzasu");
    ASSERT_NE(value, nullptr);
    // The last run left the setting off, which the file holds as "00".
    EXPECT_EQ(value->Value(), "00");
}
