#pragma once
// Under Wine: two COM ports of the Wine prefix joined like a null-modem cable, made of two
// pseudo-terminals that socat joins. What one end sends, the other receives.
#include "WineSim.h"

#include <QFile>
#include <QString>

// COM a and COM b of the prefix; the pair's socat ends with the object.
class NullModemPair {
public:
    NullModemPair(int a, int b)
    {
        dir_ = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/pair%1-%2").arg(a).arg(b);
        const QString dev = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/dosdevices/com");
        ok_ = WineSim::shell(QStringLiteral("rm -rf '%1' && mkdir -p '%1' && ln -sfn '%1/a' '%2%3' && "
                                            "ln -sfn '%1/b' '%2%4'")
                                 .arg(dir_, dev)
                                 .arg(a)
                                 .arg(b))
            && WineSim::spawn(QStringLiteral("cd '%1' && echo $$ > pid && exec socat "
                                             "pty,raw,echo=0,link='%1/a' pty,raw,echo=0,link='%1/b' 2> log")
                                  .arg(dir_))
            // The ends are links to devices, looked at from Linux (Wine's view of a device
            // file is not a file's).
            && WineSim::shell(QStringLiteral("cd '%1' && for i in $(seq 500); do [ -e a ] && [ -e b ] && [ -s pid ] "
                                             "&& exit 0; sleep 0.02; done; exit 1")
                                  .arg(dir_));
    }
    ~NullModemPair()
    {
        QFile f(local("pid"));
        if (f.open(QIODevice::ReadOnly)) {
            const QString pid = QString::fromLatin1(f.readAll()).trimmed();
            if (!pid.isEmpty())
                WineSim::shell(QStringLiteral("kill -TERM %1; for i in $(seq 250); do "
                                              "kill -0 %1 2>/dev/null || exit 0; sleep 0.02; done")
                                   .arg(pid));
        }
    }
    bool ok() const { return ok_; }
    // What socat said, when the pair did not come up.
    QString log() const
    {
        QFile f(local("log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(no log)");
    }
    // A file of the pair's folder as this Windows program names it.
    QString local(const char* name) const { return QStringLiteral("Z:") + dir_ + QLatin1Char('/') + QLatin1String(name); }

private:
    QString dir_;
    bool ok_ = false;
};
