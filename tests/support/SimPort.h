#pragma once
// A port component talking to the simulated module over a real line. On Linux the line is
// the simulator's pseudo-terminal, made COM port 42 through an alias in a private folder to
// the simulator's own link (which never leads to a pseudo-terminal number it has given up).
// On Windows (under Wine) it is a null-modem pair: the simulator answers on COM 51 and the
// port opens COM 52.

#include "comm/TComPort.h"
#include "platform/MessageBox.h"
#include "platform/serial/DeviceMap.h"
#include "tools/sdsim/SdSimulator.h"
#ifdef _WIN32
#include "NullModemPair.h"
#endif

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class SimPort {
public:
#ifdef _WIN32
    static constexpr int kModuleCom = 51;
    static constexpr int kCom = 52;
#else
    static constexpr int kCom = 42;
#endif

    explicit SimPort(sdsim::ModuleConfig config = {})
        : sim(config)
    {
        previousBox = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
            boxes << (r.caption + QLatin1Char('|') + r.text);
        });
#ifdef _WIN32
        EXPECT_TRUE(pair.ok()) << pair.log().toStdString();
        EXPECT_TRUE(sim.start("COM" + std::to_string(kModuleCom))) << sim.error();
#else
        previousDir = platform::serial::AliasDirectory();
        platform::serial::SetAliasDirectory(aliases.path());
        EXPECT_TRUE(sim.start()) << sim.error();
        EXPECT_TRUE(platform::serial::CreateAlias(kCom, QString::fromStdString(sim.devicePath())));
#endif
        port.setAutoReconnect(false);
        port.setPortData(QStringLiteral("COM;%1").arg(kCom));
    }
    ~SimPort()
    {
        port.Close(false);
        sim.stop();
        platform::SetMessageBoxHandler(previousBox);
#ifndef _WIN32
        platform::serial::SetAliasDirectory(previousDir);
#endif
    }

    bool open()
    {
        port.Open();
        return port.Connected();
    }

    // Replugs the simulator (on Linux a new pseudo-terminal, which the simulator's link and
    // so the alias lead to).
    bool replug() { return sim.plug(); }

#ifdef _WIN32
    NullModemPair pair{kModuleCom, kCom};
#else
    QTemporaryDir aliases;
    QString previousDir;
#endif
    platform::MessageBoxHandler previousBox;
    sdsim::Simulator sim;
    TComPort port;
    QStringList boxes;
};
