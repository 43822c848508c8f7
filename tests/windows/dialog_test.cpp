// The port dialog on Windows: its list holds the COM ports of the registry, with the icon of
// each kind, and the converters of FTDI's library (here the fake one, beside this program as
// ftd2xx.dll); what is chosen is written back to the port.
#include "SerialCommKey.h"

#include "FakeD2xxLib.h"

#include "comm/TComPort.h"
#include "comm/dialog/PortIcons.h"
#include "comm/dialog/TCommFrm.h"
#include "storage/TQvDataStorageXml.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The fake library is loaded once before any thread exists, as the tester's main() loads
// FTDI's. Loaded first while threads of earlier tests were starting or ending, its load
// sometimes crashed in Wine's loader (a write through a thread's missing thread-local
// storage array, as Wine gives the library's thread-local data a slot in every thread).
const HMODULE kLoadedFirst = ::LoadLibraryW(L"ftd2xx.dll");

TEST(WindowsDialog, Windows_ListsTheRegistrysPortsAndTheLibrarysConvertersAndWritesTheChoiceBack)
{
    SerialCommKey reg;
    reg.text(L"\\Device\\Serial0", L"COM4");
    reg.text(L"\\Device\\VCP0", L"COM10");
    reg.text(L"\\Device\\BtPort1", L"COM21");
    ASSERT_NE(kLoadedFirst, nullptr);
    FakeD2xxLib fake;
    ASSERT_TRUE(fake.valid());
    fake->setDevices(fake_d2xx::FreeAndBusyDevices());
    QTemporaryDir settings;
    GWspolnyXML->Resetuj(settings.filePath(QStringLiteral("sdtester.xml")));

    TComPort port; // the window's settings, on COM4
    port.setPortData(QStringLiteral("COM;4"));
    {
        TCommFrm d;
        d.Ustaw(&port, false);
        QStringList texts;
        QList<int> icons;
        for (int i = 0; i < d.BxPort->count(); ++i) {
            texts << d.ItemText(d.BxPort->itemText(i));
            icons << d.ItemIcon(d.BxPort->itemText(i));
        }
        ASSERT_EQ(texts.size(), 6) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.mid(0, 4), (QStringList{"NULL", "COM4", "COM10", "COM21"}));
        EXPECT_EQ(icons, (QList<int>{piNull, piSzeregowy, piUsb, piBluetooth, piUsb, piUsbZajety}));
        EXPECT_TRUE(texts[4].contains("USB Serial Free")) << texts[4].toStdString();
        EXPECT_TRUE(texts[5].contains("USB Serial Busy")) << texts[5].toStdString();
        EXPECT_EQ(d.BxPort->currentIndex(), 1);

        // A converter another program holds cannot be chosen; a free one can.
        d.BxPort->setCurrentIndex(5);
        EXPECT_FALSE(d.bOK->isEnabled());
        d.BxPort->setCurrentIndex(4);
        EXPECT_TRUE(d.bOK->isEnabled());
        d.Podaj();
    }
    EXPECT_EQ(port.PortData(), "USB;FTFREE01;USB Serial Free");
    GWspolnyXML->Resetuj(QString());
}

} // namespace
