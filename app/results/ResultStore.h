#pragma once
// Where run records go, behind one small interface with two implementations on Qt SQL:
// an embedded SQLite file (the default) and a PostgreSQL server shared by several stations.
//
// A store is named by a URL: empty for the default SQLite file, a path or sqlite:PATH for
// another file, postgresql://user@host:port/db (host may also be given as ?host=/socket/dir)
// for a server. A password is never taken from the URL: libpq finds it in its own places
// (PGPASSFILE, ~/.pgpass, PGPASSWORD), so none shows in a command line or process list.
//
// A store object belongs to the thread that opened it (Qt SQL's rule for connections).

#include "RunRecord.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace results {

inline constexpr int kSchemaVersion = 1;

struct TStoreAddress {
    enum class TKind { Sqlite, Postgres };
    TKind Kind = TKind::Sqlite;
    QString Path;               // SQLite: the file
    QString User, Host, Database;
    int Port = -1;
    QString Shown;              // the URL as it may be shown (never with a password)
    QString Key;                // names the store the same way however the URL was written
};

// Reads a store URL; false with `error` for a bad one (one with a password among them).
bool ParseStoreUrl(const QString& url, TStoreAddress& address, QString& error);
// $XDG_DATA_HOME/sdtester (on Windows %LOCALAPPDATA%\sdtester): the default store and the spool.
QString DataFolder();
QString DefaultStorePath();
// A URL with any password in it replaced by ***, for messages.
QString MaskedUrl(const QString& url);

struct TRunFilter {
    int64_t SinceMs = -1, UntilMs = -1; // start of the run, UTC ms; -1: no bound
    QString Unit, Port, Verdict, Sequence, ProgramVersion;
};

struct TTrendPoint {
    double Value = 0;
    int64_t AtMs = 0;   // UTC
    QString Group;      // what --by chose, empty without it
    // The step's run and line, so a view can colour the point and find the step's limits.
    QString RunId;
    TVerdict Verdict = TVerdict::Stopped;
    int Line = 0;
    QString SequenceSha256;
};

// A value a command has given in some run: what a chart may show.
struct TValueName {
    QString Command, Name;
};

struct TStoreOptions {
    int BusyTimeoutMs = 10000; // SQLite: how long a writer waits for another's transaction
    int ConnectTimeoutS = 5;   // PostgreSQL
};

class TResultStore {
public:
    virtual ~TResultStore();

    // Opens the store, creating or migrating its schema. Null with `error` when it cannot be
    // used: not a store, a newer schema (left untouched), a server that does not answer.
    static std::unique_ptr<TResultStore> Open(const QString& url, QString& error, const TStoreOptions& options = {});
    // Whether Qt SQL has the driver for this kind of store in this build.
    static bool DriverAvailable(TStoreAddress::TKind kind);
    // Has Qt load the library of every store driver it has, on the calling thread, if not
    // yet done. A program calls it on its main thread before it starts other threads: the
    // SQLite driver's DLL has thread-local data of its own, and Wine's loader, giving such a
    // DLL its slot in every thread while threads come and go, writes through a null pointer
    // (seen as a crash in ntdll when a store was first opened on a recorder's thread).
    static void LoadDrivers();

    const TStoreAddress& Address() const { return FAddress; }
    QString LastError() const { return FLastError; }

    // Writing, each call one transaction. A run begun again (from the spool) is kept as it is;
    // steps already stored are skipped, so a batch may be written twice.
    bool BeginRun(const TRunRecord& run);
    bool AddSteps(const QString& runId, const QList<TStepRecord>& steps);
    bool SetIdentity(const QString& runId, int programId, int version, const QString& stamp);
    bool EndRun(const QString& runId, int64_t endMs, TVerdict verdict, const QString& reason);

    // Reading.
    bool ListRuns(const TRunFilter& filter, QList<TRunRecord>& runs);
    // A run by its id or a unique beginning of it; false with LastError() when none or several.
    bool FindRun(const QString& idOrPrefix, TRunRecord& run);
    bool LoadSteps(const QString& runId, QList<TStepRecord>& steps);
    // The values named `value` (of `command` only, when given), with `by`: "", "unit",
    // "port", "version" (the module's) or "day" (UTC).
    bool Trend(const QString& value, const QString& command, const QString& by, QList<TTrendPoint>& points,
               const TRunFilter& filter = {});
    // Every (command, value) pair stored, by command and name.
    bool ValueNames(QList<TValueName>& names);
    // The text of the sequence with this SHA-256; false with LastError() when none.
    bool SequenceText(const QString& sha256, QByteArray& text);
    // Bytes the store takes (SQLite: the file and its journal; PostgreSQL: the tables).
    int64_t SizeBytes() { return MeasureSize(); }

protected:
    explicit TResultStore(TStoreAddress address);
    // Opens the connection and sets it up; reads nothing that is not there yet.
    virtual bool Connect(const TStoreOptions& options) = 0;
    // After the schema version is known to be ours: what may change the store (journal mode).
    virtual bool Prepare() { return true; }
    virtual QString BeginSql() const { return QStringLiteral("BEGIN"); }
    virtual QStringList CreateSql() const = 0;
    virtual QString MigrationLockSql() const { return {}; }
    virtual int64_t MeasureSize() = 0;
    // Rows of steps in one INSERT: more for a server, where each statement is a round trip.
    virtual qsizetype RowsPerStatement() const { return 1; }
    bool Migrate();
    bool Fail(const QString& what);
    bool Exec(const QString& sql, const QVariantList& binds = {});
    QString ConnectionName() const { return FConnection; }
    TStoreAddress FAddress;

private:
    bool ReadVersion(int& version, bool& known);
    bool Begin();
    bool Commit();
    void Rollback();
    int64_t TextId(const QString& text);
    int64_t RunKey(const QString& runId);
    int64_t SequenceId(const QString& sha, const QByteArray& text);
    bool NoteValueCommand(int64_t name, int64_t command);
    QByteArray PackValues(const QList<TValue>& values);
    QList<TValue> UnpackValues(const QByteArray& packed);
    QString TextOf(int64_t id);

    QString FConnection;
    QString FLastError;
    QHash<QString, int64_t> FTextIds;
    QHash<int64_t, QString> FTexts;
    QHash<QString, int64_t> FRunKeys;
    QSet<QPair<int64_t, int64_t>> FValueCommands;
};

} // namespace results
