// The simulator built for Windows (sdsim.exe) answering on one end of a null-modem pair, the
// tester's COM channel with the window's own settings on the other. Under Wine the pair is
// two pseudo-terminals joined by socat, made COM 51 and COM 52 of the prefix. The simulator is
// unplugged and plugged back by lines typed on its input, as a person at its console would.
#include "EveryCommand.h"
#include "NullModemPair.h"
#include "WineSim.h"

#include "app/ModuleCommands.h"
#include "comm/TComPort.h"
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace {

// Runs sdsim.exe as a child process on COM 51 and talks to it through a TComPort on COM 52, so
// requests and answers cross between two processes. The fixture builds the pair, then the
// simulator, then the port, and asserts each step because the next depends on it. Test bodies send
// through the port, type console lines into the child's stdin and judge it by its log file.
// Message boxes are diverted into a list that the tests expect to stay empty. The last test does
// without the fixture and looks only at the exit code.
constexpr int kModuleCom = 51;
constexpr int kTesterCom = 52;

// sdsim.exe beside this program, its output in a file, its input a pipe the test types into.
class SimulatorProcess {
public:
    SimulatorProcess(int com, const QString& outputFile, const QString& readyFile) : output_(outputFile)
    {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        // Both ends come out inheritable, so the write end is made private again at once. A copy
        // of it held by the child would keep its stdin from ever reaching end of file.
        if (!::CreatePipe(&readEnd, &input_, &inherit, 0))
            return;
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        // Shared for reading so that output() can open the log while the child still writes to it.
        HANDLE out = ::CreateFileW(reinterpret_cast<const wchar_t*>(outputFile.utf16()), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = readEnd;
        si.hStdOutput = out;
        si.hStdError = out;
        const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/sdsim.exe");
        // CreateProcessW may write into its command line, so this is a modifiable string and not a
        // literal.
        std::wstring cmd = QStringLiteral("\"%1\" --com %2 --format-ms 100 --ready-file \"%3\"")
                               .arg(QDir::toNativeSeparators(exe))
                               .arg(com)
                               .arg(readyFile)
                               .toStdWString();
        if (::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &process_)) {
            ::CloseHandle(process_.hThread);
            // exited() ends the wait early when the child dies at once; the second check keeps
            // such a child from counting as started.
            started_ = WineSim::waitFor([&] { return QFile::exists(readyFile) || exited(); }, 10000)
                && !exited();
        }
        ::CloseHandle(readEnd);
        if (out != INVALID_HANDLE_VALUE)
            ::CloseHandle(out);
    }
    // TerminateProcess only begins the ending, so the wait gives the child up to 5 s to be gone
    // before its handle is closed.
    ~SimulatorProcess()
    {
        if (process_.hProcess) {
            ::TerminateProcess(process_.hProcess, 0);
            ::WaitForSingleObject(process_.hProcess, 5000);
            ::CloseHandle(process_.hProcess);
        }
        if (input_)
            ::CloseHandle(input_);
    }
    bool started() const { return started_; }
    QString output() const
    {
        QFile f(output_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Types a line and waits until the simulator reports what it did.
    bool type(const char* line, const QString& report)
    {
        // Counted before writing, so an older report cannot satisfy the wait: with one already in
        // the log, only a second one ends it.
        const int before = output().count(report);
        DWORD written = 0;
        return ::WriteFile(input_, line, DWORD(strlen(line)), &written, nullptr)
            && WineSim::waitFor([&] { return output().count(report) > before; }, 5000);
    }

private:
    bool exited() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0; }
    QString output_;
    HANDLE input_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

struct WindowsSimulator : ::testing::Test {
    // Declared first and so destroyed last, after the port and the simulator that use the pair.
    NullModemPair pair{kModuleCom, kTesterCom};
    std::unique_ptr<SimulatorProcess> sim;
    TComPort port;
    QStringList boxes;
    platform::MessageBoxHandler previousBox;

    void SetUp() override
    {
        ASSERT_TRUE(pair.ok()) << "no null-modem pair: " << pair.log().toStdString();
        sim = std::make_unique<SimulatorProcess>(kModuleCom, pair.local("sdsim.log"), pair.local("ready"));
        ASSERT_TRUE(sim->started()) << sim->output().toStdString();
        EXPECT_TRUE(sim->output().contains(QStringLiteral("SD module simulator on COM%1").arg(kModuleCom)))
            << sim->output().toStdString();
        // Installed before Open(), so a box raised while opening is caught too. The lambda holds
        // this, so TearDown must take it out again.
        previousBox = platform::SetMessageBoxHandler(
            [this](const platform::MessageBoxRequest& r) { boxes << r.text; });
        ASSERT_TRUE(port.AutoReconnect()); // the window's settings
        port.setPortData(QStringLiteral("COM;%1").arg(kTesterCom));
        port.Open();
        ASSERT_TRUE(port.Connected()) << port.LastErrTekst().toStdString();
    }
    void TearDown() override
    {
        port.setAutoReconnect(false);
        port.Close(false);
        platform::SetMessageBoxHandler(previousBox);
    }
};

TEST_F(WindowsSimulator, Windows_AnswersEveryCommandOverTheNullModemPair)
{
    ExchangeEveryCommand(port);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(WindowsSimulator, Windows_UnpluggedByATypedLineItGoesSilentAndAnswersAgainWhenPluggedBack)
{
    QStringList log;
    TModuleCommands commands(port, [&](const QString& line) { log << line; });
    // Waiting for the report keeps the request below from overtaking the unplugging and still
    // being answered.
    ASSERT_TRUE(sim->type("u\n", QStringLiteral("unplugged"))) << sim->output().toStdString();
    commands.GetStatus();
    // contains() compares whole entries, so this matches only an Rx line with no bytes after the
    // colon.
    EXPECT_TRUE(log.contains("Rx: ")) << log.join('\n').toStdString(); // nothing came
    EXPECT_FALSE(log.contains("Odp: OK"));
    EXPECT_TRUE(port.Connected()); // the tester's end of the pair is still there

    ASSERT_TRUE(sim->type("p\n", QStringLiteral("plugged back on COM%1").arg(kModuleCom)))
        << sim->output().toStdString();
    // Emptied so that the OK below can only come from the second request.
    log.clear();
    commands.GetStatus();
    EXPECT_TRUE(log.contains("Odp: OK")) << log.join('\n').toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST(WindowsSimulatorProgram, Windows_WithoutAPortItSaysSoAndEnds)
{
    const QString exe = QCoreApplication::applicationDirPath() + QStringLiteral("/sdsim.exe");
    std::wstring cmd = QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(exe)).toStdWString();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ::CloseHandle(pi.hThread);
    // The exit code means something only once the process has ended; until then Windows reports
    // STILL_ACTIVE.
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 1u);
}

} // namespace
