#pragma once
// The main window's surroundings for one test: a settings document of its own in a fresh
// folder, the zoom at 100 % and a port alias folder no other test sees; all put back after.

#include "platform/serial/DeviceMap.h"
#include "storage/FormScale.h"
#include "storage/TQvDataStorageXml.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

struct MainFormFixture : ::testing::Test {
    QTemporaryDir dir;
    QString file;
    QString previousAliases;

    void SetUp() override
    {
        previousAliases = platform::serial::AliasDirectory();
        platform::serial::SetAliasDirectory(dir.filePath("ports"));
        file = dir.filePath("sdtester.xml");
        GWspolnyXML->Resetuj(file);
        GSkalaFormy->SetSkala(100);
    }
    void TearDown() override
    {
        GSkalaFormy->SetSkala(100);
        GWspolnyXML->Resetuj(QString());
        platform::serial::SetAliasDirectory(previousAliases);
    }
};
