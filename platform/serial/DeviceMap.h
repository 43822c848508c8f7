#pragma once
#include <QList>
#include <QString>

// Which device a COM port number stands for.
//
// Present serial devices are taken from sysfs (/sys/class/tty/<name>/device). Each kind of
// device gets a fixed range of COM numbers, so a saved port choice names the same device in
// the next run:
//
//   ttyS<k>    COM<k + 1>     k = 0..98    (COM1..COM99)
//   ttyUSB<k>  COM<100 + k>   k = 0..49    (COM100..COM149)
//   ttyACM<k>  COM<150 + k>   k = 0..49    (COM150..COM199)
//   rfcomm<k>  COM<200 + k>   k = 0..29    (COM200..COM229)
//   ttyAMA<k>  COM<230 + k>   k = 0..25    (COM230..COM255)
//
// A ttyS port whose UART type is unknown is a phantom the kernel registers for every
// possible legacy port; those are left out. The type is read from sysfs: nothing here ever
// opens a device.
//
// Aliases: a symbolic link named "com<N>" (lower case, N in decimal without leading zeros)
// in the alias folder makes COM N stand for whatever the link points to (a pseudo-terminal,
// a /dev/serial/by-id/... link) and overrides the sysfs mapping of that number. The folder is
// $XDG_CONFIG_HOME/sdtester/ports, or $HOME/.config/sdtester/ports when XDG_CONFIG_HOME is not
// set; a program outside the tester (the simulator, a test) creates the links.
//
// All functions may be called from any thread.
namespace platform::serial {

QString AliasDirectory();
// Replaces the alias folder for this process (tests, the simulator); empty restores the default.
void SetAliasDirectory(const QString& path);

// Makes COM n an alias of targetPath, replacing an existing alias atomically. The folder is
// created when missing. False when n is not positive or the link cannot be made.
bool CreateAlias(int n, const QString& targetPath);
// Removes the alias of COM n; false when there was none or it could not be removed.
bool RemoveAlias(int n);

// The device path COM n opens, or empty when nothing stands for it. An alias is resolved to
// the path it points to (made absolute), whether or not that exists.
QString ResolveCom(int n);

// One present port, as the registry's serial-port list gives it: the value name and the port
// name "COMn". The value name is the device's path as the machine names it ("/dev/ttyUSB0"),
// or for an alias the alias's own path; `path` is the file the port opens; `device` names the
// device the entry finally leads to as the machine names it ("/dev/ttyUSB0" for an alias of a
// /dev/serial/by-id/... link of it), which tells the device's kind.
struct ComPortEntry {
    QString valueName;
    QString comName;
    QString path;
    QString device;
};

// Where the device map looks: the sysfs tty class, the device nodes and the alias folder.
struct SystemRoots {
    QString sysClassTty = QStringLiteral("/sys/class/tty");
    QString devDir = QStringLiteral("/dev");
    QString aliasDir;
};
// The roots in force for this process (SetSystemRoots, SetAliasDirectory).
SystemRoots CurrentRoots();

// Every present port, by ascending COM number; aliases whose target is missing are left out
// (and hide the device of their number).
QList<ComPortEntry> Enumerate();
QList<ComPortEntry> Enumerate(const SystemRoots& roots);

// The COM number of a kernel device name ("ttyUSB0" gives 100), -1 for a name outside the
// ranges above; and back ("" for a number no kind covers).
int ComNumberForDevice(const QString& deviceName);
QString DeviceForComNumber(int n);

// Where the sysfs tty class and the device nodes are looked for (tests); empty restores
// /sys/class/tty and /dev.
void SetSystemRoots(const QString& sysClassTty, const QString& devDirectory);

} // namespace platform::serial
