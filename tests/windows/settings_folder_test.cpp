// Where the settings file goes on Windows: beside the program when its folder can be written
// to, otherwise in the user's application data.
#include "platform/ConfigHome.h"
#include "storage/TQvDataStorageXml.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(WindowsSettingsFolder, Windows_TheFileLiesBesideTheProgramWhenItsFolderIsWritable)
{
    const QString own = QCoreApplication::applicationDirPath();
    EXPECT_EQ(platform::SettingsFolder(), own);
    EXPECT_EQ(TQvDataStorageXml_WspolnyXML::DomyslnaNazwaPliku(), own + "/windows_tests.xml");
    // Looking leaves nothing behind.
    EXPECT_TRUE(QDir(own).entryList({".sdtester-probe-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(WindowsSettingsFolder, Windows_AFolderThatCannotBeWrittenToSendsTheFileToAppData)
{
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    ASSERT_FALSE(appData.isEmpty());
    EXPECT_EQ(platform::ConfigHome(), appData);
    QTemporaryDir dir;
    EXPECT_EQ(platform::SettingsFolderFor(dir.path()), dir.path());
    EXPECT_EQ(platform::SettingsFolderFor(dir.filePath("nie ma takiego")), appData + "/sdtester");
    EXPECT_EQ(platform::SettingsFolderFor(QString()), appData + "/sdtester");
}

} // namespace
