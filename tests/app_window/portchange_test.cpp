#include "app/MainForm.h"
#include "comm/TComPort.h"
#include "comm/dialog/TCommFrm.h"
#include "controls/CategoryPanel.h"
#include "controls/Led.h"
#include "controls/WrapButton.h"
#include "storage/TQvDataStorageXml.h"
#include "QtPrint.h"
#include "SimPort.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs `step` on the settings dialog once it is shown modally; a dialog the step leaves open
// is cancelled, so a failing step cannot hang the test.
void OnDialog(std::function<void(TCommFrm&)> step)
{
    // On the heap because this function returns before the dialog appears. The lambda keeps its
    // own copy of the step for the same reason; what the step refers to in the test stays alive,
    // as the click that opens the dialog returns only after it closes.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        // Null while no modal window is up or while it is of another type; the timer then simply
        // tries again 5 ms later.
        auto* d = qobject_cast<TCommFrm*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible())
            return;
        // Stopped before the step runs: a step may wait and let events through, and a running
        // timer would start it a second time.
        timer->stop();
        // Not deleted at once, since the timer is still in the middle of its own signal.
        timer->deleteLater();
        step(*d);
        if (d->isVisible())
            d->reject();
    });
    timer->start();
}

// Compares the port name that ItemText takes from an entry, not the raw entry; -1 when the port is
// not in the list.
int ItemOf(TCommFrm& d, const QString& text)
{
    for (int i = 0; i < d.BxPort->count(); ++i)
        if (d.ItemText(d.BxPort->itemText(i)) == text)
            return i;
    return -1;
}

} // namespace

// Two simulated modules, COM42 and COM43; the window starts on COM42 with a settings file of
// its own and moves to COM43 through "Zmień".
TEST(PortChange, MainForm_ChangePortThroughDialogAndKeepItAfterRestart)
{
    QLocale::setDefault(QLocale::c());
    SimPort sp;
    sdsim::Simulator second;
    ASSERT_TRUE(second.start()) << second.error();
    // Makes COM43 lead to the second simulator, so both ports can be offered and opened.
    ASSERT_TRUE(platform::serial::CreateAlias(43, QString::fromStdString(second.devicePath())));
    QTemporaryDir settings;
    // The name is kept because the same file is read again after the restart.
    const QString file = settings.filePath(QStringLiteral("sdtester.xml"));
    GWspolnyXML->Resetuj(file);

    auto form = std::make_unique<TMainForm>();
    form->cp->setAutoReconnect(false);
    form->cp->setPortData(QStringLiteral("COM;%1").arg(SimPort::kCom));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); })); // opened after the first paint
    ASSERT_TRUE(form->LedPort->Checked());

    // Both start as false, so the checks after the click fail if the dialog never came up.
    bool ledOffWhileOpen = false, closedWhileOpen = false;
    QPoint placed;
    OnDialog([&](TCommFrm& d) {
        ledOffWhileOpen = !form->LedPort->Checked();
        closedWhileOpen = !form->cp->Connected();
        EXPECT_EQ(d.windowTitle(), "RS232C");
        const int i = ItemOf(d, QStringLiteral("COM43"));
        ASSERT_GE(i, 0);
        d.BxPort->setCurrentIndex(i);
        d.move(150, 90);
        // Read back instead of assuming (150, 90), as the window system may have put the dialog
        // elsewhere.
        placed = d.pos();
        QTest::mouseClick(d.bOK, Qt::LeftButton);
    });
    // Returns once the dialog is closed and the new port has been opened, so the checks below need
    // no waiting.
    QTest::mouseClick(form->bbPort, Qt::LeftButton);
    EXPECT_TRUE(ledOffWhileOpen);
    EXPECT_TRUE(closedWhileOpen);
    EXPECT_TRUE(form->lPort->text().startsWith("COM43 / ")) << form->lPort->text().toStdString();
    EXPECT_TRUE(form->cp->Connected());
    EXPECT_TRUE(form->LedPort->Checked());
    EXPECT_EQ(form->cp->PolozenieKonf232X(), placed.x());
    EXPECT_EQ(form->cp->PolozenieKonf232Y(), placed.y());

    // Forgets earlier requests on both modules, so the counts below belong to the next command
    // alone.
    sp.sim.clearRequests();
    second.clearRequests();
    form->CategoryPanelGroup1->ExpandAll();
    QApplication::processEvents();
    QTest::mouseClick(form->BitBtn[13], Qt::LeftButton); // GetProgVer
    // One request at the second module and none at the first: the command went to the new port
    // only.
    EXPECT_EQ(second.requests().size(), 1u);
    EXPECT_TRUE(sp.sim.requests().empty());
    EXPECT_NE(form->mLog->toPlainText().split('\n').last(), "Nieprawidłowa odpowiedź!!!");

    // A cancelled dialog changes nothing.
    OnDialog([&](TCommFrm& d) {
        d.BxPort->setCurrentIndex(ItemOf(d, QStringLiteral("COM%1").arg(SimPort::kCom)));
        QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
    });
    QTest::mouseClick(form->bbPort, Qt::LeftButton);
    EXPECT_EQ(form->cp->PortData(), "COM;43");
    // The port is closed while the dialog is open, so cancelling has to open it again and not just
    // leave it.
    EXPECT_TRUE(form->cp->Connected());

    // Restart: the window writes its settings when it closes, the file is saved and read anew.
    ASSERT_TRUE(form->close());
    // The old window is gone before the settings are read anew, so nothing of it can carry over.
    form.reset();
    ASSERT_TRUE(GWspolnyXML->Zapisz());
    GWspolnyXML->Resetuj(file);
    // No port is set on this window, so COM43 below can only come from the saved file.
    form = std::make_unique<TMainForm>();
    form->cp->setAutoReconnect(false);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    EXPECT_EQ(form->cp->PortData(), "COM;43");
    EXPECT_TRUE(form->lPort->text().startsWith("COM43 / "));
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
    QPoint reopened;
    OnDialog([&](TCommFrm& d) {
        reopened = d.pos();
        QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
    });
    QTest::mouseClick(form->bbPort, Qt::LeftButton);
    // The dialog's position went through the file as well.
    EXPECT_EQ(reopened, placed);
    // The window holds the second module's port, so it goes before that simulator stops.
    form.reset();
    second.stop();
}

// The window's own thread settings (reconnection on, open and close on the GUI thread), with
// the module going or coming back while the dialog is open.
struct PortChangeShipped : ::testing::Test {
    QTemporaryDir settings;
    SimPort sp;
    sdsim::Simulator second;
    std::unique_ptr<TMainForm> form;

    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        ASSERT_TRUE(second.start()) << second.error();
        ASSERT_TRUE(platform::serial::CreateAlias(43, QString::fromStdString(second.devicePath())));
        GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
        form = std::make_unique<TMainForm>();
        // These tests rest on the window's own settings; if those ever change, this says so at
        // once instead of failing later in a puzzling way.
        ASSERT_TRUE(form->cp->AutoReconnect());
        ASSERT_EQ(form->cp->EventSynchronize(),
                  TComPort::TCPEventSynchronize({TComPort::esOnPortOpen, TComPort::esOnPortClose}));
        form->cp->setAutoReconnectInt(100); // the window's 2000 ms, shortened for the test
        form->cp->setPortData(QStringLiteral("COM;%1").arg(SimPort::kCom));
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }));
    }
    void TearDown() override
    {
        form.reset();
        second.stop();
        // Lets go of the file in the temporary folder, which is removed after this; the settings
        // object outlives the fixture.
        GWspolnyXML->Resetuj(QString());
    }
};

TEST_F(PortChangeShipped, MainForm_ModuleBackDuringTheDialogDoesNotReopenTheOldPort)
{
    sp.sim.unplug();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->LedPort->Checked(); }, 5000));
    // Starts as true, so the test fails if the step never ran.
    bool openInDialog = true;
    OnDialog([&](TCommFrm& d) {
        EXPECT_TRUE(sp.replug());
        // At 100 ms a try, about five attempts would fit in here if reconnection were not held
        // back while the dialog is open.
        QTest::qWait(500); // several reconnect periods
        openInDialog = form->cp->Connected() || form->LedPort->Checked();
        const int i = ItemOf(d, QStringLiteral("COM43"));
        ASSERT_GE(i, 0);
        d.BxPort->setCurrentIndex(i);
        QTest::mouseClick(d.bOK, Qt::LeftButton);
    });
    QTest::mouseClick(form->bbPort, Qt::LeftButton);
    EXPECT_FALSE(openInDialog);
    EXPECT_TRUE(form->lPort->text().startsWith("COM43 / ")) << form->lPort->text().toStdString();
    ASSERT_TRUE(form->cp->Connected());
    EXPECT_TRUE(form->LedPort->Checked());
    // Leaves time for about three more attempts, so a late return to the old port would show in
    // the request counts.
    QTest::qWait(300);
    sp.sim.clearRequests();
    second.clearRequests();
    form->Commands().SetTimeLimits(1000, 1000);
    form->BitBtn15Click(); // GetStatus
    EXPECT_EQ(second.requests().size(), 1u);
    // The old module is plugged in again and could answer, so silence there proves that the port
    // really moved.
    EXPECT_TRUE(sp.sim.requests().empty());
}

TEST_F(PortChangeShipped, MainForm_ModuleGoneDuringTheDialog)
{
    struct Case {
        bool confirmOther; // OK on COM43, or cancel (back to COM42, which is gone)
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.confirmOther);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->cp->Connected(); }, 5000));
        OnDialog([&](TCommFrm& d) {
            sp.sim.unplug();
            // The loss is noticed by the event thread and closed on this one.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !form->cp->Connected(); }, 5000));
            if (!c.confirmOther) {
                QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
                return;
            }
            d.BxPort->setCurrentIndex(ItemOf(d, QStringLiteral("COM43")));
            QTest::mouseClick(d.bOK, Qt::LeftButton);
        });
        QTest::mouseClick(form->bbPort, Qt::LeftButton);
        if (c.confirmOther) {
            EXPECT_TRUE(form->cp->Connected());
            EXPECT_TRUE(form->LedPort->Checked());
            EXPECT_EQ(form->cp->PortData(), "COM;43");
            // Back to COM42 for the next case, which is plugged in again.
            ASSERT_TRUE(sp.replug());
            OnDialog([&](TCommFrm& d) {
                d.BxPort->setCurrentIndex(ItemOf(d, QStringLiteral("COM%1").arg(SimPort::kCom)));
                QTest::mouseClick(d.bOK, Qt::LeftButton);
            });
            QTest::mouseClick(form->bbPort, Qt::LeftButton);
        } else {
            // The old port could not be reopened: reconnection goes on and finds it again.
            EXPECT_FALSE(form->LedPort->Checked());
            EXPECT_EQ(form->cp->PortData(), QStringLiteral("COM;%1").arg(SimPort::kCom));
            ASSERT_TRUE(sp.replug());
            EXPECT_TRUE(QTest::qWaitFor([&] { return form->LedPort->Checked(); }, 5000));
            EXPECT_TRUE(form->cp->Connected());
        }
    }
}
