/*
 * Checks how COM numbers are mapped to Linux serial devices and back, how alias links override
 * that mapping, and how the present ports are listed. The fixture builds a fake sysfs and /dev
 * tree in a temporary folder and points the process-wide roots at it, so results do not depend on
 * the machine's own ports. Those roots are shared state: the fixture resets them after each test,
 * and a test that changes them midway puts them back before it resolves again.
 */
#include "platform/serial/DeviceMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform::serial;

namespace {

// Creates or truncates a file; without text it is left empty. The assertion returns from this
// helper only, so the calling test is marked as failed but goes on.
void writeFile(const QString& path, const QByteArray& text = QByteArray())
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text);
}

// A sysfs tty class and a /dev folder made of plain files, plus an alias folder.
class DeviceMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        sys = root.path() + "/sys";
        dev = root.path() + "/dev";
        aliases = root.path() + "/aliases";
        QDir().mkpath(dev);
        // The type attribute tells real UARTs from empty slots: "0" means that nothing was
        // detected, so COM2 must not appear.
        addTty("ttyS0", "4");      // a 16550A
        addTty("ttyS1", "0");      // phantom
        addTty("ttyS5", nullptr);  // no type attribute and no node to ask: kept
        addTty("ttyUSB0");
        addTty("ttyACM2");
        addTty("rfcomm1");
        addTty("ttyAMA0");
        QDir().mkpath(sys + "/tty0"); // virtual console: no device link
        // Has a device entry, but its name belongs to no known range and so gets no COM number.
        QDir().mkpath(sys + "/ttyXYZ0/device");
        // Set after the tree is built; from here on the lookups see only the fake folders.
        SetSystemRoots(sys, dev);
        SetAliasDirectory(aliases);
    }
    // Null strings bring back the defaults. Without this, later tests in the same process would
    // look into a deleted folder.
    void TearDown() override
    {
        SetSystemRoots(QString(), QString());
        SetAliasDirectory(QString());
    }

    // Adds a tty with a device entry, and a type attribute if one is given. The ttyS ports get no
    // node in the fake /dev, so they have to be judged by sysfs alone; the others get a plain file
    // as their node.
    void addTty(const QString& name, const char* type = nullptr)
    {
        QDir().mkpath(sys + "/" + name + "/device");
        if (type)
            writeFile(sys + "/" + name + "/type", type);
        if (!name.startsWith("ttyS"))
            writeFile(dev + "/" + name);
    }

    QTemporaryDir root;
    QString sys, dev, aliases;
};

} // namespace

TEST(DeviceMap_Numbers, KernelNamesMapToFixedRanges)
{
    struct Case {
        const char* name;
        int com;
    };
    // Each driver has a fixed first number and a limit: ttyS starts at 1, ttyUSB at 100, ttyACM at
    // 150, rfcomm at 200 and ttyAMA at 230. So ttyUSB49 is 100 + 49 = 149, while ttyUSB50 would
    // run into the ttyACM range and is refused. Signs, leading zeros and missing digits are
    // refused too, which keeps the mapping one to one.
    const Case cases[] = {
        {"ttyS0", 1},     {"ttyS98", 99},    {"ttyS99", -1},    {"ttyUSB0", 100},  {"ttyUSB49", 149},
        {"ttyUSB50", -1}, {"ttyACM0", 150},  {"ttyACM7", 157},  {"rfcomm0", 200},  {"rfcomm29", 229},
        {"ttyAMA0", 230}, {"ttyAMA25", 255}, {"ttyAMA26", -1},  {"ttyS", -1},      {"ttyS01", -1},
        {"ttyS+1", -1},   {"tty0", -1},      {"ttyUSBx", -1},   {"ttySAC0", -1},   {"console", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComNumberForDevice(c.name), c.com) << c.name;
        // Only a valid number has a way back; it must give the very same name.
        if (c.com > 0) {
            EXPECT_EQ(DeviceForComNumber(c.com), c.name);
        }
    }
    EXPECT_EQ(DeviceForComNumber(0), "");
    EXPECT_EQ(DeviceForComNumber(256), "");
}

TEST(DeviceMap_Aliases, DefaultFolderFollowsTheUserConfigFolder)
{
    // The environment belongs to the whole process, so both variables are saved here and put back
    // at the end.
    const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldHome = qgetenv("HOME");
    SetAliasDirectory(QString());
    qputenv("XDG_CONFIG_HOME", "/x/cfg");
    EXPECT_EQ(AliasDirectory(), "/x/cfg/sdtester/ports");
    // A relative value counts as unset, so the folder under HOME is used instead.
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    qputenv("HOME", "/home/tester");
    EXPECT_EQ(AliasDirectory(), "/home/tester/.config/sdtester/ports");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(AliasDirectory(), "/home/tester/.config/sdtester/ports");
    SetAliasDirectory("/elsewhere");
    EXPECT_EQ(AliasDirectory(), "/elsewhere");
    SetAliasDirectory(QString());
    qputenv("HOME", oldHome);
    // A null array means that the variable did not exist, which differs from one that was set but
    // empty.
    if (oldXdg.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldXdg);
}

TEST_F(DeviceMapTest, PresentDevicesResolveAndPhantomsDoNot)
{
    EXPECT_EQ(ResolveCom(1), dev + "/ttyS0");
    EXPECT_EQ(ResolveCom(2), "");
    EXPECT_EQ(ResolveCom(6), dev + "/ttyS5");
    EXPECT_EQ(ResolveCom(100), dev + "/ttyUSB0");
    EXPECT_EQ(ResolveCom(101), "");
    EXPECT_EQ(ResolveCom(152), dev + "/ttyACM2");
    EXPECT_EQ(ResolveCom(201), dev + "/rfcomm1");
    EXPECT_EQ(ResolveCom(230), dev + "/ttyAMA0");
    EXPECT_EQ(ResolveCom(0), "");
    EXPECT_EQ(ResolveCom(-3), "");
}

TEST_F(DeviceMapTest, AliasesOverrideAndAreReplacedAtomically)
{
    const QString target1 = root.path() + "/target1";
    const QString target2 = root.path() + "/target2";
    writeFile(target1);
    writeFile(target2);

    ASSERT_TRUE(CreateAlias(1, target1)); // creates the folder too
    EXPECT_EQ(ResolveCom(1), target1);
    // Replaces the existing link for the same number instead of failing because it is there.
    ASSERT_TRUE(CreateAlias(1, target2));
    EXPECT_EQ(ResolveCom(1), target2);
    ASSERT_TRUE(CreateAlias(7, target1));
    EXPECT_EQ(ResolveCom(7), target1);
    // Only the two links remain: no temporary names are left behind.
    EXPECT_EQ(QDir(aliases).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"com1", "com7"}));

    // A relative link is taken relative to the folder.
    ASSERT_TRUE(CreateAlias(8, "../target1"));
    // The link lies in the aliases folder, so "../target1" leads to the file in the root folder.
    EXPECT_EQ(ResolveCom(8), target1);

    EXPECT_TRUE(RemoveAlias(1));
    // The second removal finds nothing and says so.
    EXPECT_FALSE(RemoveAlias(1));
    // With the alias gone, the kernel device of that number shows through again.
    EXPECT_EQ(ResolveCom(1), dev + "/ttyS0");
    EXPECT_FALSE(CreateAlias(0, target1));
    EXPECT_FALSE(CreateAlias(3, QString()));

    // A regular file with an alias name is not an alias.
    writeFile(aliases + "/com9");
    EXPECT_EQ(ResolveCom(9), "");
    EXPECT_FALSE(RemoveAlias(9));
}

TEST_F(DeviceMapTest, EnumerateListsPresentPortsLikeTheRegistry)
{
    const QString target = root.path() + "/pty";
    writeFile(target);
    ASSERT_TRUE(CreateAlias(3, target));
    ASSERT_TRUE(CreateAlias(152, target));                  // overrides ttyACM2
    ASSERT_TRUE(CreateAlias(100, root.path() + "/gone"));   // dangling: hides ttyUSB0
    writeFile(aliases + "/COM4");                            // wrong case: ignored
    ASSERT_TRUE(QFile::link(target, aliases + "/com05"));    // leading zero: ignored

    // Devices are named as the machine names them; an alias by its own path.
    const QList<ComPortEntry> list = Enumerate();
    QStringList got;
    for (const ComPortEntry& e : list)
        got << e.comName + "=" + e.valueName + ">" + e.path;
    // Ports come in order of their number, not of their text, which would put COM152 before COM3.
    // COM2 is missing as a phantom and COM100 because its alias dangles.
    EXPECT_EQ(got, QStringList({
                       "COM1=/dev/ttyS0>" + dev + "/ttyS0",
                       "COM3=" + aliases + "/com3>" + target,
                       "COM6=/dev/ttyS5>" + dev + "/ttyS5",
                       "COM152=" + aliases + "/com152>" + target,
                       "COM201=/dev/rfcomm1>" + dev + "/rfcomm1",
                       "COM230=/dev/ttyAMA0>" + dev + "/ttyAMA0",
                   }));
    // The same through roots given as a parameter, whatever the process-wide ones are.
    const SystemRoots given{sys, dev, aliases};
    // Moves the process-wide roots away, so an equal list can only come from the roots passed in.
    SetSystemRoots(QString(), QString());
    SetAliasDirectory(root.path() + "/elsewhere");
    QStringList again;
    for (const ComPortEntry& e : Enumerate(given))
        again << e.comName + "=" + e.valueName + ">" + e.path;
    EXPECT_EQ(again, got);
    // ResolveCom below takes no roots and needs the fake ones again.
    SetSystemRoots(sys, dev);
    SetAliasDirectory(aliases);
    // The dangling alias still claims its number.
    EXPECT_EQ(ResolveCom(100), root.path() + "/gone");
}
