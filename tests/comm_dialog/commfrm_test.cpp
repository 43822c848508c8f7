/*
 * Tests the serial port settings dialog: its layout, port and baud rate lists, service mode, and
 * the position and size it opens with. A shared fixture points device discovery at recorded
 * folders and replaces the dialog's input box with scripted answers. A typical test sets
 * properties on the fixture's port, opens the dialog on it, works the widgets or calls the click
 * handlers, then calls Podaj and reads the port back. Tests that go through Konfiguruj, which
 * blocks while its dialogs are shown, use a timer-driven helper to act on them. Several settings
 * touched here are process-wide, so they are put back when a test ends.
 */
#include "comm/dialog/TCommFrm.h"
#include "comm/dialog/PortIcons.h"
#include "platform/MessageBox.h"
#include "platform/VirtualKey.h"
#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"
#include "xml/qvXML.h"

#include "FakeD2xxLib.h"
#include "QtPrint.h"
#include "SpinWait.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// DISCOVERY_FIXTURE is a path given by the build; SetUp appends the tty, device and alias folders
// to it.
const QString kFixture = QStringLiteral(DISCOVERY_FIXTURE);

// A port on the recorded machine (COM1 and COM4 are UARTs, COM3 an ACM board, COM10 an FTDI
// converter through an alias, COM21 Bluetooth; there is no COM7), with a settings file of
// its own and no D2XX library unless a test loads the fake one.
class Dialog : public ::testing::Test {
protected:
    // Saves the alias folder and the input box before replacing them, because both are
    // process-wide and TearDown has to restore them. Tests that need another port than COM4 change
    // it after this and before Open.
    void SetUp() override
    {
        // The C locale keeps Qt's number formatting the same on whatever machine the tests run.
        QLocale::setDefault(QLocale::c());
        GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
        previousAliases = platform::serial::AliasDirectory();
        platform::serial::SetSystemRoots(kFixture + "/sys/class/tty", kFixture + "/dev");
        platform::serial::SetAliasDirectory(kFixture + "/aliases");
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;4"));
        previousBox = TCommFrm::InputBox();
        // Stands in for the modal question, which would otherwise wait for a user. It logs title,
        // prompt and initial value joined by "|", so editing 7777 logs "Baud rate|[bps]|7777".
        // Then it hands out the first remaining answer. With no answer left it behaves like
        // Cancel, so an unexpected question ends at once instead of blocking.
        TCommFrm::InputBox() = [this](QWidget*, const QString& title, const QString& prompt, QString& value) {
            asked.push_back(title + '|' + prompt + '|' + value);
            if (answers.empty())
                return false;
            const QString a = answers.front();
            answers.erase(answers.begin());
            if (a == QLatin1String("<cancel>"))
                return false;
            value = a;
            return true;
        };
    }
    void TearDown() override
    {
        // The dialog goes first, while the port it was given and the replaced input box are still
        // in place. The box must be restored before the fixture dies, since the replacement
        // captures this.
        frm.reset();
        TCommFrm::InputBox() = previousBox;
        platform::serial::SetSystemRoots(QString(), QString());
        platform::serial::SetAliasDirectory(previousAliases);
    }

    // Builds a new dialog and hands it the port as it is now, so port properties meant to shape
    // the dialog are set before this call. The assignment to frm destroys the dialog of an earlier
    // call: a reference taken from that call must not be used afterwards.
    TCommFrm& Open(bool serwis = false)
    {
        frm = std::make_unique<TCommFrm>();
        frm->Ustaw(&port, serwis);
        return *frm;
    }
    // Raw item texts, with the "*" that marks the current value still in them.
    QStringList Items(QComboBox* b) const
    {
        QStringList l;
        for (int i = 0; i < b->count(); ++i)
            l << b->itemText(i);
        return l;
    }
    // The port box holds codes such as ":3" or ";COM7", which ItemText turns into the text shown.
    // The order is that of the box, so an index found in this list can be passed straight to
    // setCurrentIndex.
    QStringList PortTexts() const
    {
        QStringList l;
        for (int i = 0; i < frm->BxPort->count(); ++i)
            l << frm->ItemText(frm->BxPort->itemText(i));
        return l;
    }
    QStringList BaudTexts() const
    {
        QStringList l;
        for (int i = 0; i < frm->BRItems().size(); ++i)
            l << frm->BaudText(i);
        return l;
    }

    QTemporaryDir settings;
    QString previousAliases;
    TComPort port;
    // Declared after port, so it is also destroyed before the port it points to.
    std::unique_ptr<TCommFrm> frm;
    TCommFrm::TInputBox previousBox;
    std::vector<QString> answers; // what the input box is given, "<cancel>" to cancel it
    std::vector<QString> asked;
};

// Dark pixels of one item as the box draws it, for telling bold from normal.
int Ink(TOwnerDrawComboBox* box, int index, bool selected = false)
{
    // As high as an unscaled item, and filled with white so that what is counted below comes from
    // PaintItem alone.
    QImage img(200, 18, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    TOwnerDrawComboBox::TOwnerDrawState st;
    if (selected)
        st = TOwnerDrawComboBox::TOwnerDrawState{TOwnerDrawComboBox::odSelected};
    box->PaintItem(p, index, img.rect(), st);
    // Painting has to be finished before the pixels are read.
    p.end();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += qGray(img.pixel(x, y)) < 128;
    return n;
}

// Runs one step on each settings dialog that Konfiguruj shows, in order; a dialog left
// open after its step is cancelled, so that a failing step cannot hang the test.
class Driver {
public:
    // Must be built before Konfiguruj is called, as that call does not return until its dialogs
    // are closed. The timer still fires meanwhile, served by the event loop of the modal dialog.
    explicit Driver(std::vector<std::function<void(TCommFrm&)>> steps)
        : FSteps(std::move(steps))
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
        FTimer.start();
    }
    // Counts dialogs beyond the last step too, so a test can tell that one too many was shown.
    int Shown() const { return FShown; }

private:
    // Looks for a modal TCommFrm not handled yet and runs the next step on it. Ticks that find no
    // such dialog, the same one again, or one not yet visible do nothing.
    void Tick()
    {
        auto* d = qobject_cast<TCommFrm*>(QApplication::activeModalWidget());
        if (!d || d == FLast.data() || !d->isVisible())
            return;
        // Noted before the step runs: a step may process events, as TypeInto does while waiting
        // for activation, and the timer then calls Tick again. That inner call sees the same
        // dialog and returns instead of starting the next step on it.
        FLast = d;
        const size_t k = FShown++;
        if (k < FSteps.size())
            FSteps[k](*d);
        // The step may have closed the dialog, or even deleted it, hence the check through the
        // QPointer. The cancel is left to the event loop, with the dialog as context, so it is
        // dropped if the dialog is destroyed first; visibility is checked again when it runs.
        if (FLast && FLast->isVisible())
            QTimer::singleShot(0, FLast.data(), [d = FLast] {
                if (d && d->isVisible())
                    d->reject();
            });
    }
    std::vector<std::function<void(TCommFrm&)>> FSteps;
    QTimer FTimer;
    // A QPointer turns null when its dialog is deleted, so a later dialog created at the same
    // address is still taken as a new one.
    QPointer<TCommFrm> FLast;
    int FShown = 0;
};

// Sends the characters to the window rather than to a chosen child widget, so they take the route
// of real keyboard input through the focused widget. The window has to be active first for that.
void TypeInto(QWidget* w, const char* keys)
{
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    for (const char* c = keys; *c; ++c)
        QTest::keyClick(w->windowHandle(), *c);
}

} // namespace

// Own rates, their editing and a search handler are all switched on so that the four small buttons
// are present. They narrow two boxes: the port box ends 8 pixels before its button (384 - 8 - 138
// = 238) and the baud box 8 before the first of three (336 - 8 - 138 = 190).
TEST_F(Dialog, CommFrm_LayoutAsDesigned)
{
    port.setShowUserBaudRate(true);
    port.setUserBaudRateEditable(true);
    port.OnPortSearch = [](TComPort*, TComPortsInfo&, TComPortInfo&) {};
    TCommFrm& d = Open();
    EXPECT_EQ(d.size(), QSize(425, 261));
    EXPECT_EQ(d.GroupBox1->geometry(), QRect(0, 0, 417, 227));
    EXPECT_EQ(d.bOK->geometry(), QRect(198, 230, 112, 31));
    EXPECT_EQ(d.bAnuluj->geometry(), QRect(313, 230, 112, 31));
    EXPECT_EQ(d.bOK->text(), "OK");
    EXPECT_EQ(d.bAnuluj->text(), "Cancel");
    EXPECT_TRUE(d.bOK->isDefault());
    // Listed from top to bottom as seen on the form. The label numbers do not follow that order:
    // Label4 belongs to the second row and Label3 to the fourth.
    const struct { QLabel* l; TOwnerDrawComboBox* b; const char* caption; int top; int width; } rows[] = {
        {d.Label1, d.BxPort, "Port:", 15, 238},      {d.Label2, d.BxBaud, "Baud rate:", 45, 190},
        {d.Label4, d.BxBits, "Data bits:", 75, 271}, {d.Label3, d.BxStop, "Stop bits:", 104, 271},
        {d.Label5, d.BxParity, "Parity:", 134, 271}, {d.Label6, d.BxFlow, "Flow control:", 163, 271},
        {d.Label7, d.BxDTR, "Enable DTR:", 192, 271},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.l->text(), r.caption);
        EXPECT_EQ(r.l->geometry(), QRect(10, r.top, 127, 24)) << r.caption;
        EXPECT_EQ(r.b->geometry(), QRect(138, r.top, r.width, 24)) << r.caption;
        EXPECT_EQ(r.b->ItemHeight(), 18);
        // The dialog is not shown in this test, so isVisible would be false for every child;
        // isHidden tells whether the row itself was hidden.
        EXPECT_FALSE(r.b->isHidden());
    }
    EXPECT_EQ(d.bbPortSearch->geometry(), QRect(384, 15, 24, 24));
    EXPECT_EQ(d.bbBRDod->geometry(), QRect(336, 45, 24, 24));
    EXPECT_EQ(d.bbBREdytuj->geometry(), QRect(360, 45, 24, 24));
    EXPECT_EQ(d.bbBRUsun->geometry(), QRect(384, 45, 24, 24));
}

// COM7 is not on the recorded machine, so there is no found port for its item to refer to: the
// item carries the name itself, ";COM7". It takes index 0 and shifts the found ports by one, which
// is why item 1 reads ":0".
TEST_F(Dialog, CommFrm_AbsentStoredPortIsBoldExtraItemAndStays)
{
    port.setPortData(QStringLiteral("COM;7"));
    TCommFrm& d = Open();
    ASSERT_GT(d.BxPort->count(), 1);
    EXPECT_EQ(d.BxPort->itemText(0), ";COM7");
    EXPECT_EQ(d.BxPort->currentIndex(), 0);
    EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(0)), piBrakPortu);
    // The other items name found ports, none of them the edited one.
    for (int i = 1; i < d.BxPort->count(); ++i)
        EXPECT_EQ(d.BxPort->itemText(i), ":" + QString::number(i - 1));
    // Drawn bold: the same text in a normal item has less ink, and no ";" is shown.
    const int bold = Ink(d.BxPort, 0);
    // The text is swapped for a plain one only to measure it, then put back so that Podaj works on
    // the list as the dialog filled it.
    d.BxPort->setItemText(0, QStringLiteral("COM7"));
    EXPECT_GT(bold, Ink(d.BxPort, 0));
    d.BxPort->setItemText(0, QStringLiteral(";COM7"));
    EXPECT_TRUE(d.bOK->isEnabled());
    d.Podaj();
    EXPECT_EQ(port.PortData(), "COM;7");
}

TEST_F(Dialog, CommFrm_PortListFromDiscoveryWithCodesAndIcons)
{
    TCommFrm& d = Open();
    // NULL first, then the COM ports by number; the edited COM4 is marked ";".
    const QStringList texts = PortTexts();
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.first(), "NULL");
    EXPECT_TRUE(texts.contains("COM1"));
    EXPECT_FALSE(texts.contains("COM7"));
    const int cur = d.BxPort->currentIndex();
    ASSERT_GE(cur, 0);
    EXPECT_EQ(texts[cur], "COM4");
    // COM4 was found, so no extra item stands in front and the number in the code equals the
    // item's index. The ";" in place of ":" is what marks the edited port.
    EXPECT_EQ(d.BxPort->itemText(cur), ";" + QString::number(cur));
    EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(0)), piNull);
    EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(cur)), piSzeregowy);
    // An alias has the icon of the device it stands for.
    const struct {
        const char* name;
        int icon;
    } aliases[] = {{"COM21", piBluetooth}, {"COM10", piUsb}, {"COM3", piUsb}};
    for (const auto& [name, icon] : aliases) {
        const int alias = texts.indexOf(QLatin1String(name));
        ASSERT_GE(alias, 0) << name;
        EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(alias)), icon) << name;
    }
    // Choosing another port writes it back.
    d.BxPort->setCurrentIndex(texts.indexOf("COM1"));
    d.Podaj();
    EXPECT_EQ(port.PortData(), "COM;1");
}

// Every focus of the port box rebuilds the list from discovery and the filter; the port
// chosen before stays chosen, even when ports before it in the list come or go.
TEST_F(Dialog, CommFrm_PortFilterAndRefreshOnFocusKeepChoice)
{
    // In the first case COM1 disappears at the refill, so COM3 moves up one place, and a choice
    // kept by index would land on another port. In the last case COM4 is filtered out at first and
    // shown as the absent port ";COM4"; the refill finds it and the choice passes to the ordinary
    // item "COM4".
    const struct {
        const char* name;
        QList<int> hiddenFirst; // COM numbers the filter drops at the first fill
        QList<int> hiddenLater; // and at the refill on focus
        const char* chosen;   // the item the user chose
        const char* expected; // the item chosen after the refill
    } cases[] = {
        {"a port before the choice goes", {}, {1}, "COM3", "COM3"},
        {"filtered from the first fill", {1}, {1}, "COM10", "COM10"},
        {"ports before the choice come", {1, 3}, {}, "COM21", "COM21"},
        {"the stored port, absent, then found", {4}, {}, ";COM4", "COM4"},
    };
    port.setDostTypyPortu(TComPort::TDostTypyPortu{TComPort::tpCOM});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        // The filter captures this pointer by reference, so pointing it at hiddenLater below
        // changes what the next refill drops without installing another handler.
        const QList<int>* hidden = &c.hiddenFirst;
        port.OnPortFilter = [&](TComPort* s, const TComPortInfo& info, bool& ok) {
            EXPECT_EQ(s, &port);
            // A port arrives already accepted; the handler only has to clear the flag for those it
            // refuses.
            EXPECT_TRUE(ok);
            ++calls;
            if (hidden->contains(info.Numer))
                ok = false;
        };
        TCommFrm& d = Open();
        EXPECT_GT(calls, 0);
        EXPECT_FALSE(PortTexts().contains("NULL")); // only the allowed kinds
        const int chosen = PortTexts().indexOf(QLatin1String(c.chosen));
        ASSERT_GE(chosen, 0);
        d.BxPort->setCurrentIndex(chosen);
        hidden = &c.hiddenLater;
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Focus is moved away first, because setFocus on a widget that already has it sends no
        // focus event, and the list would not be rebuilt.
        d.bOK->setFocus();
        d.BxPort->setFocus(); // every focus rebuilds the list from discovery
        QApplication::processEvents();
        for (int n : c.hiddenLater)
            EXPECT_FALSE(PortTexts().contains(QStringLiteral("COM%1").arg(n)));
        EXPECT_EQ(PortTexts().value(d.BxPort->currentIndex()), c.expected);
        d.Podaj();
        EXPECT_EQ(TComPort::ComStringOf(port.PortData()), c.expected);
        // Podaj has just stored this case's choice. The next case must start from COM4 again,
        // which the last one relies on as its stored port.
        port.setPortData(QStringLiteral("COM;4"));
        frm.reset();
    }
    // The handler captures variables local to the loop body, so it must not stay on the port after
    // the loop.
    port.OnPortFilter = nullptr;
}

// The handler receives the found ports and reports its choice by copying one of them into wybr.
// The dialog then selects the matching item, here the alias COM21.
TEST_F(Dialog, CommFrm_PortSearchSelectsWhatTheHandlerFound)
{
    port.OnPortSearch = [](TComPort*, TComPortsInfo& list, TComPortInfo& wybr) {
        for (const TComPortInfo& i : list)
            if (i.Typ == TComPort::tpCOM && i.Numer == 21)
                wybr = i;
    };
    TCommFrm& d = Open();
    EXPECT_FALSE(d.bbPortSearch->isHidden());
    EXPECT_TRUE(d.bbPortSearch->isEnabled());
    EXPECT_EQ(d.BxPort->width(), 384 - 8 - 138);
    d.bbPortSearchClick();
    EXPECT_EQ(PortTexts().value(d.BxPort->currentIndex()), "COM21");
}

// 3000 is not a standard rate, so the dialog adds it as an own one, making 18 items. The loop
// checks that the values strictly rise, which means the own rate is put in its sorted place and no
// rate appears twice. Confirming also records it in UserBaudRates, although it was set only as the
// current rate.
TEST_F(Dialog, CommFrm_OwnRateShownAndKeptOnConfirm)
{
    port.setShowUserBaudRate(true);
    port.setUserBaudRateEditable(true);
    port.setBaudRate(3000);
    TCommFrm& d = Open();
    ASSERT_EQ(d.BRItems().size(), 18);
    int own = -1;
    for (int i = 0; i < d.BRItems().size(); ++i) {
        if (i > 0) {
            EXPECT_LT(d.BRItems()[i - 1].wart, d.BRItems()[i].wart);
        }
        if (!d.BRItems()[i].std)
            own = i;
    }
    ASSERT_GE(own, 0);
    EXPECT_EQ(d.BRItems()[own].wart, 3000u);
    EXPECT_TRUE(d.BRItems()[own].wybr);
    EXPECT_EQ(d.BaudText(own), "<3000 bps>");
    EXPECT_EQ(d.BaudText(0), "110 bps");
    EXPECT_EQ(d.BxBaud->currentIndex(), own);
    const int bold = Ink(d.BxBaud, own);
    d.BxBaud->setCurrentIndex(0);
    EXPECT_FALSE(d.bbBREdytuj->isHidden());
    EXPECT_FALSE(d.bbBREdytuj->isEnabled()); // a standard rate
    d.BxBaud->setCurrentIndex(own);
    EXPECT_TRUE(d.bbBREdytuj->isEnabled());
    EXPECT_TRUE(d.bbBRUsun->isEnabled());
    d.Podaj();
    EXPECT_EQ(port.UserBaudRates(), "3000");
    EXPECT_EQ(port.BaudRate(), 3000u);
    // Without the angle brackets the own rate draws like a standard one.
    port.setUserBaudRateWyrozniaj(false);
    // The same open dialog gives the new text, so BaudText follows the port's setting at the time
    // of the call.
    EXPECT_EQ(d.BaudText(own), "3000 bps");
    EXPECT_GT(bold, 0);
}

// One list goes through adding, editing and deleting, with before as the size to return to. Each
// scripted answer serves one click, and the dialog's buttons are driven through their handlers.
TEST_F(Dialog, CommFrm_AddEditDeleteOwnRates)
{
    port.setShowUserBaudRate(true);
    port.setUserBaudRateEditable(true);
    port.setUserBaudRates(QStringLiteral("250000"));
    TCommFrm& d = Open();
    const int before = d.BRItems().size();

    answers = {QStringLiteral("19200")}; // a standard rate: selected, nothing added
    d.bbBRDodClick();
    EXPECT_EQ(asked.back(), "Baud rate|[bps]|");
    EXPECT_EQ(d.BRItems().size(), before);
    EXPECT_EQ(d.BRItems()[d.BxBaud->currentIndex()].wart, 19200u);
    EXPECT_FALSE(d.bbBREdytuj->isEnabled());

    // Input that must leave the list alone. An empty text is a confirmed answer, unlike
    // "<cancel>", so the two take different ways out of the input box. 2147483648 is one more than
    // the largest signed 32-bit number, and 99999999999 does not fit in 32 bits at all.
    const struct { const char* text; } refused[] = {{"abc"}, {"0"}, {"-300"}, {""}, {"<cancel>"}, {"2147483648"}, {"99999999999"}};
    for (const auto& r : refused) {
        answers = {QString::fromLatin1(r.text)};
        d.bbBRDodClick();
        EXPECT_EQ(d.BRItems().size(), before) << r.text;
    }

    // Spaces around the number are accepted and the rate becomes 7777. It was not in the list, so
    // the size grows by one and the new item is selected.
    answers = {QStringLiteral(" 7777 ")};
    d.bbBRDodClick();
    ASSERT_EQ(d.BRItems().size(), before + 1);
    int i = d.BxBaud->currentIndex();
    EXPECT_EQ(d.BRItems()[i].wart, 7777u);
    EXPECT_FALSE(d.BRItems()[i].std);

    // Editing offers the old value in the input box and replaces it: 7777 turns into 8888 and the
    // size stays at before + 1.
    answers = {QStringLiteral("8888")};
    d.bbBREdytujClick();
    EXPECT_EQ(asked.back(), "Baud rate|[bps]|7777");
    i = d.BxBaud->currentIndex();
    EXPECT_EQ(d.BRItems()[i].wart, 8888u);
    EXPECT_EQ(d.BRItems().size(), before + 1);

    // Deleting the own rate moves the selection to the first item, a standard rate. That is what
    // the two calls below then meet, and they must change nothing.
    d.bbBRUsunClick();
    EXPECT_EQ(d.BRItems().size(), before);
    EXPECT_EQ(d.BxBaud->currentIndex(), 0);
    EXPECT_EQ(d.BaudText(0), "110 bps");
    // Standard rates are protected.
    d.bbBRUsunClick();
    d.bbBREdytujClick();
    EXPECT_EQ(d.BRItems().size(), before);
    d.Podaj();
    EXPECT_EQ(port.UserBaudRates(), "250000");
}

// With standard rates hidden, 3000 is the single item left, and deleting it would leave no rate to
// choose. The handler is called directly as well, since a disabled button alone would not show
// that the handler itself refuses.
TEST_F(Dialog, CommFrm_LastOwnRateIsNeverDeleted)
{
    port.setShowStdBaudRate(false);
    port.setShowUserBaudRate(true);
    port.setUserBaudRateEditable(true);
    port.setBaudRate(3000);
    TCommFrm& d = Open();
    ASSERT_EQ(d.BRItems().size(), 1);
    EXPECT_FALSE(d.bbBRUsun->isEnabled());
    d.bbBRUsunClick();
    EXPECT_EQ(d.BRItems().size(), 1);
}

// Each row moves up by 30 for every hidden row above it. Stop bits lie below one hidden row: 104 -
// 30 = 74. Flow control lies below both: 163 - 60 = 103. The group box, the buttons and the dialog
// height follow by the full 60, giving a height of 261 - 60 = 201.
TEST_F(Dialog, CommFrm_HiddenRowsMoveUpAndDialogShrinks)
{
    TComPort::TDostepneOpcje wid = port.WidoczneOpcje();
    wid = wid - TComPort::TDostepneOpcje{TComPort::oBityDanych, TComPort::oParzystosc};
    port.setWidoczneOpcje(wid);
    TCommFrm& d = Open();
    const int pitch = 45 - 15;
    EXPECT_TRUE(d.BxBits->isHidden());
    EXPECT_TRUE(d.Label4->isHidden());
    EXPECT_TRUE(d.BxParity->isHidden());
    EXPECT_TRUE(d.Label5->isHidden());
    EXPECT_EQ(d.BxStop->y(), 104 - pitch);
    EXPECT_EQ(d.Label3->y(), 104 - pitch);
    EXPECT_EQ(d.BxFlow->y(), 163 - 2 * pitch);
    EXPECT_EQ(d.BxDTR->y(), 192 - 2 * pitch);
    EXPECT_EQ(d.Label7->y(), 192 - 2 * pitch);
    EXPECT_EQ(d.GroupBox1->height(), 227 - 2 * pitch);
    EXPECT_EQ(d.bOK->y(), 230 - 2 * pitch);
    EXPECT_EQ(d.bAnuluj->y(), 230 - 2 * pitch);
    EXPECT_EQ(d.height(), 261 - 2 * pitch);

    // This Open destroys the dialog checked above, so d is not used from here on.
    TCommFrm& s = Open(true); // service mode shows every row
    EXPECT_FALSE(s.BxBits->isHidden());
    EXPECT_FALSE(s.BxParity->isHidden());
    EXPECT_EQ(s.BxDTR->y(), 192);
    EXPECT_EQ(s.height(), 261);
}

// DostepneOpcje decides which rows can be used, while WidoczneOpcje decides which are shown: with
// only oPort available, the other rows stay on the form but are disabled. Service mode enables
// them in spite of it.
TEST_F(Dialog, CommFrm_DisabledOptionsGreyTheirRows)
{
    port.setDostepneOpcje(TComPort::TDostepneOpcje{TComPort::oPort});
    TCommFrm& d = Open();
    EXPECT_TRUE(d.BxPort->isEnabled());
    for (QWidget* w : {static_cast<QWidget*>(d.BxBaud), static_cast<QWidget*>(d.BxBits),
                       static_cast<QWidget*>(d.BxStop), static_cast<QWidget*>(d.BxParity),
                       static_cast<QWidget*>(d.BxFlow), static_cast<QWidget*>(d.BxDTR)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    TCommFrm& s = Open(true);
    EXPECT_TRUE(s.BxDTR->isEnabled());
}

// Editing is allowed here, but without own rates shown there is nothing to edit, so
// ShowUserBaudRate wins. The DTR box, which has no buttons beside it, serves as the full width for
// comparison.
TEST_F(Dialog, CommFrm_WithoutOwnRatesButtonsHiddenAndBaudBoxWide)
{
    port.setShowUserBaudRate(false);
    port.setUserBaudRateEditable(true);
    TCommFrm& d = Open();
    EXPECT_TRUE(d.bbBRDod->isHidden());
    EXPECT_TRUE(d.bbBREdytuj->isHidden());
    EXPECT_TRUE(d.bbBRUsun->isHidden());
    EXPECT_EQ(d.BxBaud->width(), d.BxDTR->width());
    EXPECT_EQ(d.BxPort->width(), d.BxDTR->width()); // no search handler
}

TEST_F(Dialog, CommFrm_ChoiceRowsMarkCurrentValueBold)
{
    port.setDataBits(8);
    port.setStopBits(TComPort::sbTwoStopBits);
    port.setParity(TComPort::prMark);
    port.setFlowControl(TComPort::fcXonXoff);
    port.setEnableDTR(true);
    TCommFrm& d = Open();
    // The port's present value carries a "*" in the item text and is the selected item; current is
    // its index, so 8 data bits are item 3 of 5, 6, 7, 8.
    const struct { TOwnerDrawComboBox* box; QStringList items; int current; } rows[] = {
        {d.BxBits, {"5", "6", "7", "*8"}, 3},
        {d.BxStop, {"1", "1.5", "*2"}, 2},
        {d.BxParity, {"None", "Odd", "Even", "*Mark", "Space"}, 3},
        {d.BxFlow, {"None", "RTS-CTS", "*XOn - XOff"}, 2},
        {d.BxDTR, {"Off", "*On"}, 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Items(r.box), r.items) << r.box->objectName().toStdString();
        EXPECT_EQ(r.box->currentIndex(), r.current);
        // Bold, and drawn without its "*": the same text unmarked has less ink.
        const int bold = Ink(r.box, r.current);
        const QString marked = r.box->itemText(r.current);
        r.box->setItemText(r.current, marked.mid(1));
        EXPECT_GT(bold, Ink(r.box, r.current)) << marked.toStdString();
        // Shows that the first star is a mark and not drawn: a second one does reach the screen
        // and adds ink. Without the stripping, the bold count above could be larger merely because
        // of the star.
        r.box->setItemText(r.current, QStringLiteral("**") + marked.mid(1));
        EXPECT_GT(Ink(r.box, r.current), bold) << "a second star would show";
        r.box->setItemText(r.current, marked);
    }
    // Another choice is written back.
    d.BxBits->setCurrentIndex(1);
    d.BxStop->setCurrentIndex(0);
    d.BxParity->setCurrentIndex(2);
    d.BxFlow->setCurrentIndex(1);
    d.BxDTR->setCurrentIndex(0);
    d.Podaj();
    EXPECT_EQ(port.DataBits(), 6);
    EXPECT_EQ(port.StopBits(), TComPort::sbOneStopBit);
    EXPECT_EQ(port.Parity(), TComPort::prEven);
    EXPECT_EQ(port.FlowControl(), TComPort::fcRtsCts);
    EXPECT_FALSE(port.EnableDTR());
}

TEST_F(Dialog, CommFrm_BusyFtdiDeviceDisablesOk)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    // The devices must be in place before Open, as the port list is filled from discovery there.
    fake->setDevices(fake_d2xx::FreeAndBusyDevices());
    TCommFrm& d = Open();
    const QStringList texts = PortTexts();
    int iFree = -1, iBusy = -1;
    for (int i = 0; i < texts.size(); ++i) {
        if (texts[i].contains("Free"))
            iFree = i;
        if (texts[i].contains("Busy"))
            iBusy = i;
    }
    ASSERT_GE(iFree, 0) << texts.join(" | ").toStdString();
    ASSERT_GE(iBusy, 0);
    EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(iFree)), piUsb);
    EXPECT_EQ(d.ItemIcon(d.BxPort->itemText(iBusy)), piUsbZajety);
    EXPECT_TRUE(d.bOK->isEnabled());
    // OK follows the selection: a busy converter disables it and moving to a free one enables it
    // again.
    d.BxPort->setCurrentIndex(iBusy);
    EXPECT_FALSE(d.bOK->isEnabled());
    d.BxPort->setCurrentIndex(iFree);
    EXPECT_TRUE(d.bOK->isEnabled());
    d.Podaj();
    EXPECT_TRUE(port.PortData().startsWith("USB;FTFREE01"));
    // The edited device itself stays choosable even when it is busy (it may be ours).
    port.setPortData(QStringLiteral("USB;FTBUSY01;USB Serial Busy"));
    TCommFrm& e = Open();
    EXPECT_TRUE(e.bOK->isEnabled());
    // Without a visible port row OK is never held back.
    port.setPortData(QStringLiteral("COM;4"));
    port.setWidoczneOpcje(port.WidoczneOpcje() - TComPort::TDostepneOpcje{TComPort::oPort});
    TCommFrm& f = Open();
    // iBusy comes from the first list and still fits: the devices are the same and COM4 is again
    // the edited port, so no extra item shifts the indexes.
    f.BxPort->setCurrentIndex(iBusy);
    EXPECT_TRUE(f.bOK->isEnabled());
}

TEST_F(Dialog, CommFrm_LongDescriptionWidensListToTheRight)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    fake_d2xx::DeviceInfo dev;
    dev.description = "A converter with a rather long description that does not fit";
    dev.serial = "FTLONG01";
    fake->setDevices({dev});
    TCommFrm& d = Open();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Taken in screen coordinates before the list drops, to be comparable with the list's own
    // window and to check at the end that the box itself has not moved or grown.
    const QRect box(d.BxPort->mapToGlobal(QPoint(0, 0)), d.BxPort->size());
    d.BxPort->showPopup();
    QApplication::processEvents();
    ASSERT_TRUE(d.BxPort->DroppedDown());
    EXPECT_EQ(d.BxPort->MoveLeft(), 0);
    EXPECT_GT(d.BxPort->MoveRight(), 0);
    const QRect dropped = d.BxPort->DropDownWindow()->geometry();
    EXPECT_EQ(dropped.left(), box.left());
    // MoveRight is the extra width the long text needs. The left edges agree, so all of it is
    // added on the right.
    EXPECT_EQ(dropped.width(), box.width() + d.BxPort->MoveRight());
    d.BxPort->hidePopup();
    QApplication::processEvents();
    EXPECT_FALSE(d.BxPort->DroppedDown());
    EXPECT_EQ(QRect(d.BxPort->mapToGlobal(QPoint(0, 0)), d.BxPort->size()), box);
}

// The port allows COM ports only, so NULL is missing from the normal list. Service mode ignores
// that restriction, adds device names to the texts and offers the context menu with version
// details.
TEST_F(Dialog, CommFrm_ServiceModeListsEverythingWithDetails)
{
    port.setDostTypyPortu(TComPort::TDostTypyPortu{TComPort::tpCOM});
    TCommFrm& n = Open();
    EXPECT_FALSE(PortTexts().contains("NULL"));
    EXPECT_EQ(n.contextMenuPolicy(), Qt::NoContextMenu);
    TCommFrm& s = Open(true);
    EXPECT_TRUE(s.Serwis());
    EXPECT_TRUE(PortTexts().contains("NULL"));
    // The registry (device) names are shown beside the COM numbers.
    const QString com4 = PortTexts().value(s.BxPort->currentIndex());
    EXPECT_TRUE(com4.startsWith("COM4")) << com4.toStdString();
    EXPECT_NE(com4, "COM4");
    EXPECT_EQ(s.contextMenuPolicy(), Qt::CustomContextMenu);
    // The port is closed (no handle): a COM port is "not USB"; no library: "n/a".
    EXPECT_EQ(s.drv1->text(), "drv: Port nie jest USB");
    EXPECT_EQ(s.lib1->text(), "lib: n/a");
    EXPECT_EQ(s.Wersja1->text(), "Wersja ComPort: 17");
    EXPECT_TRUE(s.N1->isSeparator());
}

// The driver version is available only while the port is open, whereas the library version is
// still shown after Close.
TEST_F(Dialog, CommFrm_ServiceModeVersionsOfUsbPort)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    fake_d2xx::DeviceInfo dev;
    dev.description = "USB Serial";
    dev.serial = "FTVER001";
    fake->setDevices({dev});
    port.setPortData(QStringLiteral("USB;FTVER001;USB Serial"));
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    TCommFrm& s = Open(true);
    EXPECT_EQ(s.drv1->text(), "drv: 2.08.18");
    EXPECT_EQ(s.lib1->text(), "lib: 3.01.21");
    port.Close(false);
    // Closed, as Konfiguruj leaves it: the driver is not asked.
    TCommFrm& c = Open(true);
    EXPECT_EQ(c.drv1->text(), "drv: n/a");
    EXPECT_EQ(c.lib1->text(), "lib: 3.01.21");
}

// The port is closed on another thread while the dialog asks its converter's driver, and a
// second port opens the other converter meanwhile: the answer is still that of the converter
// the port had open when the dialog asked, neither "n/a" nor the other converter's.
TEST_F(Dialog, CommFrm_ServiceDriverVersionOfThePortsConverterWhileItCloses)
{
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    // The versions differ so that the answer identifies its converter. For the first one 0x02,
    // 0x0A and 0x1C are shown in decimal as 2.10.28; the other's would begin with 3.
    fake->setDevices({fake_d2xx::ConverterWithDriver("USB Serial", "FTVER001", 0x00020A1C),
                      fake_d2xx::ConverterWithDriver("USB Other", "FTVER002", 0x00030004)});
    port.setPortData(QStringLiteral("USB;FTVER001;USB Serial"));
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    TComPort next;
    next.setAutoReconnect(false);
    next.setPortData(QStringLiteral("USB;FTVER002;USB Other"));

    // Makes the driver version call wait inside the fake library until released. It is set before
    // the dialog opens, since Open on this thread is what runs into it.
    fake->holdCall("FT_GetDriverVersion", true);
    bool asked = false;
    bool nextOpened = false;
    // Has to be a thread of its own, as the main one is stuck in the held call. It waits until
    // that call has really been entered, and then closes the port and opens the other converter in
    // the middle of it.
    std::thread closer([&] {
        asked = spinFor([&] { return fake->heldCallers("FT_GetDriverVersion") == 1; });
        if (asked) {
            port.Close(false);
            next.Open();
            nextOpened = next.Connected();
        }
        // Released even when the wait ran out; otherwise the main thread would stay in the call
        // and the test would hang.
        fake->holdCall("FT_GetDriverVersion", false);
    });
    TCommFrm& s = Open(true);
    // The two flags are plain bools written by the other thread, so they may be read only after
    // the join. The thread records results in them and leaves the checks to the test.
    closer.join();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(nextOpened) << next.LastErrTekst().toStdString();
    EXPECT_EQ(s.drv1->text(), "drv: 2.10.28");
    EXPECT_FALSE(port.Connected());
    // Once answered, the closed port's converter is let go: only the second port's is open.
    EXPECT_EQ(fake->openHandles(), 1);
    next.Close(false);
    EXPECT_EQ(fake->openHandles(), 0);
}

// Typing the code closes the dialog and Konfiguruj shows another in the opposite mode, all within
// one call. The three dialogs are therefore normal, service and normal again, giving false, true,
// false; OK in the last one makes the call return true.
TEST_F(Dialog, CommFrm_ServiceCodeSwitchesModeBackAndForth)
{
    // The slot for the dialog is process-wide; it is cleared here, filled by the install call and
    // cleared again at the end.
    TComPort::KonfigurujDialog() = nullptr;
    InstallKonfigurujDialog();
    std::vector<bool> modes;
    std::vector<QString> keysSeen;
    // The code is accepted in either letter case, and either F4 or S ends it.
    const struct { const char* code; Qt::Key stop; } ways[] = {{"ZUGA", Qt::Key_F4}, {"zuga", Qt::Key_S}};
    for (const auto& w : ways) {
        modes.clear();
        auto typeCode = [&](TCommFrm& d) {
            modes.push_back(d.Serwis());
            TypeInto(&d, w.code);
            QTest::keyClick(d.windowHandle(), w.stop);
        };
        Driver driver({typeCode, typeCode, [&](TCommFrm& d) {
                           modes.push_back(d.Serwis());
                           QTest::mouseClick(d.bOK, Qt::LeftButton);
                       }});
        EXPECT_TRUE(port.Konfiguruj(false)) << w.code;
        EXPECT_EQ(driver.Shown(), 3);
        EXPECT_EQ(modes, (std::vector<bool>{false, true, false})) << w.code;
    }
    TComPort::KonfigurujDialog() = nullptr;
}

// The dialog is shown without Konfiguruj, so its own state tells the outcome: still visible and
// with result 0, it was not closed by the keys. The collected text must be empty after F4 even
// though the code was not accepted, so that the next attempt starts afresh.
TEST_F(Dialog, CommFrm_WrongCodeOrServiceOffDoesNothing)
{
    const struct { const char* what; const char* keys; bool serwisDziala; } cases[] = {
        {"wrong code", "ZUGB", true},
        {"a key between the letters", "ZU\tGA", true},
        {"service switched off", "ZUGA", false},
    };
    for (const auto& c : cases) {
        port.setSerwisDziala(c.serwisDziala);
        TCommFrm& d = Open();
        d.show();
        TypeInto(&d, c.keys);
        QTest::keyClick(d.windowHandle(), Qt::Key_F4);
        EXPECT_TRUE(d.isVisible()) << c.what;
        EXPECT_EQ(d.result(), 0) << c.what;
        EXPECT_TRUE(d.QvKody1->Pass().isEmpty()) << c.what;
    }
}

TEST_F(Dialog, CommFrm_ServiceCodeComesFromSettingsFile)
{
    EXPECT_EQ(TCommFrm::KodSerwisowy(), "ZUGA");
    TqvXMLNode* n = GWspolnyXML->xml()->Nodes("global")->NodeByName("KodSerwisowy", true);
    n->SetValue(QStringLiteral("abcd"));
    // The changed value is seen at once and in capitals, so KodSerwisowy reads the settings at
    // each call.
    EXPECT_EQ(TCommFrm::KodSerwisowy(), "ABCD");
    TCommFrm& d = Open();
    d.show();
    TypeInto(&d, "ZUGA");
    QTest::keyClick(d.windowHandle(), Qt::Key_F4);
    EXPECT_EQ(d.result(), 0);
    // The refused attempt before this leaves no letters behind, so the right code works straight
    // after it and closes the dialog with mrRetry.
    TypeInto(&d, "ABCD");
    QTest::keyClick(d.windowHandle(), Qt::Key_F4);
    EXPECT_EQ(d.result(), TCommFrm::mrRetry);
    n->SetValue(QStringLiteral("  "));
    // A value made of spaces counts as not set, and the built-in code applies again.
    EXPECT_EQ(TCommFrm::KodSerwisowy(), "ZUGA");
}

// A stop key hands over the letters collected so far and clears them, so the second F4 reports an
// empty text. The form's own handler gets the stop keys as well as the letters, as virtual key
// codes.
TEST_F(Dialog, CommFrm_StopKeysAndFormHandlerSeeEveryKey)
{
    TCommFrm& d = Open();
    std::vector<QString> passes;
    std::vector<uint16_t> formKeys;
    d.QvKody1->OnEnterPass = [&](QObject*, const QString& p) { passes.push_back(p); };
    d.OnKeyDown = [&](QObject*, uint16_t& key, Qt::KeyboardModifiers) { formKeys.push_back(key); };
    d.show();
    TypeInto(&d, "AB");
    QTest::keyClick(d.windowHandle(), Qt::Key_F4);
    QTest::keyClick(d.windowHandle(), Qt::Key_F4);
    EXPECT_EQ(passes, (std::vector<QString>{"AB", ""}));
    EXPECT_EQ(formKeys, (std::vector<uint16_t>{'A', 'B', platform::vk::F4, platform::vk::F4}));
}

TEST_F(Dialog, CommFrm_PositionCentredThenWhereLeft)
{
    QWidget main;
    main.setGeometry(100, 120, 600, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    TComPort::KonfigurujDialog() = nullptr;
    InstallKonfigurujDialog();
    QPoint seen;
    // The first step notes where the dialog opened, moves it and cancels; the second notes where
    // the next one opened. Cancelling makes Konfiguruj return false, yet the position is kept.
    Driver driver({[&](TCommFrm& d) {
                       seen = d.pos();
                       d.move(222, 111);
                       QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
                   },
                   [&](TCommFrm& d) {
                       seen = d.pos();
                       QTest::mouseClick(d.bAnuluj, Qt::LeftButton);
                   }});
    EXPECT_FALSE(port.Konfiguruj(false));
    // With no stored position the dialog is centred over the active window: x is 100 + 175 / 2 =
    // 187 and y is 120 + 139 / 2 = 189, in whole-number division.
    EXPECT_EQ(seen, QPoint(100 + (600 - 425) / 2, 120 + (400 - 261) / 2));
    EXPECT_EQ(port.PolozenieKonf232X(), 222);
    EXPECT_EQ(port.PolozenieKonf232Y(), 111);
    EXPECT_FALSE(port.Konfiguruj(false));
    EXPECT_EQ(seen, QPoint(222, 111));
    TComPort::KonfigurujDialog() = nullptr;
}

// Centred over the main window with the size the zoom gives it, at every zoom.
TEST_F(Dialog, CommFrm_CentredWithItsZoomedSize)
{
    QWidget main;
    main.setGeometry(100, 120, 600, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // Names the window to centre over directly, so this test does not depend on which window is
    // active.
    platform::SetDefaultOwner(&main);
    for (int scale : {100, 125, 150}) {
        SCOPED_TRACE(scale);
        GSkalaFormy->SetSkala(scale);
        TCommFrm& d = Open();
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Rounded to the nearest pixel: at 125 the width is 53175 / 100 = 531, and at 150 it is
        // 63800 / 100 = 638.
        EXPECT_EQ(d.width(), (425 * scale + 50) / 100);
        EXPECT_EQ(d.pos(), main.frameGeometry().center() - QPoint(d.width() / 2, d.height() / 2));
        d.hide();
    }
    GSkalaFormy->SetSkala(100);
    // main is local to this test, so it must not remain the default owner after it.
    platform::SetDefaultOwner(nullptr);
}

// A stored position far outside any screen brings the dialog back onto the desktop.
TEST_F(Dialog, CommFrm_StoredPositionFarOutComesBack)
{
    QRect desktop;
    for (const QScreen* s : QGuiApplication::screens())
        desktop = desktop.united(s->geometry());
    // Values at or near the limits of int, where adding a width or height can overflow. Two of the
    // cases have one ordinary coordinate, so each axis is also tried with the other in a normal
    // range.
    const QPoint cases[] = {{2147483000, 2147483000}, {-2147483647, 40}, {30, 2147483647}, {-5, -2147483000}};
    for (const QPoint& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1,%2").arg(c.x()).arg(c.y()).toStdString());
        port.setPolozenieKonf232X(c.x());
        port.setPolozenieKonf232Y(c.y());
        TCommFrm& d = Open();
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        // Touching the desktop is enough; the dialog need not lie wholly inside it.
        EXPECT_TRUE(d.frameGeometry().intersects(desktop));
        d.hide();
    }
}

TEST_F(Dialog, CommFrm_ScaleEnlargesItemHeights)
{
    // The zoom is set before the dialog is built and its sizes are read once it is shown. At 150
    // an item of 18 becomes 27, and 425 by 261 becomes 638 by 392, halves rounded up.
    GSkalaFormy->SetSkala(150);
    TCommFrm& d = Open();
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.BxPort->ItemHeight(), 27);
    EXPECT_EQ(d.BxDTR->ItemHeight(), 27);
    EXPECT_EQ(d.bbPortSearch->iconSize(), QSize(24, 24));
    EXPECT_EQ(d.size(), QSize(638, 392));
    EXPECT_EQ(d.minimumSize(), d.maximumSize()); // the user cannot resize it
    d.hide();
    // The zoom is shared by all forms, so later tests would get enlarged dialogs without this.
    GSkalaFormy->SetSkala(100);
}
