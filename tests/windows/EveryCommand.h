/*
 * Runs a fixed table of steps against one port, collecting what the command object reports in a
 * shared list of lines that is emptied before each step. The order of the table matters, because
 * later steps rely on the state earlier ones left in the module: a file is written and closed
 * before it is read back, and SPI is started before it is queried.
 */
#pragma once
// Every command of the module, sent through the tester's commands on an open port, each
// exchange checked in the log: the request went out, an OK reply came back, and its decoded
// lines are there.
#include "app/ModuleCommands.h"
#include "comm/TComPort.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

// The port must already be open. A failed ASSERT leaves only this function, so the caller goes on
// and the remaining steps are not run.
inline void ExchangeEveryCommand(TComPort& port)
{
    QStringList log;
    TModuleCommands commands(port, [&](const QString& line) { log << line; });
    const struct {
        const char* name;
        std::function<void()> run;
        // Compared as whole lines, not as parts of them. The read-back steps agree with each
        // other: ABCD123 is 7 characters, matching the size of 7b and the 7 bytes read.
        QStringList expected; // lines the decoded reply must hold
    } steps[] = {
        {"GetProgVer", [&] { commands.GetProgVer(); }, {"Odp: OK"}},
        {"DiskFree", [&] { commands.DiskFree(); }, {"Odp: OK"}},
        {"GetStatus", [&] { commands.GetStatus(); },
         {"Odp: OK", "Status karty: karta wsunięta i zainicjalizowana"}},
        {"SetLed_R", [&] { commands.SetLed(true); }, {"Odp: OK"}},
        {"SetLed_G", [&] { commands.SetLed(false); }, {"Odp: OK"}},
        {"SPI start", [&] { commands.SPI(0xF1, "uruchom"); }, {"Odp: OK", "SPI działa"}},
        {"SPI query", [&] { commands.SPI(0x00, "sprawdź status"); }, {"Odp: OK", "SPI działa"}},
        {"SPI stop", [&] { commands.SPI(0xF0, "zatrzynaj"); }, {"Odp: OK", "SPI nie działa"}},
        {"FileOpen write", [&] { commands.FileOpen(0x11, "write"); }, {"Odp: OK"}},
        {"FileWrite", [&] { commands.FileWrite(); }, {"Odp: OK"}},
        {"FileClose", [&] { commands.FileClose(); }, {"Odp: OK"}},
        {"FileOpen read", [&] { commands.FileOpen(0x10, "read"); }, {"Odp: OK"}},
        {"FileSize", [&] { commands.FileSize(); }, {"Odp: OK", "Wielkość pliku: 7b"}},
        {"FileRead", [&] { commands.FileRead(); }, {"Odp: OK", "Przeczytano bajtów: 7", "Dane (ASCII): ABCD123"}},
        {"FileClose", [&] { commands.FileClose(); }, {"Odp: OK"}},
        {"EE_GetSize", [&] { commands.EE_GetSize(); }, {"Odp: OK"}},
        {"EE_Write", [&] { commands.EE_Write(); }, {"Odp: OK"}},
        {"EE_Read", [&] { commands.EE_Read(); }, {"Odp: OK"}},
        {"Format", [&] { commands.Format(); }, {"Odp: OK"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        log.clear();
        step.run();
        // With fewer than two lines there cannot be both a request and a reply, so the run stops
        // here.
        ASSERT_TRUE(log.size() >= 2) << log.join('\n').toStdString();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.startsWith("Tx: 0x5A"); }))
            << log.join('\n').toStdString();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& l) { return l.startsWith("Rx: 0xDA 0x00"); }))
            << log.join('\n').toStdString();
        for (const QString& line : step.expected)
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.join('\n').toStdString();
    }
}
