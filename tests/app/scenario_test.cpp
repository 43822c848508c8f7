/*
 * Plays whole sessions of commands against one simulated module, so that each command meets the
 * state left by those before it. The order therefore matters: a file is written before it is read,
 * and free space is compared before and after a format. Each step is judged by the log lines of
 * the latest command, which lastCommand cuts from the growing log. A second, shorter session has
 * no card and follows the errors that come from that.
 */
#include "app/ModuleCommands.h"
#include "QtPrint.h"
#include "SimPort.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Lines of the log after the command line that starts the last command run.
QStringList lastCommand(const QStringList& log)
{
    // Searches from the end for the nearest "--" line and keeps it as index 0. For a plain
    // exchange Tx, Rx and the status text follow at 1, 2 and 3, so details start at 4.
    for (qsizetype i = log.size() - 1; i >= 0; --i)
        if (log[i].startsWith("--"))
            return log.mid(i);
    // Without a command line the list is empty, and calling last() on it is not allowed; run a
    // command first.
    return {};
}

} // namespace

TEST(Scenario, SessionAgainstTheSimulatedModule)
{
    // The expected sizes and speeds have a decimal point, which the user's own locale might print
    // as a comma.
    QLocale::setDefault(QLocale::c());
    sdsim::ModuleConfig config;
    config.eepromSize = 2048;
    config.cardCapacity = 1024LL * 1024 * 1024 + 512LL * 1024 * 1024;
    SimPort sp(config);
    ASSERT_TRUE(sp.open());
    QString name = "log.txt", data = "Zażółć 123", eeData = "EEPROM!", leds = "F0F0";
    QStringList log;
    // The inputs capture the variables by reference, so a later assignment, such as the one to
    // leds, reaches the next command.
    TModuleCommands c(sp.port, [&](const QString& l) { log << l; }, nullptr,
                      {[&] { return name; }, [&] { return data; }, [&] { return eeData; }, [&] { return leds; }});
    c.SetTimeLimits(300, 3000);

    c.FileOpen(0x11, "write");
    EXPECT_EQ(lastCommand(log).last(), "Odp: OK");
    c.FileWrite();
    EXPECT_EQ(lastCommand(log).last(), "Odp: OK");
    c.GetStatus();
    EXPECT_EQ(lastCommand(log).mid(4), QStringList({"Status karty: karta wsunięta i zainicjalizowana",
                                                    "Status pliku: otwarty"}));
    c.FileClose();
    EXPECT_EQ(lastCommand(log).last(), "Odp: OK");
    c.FileClose();
    EXPECT_EQ(lastCommand(log).last(), "Odp: Plik nie otwarty");

    c.FileOpen(0x10, "read");
    c.FileSize();
    EXPECT_EQ(lastCommand(log).last(), "Wielkość pliku: 10b");
    c.FileRead(); // 10 bytes of 100: the reply is short, so the wait runs to the limit
    EXPECT_EQ(lastCommand(log).mid(3),
              QStringList({"Odp: OK", "Przeczytano bajtów: 10", QString::fromUtf8("Dane (ASCII): Za\u00BF\u00F3\u00B3\u00E6 123")}));
    c.FileWrite();
    EXPECT_EQ(lastCommand(log).last(), "Odp: Błąd"); // the file is open for reading
    c.FileClose();

    c.EE_GetSize();
    EXPECT_EQ(lastCommand(log).last(), "Wielkość eeproma: 2 KB (2048 b)");
    c.EE_Write();
    c.EE_Read();
    // The read covers 20 bytes: 7 written ones and 13 still at 0xFF.
    EXPECT_EQ(lastCommand(log).last(),
              "Dane (ASCII): EEPROM!" + QString(13, QChar(0xFF)));
    EXPECT_EQ(lastCommand(log)[2], "Rx: 0xDA 0x00 0x45 0x45 0x50 0x52 0x4F 0x4D 0x21 0xFF 0xFF 0xFF 0xFF 0xFF 0xFF 0xFF "
                                   "0xFF 0xFF 0xFF 0xFF 0xFF 0xFF");

    c.SetLed(true);
    // The four hex digits give two bytes, which are padded with zeros to the 10 (0x0A) announced
    // in the length field.
    EXPECT_EQ(lastCommand(log)[1], "Tx: 0x5A 0x05 0x0A 0x00 0xF0 0xF0 0x00 0x00 0x00 0x00 0x00 0x00 0x00 0x00");
    leds = "AA";
    c.SetLed(false);
    // Two digits go out as a single unpadded byte. The two patterns are kept apart, so the other
    // one still has its ten bytes.
    EXPECT_EQ(sp.sim.ledPattern(false), sdsim::Bytes{0xAA});
    EXPECT_EQ(sp.sim.ledPattern(true).size(), 10u);

    c.SPI(0xF1, "uruchom");
    EXPECT_EQ(lastCommand(log).last(), "SPI działa");
    c.SPI(0x00, "sprawdź status");
    EXPECT_EQ(lastCommand(log).last(), "SPI działa");
    c.SPI(0xF0, "zatrzynaj");
    EXPECT_EQ(lastCommand(log).last(), "SPI nie działa");

    c.DiskFree();
    // The file takes exactly its 10 bytes: 1610612736 - 10 = 1610612726. The format below gives
    // them back.
    EXPECT_EQ(lastCommand(log).last(), "Wolne miejsce: 1.50 GB (1610612726 b)");
    c.Format();
    EXPECT_EQ(lastCommand(log).last(), "Odp: OK");
    c.DiskFree();
    EXPECT_EQ(lastCommand(log).last(), "Wolne miejsce: 1.50 GB (1610612736 b)");
    c.FileOpen(0x10, "read");
    EXPECT_EQ(lastCommand(log).last(), "Odp: Błąd"); // the format removed the file

    c.GetProgVer();
    EXPECT_EQ(lastCommand(log).last(), "Data asm:    2024.05.17 09:41:27");
    c.TestSpeed();
    EXPECT_EQ(lastCommand(log).mid(6), QStringList({"Szybkość zapisu:  5.000MB/s", "Szybkość odczytu: 12.500MB/s"}));
    QLocale::setDefault(QLocale::system());
}

TEST(Scenario, ModuleErrorsWithoutCard)
{
    sdsim::ModuleConfig config;
    config.card = sdsim::CardState::Absent;
    SimPort sp(config);
    ASSERT_TRUE(sp.open());
    QStringList log;
    TModuleCommands c(sp.port, [&](const QString& l) { log << l; });
    c.DiskFree();
    EXPECT_EQ(lastCommand(log).last(), "Odp: Nie ma karty");
    c.FileOpen(0x11, "write");
    EXPECT_EQ(lastCommand(log).last(), "Odp: Nie ma karty");
    c.FileSize();
    // The failed open left no file, and that is reported here rather than the missing card.
    EXPECT_EQ(lastCommand(log).last(), "Odp: Plik nie otwarty");
    c.GetStatus();
    // For GetStatus a missing card is data, not an error, so its lines follow an OK status.
    EXPECT_EQ(lastCommand(log).mid(4), QStringList({"Status karty: brak karty", "Status pliku: zamknięty"}));
}
