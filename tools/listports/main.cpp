// Lists every channel the tester can open on this machine, as its port list would show it,
// with the text the settings keep for it: which COM number a device got, which FTDI
// converters the D2XX library sees.
#include "comm/ComPortInfo.h"
#include "comm/D2xx.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kClassNames[] = {"other", "serial", "USB", "Bluetooth", "modem"};

void usage()
{
    std::printf("usage: sdt_listports [--details]\n"
                "  --details  open each FTDI converter for its EEPROM data and COM number\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool details = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--details") == 0) {
            details = true;
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    const comm::d2xx::LibraryScope library;
    TComPortsInfo list;
    ListPorts(list, TComPort::TDostTypyPortu{TComPort::tpNULL, TComPort::tpCOM, TComPort::tpUSB}, details);

    for (const TComPortInfo& info : list) {
        const QByteArray text = PortInfoText(info, true).toLocal8Bit();
        const QByteArray data = PortDataFromInfo(info).toLocal8Bit();
        std::printf("%-48s %s", text.constData(), data.constData());
        if (info.Typ == TComPort::tpCOM) {
            std::printf("  (%s)", kClassNames[info.ComTyp]);
        } else if (info.Typ == TComPort::tpUSB) {
            std::printf("  (%s%s", kComPortInfoUSB_DeviceTypeNames[info.USDevType], info.USZajety ? ", in use" : "");
            if (info.US_MultiConverter)
                std::printf(", channel %c of %d", 'A' + info.US_MultiNr, info.US_MultiIle);
            if (info.USDaneDodOK)
                std::printf(", %s %04X:%04X", info.USMan.toLocal8Bit().constData(), info.USVID, info.USPID);
            if (info.USPortCOM)
                std::printf(", COM%d", info.USPortCOM);
            std::printf(")");
        }
        std::printf("\n");
    }
    if (!comm::d2xx::Loaded())
        std::printf("(FTDI's D2XX library %s is not installed: converters are listed only as COM ports)\n",
                    comm::d2xx::LibraryFileName().toLocal8Bit().constData());
    return 0;
}
