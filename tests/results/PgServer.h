#pragma once
// A throwaway PostgreSQL server for the tests: a cluster made by Debian's initdb in a
// temporary folder, listening only on a unix socket in that folder, run by a user who is not
// root (nobody when the tests run as root, as CI does), stopped and removed at the end.
// Readiness is waited for by pg_ctl -w, which polls the server itself.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <string>

class TPgServer {
public:
    TPgServer() : FDir(QStringLiteral("/tmp/sdt-pg-XXXXXX")) {}
    ~TPgServer() { Stop(); }

    // False with Error() when the server cannot be made or started.
    bool Start()
    {
        if (!FDir.isValid())
            return fail("no temporary folder");
        FBin = binFolder();
        if (FBin.isEmpty())
            return fail("no PostgreSQL server programs under /usr/lib/postgresql (Debian package postgresql)");
        if (::geteuid() == 0 && !run({"chown", "nobody:nogroup", FDir.path()}))
            return false;
        if (!run(asServerUser({FBin + "/initdb", "-D", data(), "-U", "sdt", "--auth=trust", "-E", "UTF8", "--no-sync",
                               "--locale=C"})))
            return false;
        return Resume();
    }

    // The server gone, as a crashed or unplugged one is.
    bool Kill() { return run(asServerUser({FBin + "/pg_ctl", "-D", data(), "-m", "immediate", "-w", "stop"})); }
    bool Resume()
    {
        return run(asServerUser({FBin + "/pg_ctl", "-D", data(), "-l", FDir.filePath("server.log"), "-w", "-t", "120",
                                 "-o", QStringLiteral("-k %1 -c listen_addresses= -p 5432 -F").arg(FDir.path()), "start"}));
    }
    void Stop()
    {
        if (FBin.isEmpty())
            return;
        run(asServerUser({FBin + "/pg_ctl", "-D", data(), "-m", "fast", "-w", "stop"}));
        FBin.clear();
        // The program's one server is never destroyed, so its folder goes here.
        FDir.remove();
    }

    // A new empty database; its URL for the store.
    QString NewDatabase(const QString& name)
    {
        if (!run({FBin + "/createdb", "-h", FDir.path(), "-p", "5432", "-U", "sdt", name}))
            return {};
        return Url(name);
    }
    QString Url(const QString& name) const
    {
        return QStringLiteral("postgresql://sdt@localhost/%1?host=%2&port=5432").arg(name, FDir.path());
    }
    // Runs SQL in a database with psql; the output (tuples only) or empty on a failure.
    QString Sql(const QString& db, const QString& sql)
    {
        QProcess p;
        p.start(FBin + "/psql", {"-h", FDir.path(), "-p", "5432", "-U", "sdt", "-d", db, "-At", "-v", "ON_ERROR_STOP=1", "-c", sql});
        p.waitForFinished(120000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    QString Error() const { return FError; }

private:
    QString data() const { return FDir.filePath("data"); }

    static QString binFolder()
    {
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        for (auto v = versions.crbegin(); v != versions.crend(); ++v)
            if (QFile::exists(root.filePath(*v + "/bin/postgres")))
                return root.filePath(*v + "/bin");
        return {};
    }

    QStringList asServerUser(const QStringList& command) const
    {
        if (::geteuid() != 0)
            return command;
        return QStringList{"runuser", "-u", "nobody", "--"} + command;
    }

    bool run(const QStringList& command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The server's own programs look for their folder in the working directory.
        p.setWorkingDirectory(FDir.path());
        p.start(command.first(), command.mid(1));
        if (!p.waitForStarted() || !p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(command.join(' ') + ": " + QString::fromLocal8Bit(p.readAll()));
        return true;
    }

    bool fail(const QString& what)
    {
        FError = what;
        return false;
    }

    QTemporaryDir FDir;
    QString FBin;
    QString FError;
};
