// What a user of an English (or any non-Polish) Windows meets first: the texts the module
// gets are in the system's own code page, the programs name Windows' own files, and Qt's
// own texts are Polish like the rest of the window.
#include "FileDialogList.h"
#include "QtPrint.h"

#include "app/Application.h"
#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// The bytes of a text as the system converts it, in the log's notation.
QString systemHex(const QString& text)
{
    const auto* w = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(n, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, w, int(text.size()), bytes.data(), n, nullptr, nullptr);
    QStringList hex;
    for (char b : bytes)
        hex << QStringLiteral("0x%1").arg(uchar(b), 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    return hex.join(' ');
}

QString frameHex(std::initializer_list<int> head)
{
    QStringList hex;
    for (int b : head)
        hex << QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0')).toUpper().replace("0X", "0x");
    return hex.join(' ');
}

// Qt's Polish texts come from the translations folder beside the program, as in the zip;
// a file list of Qt's own shows dates and sizes in Polish; the default locale, whose numbers
// the log and the settings file use, stays the system's.
TEST(WindowsNewUser, Windows_QtsOwnTextsAndFileListsArePolish)
{
    ASSERT_EQ(QLocale::system().language(), QLocale::English);
    sdtester::SetUpApplication(*qApp);
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Anuluj"));
    const FileDialogRow row = FileDialogRowOfAFile();
    EXPECT_EQ(row.date, QStringLiteral("15.03.2024 09:05"));
    EXPECT_EQ(row.size, QStringLiteral("1,50 KiB"));
    EXPECT_EQ(QLocale(), QLocale::system());
    EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
}

TEST(WindowsNewUser, Windows_TextsGoToTheModuleInTheSystemsCodePage)
{
    TComPort port;
    port.setAutoReconnect(false);
    port.setPortData(QStringLiteral("NULL;")); // the frames are seen in the log
    port.Open();
    ASSERT_TRUE(port.Connected());
    const QString text = QStringLiteral("zażółć");
    QStringList log;
    TModuleCommands commands(port, [&](const QString& line) { log << line; }, nullptr,
                             TModuleCommands::Inputs{[&] { return text; }, [&] { return text; }, [&] { return text; },
                                                     {}});
    const QString bytes = systemHex(text);
    ASSERT_EQ(bytes.count(' ') + 1, text.size()) << "not a single-byte code page: " << ::GetACP();
    const struct {
        const char* what;
        std::function<void()> run;
        QString tx;
    } rows[] = {
        {"EE_Write", [&] { commands.EE_Write(); }, frameHex({0x5A, 0x31, 0x08, 0x00, 0x00, 0x00}) + ' ' + bytes},
        {"FileWrite", [&] { commands.FileWrite(); }, frameHex({0x5A, 0x14, 0x06, 0x00}) + ' ' + bytes},
        {"FileOpen", [&] { commands.FileOpen(0x11, QStringLiteral("write")); },
         frameHex({0x5A, 0x11, 0x06, 0x00}) + ' ' + bytes},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        log.clear();
        r.run();
        EXPECT_TRUE(log.contains(QStringLiteral("Tx: ") + r.tx)) << log.join('\n').toStdString();
    }
    // On an English Windows (code page 1252) the letters without a byte of their own go as
    // the system's best fits, as the module saw them.
    if (::GetACP() == 1252) {
        EXPECT_EQ(bytes, "0x7A 0x61 0x7A 0xF3 0x6C 0x63");
        log.clear();
        commands.EE_Write();
        EXPECT_EQ(log.value(0), QStringLiteral("--EE_Write(dane = zazólc)"));
    }
    port.Close(false);
}

TEST(WindowsNewUser, Windows_ThePortListNamesFtdisWindowsLibrary)
{
    // A folder of its own: Windows also looks for a library in the current folder, and the
    // test programs' folders hold the fake one.
    QTemporaryDir empty;
    QProcess p;
    p.setWorkingDirectory(empty.path());
    p.start(QStringLiteral("Z:") + QStringLiteral(SDT_LISTPORTS), {});
    ASSERT_TRUE(p.waitForFinished(60000)) << p.errorString().toStdString();
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(out.contains("FTDI's D2XX library ftd2xx.dll is not installed")) << out.toStdString();
    EXPECT_FALSE(out.contains(".so")) << out.toStdString();
    EXPECT_TRUE(out.contains("NULL")) << out.toStdString();
}

} // namespace
