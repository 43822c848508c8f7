#pragma once
// A page as a browser shows it: Debian's Chromium, headless, with a profile of its own in a
// folder the test gives, its console messages on standard error, nothing fetched on its own.

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

struct ChromiumOutcome {
    bool ok = false; // started and ended with status 0
    QByteArray out, log;
};

// Runs Chromium on the local `page` with `args` before it (--dump-dom, --screenshot=FILE, ...).
inline ChromiumOutcome RunChromium(const QString& profileDir, const QStringList& args, const QString& page)
{
    ChromiumOutcome r;
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    EXPECT_FALSE(chromium.isEmpty()) << "chromium is installed by make deps";
    if (chromium.isEmpty())
        return r;
    QStringList common{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                       QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                       QStringLiteral("--user-data-dir=") + profileDir,
                       QStringLiteral("--enable-logging=stderr"), QStringLiteral("--v=0")};
#ifdef Q_OS_UNIX
    if (geteuid() == 0)
        common << QStringLiteral("--no-sandbox"); // Chromium refuses to start as root without it
#endif
    QProcess p;
    p.start(chromium, common + args + QStringList{QUrl::fromLocalFile(page).toString()});
    EXPECT_TRUE(p.waitForFinished(120000)) << "chromium did not end";
    r.out = p.readAllStandardOutput();
    r.log = p.readAllStandardError();
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}
