// Lists every channel the tester can open on this machine, as its port list would show it,
// with the text the settings keep for it: which COM number a device got, which FTDI
// converters the D2XX library sees.
#include "comm/ComPortInfo.h"
#include "comm/D2xx.h"

#include "cli/CommandLine.h"
#include "cli/Version.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Indexed directly by a port's ComTyp, so the order here has to follow the values of that type.
// The index isn't range checked, so a new value there needs its word here too.
const char* const kClassNames[] = {"other", "serial", "USB", "Bluetooth", "modem"};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    cli::NameProgram(QStringLiteral("sdt_listports"));
    cli::TCommandLine cl(cli::TLanguage::English, QStringLiteral("[options]"),
                         QStringLiteral("Lists every channel the tester can open on this machine, as its port list shows\n"
                                        "it, with the text the tester's settings keep for it (which sdt_sequence takes as\n"
                                        "a port)."));
    cl.AddOption(QCommandLineOption(QStringLiteral("details"),
                                    QStringLiteral("open each FTDI converter for its EEPROM data and COM number")));
    // A status from Parse ends the run at once, before the D2XX library is touched or a port is
    // looked at.
    if (const std::optional<int> status = cl.Parse(app.arguments()))
        return *status;
    if (!cl.Positional().isEmpty())
        return cl.UsageError(QStringLiteral("unexpected argument '%1'").arg(cl.Positional().first()));
    const bool details = cl.IsSet(QStringLiteral("details"));
    // Held until main returns, because both ListPorts and the Loaded() test at the end run within
    // its scope.
    const comm::d2xx::LibraryScope library;
    TComPortsInfo list;
    ListPorts(list, TComPort::TDostTypyPortu{TComPort::tpNULL, TComPort::tpCOM, TComPort::tpUSB}, details);

    for (const TComPortInfo& info : list) {
        const QByteArray text = PortInfoText(info, true).toLocal8Bit();
        const QByteArray data = PortDataFromInfo(info).toLocal8Bit();
        // The width pads short texts so that the settings text starts in one column. It counts
        // bytes of the local encoding and doesn't cut a longer text.
        std::printf("%-48s %s", text.constData(), data.constData());
        if (info.Typ == TComPort::tpCOM) {
            std::printf("  (%s)", kClassNames[info.ComTyp]);
        } else if (info.Typ == TComPort::tpUSB) {
            // The bracket opened here stays open while the optional parts are added, each with its
            // own leading comma, and is closed after the last.
            std::printf("  (%s%s", kComPortInfoUSB_DeviceTypeNames[info.USDevType], info.USZajety ? ", in use" : "");
            // US_MultiNr counts from zero: 1 on a converter with two channels prints "channel B of
            // 2".
            if (info.US_MultiConverter)
                std::printf(", channel %c of %d", 'A' + info.US_MultiNr, info.US_MultiIle);
            if (info.USDaneDodOK)
                std::printf(", %s %04X:%04X", info.USMan.toLocal8Bit().constData(), info.USVID, info.USPID);
            // A COM number of 0 is taken as none and leaves the part out.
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
