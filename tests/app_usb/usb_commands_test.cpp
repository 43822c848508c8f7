/*
 * Compares the tester's commands over a USB converter with the same commands over a serial line,
 * and checks the start without the converter's library. For the comparison, runCommandTable drives
 * a fresh simulated module through each kind of port and returns the log; the two logs must be
 * equal line by line. The other test loads no library and opens the main window on a USB port,
 * which must fail without a message box.
 */
#include "app/MainForm.h"
#include "storage/TQvDataStorageXml.h"
#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "controls/Led.h"
#include "FakeD2xxLib.h"
#include "QtPrint.h"
#include "SimPort.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every command of the tester, with every variant its buttons give, in an order that makes
// each one meaningful (a file is written before it is read, and so on).
QStringList runCommandTable(TComPort& port)
{
    QStringList log;
    TModuleCommands c(port, [&](const QString& l) { log << l; }, nullptr,
                      {[] { return QStringLiteral("usb.txt"); }, [] { return QStringLiteral("Dane 123"); },
                       [] { return QStringLiteral("EEPROM"); }, [] { return QStringLiteral("0F0F"); }});
    c.SetTimeLimits(200, 1000);
    c.GetProgVer();
    c.GetStatus();
    c.DiskFree();
    c.FileOpen(0x11, "write");
    c.FileWrite();
    c.FileSize();
    c.FileClose();
    c.FileOpen(0x12, "append");
    c.FileWrite();
    c.FileClose();
    c.FileOpen(0x10, "read");
    c.FileSize();
    c.FileRead();
    c.GetStatus();
    c.FileClose();
    // The second close is deliberate: it brings an error reply into the compared logs.
    c.FileClose();
    c.EE_GetSize();
    c.EE_Write();
    c.EE_Read();
    c.SetLed(true);
    c.SetLed(false);
    c.SPI(0xF1, "uruchom");
    c.SPI(0x00, "sprawdź status");
    c.SPI(0xF0, "zatrzynaj");
    c.Format();
    // Asked again after the format, so the logs also show the space freed by removing the file.
    c.DiskFree();
    c.TestSpeed();
    return log;
}

} // namespace

TEST(UsbCommands, CommandTableGivesTheSameLogOverAConverterAsOverASerialLine)
{
    // Both runs need the same number format, so the locale is set before the first and restored
    // after the second.
    QLocale::setDefault(QLocale::c());
    QStringList overPty;
    {
        SimPort sp;
        ASSERT_TRUE(sp.open());
        overPty = runCommandTable(sp.port);
    }
    // The fake library has to be in place before the port opens, since the port reaches the
    // converter through it.
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    TComPort port;
    // A port that fails to open or drops out must stay closed and fail the test, not come back in
    // the middle of it.
    port.setAutoReconnect(false);
    port.setPortData(QStringLiteral("USB;%1;FT232R USB UART").arg(QLatin1String(fake_d2xx::kSerialSingle)));
    port.Open();
    ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    const QStringList overUsb = runCommandTable(port);
    QLocale::setDefault(QLocale::system());

    // Two logs cut short in the same way would also be equal; the minimum size rules that out.
    EXPECT_GT(overPty.size(), 100);
    EXPECT_EQ(overUsb, overPty);
    EXPECT_TRUE(overUsb.contains(QStringLiteral("Odp: Plik nie otwarty"))); // the second close
    // "0F0F" gives two bytes, filled up with zeros to ten.
    const sdsim::Bytes leds = {0x0F, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fake->module(fake_d2xx::kSerialSingle)->ledPattern(false), leds);
}

TEST(UsbCommands, WithoutTheLibraryTheTesterStartsSilentlyAndTheConverterIsUnavailable)
{
    // An earlier test may have left a library loaded, so it is released before the load that must
    // fail.
    comm::d2xx::Release();
    ASSERT_FALSE(comm::d2xx::Load(QStringLiteral("/nonexistent/libftd2xx.so")));
    QTemporaryDir settings; // a first run: nothing of the user's is read
    ASSERT_TRUE(settings.isValid());
    // The storage is redirected before the window is created, so that the window starts from the
    // empty temporary folder.
    GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));
    QStringList boxes;
    // The handler holds a reference to boxes and must be replaced before boxes goes away. It stays
    // until the window is destroyed, so a box shown on closing would be caught too.
    const auto previous = platform::SetMessageBoxHandler(
        [&](const platform::MessageBoxRequest& r) { boxes << r.text; });
    {
        TMainForm form;
        form.cp->setAutoReconnect(false);
        form.cp->setPortData(QStringLiteral("USB;A1B2C3D4;FT232R USB UART"));
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        // The port is opened right after the first paint.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.cp->LastErrTekst().isEmpty(); }));
        EXPECT_FALSE(form.cp->Connected());
        EXPECT_FALSE(form.LedPort->Checked());
        // The message names the port by its description, not by its serial number.
        EXPECT_EQ(form.cp->LastErrTekst(), "Port USB [FT232R USB UART] is unavailable");
    }
    platform::SetMessageBoxHandler(previous);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}
