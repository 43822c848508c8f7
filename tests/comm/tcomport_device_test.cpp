// TComPort on real pseudo-terminals (aliased as COM ports) and on the NULL port.
#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "platform/serial/SerialDevice.h"

#include "../platform_serial/PtyPair.h"
#include "QtPrint.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using testsupport::Eventually;
using testsupport::PtyPair;

namespace {

// Records what the port reports, in order, and every message box asked for.
class PortFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(aliases.isValid());
        platform::serial::SetAliasDirectory(aliases.path());
        previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) { boxes.push_back(r); });
        watch(cp);
    }
    void TearDown() override
    {
        platform::SetMessageBoxHandler(previousBox);
        platform::serial::SetAliasDirectory(QString());
    }

    void watch(TComPort& port)
    {
        port.ComPortError = [this](TComPort* sender, TComPort::TCPError code, const QString& text, bool& show) {
            EXPECT_EQ(sender->LastErrTekst(), text); // already readable inside the handler
            events << QStringLiteral("error %1 %2 show=%3").arg(int(code)).arg(text).arg(show);
            if (overrideShow >= 0)
                show = overrideShow != 0;
            if (throwFromHandler)
                throw std::runtime_error("handler");
        };
        port.OnOpen = [this](TComPort*) { events << "open"; };
        port.OnClose = [this](TComPort* sender) {
            EXPECT_FALSE(sender->Connected());
            events << "close";
        };
    }

    // COM 7 stands for the slave end of a fresh pseudo-terminal.
    void usePty(TComPort& port) { usePty(port, pty); }
    void usePty(TComPort& port, PtyPair& pair)
    {
        ASSERT_TRUE(pair.ok());
        ASSERT_TRUE(platform::serial::CreateAlias(7, pair.slavePath()));
        port.setPortData("COM;7");
    }

    QTemporaryDir aliases;
    platform::MessageBoxHandler previousBox;
    std::vector<platform::MessageBoxRequest> boxes;
    QStringList events;
    int overrideShow = -1;
    bool throwFromHandler = false;
    PtyPair pty;
    TComPort cp;
};

} // namespace

TEST_F(PortFixture, NullPortWorksWithoutHardware)
{
    cp.setPortData("NULL;");
    cp.Open();
    EXPECT_TRUE(cp.Connected());
    EXPECT_EQ(cp.LastErrTekst(), "");
    const char ten[10] = {};
    EXPECT_EQ(cp.Write(ten, 10), 10);
    EXPECT_EQ(cp.Write(uint8_t(0x5A)), 1);
    EXPECT_EQ(cp.Write(QByteArray("abc")), 3);
    EXPECT_EQ(cp.Write(QByteArray()), 0);
    char buf[4];
    EXPECT_EQ(cp.Read(buf, 4), 0);
    EXPECT_EQ(cp.InQue(), 0);
    EXPECT_EQ(cp.OutQue(), 0);
    cp.PurgeAll();
    EXPECT_FALSE(cp.LiniaCTS());
    EXPECT_FALSE(cp.LiniaDSR());
    EXPECT_TRUE(cp.UstawStanDTR(true));
    EXPECT_TRUE(cp.UstawStanRTS(false));
    cp.Open(); // already open: nothing happens
    // Changing PortData while open does not change how the open channel is driven.
    cp.setPortData("COM;99");
    EXPECT_EQ(cp.ComString(), "COM99");
    EXPECT_EQ(cp.PodajTypBiezPortu(), TComPort::tpNULL);
    EXPECT_EQ(cp.Write(ten, 5), 5);
    cp.Close();
    EXPECT_FALSE(cp.Connected());
    EXPECT_EQ(cp.PodajTypBiezPortu(), TComPort::tpCOM); // closing takes PortData over
    EXPECT_EQ(events, QStringList({"open", "close"}));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PortFixture, ClosedPortDoesNothing)
{
    cp.setLastErrTekst("earlier");
    char buf[4] = {};
    EXPECT_EQ(cp.Write(buf, 4), 0);
    EXPECT_EQ(cp.Read(buf, 4), 0);
    EXPECT_EQ(cp.InQue(), 0);
    EXPECT_EQ(cp.OutQue(), 0);
    cp.PurgeAll();
    cp.PurgeIn();
    cp.PurgeOut();
    EXPECT_FALSE(cp.LiniaCTS());
    EXPECT_FALSE(cp.UstawStanDTR(true)); // a COM port without a handle
    cp.Close(true);
    EXPECT_EQ(cp.LastErrTekst(), "earlier");
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(PortFixture, UnavailablePortsAreReported)
{
    const QString plainFile = aliases.path() + "/plain";
    { QFile f(plainFile); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
    ASSERT_TRUE(platform::serial::CreateAlias(3, aliases.path() + "/missing"));
    ASSERT_TRUE(platform::serial::CreateAlias(4, plainFile));
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(platform::serial::CreateAlias(5, pty.slavePath()));
    TComPort holder;
    holder.setPortData("COM;5");
    holder.Open();
    ASSERT_TRUE(holder.Connected());

    struct Case {
        const char* portData;
        const char* text;
    };
    const Case cases[] = {
        {"COM;3", "Port COM3 is unavailable"},        // alias to nothing
        {"COM;4", "Port COM4 is unavailable"},        // not a terminal
        {"COM;5", "Port COM5 is unavailable"},        // open in another port
        {"COM;254", "Port COM254 is unavailable"},    // nothing stands for it
        {"XYZ;5", "Port COM0 is unavailable"},        // unknown kind: COM port 0
        {"USB;A1B2;FT232R", "Port USB [FT232R] is unavailable"},
    };
    for (bool messageOn : {false, true}) {
        cp.setErrMessageOn(messageOn);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.portData);
            events.clear();
            boxes.clear();
            cp.setPortData(c.portData);
            EXPECT_NO_THROW(cp.Open());
            EXPECT_FALSE(cp.Connected());
            EXPECT_EQ(cp.LastErrTekst(), c.text);
            EXPECT_EQ(events, QStringList(QStringLiteral("error 0 %1 show=%2").arg(c.text).arg(messageOn)));
            ASSERT_EQ(boxes.size(), messageOn ? 1u : 0u);
            if (messageOn) {
                EXPECT_EQ(boxes[0].text, c.text);
                EXPECT_EQ(boxes[0].icon, platform::MsgIcon::Error);
                EXPECT_EQ(boxes[0].owner, nullptr);
                EXPECT_EQ(boxes[0].caption, "");
            }
        }
    }

    // The handler decides about the box.
    overrideShow = 0;
    boxes.clear();
    cp.setPortData("COM;3");
    cp.Open();
    EXPECT_TRUE(boxes.empty());
    cp.setErrMessageOn(false);
    overrideShow = 1;
    cp.Open();
    EXPECT_EQ(boxes.size(), 1u);

    // Without a handler the box follows ErrMessageOn alone.
    cp.ComPortError = nullptr;
    boxes.clear();
    cp.Open();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(cp.LastErrTekst(), "Port COM3 is unavailable");
}

TEST_F(PortFixture, SettingsErrorClosesTheDevice)
{
    usePty(cp);
    cp.setBaudRate(0); // no driver takes a zero rate
    cp.Open();
    EXPECT_FALSE(cp.Connected());
    EXPECT_EQ(cp.LastErrTekst(), "Port COM7: settings error");
    EXPECT_EQ(events, QStringList("error 1 Port COM7: settings error show=0"));
    EXPECT_EQ(cp.GetComHandle(), 0xFFFFFFFFu);

    // The device was let go: another port can have it, and this one once it is set right.
    TComPort other;
    other.setPortData("COM;7");
    other.Open();
    EXPECT_TRUE(other.Connected());
    other.Close();
    cp.setBaudRate(250000); // any rate is accepted by the driver of a pseudo-terminal
    cp.Open();
    EXPECT_TRUE(cp.Connected());
    EXPECT_EQ(cp.LastErrTekst(), "");
}

TEST_F(PortFixture, BytesTravelThroughTheDevice)
{
    usePty(cp);
    cp.setEnableDTR(true);
    cp.setFlowControl(TComPort::fcXonXoff);
    cp.Open();
    ASSERT_TRUE(cp.Connected()) << cp.LastErrTekst().toStdString();
    EXPECT_NE(cp.GetComHandle(), 0xFFFFFFFFu);
    EXPECT_EQ(events, QStringList("open"));

    // XON/XOFF bytes only have a meaning in the other direction.
    const QByteArray frame("\x5A\x01\x02\x00\x11\x13", 6);
    EXPECT_EQ(cp.Write(frame), 6);
    EXPECT_EQ(cp.Write(uint8_t(0xFF)), 1);
    EXPECT_EQ(pty.Receive(7), frame + "\xFF");

    const QByteArray reply("\xDA\x00\x0d\x0a\x00", 5);
    ASSERT_TRUE(pty.Send(reply));
    ASSERT_TRUE(Eventually([&] { return cp.InQue() == 5; }));
    char buf[16] = {};
    EXPECT_EQ(cp.Read(buf, 2), 2);
    EXPECT_EQ(cp.InQue(), 3);
    EXPECT_EQ(cp.Read(buf + 2, 16), 3);
    EXPECT_EQ(QByteArray(buf, 5), reply);
    EXPECT_EQ(cp.Read(buf, 16), 0); // nothing waiting: at once, no error
    EXPECT_GE(cp.OutQue(), 0);

    ASSERT_TRUE(pty.Send("noise"));
    ASSERT_TRUE(Eventually([&] { return cp.InQue() == 5; }));
    cp.PurgeAll();
    EXPECT_EQ(cp.InQue(), 0);
    EXPECT_EQ(cp.Read(buf, 16), 0);

    // A pseudo-terminal has no modem lines: the inputs read low, and the output lines are
    // set through the line settings, which it accepts.
    EXPECT_FALSE(cp.LiniaCTS());
    EXPECT_FALSE(cp.LiniaDSR());
    EXPECT_TRUE(cp.UstawStanDTR(false));
    EXPECT_TRUE(cp.UstawStanRTS(true));
    EXPECT_TRUE(cp.Connected());
    EXPECT_EQ(cp.LastErrTekst(), "");
}

TEST_F(PortFixture, UnpluggedDeviceIsReportedThenClosed)
{
    struct Case {
        bool write;
        const char* error;
    };
    for (const Case& c : {Case{true, "error 2 Port COM7: write error show=0"},
                          Case{false, "error 3 Port COM7: read error show=0"}}) {
        SCOPED_TRACE(c.error);
        PtyPair fresh;
        TComPort port;
        watch(port);
        usePty(port, fresh);
        port.Open();
        ASSERT_TRUE(port.Connected());
        events.clear();

        fresh.CloseMaster();
        char buf[8] = {};
        EXPECT_EQ(c.write ? port.Write("abc", 3) : port.Read(buf, 8), 0);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(events, QStringList({c.error, "close"}));
        EXPECT_EQ(port.GetComHandle(), 0xFFFFFFFFu);
        // Afterwards everything is a closed port again.
        EXPECT_EQ(port.Write("abc", 3), 0);
        EXPECT_EQ(port.InQue(), 0);
    }
}

TEST_F(PortFixture, PortIsClosedEvenWhenTheErrorHandlerThrows)
{
    usePty(cp);
    cp.Open();
    ASSERT_TRUE(cp.Connected());
    events.clear();
    throwFromHandler = true;
    pty.CloseMaster();
    EXPECT_THROW(cp.Write("x", 1), std::runtime_error);
    EXPECT_FALSE(cp.Connected());
    EXPECT_EQ(events.size(), 2);
    EXPECT_EQ(events.value(1), "close");
}

TEST_F(PortFixture, KonfigurujClosesShowsAndReopens)
{
    cp.setPortData("NULL;");
    cp.Open();
    events.clear();

    // No dialog library: nothing is confirmed, the port is reopened all the same.
    TComPort::KonfigurujDialog() = nullptr;
    EXPECT_FALSE(cp.Konfiguruj(true));
    EXPECT_EQ(events, QStringList({"close", "open"}));

    // The service switch shows the dialog again in the other mode; OK writes back.
    std::vector<bool> modes;
    std::vector<TComPort::TKonfigWynik> answers = {TComPort::TKonfigWynik::Retry, TComPort::TKonfigWynik::Retry,
                                                  TComPort::TKonfigWynik::Ok};
    TComPort::KonfigurujDialog() = [&](TComPort* port, bool serwis) {
        modes.push_back(serwis);
        TComPort::TKonfigPokaz shown;
        shown.Wynik = answers[modes.size() - 1];
        shown.Polozenie = QPoint(int(modes.size()) * 10, 20);
        if (shown.Wynik == TComPort::TKonfigWynik::Ok)
            port->setBaudRate(9600);
        return shown;
    };
    events.clear();
    EXPECT_TRUE(cp.Konfiguruj(true));
    EXPECT_EQ(modes, std::vector<bool>({false, true, false}));
    EXPECT_EQ(cp.PolozenieKonf232X(), 30);
    EXPECT_EQ(cp.PolozenieKonf232Y(), 20);
    EXPECT_EQ(cp.BaudRate(), 9600u);
    EXPECT_EQ(events, QStringList({"close", "open"}));

    // Cancelled: False, and without AutoCloseOpen the port is left alone.
    answers = {TComPort::TKonfigWynik::Anuluj};
    modes.clear();
    events.clear();
    EXPECT_FALSE(cp.Konfiguruj(false));
    EXPECT_TRUE(cp.Connected());
    EXPECT_TRUE(events.isEmpty());
    TComPort::KonfigurujDialog() = nullptr;
}

TEST_F(PortFixture, DestroyingAnOpenPortRaisesNoClose)
{
    {
        TComPort port;
        watch(port);
        usePty(port);
        port.Open();
        ASSERT_TRUE(port.Connected());
    }
    EXPECT_EQ(events, QStringList("open"));
    // The device is free again.
    platform::serial::SerialDevice dev;
    EXPECT_EQ(dev.Open(pty.slavePath().toStdString()), platform::serial::Status::Ok);
}
