// COM ports from the registry's list of serial devices, as the system writes it.
#include "SerialCommKey.h"

#include "comm/ComPortInfo.h"

#include <gtest/gtest.h>

namespace {

// Ten values are written in mixed order and six survive. The expected list is ordered by port
// number, not by text or by order of writing: COM10 comes last, where a text sort would put it
// right after COM1.
TEST(WindowsDiscovery, Windows_ComPortsComeFromTheRegistryClassifiedAndInOrder)
{
    SerialCommKey reg;
    reg.text(L"\\Device\\VCP0", L"COM10");
    reg.text(L"\\Device\\Serial0", L"COM3");
    reg.text(L"\\Device\\BtPort1", L"COM1");
    reg.text(L"\\Device\\Usbser000 Modem", L"COM4");
    reg.text(L"\\Device\\porte2", L"COM7");
    reg.text(L"\\Device\\Cokolwiek", L"COM5");
    reg.text(L"\\Device\\Serial9", L"COMX");   // no number: skipped
    reg.text(L"\\Device\\Serial8", L"COM0");   // not above 0: skipped
    reg.text(L"\\Device\\Serial7", L"COM300"); // above 255: cannot be told apart in one byte
    // A value that is not a string must be passed over, even under a name that looks like a serial
    // port.
    const DWORD notText = 5;
    ::RegSetValueExW(reg.key, L"\\Device\\Serial6", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&notText), sizeof notText);

    TComPortsInfo list;
    ListPorts(list, TComPort::TDostTypyPortu{TComPort::tpNULL, TComPort::tpCOM}, false);
    QStringList texts;
    for (const TComPortInfo& info : list)
        texts << PortInfoText(info, true);
    EXPECT_EQ(texts, (QStringList{"NULL", "COM1 [\\Device\\BtPort1]", "COM3 [\\Device\\Serial0]",
                                  "COM4 [\\Device\\Usbser000 Modem]", "COM5 [\\Device\\Cokolwiek]",
                                  "COM7 [\\Device\\porte2]", "COM10 [\\Device\\VCP0]"}));
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(list.size(), 7);
    const TCPPortTyp classes[] = {ptBT, ptSerial, ptModem, ptInny, ptBT, ptUSB};
    // Entry 0 is the NULL port, so classes[0] belongs to list[1], which is COM1, and classes[5] to
    // list[6], which is COM10.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(list[i + 1].ComTyp, classes[i]) << i;
    EXPECT_EQ(FindPortData(list, "COM;10"), 6);
    EXPECT_EQ(PortDataFromInfo(list[2]), "COM;3");
}

TEST(WindowsDiscovery, Windows_NoRegistryKeyGivesNoComPortsAndNoError)
{
    {
        // Creates the key if it is missing; the end of the scope closes the handle before the key
        // is deleted.
        SerialCommKey reg; // emptied
    }
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, SerialCommKey::kKey);
    TComPortsInfo list;
    ListPorts(list, TComPort::TDostTypyPortu{TComPort::tpNULL, TComPort::tpCOM}, false);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].Typ, TComPort::tpNULL);
}

} // namespace
