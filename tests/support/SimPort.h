#pragma once
// A port component talking to the simulated module over a real pseudo-terminal: the
// simulator's device is made COM port 42 through an alias in a private folder.

#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class SimPort {
public:
    static constexpr int kCom = 42;

    explicit SimPort(sdsim::ModuleConfig config = {})
        : sim(config)
    {
        previousDir = platform::serial::AliasDirectory();
        platform::serial::SetAliasDirectory(aliases.path());
        previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
            boxes << (r.caption + QLatin1Char('|') + r.text);
        });
        EXPECT_TRUE(sim.start()) << sim.error();
        EXPECT_TRUE(platform::serial::CreateAlias(kCom, QString::fromStdString(sim.devicePath())));
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;%1").arg(kCom));
    }
    ~SimPort()
    {
        port.Close(false);
        sim.stop();
        platform::SetMessageBoxHandler(previousBox);
        platform::serial::SetAliasDirectory(previousDir);
    }

    bool open()
    {
        port.Open();
        return port.Connected();
    }

    // Replugs the simulator (a new pseudo-terminal) and points the alias at it.
    bool replug()
    {
        if (!sim.plug())
            return false;
        return platform::serial::CreateAlias(kCom, QString::fromStdString(sim.devicePath()));
    }

    QTemporaryDir aliases;
    QString previousDir;
    platform::MessageBoxHandler previousBox;
    sdsim::Simulator sim;
    TComPort port;
    QStringList boxes;
};
