#pragma once
// The simulated module for the Windows programs under Wine: the Linux simulator (named by
// SDT_SDSIM) runs on a pseudo-terminal, started through Wine, which runs Linux programs as
// well. Wine opens \\.\COMn through the link $WINEPREFIX/dosdevices/comn; that link leads
// to the simulator's alias of COM n, which follows the simulator's device. Unplugging closes
// the device (the link leads nowhere), plugging back makes a new one (the alias follows).
// The simulator is stopped, unplugged and plugged back by signals, as a person at its
// terminal would.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <windows.h>

#include <string>

class WineSim {
public:
    explicit WineSim(int com, const QString& options = QString())
        : com_(com)
    {
        const QString prefix = qEnvironmentVariable("WINEPREFIX");
        const QString sdsim = qEnvironmentVariable("SDT_SDSIM");
        if (prefix.isEmpty() || sdsim.isEmpty()) {
            error_ = QStringLiteral("WINEPREFIX and SDT_SDSIM must name the Wine prefix and the Linux simulator");
            return;
        }
        dir_ = prefix + QStringLiteral("/sim%1").arg(com);
        const QString alias = dir_ + QStringLiteral("/config/sdtester/ports/com%1").arg(com);
        const QString link = prefix + QStringLiteral("/dosdevices/com%1").arg(com);
        // A fresh folder: the files of an earlier simulator on the same port must not be
        // taken for this one's.
        if (!shell(QStringLiteral("rm -rf '%1' && mkdir -p '%1/config' && ln -sfn '%2' '%3'").arg(dir_, alias, link))) {
            error_ = QStringLiteral("cannot link COM%1 in the Wine prefix").arg(com);
            return;
        }
        // The simulator writes its process id first, so it can be signalled.
        if (!spawn(QStringLiteral("cd '%1' && echo $$ > pid && exec env XDG_CONFIG_HOME='%1/config' '%2' --com %3 "
                                  "--ready-file ready --verbose %4 > log 2>&1")
                       .arg(dir_, sdsim)
                       .arg(com)
                       .arg(options))) {
            error_ = QStringLiteral("cannot start the simulator %1").arg(sdsim);
            return;
        }
        if (!waitFor([this] { return QFile::exists(localFile(QStringLiteral("ready"))) && !pid().isEmpty(); }, 10000)) {
            error_ = QStringLiteral("the simulator did not start: %1").arg(log());
            return;
        }
        started_ = true;
    }

    ~WineSim()
    {
        if (!pid().isEmpty())
            // Waited for: on its way out the simulator removes its alias, which must not
            // happen to the next simulator's on the same port.
            shell(QStringLiteral("kill -CONT %1; kill -TERM %1; for i in $(seq 250); do "
                                 "kill -0 %1 2>/dev/null || exit 0; sleep 0.02; done")
                      .arg(pid()));
    }

    bool started() const { return started_; }
    QString error() const { return error_; }

    // Takes the module off the line, as pulling its cable would.
    bool unplug() { return signalAndWait(QStringLiteral("USR1"), QStringLiteral("unplugged")); }
    // Puts it back: a new device, which COM n leads to again.
    bool plug() { return signalAndWait(QStringLiteral("USR2"), QStringLiteral("plugged back")); }
    // The module stops answering (its process is stopped) and goes on again.
    bool freeze()
    {
        // Done once the process is seen stopped (a signal is delivered asynchronously).
        return shell(QStringLiteral("kill -STOP %1 && for i in $(seq 200); do "
                                    "grep -q '^State:.*T' /proc/%1/status && exit 0; sleep 0.01; done; exit 1")
                         .arg(pid()));
    }
    bool thaw() { return shell(QStringLiteral("kill -CONT %1").arg(pid())); }

    // Everything the simulator printed (each request it received, with --verbose).
    QString log() const
    {
        QFile f(localFile(QStringLiteral("log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    template <typename Pred>
    static bool waitFor(Pred pred, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    // Runs a Linux shell command line (through Wine) and waits for it; true on status 0.
    // Wine does not follow the Linux programs it starts (their process handle tells nothing
    // of their end), so the command leaves its status in a file of its own, waited for here.
    static bool shell(const QString& script)
    {
        static int serial = 0;
        const QString marker = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/.sh-status-%1").arg(++serial);
        if (!run(QStringLiteral("(%1); echo $? > '%2.tmp' && mv '%2.tmp' '%2'").arg(script, marker)))
            return false;
        const QString local = QStringLiteral("Z:") + marker;
        if (!waitFor([&] { return QFile::exists(local); }, 10000))
            return false;
        QFile f(local);
        const bool ok = f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "0";
        f.close();
        QFile::remove(local);
        return ok;
    }

    // Starts a Linux shell command line through Wine, without waiting for it.
    static bool spawn(const QString& script) { return run(script); }

private:
    bool signalAndWait(const QString& signal, const QString& line)
    {
        const int before = log().count(line);
        return shell(QStringLiteral("kill -%1 %2").arg(signal, pid()))
            && waitFor([&] { return log().count(line) > before; }, 5000);
    }

    static bool run(const QString& script)
    {
        // Wine hands the command line to the Linux program split the Windows way: the
        // script is one argument in double quotes and uses only single quotes itself.
        std::wstring cmd = L"/bin/sh -c \"" + script.toStdWString() + L"\"";
        STARTUPINFOW si {};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi {};
        if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
        return true;
    }

    // A file of the simulator's folder (a Linux path) as this Windows program opens it.
    QString localFile(const QString& name) const { return QStringLiteral("Z:") + dir_ + QLatin1Char('/') + name; }

    QString pid() const
    {
        QFile f(localFile(QStringLiteral("pid")));
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    }

    int com_;
    QString dir_;
    QString error_;
    bool started_ = false;
};
