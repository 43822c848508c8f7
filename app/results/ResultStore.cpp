/*
 * Keeps run records in an SQL database, SQLite or PostgreSQL, behind one set of statements. Open
 * parses the address, picks the subclass, connects and brings the schema up to date before handing
 * the store out. A run is then written in order: its row, its steps in batches, and its end; the
 * queries read the same tables back. Repeated texts are stored once and referred to by id, and the
 * ids are cached in memory, so a rollback has to empty the caches. Failures are reported as false,
 * -1 or an empty result, with the reason left in FLastError.
 */
#include "ResultStore.h"

#include "cli/SystemError.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <atomic>
#include <mutex>
#include <cstring>

namespace results {

namespace {

// Numbers the connection names. Qt registers connections by name for the whole process, so two
// stores open at once must not share one.
std::atomic<int> gConnections{0};

// Indexed by the numeric value of TVerdict, so the order has to follow the enum. These words are
// stored in runs.verdict, and 'stopped' is also written out in the SQL of WhereOf and Trend;
// changing one makes existing rows unreadable as that verdict.
const char* const kVerdictNames[] = {"passed", "failed", "stopped", "error"};

// Values are kept packed in their step's row: per value its name's text id, a kind and the
// value (integers zigzag varints, doubles 8 bytes, texts a text id), which keeps a step of a
// few values within a few dozen bytes.
enum : uint8_t { kInt = 0, kDouble = 1, kText = 2 };

// Writes seven bits a byte, lowest first, with the high bit set on each byte that has a successor.
// 300 becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 leaves 2. Values below 128
// take one byte, which keeps small ids cheap.
void putVarint(QByteArray& out, uint64_t v)
{
    while (v >= 0x80) {
        out.append(char(v | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Reads what putVarint wrote and leaves `at` behind the last byte read, on failure too. It gives
// false when the bytes end while the high bit still announces another, or when ten bytes have
// passed without a final one, so damaged input cannot shift beyond 64 bits.
bool getVarint(const QByteArray& in, qsizetype& at, uint64_t& v)
{
    v = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const uint8_t b = uint8_t(in[at++]);
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80))
            return true;
    }
    return false;
}

// Interleaves the signs so that small negative numbers also give short varints: 0, -1, 1, -2
// become 0, 1, 2, 3. Without it -1 would have its top bits set and take ten bytes. The right shift
// of a negative number has to fill with ones.
uint64_t zigzag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
// The lowest bit tells the sign: 3 gives 1 ^ -1, which is -2, and 2 gives 1 ^ 0, which is 1.
int64_t unzigzag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// One packed value; false at the end or on bytes that are no packed value.
struct TPacked {
    // Id of the value's name in `texts`, not the name itself.
    int64_t Name = 0;
    uint8_t Kind = 0;
    // The number for kInt, but a text id for kText; Kind has to be looked at first.
    int64_t Int = 0;
    double Double = 0;
};

// Moves `at` past one value, so a caller repeats it until false. Just the field that belongs to
// Kind is set: with a reused `p`, Int or Double may still hold the previous value's contents.
bool nextPacked(const QByteArray& in, qsizetype& at, TPacked& p)
{
    uint64_t name = 0, v = 0;
    if (at >= in.size() || !getVarint(in, at, name) || at >= in.size())
        return false;
    p.Name = int64_t(name);
    p.Kind = uint8_t(in[at++]);
    switch (p.Kind) {
    case kInt:
        if (!getVarint(in, at, v))
            return false;
        p.Int = unzigzag(v);
        return true;
    case kText:
        if (!getVarint(in, at, v))
            return false;
        p.Int = int64_t(v);
        return true;
    case kDouble:
        if (in.size() - at < 8)
            return false;
        // Copied rather than read through a pointer, since the varints before it leave the double
        // at an arbitrary offset. The bytes are in the machine's own order, as PackValues copied
        // them.
        std::memcpy(&p.Double, in.constData() + at, 8);
        at += 8;
        return true;
    default:
        return false;
    }
}

QString nullableText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Stores an empty optional text as a typed NULL. nullableText turns it back into an empty string,
// so "not given" and "empty" are one state to the callers.
QVariant orNull(const QString& s) { return s.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s); }

class TSqliteStore final : public TResultStore {
public:
    explicit TSqliteStore(TStoreAddress a)
        : TResultStore(std::move(a))
    {
    }

protected:
    // Goes from harmless checks to real access: driver, file header, folder, opening, then a first
    // read. No table is made here; a file that turns out to be foreign can still be refused by
    // Migrate.
    bool Connect(const TStoreOptions& options) override
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return Fail(QStringLiteral("brak sterownika Qt SQL dla SQLite (QSQLITE) w tej instalacji"));
        const QString path = FAddress.Path;
        if (QFile::exists(path)) {
            // Checked before the driver sees it: SQLite would take any file and only fail
            // later, and a failed start must leave a stranger's file as it was. The file is
            // closed again before SQLite opens it: closing a second descriptor of the file
            // would drop the process's POSIX locks SQLite holds on it, and another process
            // could then take the write-ahead log for abandoned and reset it.
            QByteArray head;
            {
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    return Fail(QStringLiteral("nie można otworzyć %1: %2").arg(path, cli::PolishSystemError(file.errorString())));
                head = file.read(16);
            }
            // An empty file passes, because SQLite accepts one as a new database. The length 16 is
            // given explicitly: the header ends in a zero byte, and a plain string constructor
            // would stop at 15 characters and match no database.
            if (!head.isEmpty() && head != QByteArray("SQLite format 3\0", 16))
                return Fail(QStringLiteral("%1 nie jest plikiem bazy SQLite").arg(path));
        } else if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            return Fail(QStringLiteral("nie można utworzyć folderu %1").arg(QFileInfo(path).absolutePath()));
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName());
        db.setDatabaseName(path);
        // Connect options take effect when the connection is opened, so they are set before
        // open(). The timeout is how long SQLite waits for another connection's lock before a
        // statement fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.BusyTimeoutMs));
        if (!db.open())
            return Fail(QStringLiteral("nie można otworzyć %1: %2").arg(path, db.lastError().text()));
        // Reading the schema finds a damaged file before anything is written to it.
        if (!Exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            return Fail(QStringLiteral("%1 nie jest czytelną bazą SQLite: %2").arg(path, LastError()));
        return true;
    }

    bool Prepare() override
    {
        // WAL lets readers and one writer work at once; with NORMAL sync a commit costs no
        // disk flush, and a power loss can cost the last commits, never the file.
        return Exec(QStringLiteral("PRAGMA journal_mode=WAL")) && Exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    }

    // A few rows a statement save most of the cost of a statement, before Qt's binding of
    // many placeholders (which grows with their square) takes it back.
    qsizetype RowsPerStatement() const override { return 8; }

    // Taken at once, so two writers never both hold a read lock and wait for each other.
    QString BeginSql() const override { return QStringLiteral("BEGIN IMMEDIATE"); }

    // The UNIQUE and PRIMARY KEY constraints carry the logic of the inserts, which rely on ON
    // CONFLICT DO NOTHING: a text, a sequence, a run or a step written twice stays one row.
    // `runs.id` is the short key used by steps, while `uid` is the id callers know. WITHOUT ROWID
    // keeps a run's steps together in order of n. Tables and columns have to match the PostgreSQL
    // list, as both stores share the other statements.
    QStringList CreateSql() const override
    {
        return {
            QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE texts(id INTEGER PRIMARY KEY, body TEXT NOT NULL UNIQUE)"),
            QStringLiteral("CREATE TABLE sequences(id INTEGER PRIMARY KEY, sha256 TEXT NOT NULL UNIQUE, body BLOB NOT NULL)"),
            QStringLiteral("CREATE TABLE runs(id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, start_ms INTEGER NOT NULL, "
                           "end_ms INTEGER, verdict TEXT, reason TEXT, host TEXT, login TEXT, program_version TEXT, "
                           "port TEXT, port_settings TEXT, port_serial TEXT, port_description TEXT, "
                           "sequence_id INTEGER REFERENCES sequences(id), sequence_name TEXT, program_id INTEGER, "
                           "module_version INTEGER, module_stamp TEXT, unit TEXT, steps INTEGER NOT NULL DEFAULT 0, "
                           "failures INTEGER NOT NULL DEFAULT 0)"),
            QStringLiteral("CREATE INDEX runs_start ON runs(start_ms)"),
            QStringLiteral("CREATE TABLE steps(run INTEGER NOT NULL, n INTEGER NOT NULL, line INTEGER NOT NULL, "
                           "text INTEGER NOT NULL, command INTEGER NOT NULL, status INTEGER NOT NULL, "
                           "rt_us INTEGER NOT NULL, at_ms INTEGER NOT NULL, passed INTEGER NOT NULL, failure TEXT, "
                           "vals BLOB, PRIMARY KEY(run, n)) WITHOUT ROWID"),
            QStringLiteral("CREATE INDEX steps_command ON steps(command)"),
            QStringLiteral("CREATE TABLE value_commands(name INTEGER NOT NULL, command INTEGER NOT NULL, "
                           "PRIMARY KEY(name, command)) WITHOUT ROWID"),
        };
    }

    // Counts pages in use, leaving out those freed by deletions but still in the file. With 1000
    // pages, 200 of them free, of 4096 bytes, the result is 800 * 4096 = 3276800. Gives -1 when
    // the query fails.
    int64_t MeasureSize() override
    {
        QSqlQuery q(QSqlDatabase::database(ConnectionName()));
        if (!q.exec(QStringLiteral("SELECT (SELECT page_count FROM pragma_page_count()) - "
                                   "(SELECT freelist_count FROM pragma_freelist_count()), "
                                   "(SELECT page_size FROM pragma_page_size())")) ||
            !q.next())
            return -1;
        return q.value(0).toLongLong() * q.value(1).toLongLong();
    }
};

class TPostgresStore final : public TResultStore {
public:
    explicit TPostgresStore(TStoreAddress a)
        : TResultStore(std::move(a))
    {
    }

protected:
    bool Connect(const TStoreOptions& options) override
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return Fail(QStringLiteral("brak sterownika Qt SQL dla PostgreSQL (QPSQL) w tej instalacji; "
                                       "PostgreSQL nie jest dostępny w tym programie"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), ConnectionName());
        db.setHostName(FAddress.Host);
        // ParseStoreUrl leaves -1 for an address without a port and 0 for a port text that is no
        // number; in both cases the driver's default applies.
        if (FAddress.Port > 0)
            db.setPort(FAddress.Port);
        db.setUserName(FAddress.User);
        db.setDatabaseName(FAddress.Database);
        // No password is set: libpq takes it from PGPASSWORD, PGPASSFILE or ~/.pgpass.
        db.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(options.ConnectTimeoutS));
        if (!db.open())
            return Fail(QStringLiteral("nie można połączyć się z %1: %2").arg(FAddress.Shown, db.lastError().text().simplified()));
        // Keeps the server from sending notices below the level of a warning to this session.
        return Exec(QStringLiteral("SET client_min_messages TO warning"));
    }

    // The same tables as in SQLite with explicit widths: BIGINT for ids, milliseconds and
    // microseconds, where SQLite's INTEGER holds 64 bits anyway, and BYTEA for packed values. A
    // column added to one list has to be added to the other.
    QStringList CreateSql() const override
    {
        const QString id = QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
        return {
            QStringLiteral("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE texts(%1, body TEXT NOT NULL UNIQUE)").arg(id),
            QStringLiteral("CREATE TABLE sequences(%1, sha256 TEXT NOT NULL UNIQUE, body BYTEA NOT NULL)").arg(id),
            QStringLiteral("CREATE TABLE runs(%1, uid TEXT NOT NULL UNIQUE, start_ms BIGINT NOT NULL, "
                           "end_ms BIGINT, verdict TEXT, reason TEXT, host TEXT, login TEXT, program_version TEXT, "
                           "port TEXT, port_settings TEXT, port_serial TEXT, port_description TEXT, "
                           "sequence_id BIGINT REFERENCES sequences(id), sequence_name TEXT, program_id INTEGER, "
                           "module_version INTEGER, module_stamp TEXT, unit TEXT, steps INTEGER NOT NULL DEFAULT 0, "
                           "failures INTEGER NOT NULL DEFAULT 0)")
                .arg(id),
            QStringLiteral("CREATE INDEX runs_start ON runs(start_ms)"),
            QStringLiteral("CREATE TABLE steps(run BIGINT NOT NULL, n INTEGER NOT NULL, line INTEGER NOT NULL, "
                           "text BIGINT NOT NULL, command BIGINT NOT NULL, status INTEGER NOT NULL, "
                           "rt_us BIGINT NOT NULL, at_ms BIGINT NOT NULL, passed INTEGER NOT NULL, failure TEXT, "
                           "vals BYTEA, PRIMARY KEY(run, n))"),
            QStringLiteral("CREATE INDEX steps_command ON steps(command)"),
            QStringLiteral("CREATE TABLE value_commands(name BIGINT NOT NULL, command BIGINT NOT NULL, "
                           "PRIMARY KEY(name, command))"),
        };
    }

    // Qt's binding of many placeholders grows with their square, so a chunk stays modest.
    qsizetype RowsPerStatement() const override { return 40; }

    // Stations that start together create the schema once.
    QString MigrationLockSql() const override { return QStringLiteral("SELECT pg_advisory_xact_lock(7263510)"); }

    // Sums the disk space of the six tables together with their indexes and out-of-line data. A
    // table added to the schema has to be added here to be counted. Gives -1 when the query fails,
    // for example when one of the tables does not exist.
    int64_t MeasureSize() override
    {
        QSqlQuery q(QSqlDatabase::database(ConnectionName()));
        if (!q.exec(QStringLiteral("SELECT pg_total_relation_size('meta') + pg_total_relation_size('texts') + "
                                   "pg_total_relation_size('sequences') + pg_total_relation_size('runs') + "
                                   "pg_total_relation_size('steps') + pg_total_relation_size('value_commands')")) ||
            !q.next())
            return -1;
        return q.value(0).toLongLong();
    }
};

} // namespace

QString VerdictName(TVerdict v) { return QString::fromLatin1(kVerdictNames[int(v)]); }

// Matches the stored spelling exactly, including case. An unknown or empty name leaves `v`
// untouched, so the caller decides what a missing verdict means.
bool VerdictFromName(const QString& name, TVerdict& v)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kVerdictNames[i])) {
            v = TVerdict(i);
            return true;
        }
    return false;
}

// The word shown to the user, in the same order as kVerdictNames. It is decoded as UTF-8 because
// of the Polish letters, and it is not what the database holds.
QString VerdictWord(TVerdict v)
{
    static const char* const kTexts[] = {"zaliczony", "niezaliczony", "przerwany", "błąd"};
    return QString::fromUtf8(kTexts[int(v)]);
}

// Tries the stored name first, then the Polish word regardless of case. So "passed" and
// "Zaliczony" are both understood, while "Passed" is not, because names are compared exactly.
bool VerdictFromWord(const QString& text, TVerdict& v)
{
    if (VerdictFromName(text, v))
        return true;
    for (int i = 0; i < 4; ++i)
        if (text.compare(VerdictWord(TVerdict(i)), Qt::CaseInsensitive) == 0) {
            v = TVerdict(i);
            return true;
        }
    return false;
}

// Gives 64 lower-case hex digits. Lookups by hash turn their input to lower case to agree with
// this form.
QString Sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString DataFolder()
{
    // On Linux this is $XDG_DATA_HOME (or ~/.local/share), on Windows %LOCALAPPDATA%.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("sdtester"));
}

QString DefaultStorePath() { return QDir(DataFolder()).filePath(QStringLiteral("results.sqlite")); }

// Replaces what stands between the user name and the @ by three asterisks, so "ann:abc@" is shown
// as "ann:***@". An address that does not fit the pattern comes back unchanged. The error texts of
// ParseStoreUrl pass the address through here whenever it may still contain a password.
QString MaskedUrl(const QString& url)
{
    static const QRegularExpression withPassword(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^:/@?#]*):[^@/?#]*@"));
    QString out = url;
    return out.replace(withPassword, QStringLiteral("\\1:***@"));
}

// Decides by the scheme: PostgreSQL addresses are split into parts, other schemes with :// are
// refused, and what remains is an SQLite path. `a` is reset first, so after a failure it may be
// partly filled and should not be used.
bool ParseStoreUrl(const QString& url, TStoreAddress& a, QString& error)
{
    a = TStoreAddress{};
    // Just the beginning is lowered, for comparing the scheme; the address itself keeps its case,
    // which matters in file paths.
    const QString lower = url.left(16).toLower();
    if (lower.startsWith(QLatin1String("postgresql://")) || lower.startsWith(QLatin1String("postgres://"))) {
        const QUrl u(url, QUrl::StrictMode);
        // The host may be missing from its usual place when the query names it, the way libpq
        // addresses can give a socket folder.
        if (!u.isValid() || (u.host().isEmpty() && !QUrlQuery(u).hasQueryItem(QStringLiteral("host")))) {
            error = QStringLiteral("nieprawidłowy adres magazynu wyników „%1”").arg(MaskedUrl(url));
            return false;
        }
        // The test for a colon also catches a user part with an empty password, which the first
        // test would let through.
        if (!u.password().isEmpty() || u.userInfo().contains(QLatin1Char(':'))) {
            error = QStringLiteral("adres magazynu wyników %1 zawiera hasło; hasła nie podaje się w adresie, "
                                   "lecz w ~/.pgpass, w pliku PGPASSFILE albo w PGPASSWORD")
                        .arg(MaskedUrl(url));
            return false;
        }
        a.Kind = TStoreAddress::TKind::Postgres;
        a.User = u.userName();
        a.Host = u.host();
        const QUrlQuery query(u);
        if (query.hasQueryItem(QStringLiteral("host")))
            a.Host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        // -1 means that no port was given. A port or host in the query takes precedence over the
        // one in the address proper.
        a.Port = u.port(-1);
        if (query.hasQueryItem(QStringLiteral("port")))
            a.Port = query.queryItemValue(QStringLiteral("port")).toInt();
        // The path "/results" gives the database "results". An empty name or a further slash is
        // refused below.
        a.Database = u.path().mid(1);
        if (a.Database.isEmpty() || a.Database.contains(QLatin1Char('/'))) {
            error = QStringLiteral("adres magazynu wyników %1 nie podaje bazy danych (postgresql://użytkownik@host:port/baza)")
                        .arg(MaskedUrl(url));
            return false;
        }
        a.Shown = url;
        // Built from the parsed parts, so an address with its port in the query gets the same key
        // as one with the port after the host.
        a.Key = QStringLiteral("postgresql://%1@%2:%3/%4").arg(a.User, a.Host).arg(a.Port).arg(a.Database);
        return true;
    }
    QString path = url;
    // The longer prefix is tested first. "sqlite:" matches both forms, and cutting 7 characters
    // from the longer one would leave a path starting with two extra slashes.
    if (lower.startsWith(QLatin1String("sqlite://")))
        path = url.mid(9);
    else if (lower.startsWith(QLatin1String("sqlite:")))
        path = url.mid(7);
    else if (QRegularExpression(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+://")).match(url).hasMatch()) {
        // Reached for schemes of two or more characters followed by ://, so a plain path or one
        // with a drive letter is still taken as a file.
        error = QStringLiteral("nieobsługiwany rodzaj magazynu wyników „%1” (plik SQLite albo postgresql://...)").arg(MaskedUrl(url));
        return false;
    }
    // Covers both an empty address and a bare "sqlite:" prefix.
    if (path.isEmpty())
        path = DefaultStorePath();
    a.Kind = TStoreAddress::TKind::Sqlite;
    a.Path = QFileInfo(path).absoluteFilePath();
    a.Shown = a.Path;
    // The canonical path resolves links, so two ways to the same file give one key. It is empty
    // for a file that does not exist yet; the absolute path then stands in.
    const QString canonical = QFileInfo(a.Path).canonicalFilePath();
    a.Key = QStringLiteral("sqlite:") + (canonical.isEmpty() ? a.Path : canonical);
    return true;
}

// Reserves just a name. The connection itself is added by Connect, which is virtual and so has to
// run after the subclass is constructed.
TResultStore::TResultStore(TStoreAddress address)
    : FAddress(std::move(address))
    , FConnection(QStringLiteral("sdt_results_%1").arg(gConnections.fetch_add(1)))
{
}

// The inner block ends the life of `db` before removeDatabase: Qt requires that no handle to a
// connection is left when it is removed. Passing false keeps the lookup from opening a closed
// connection. The connection may be absent altogether when Connect failed before adding it.
TResultStore::~TResultStore()
{
    {
        QSqlDatabase db = QSqlDatabase::database(FConnection, false);
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(FConnection))
        QSqlDatabase::removeDatabase(FConnection);
}

bool TResultStore::DriverAvailable(TStoreAddress::TKind kind)
{
    return QSqlDatabase::isDriverAvailable(kind == TStoreAddress::TKind::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"));
}

void TResultStore::LoadDrivers()
{
    // Callers that arrive at the same time wait for the first one, and later calls do nothing. One
    // connection name serves both drivers because it is removed before the next is added.
    static std::once_flag once;
    std::call_once(once, [] {
        const QString connection = QStringLiteral("sdt-load-drivers");
        for (const QString& driver : {QStringLiteral("QSQLITE"), QStringLiteral("QPSQL")}) {
            if (!QSqlDatabase::isDriverAvailable(driver))
                continue;
            // Making a connection is what loads the plugin; Qt keeps it loaded after the
            // connection is removed.
            QSqlDatabase::addDatabase(driver, connection);
            QSqlDatabase::removeDatabase(connection);
        }
    });
}

// Gives a store that is connected and has the current schema, or null with the reason in `error`.
// The reason is copied out before the half-opened store is destroyed; its destructor then closes
// the connection.
std::unique_ptr<TResultStore> TResultStore::Open(const QString& url, QString& error, const TStoreOptions& options)
{
    TStoreAddress a;
    if (!ParseStoreUrl(url, a, error))
        return nullptr;
    std::unique_ptr<TResultStore> store;
    if (a.Kind == TStoreAddress::TKind::Sqlite)
        store = std::make_unique<TSqliteStore>(a);
    else
        store = std::make_unique<TPostgresStore>(a);
    if (!store->Connect(options) || !store->Migrate()) {
        error = store->LastError();
        return nullptr;
    }
    return store;
}

// Gives false in every case, so a caller can record the reason and leave in one statement. It
// replaces the previous reason; callers that add context put the old FLastError into the new text
// as an argument.
bool TResultStore::Fail(const QString& what)
{
    // The drivers' texts run over several lines; an error is shown on one.
    FLastError = what.simplified();
    return false;
}

// Runs one statement and reports success; result rows are not handed back. `binds` fill the
// question marks from left to right. Success means that the statement ran, not that it changed a
// row.
bool TResultStore::Exec(const QString& sql, const QVariantList& binds)
{
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    // PostgreSQL prepares no transaction or session statements: those go as they are.
    if (binds.isEmpty()) {
        if (!q.exec(sql))
            return Fail(q.lastError().text());
        return true;
    }
    if (!q.prepare(sql))
        return Fail(q.lastError().text());
    for (const QVariant& b : binds)
        q.addBindValue(b);
    if (!q.exec())
        return Fail(q.lastError().text());
    return true;
}

bool TResultStore::Begin() { return Exec(BeginSql()); }

// A failed commit is rolled back here, so callers need no cleanup of their own and the next Begin
// does not meet a transaction that is still open.
bool TResultStore::Commit()
{
    if (Exec(QStringLiteral("COMMIT")))
        return true;
    Rollback();
    return false;
}

// Leaves the failure that led here as the reported one: ROLLBACK runs without Exec, so its own
// error is not recorded. The caches are emptied whole, entries from earlier transactions included,
// and refill from the database. A stale text id would otherwise be written into steps and point to
// no row or to another text.
void TResultStore::Rollback()
{
    const QString error = FLastError;
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.exec(QStringLiteral("ROLLBACK"));
    FLastError = error;
    // Ids handed out inside the transaction are gone with it.
    FTextIds.clear();
    FTexts.clear();
    FRunKeys.clear();
    FValueCommands.clear();
}

// Separates three states. A database without tables is known with version 0, ready for creation.
// One with tables but no `meta`, no version row or a version that is no number is not known, and
// must be left alone. False is kept for a query that failed.
bool TResultStore::ReadVersion(int& version, bool& known)
{
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    const QStringList tables = db.tables(QSql::Tables);
    known = true;
    version = 0;
    if (tables.isEmpty())
        return true;
    if (!tables.contains(QStringLiteral("meta"))) {
        known = false;
        return true;
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'schema_version'")))
        return Fail(q.lastError().text());
    if (!q.next()) {
        known = false;
        return true;
    }
    bool ok = false;
    version = q.value(0).toString().toInt(&ok);
    known = ok;
    return true;
}

// Refuses foreign and newer databases before writing, then creates or upgrades in one transaction.
// Both databases can roll back CREATE TABLE, so a failure halfway leaves no partial schema behind.
bool TResultStore::Migrate()
{
    int version = 0;
    bool known = true;
    if (!ReadVersion(version, known))
        return Fail(QStringLiteral("%1: nie można odczytać schematu: %2").arg(FAddress.Shown, FLastError));
    if (!known)
        return Fail(QStringLiteral("%1 nie jest magazynem wyników tego programu (nie zmieniono go)").arg(FAddress.Shown));
    if (version > kSchemaVersion)
        return Fail(QStringLiteral("magazyn wyników %1 ma schemat w wersji %2, nowszej niż ta, którą zna ten program (%3); "
                                   "nie zmieniono go, użyj nowszej wersji programu")
                        .arg(FAddress.Shown)
                        .arg(version)
                        .arg(kSchemaVersion));
    // Comes after the refusals so that a foreign file is not switched to WAL, and before Begin
    // because SQLite does not change the journal mode inside a transaction.
    if (!Prepare())
        return Fail(QStringLiteral("%1: %2").arg(FAddress.Shown, FLastError));
    if (version == kSchemaVersion)
        return true;

    if (!Begin())
        return Fail(QStringLiteral("%1: %2").arg(FAddress.Shown, FLastError));
    // Taken inside the transaction, since PostgreSQL holds this lock until the transaction ends. A
    // store without a lock statement has to keep others out with its BeginSql, as BEGIN IMMEDIATE
    // does.
    if (!MigrationLockSql().isEmpty() && !Exec(MigrationLockSql())) {
        Rollback();
        return Fail(QStringLiteral("%1: %2").arg(FAddress.Shown, FLastError));
    }
    // Another process may have migrated while this one waited for the lock.
    if (!ReadVersion(version, known) || !known || version > kSchemaVersion) {
        Rollback();
        return Fail(QStringLiteral("%1: schemat zmienił się w trakcie otwierania").arg(FAddress.Shown));
    }
    // The steps from each version to the next; a new version adds its step here.
    bool ok = true;
    // Uses the version read under the lock: when another process has just created the tables, this
    // block is skipped. The `ok = ok && ...` chain stops at the first failure, so FLastError keeps
    // the cause and not a later consequence.
    if (version < 1) {
        for (const QString& sql : CreateSql())
            ok = ok && Exec(sql);
        ok = ok && Exec(QStringLiteral("INSERT INTO meta(key, value) VALUES('schema_version', ?)"), {QString::number(1)});
    }
    ok = ok && Exec(QStringLiteral("UPDATE meta SET value = ? WHERE key = 'schema_version'"), {QString::number(kSchemaVersion)});
    if (!ok) {
        Rollback();
        return Fail(QStringLiteral("%1: nie można utworzyć schematu: %2").arg(FAddress.Shown, FLastError));
    }
    if (!Commit())
        return Fail(QStringLiteral("%1: %2").arg(FAddress.Shown, FLastError));
    return true;
}

// Finds or creates the id of a text. The insert does nothing when the text exists and then yields
// no id, so the id is read with a second query in both cases. Gives -1 on failure. Both caches are
// filled, which saves the two queries for texts that recur from step to step.
int64_t TResultStore::TextId(const QString& text)
{
    const auto found = FTextIds.constFind(text);
    if (found != FTextIds.constEnd())
        return *found;
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO texts(body) VALUES(?) ON CONFLICT DO NOTHING"));
    q.addBindValue(text);
    if (!q.exec()) {
        Fail(q.lastError().text());
        return -1;
    }
    q.prepare(QStringLiteral("SELECT id FROM texts WHERE body = ?"));
    q.addBindValue(text);
    if (!q.exec() || !q.next()) {
        Fail(q.lastError().text());
        return -1;
    }
    const int64_t id = q.value(0).toLongLong();
    FTextIds.insert(text, id);
    FTexts.insert(id, text);
    return id;
}

// The reverse of TextId. An id without a row gives an empty string, and that answer is cached too.
// It may run a query, so it should not be called while rows of another query are still being read.
QString TResultStore::TextOf(int64_t id)
{
    const auto found = FTexts.constFind(id);
    if (found != FTexts.constEnd())
        return *found;
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.prepare(QStringLiteral("SELECT body FROM texts WHERE id = ?"));
    q.addBindValue(qlonglong(id));
    const QString text = q.exec() && q.next() ? q.value(0).toString() : QString();
    FTexts.insert(id, text);
    return text;
}

// Translates the public run id into the numeric key that steps use. An unknown run is a failure
// with -1, so steps cannot be added before BeginRun has stored their run. Once found, the key is
// cached and later batches skip the query.
int64_t TResultStore::RunKey(const QString& runId)
{
    const auto found = FRunKeys.constFind(runId);
    if (found != FRunKeys.constEnd())
        return *found;
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.prepare(QStringLiteral("SELECT id FROM runs WHERE uid = ?"));
    q.addBindValue(runId);
    if (!q.exec()) {
        Fail(q.lastError().text());
        return -1;
    }
    if (!q.next()) {
        Fail(QStringLiteral("nie ma przebiegu %1").arg(runId));
        return -1;
    }
    const int64_t key = q.value(0).toLongLong();
    FRunKeys.insert(runId, key);
    return key;
}

// Stores a sequence once per hash, in the same insert-then-select way as TextId. The hash is taken
// as given, not computed from the text; when it is already present the stored body stays. There is
// no cache, as BeginRun needs this once per run.
int64_t TResultStore::SequenceId(const QString& sha, const QByteArray& text)
{
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.prepare(QStringLiteral("INSERT INTO sequences(sha256, body) VALUES(?, ?) ON CONFLICT DO NOTHING"));
    q.addBindValue(sha);
    q.addBindValue(text);
    if (!q.exec()) {
        Fail(q.lastError().text());
        return -1;
    }
    q.prepare(QStringLiteral("SELECT id FROM sequences WHERE sha256 = ?"));
    q.addBindValue(sha);
    if (!q.exec() || !q.next()) {
        Fail(q.lastError().text());
        return -1;
    }
    return q.value(0).toLongLong();
}

// Records which command produced a value of which name. Trend and ValueNames read this small table
// instead of unpacking the values of every step. The pair enters the cache after the insert has
// succeeded, so a failed insert is tried again next time.
bool TResultStore::NoteValueCommand(int64_t name, int64_t command)
{
    const QPair<int64_t, int64_t> pair(name, command);
    if (FValueCommands.contains(pair))
        return true;
    if (!Exec(QStringLiteral("INSERT INTO value_commands(name, command) VALUES(?, ?) ON CONFLICT DO NOTHING"),
              {qlonglong(name), qlonglong(command)}))
        return false;
    FValueCommands.insert(pair);
    return true;
}

// Writes name id, kind byte and value one after another. With name id 5 the integer -3 becomes 05
// 00 05, since zigzag turns -3 into 5. An empty result means either no values or a failed text
// lookup; AddSteps tells them apart by looking at the list. It runs inside the caller's
// transaction, because it may insert texts.
QByteArray TResultStore::PackValues(const QList<TValue>& values)
{
    QByteArray out;
    for (const TValue& v : values) {
        const int64_t name = TextId(v.Name);
        // Checked before the cast: -1 as an unsigned number would be packed as a huge id.
        if (name < 0)
            return {};
        putVarint(out, uint64_t(name));
        const int type = v.Value.typeId();
        if (type == QMetaType::Double || type == QMetaType::Float) {
            out.append(char(kDouble));
            const double d = v.Value.toDouble();
            char bytes[8];
            std::memcpy(bytes, &d, 8);
            out.append(bytes, 8);
        } else if (type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::UnknownType) {
            // A variant without a type becomes an empty text, so the value keeps its place in the
            // list.
            const int64_t text = TextId(v.Value.toString());
            if (text < 0)
                return {};
            out.append(char(kText));
            putVarint(out, uint64_t(text));
        } else {
            // Other types go through toLongLong, so a bool is kept as 0 or 1 and comes back as an
            // integer.
            out.append(char(kInt));
            putVarint(out, zigzag(v.Value.toLongLong()));
        }
    }
    return out;
}

// Stops at the first bytes that cannot be read and returns the values before them. Names and texts
// are looked up through TextOf, which may run queries.
QList<TValue> TResultStore::UnpackValues(const QByteArray& packed)
{
    QList<TValue> out;
    qsizetype at = 0;
    TPacked p;
    while (nextPacked(packed, at, p)) {
        TValue v;
        v.Name = TextOf(p.Name);
        v.Value = p.Kind == kInt ? QVariant(qlonglong(p.Int)) : p.Kind == kDouble ? QVariant(p.Double) : QVariant(TextOf(p.Int));
        out << v;
    }
    return out;
}

// Stores the sequence and the run in one transaction, so a failed run insert leaves no unused
// sequence. A run whose id exists already is left as it is and counts as success, which lets a
// record be written again.
bool TResultStore::BeginRun(const TRunRecord& r)
{
    if (!Begin())
        return false;
    // The sequence goes first because the run row refers to its id. -1 stands for a run without a
    // sequence and is stored as NULL.
    const int64_t seq = r.SequenceSha256.isEmpty() ? -1 : SequenceId(r.SequenceSha256, r.SequenceText);
    if (!r.SequenceSha256.isEmpty() && seq < 0) {
        Rollback();
        return false;
    }
    // A run still in progress has NULL for both end and verdict, and one without identity has NULL
    // in its three identity columns. runFrom recovers Ended and HasIdentity from these NULLs, so
    // storing zeros or empty texts here would change their meaning.
    const bool ok = Exec(
        QStringLiteral("INSERT INTO runs(uid, start_ms, end_ms, verdict, reason, host, login, program_version, port, "
                       "port_settings, port_serial, port_description, sequence_id, sequence_name, program_id, "
                       "module_version, module_stamp, unit) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT DO NOTHING"),
        {r.Id, qlonglong(r.StartMs), r.Ended ? QVariant(qlonglong(r.EndMs)) : QVariant(QMetaType::fromType<qlonglong>()),
         r.Ended ? QVariant(VerdictName(r.Verdict)) : QVariant(QMetaType::fromType<QString>()), orNull(r.Reason), r.Host,
         r.Login, r.ProgramVersion, r.Port, r.PortSettings, orNull(r.PortSerial), orNull(r.PortDescription),
         seq < 0 ? QVariant(QMetaType::fromType<qlonglong>()) : QVariant(qlonglong(seq)), r.SequenceName,
         r.HasIdentity ? QVariant(r.ProgramId) : QVariant(QMetaType::fromType<int>()),
         r.HasIdentity ? QVariant(r.ModuleVersion) : QVariant(QMetaType::fromType<int>()),
         r.HasIdentity ? QVariant(r.ModuleStamp) : QVariant(QMetaType::fromType<QString>()), orNull(r.Unit)});
    if (!ok) {
        Rollback();
        return false;
    }
    return Commit();
}

// Writes a batch of steps and the run's counters in one transaction, so runs.steps and
// runs.failures agree with the stored rows. The same batch may be sent again: rows with a known
// run and step number are skipped and the counters corrected.
bool TResultStore::AddSteps(const QString& runId, const QList<TStepRecord>& steps)
{
    if (steps.isEmpty())
        return true;
    if (!Begin())
        return false;
    // Ends each failed path the same way. Rollback keeps FLastError, so the reason recorded just
    // before is what the caller sees.
    const auto fail = [&] {
        Rollback();
        return false;
    };
    const int64_t run = RunKey(runId);
    if (run < 0)
        return fail();
    const qsizetype kRowsPerStatement = RowsPerStatement();
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    QSqlQuery insert(db);
    // The SQL the query is prepared for. Full chunks have the same text and reuse it; a shorter
    // last chunk needs a new preparation. With 40 rows a statement, 100 steps go as 40, 40 and 20
    // and are prepared twice.
    QString preparedFor;
    int added = 0, failed = 0;
    bool recount = false;
    for (qsizetype from = 0; from < steps.size(); from += kRowsPerStatement) {
        const qsizetype rows = std::min(kRowsPerStatement, steps.size() - from);
        QStringList tuples;
        for (qsizetype i = 0; i < rows; ++i)
            tuples << QStringLiteral("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        const QString sql = QStringLiteral("INSERT INTO steps(run, n, line, text, command, status, rt_us, at_ms, passed, "
                                           "failure, vals) VALUES %1 ON CONFLICT DO NOTHING")
                                .arg(tuples.join(QStringLiteral(", ")));
        if (sql != preparedFor) {
            if (!insert.prepare(sql)) {
                Fail(insert.lastError().text());
                return fail();
            }
            preparedFor = sql;
        }
        // Counts the failed steps of the chunk as sent. The number holds for the database just
        // when all rows of the chunk were inserted; otherwise the recount below replaces it.
        int chunkFailed = 0;
        for (qsizetype i = from; i < from + rows; ++i) {
            const TStepRecord& s = steps[i];
            const int64_t text = TextId(s.Text);
            const int64_t command = TextId(s.Command);
            if (text < 0 || command < 0)
                return fail();
            // Pairs are noted before the row is written, in the same transaction, so a stored
            // value can be found by Trend.
            for (const TValue& v : s.Values) {
                const int64_t name = TextId(v.Name);
                if (name < 0 || !NoteValueCommand(name, command))
                    return fail();
            }
            const QByteArray vals = PackValues(s.Values);
            if (vals.isEmpty() && !s.Values.isEmpty())
                return fail();
            // Values are bound by position: these eleven have to follow the column list of the
            // INSERT, row after row, for the whole chunk.
            insert.addBindValue(qlonglong(run));
            insert.addBindValue(s.Count);
            insert.addBindValue(s.Line);
            insert.addBindValue(qlonglong(text));
            insert.addBindValue(qlonglong(command));
            insert.addBindValue(s.Status);
            insert.addBindValue(qlonglong(s.RoundTripUs));
            insert.addBindValue(qlonglong(s.AtMs));
            insert.addBindValue(s.Passed ? 1 : 0);
            insert.addBindValue(orNull(s.Failure));
            insert.addBindValue(vals.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(vals));
            chunkFailed += s.Passed ? 0 : 1;
        }
        if (!insert.exec()) {
            Fail(insert.lastError().text());
            return fail();
        }
        // Skipped duplicates are not counted as affected. If 3 of 8 rows were there already, this
        // is 5, and the difference from `rows` asks for a recount.
        const int inserted = insert.numRowsAffected();
        added += inserted;
        failed += chunkFailed;
        // Some rows were there already (a batch written again from the spool): which of
        // them failed is counted from the stored rows.
        recount = recount || inserted != rows;
    }
    if (recount) {
        // Takes both counters from the table, including rows of earlier batches, so the sums
        // gathered in the loop are not used on this path.
        if (!Exec(QStringLiteral("UPDATE runs SET steps = (SELECT count(*) FROM steps WHERE run = ?), "
                                 "failures = (SELECT count(*) FROM steps WHERE run = ? AND passed = 0) WHERE id = ?"),
                  {qlonglong(run), qlonglong(run), qlonglong(run)}))
            return fail();
        return Commit();
    }
    if (added > 0 && !Exec(QStringLiteral("UPDATE runs SET steps = steps + ?, failures = failures + ? WHERE id = ?"),
                           {added, failed, qlonglong(run)}))
        return fail();
    return Commit();
}

// Fills in the identity once it is known, after the run was begun. It is a single statement and
// needs no transaction of its own. A run id that matches no row changes nothing and still gives
// true.
bool TResultStore::SetIdentity(const QString& runId, int programId, int version, const QString& stamp)
{
    return Exec(QStringLiteral("UPDATE runs SET program_id = ?, module_version = ?, module_stamp = ? WHERE uid = ?"),
                {programId, version, stamp, runId});
}

// Sets end and verdict together, which is what makes runFrom report the run as ended. Calling it
// again overwrites the earlier end. The step counters are left to AddSteps.
bool TResultStore::EndRun(const QString& runId, int64_t endMs, TVerdict verdict, const QString& reason)
{
    return Exec(QStringLiteral("UPDATE runs SET end_ms = ?, verdict = ?, reason = ? WHERE uid = ?"),
                {qlonglong(endMs), VerdictName(verdict), orNull(reason), runId});
}

namespace {

// The order is tied to the indexes 0 to 19 in runFrom, and FindRun appends the sequence body as
// 20. A new column in the middle shifts them. The query has to name runs `r` and sequences `s`.
const char kRunColumns[] =
    "r.uid, r.start_ms, r.end_ms, r.verdict, r.reason, r.host, r.login, r.program_version, r.port, r.port_settings, "
    "r.port_serial, r.port_description, r.sequence_name, s.sha256, r.program_id, r.module_version, r.module_stamp, "
    "r.unit, r.steps, r.failures";

TRunRecord runFrom(const QSqlQuery& q)
{
    TRunRecord r;
    r.Id = q.value(0).toString();
    r.StartMs = q.value(1).toLongLong();
    // A run needs both an end time and a verdict to count as ended.
    r.Ended = !q.value(2).isNull() && !q.value(3).isNull();
    r.EndMs = q.value(2).isNull() ? -1 : q.value(2).toLongLong();
    // A missing or unknown verdict reads as stopped. The filter and Trend treat a NULL verdict the
    // same way, so a run cut off without an end is listed and found under one verdict.
    if (!VerdictFromName(q.value(3).toString(), r.Verdict))
        r.Verdict = TVerdict::Stopped;
    r.Reason = nullableText(q.value(4));
    r.Host = nullableText(q.value(5));
    r.Login = nullableText(q.value(6));
    r.ProgramVersion = nullableText(q.value(7));
    r.Port = nullableText(q.value(8));
    r.PortSettings = nullableText(q.value(9));
    r.PortSerial = nullableText(q.value(10));
    r.PortDescription = nullableText(q.value(11));
    r.SequenceName = nullableText(q.value(12));
    r.SequenceSha256 = nullableText(q.value(13));
    r.HasIdentity = !q.value(14).isNull();
    r.ProgramId = q.value(14).toInt();
    r.ModuleVersion = q.value(15).toInt();
    r.ModuleStamp = nullableText(q.value(16));
    r.Unit = nullableText(q.value(17));
    r.Steps = q.value(18).toInt();
    r.Failures = q.value(19).toInt();
    return r;
}

} // namespace

// The WHERE clause of a filter over runs `r` joined with their sequences as `seq`; the
// values are bound, never put into the statement.
static QString WhereOf(const TRunFilter& f, QVariantList& binds, const char* seq)
{
    QString where;
    // Adds a condition and its value together, which keeps `binds` in the order of the question
    // marks. The caller has to bind them before values of its own that come later in the
    // statement.
    const auto add = [&](const QString& condition, const QVariant& value) {
        where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where += condition;
        binds << value;
    };
    // The start is included and the end is not, so adjoining periods share no run. A negative
    // bound means no limit.
    if (f.SinceMs >= 0)
        add(QStringLiteral("r.start_ms >= ?"), qlonglong(f.SinceMs));
    if (f.UntilMs >= 0)
        add(QStringLiteral("r.start_ms < ?"), qlonglong(f.UntilMs));
    if (!f.Unit.isEmpty())
        add(QStringLiteral("r.unit = ?"), f.Unit);
    if (!f.Port.isEmpty())
        add(QStringLiteral("r.port = ?"), f.Port);
    if (!f.Verdict.isEmpty())
        add(QStringLiteral("COALESCE(r.verdict, 'stopped') = ?"), f.Verdict);
    if (!f.ProgramVersion.isEmpty())
        add(QStringLiteral("r.program_version = ?"), f.ProgramVersion);
    if (!f.Sequence.isEmpty()) {
        // Accepts a sequence's name as written or its full hash in either case. The condition has
        // two question marks, so the second value is added by hand right after.
        add(QStringLiteral("(r.sequence_name = ? OR %1.sha256 = ?)").arg(QLatin1String(seq)), f.Sequence);
        binds << f.Sequence.toLower();
    }
    return where;
}

// Lists matching runs by start time, with the row id deciding between equal times. The LEFT JOIN
// keeps runs that have no sequence. SequenceText stays empty here, as the bodies can be large;
// FindRun loads it.
bool TResultStore::ListRuns(const TRunFilter& f, QList<TRunRecord>& runs)
{
    runs.clear();
    QVariantList binds;
    const QString where = WhereOf(f, binds, "s");
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM runs r LEFT JOIN sequences s ON s.id = r.sequence_id%2 ORDER BY r.start_ms, r.id")
                       .arg(QLatin1String(kRunColumns), where)))
        return Fail(q.lastError().text());
    for (const QVariant& b : binds)
        q.addBindValue(b);
    if (!q.exec())
        return Fail(q.lastError().text());
    while (q.next())
        runs << runFrom(q);
    return true;
}

// Finds a run by its full id or by a beginning that fits one run. `run` is filled before the check
// for a second match, so it is meaningful just when the result is true.
bool TResultStore::FindRun(const QString& idOrPrefix, TRunRecord& run)
{
    // Turns away text that cannot be part of an id before the database is asked, including an
    // empty string, which would be a prefix of each run.
    static const QRegularExpression idText(QStringLiteral("^[0-9a-fA-F-]{1,36}$"));
    if (!idText.match(idOrPrefix).hasMatch())
        return Fail(QStringLiteral("nie ma przebiegu „%1”").arg(idOrPrefix));
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    // Two rows are enough to tell a unique match from an ambiguous one, however many runs share
    // the beginning.
    q.prepare(QStringLiteral("SELECT %1, s.body FROM runs r LEFT JOIN sequences s ON s.id = r.sequence_id "
                             "WHERE substr(r.uid, 1, ?) = ? ORDER BY r.uid LIMIT 2")
                  .arg(QLatin1String(kRunColumns)));
    q.addBindValue(int(idOrPrefix.size()));
    q.addBindValue(idOrPrefix.toLower());
    if (!q.exec())
        return Fail(q.lastError().text());
    if (!q.next())
        return Fail(QStringLiteral("nie ma przebiegu „%1”").arg(idOrPrefix));
    run = runFrom(q);
    run.SequenceText = q.value(20).toByteArray();
    if (q.next())
        return Fail(QStringLiteral("„%1” pasuje do kilku przebiegów; podaj więcej znaków").arg(idOrPrefix));
    return true;
}

// Works in two passes: the rows are read with text ids set aside in `raw`, then the ids are turned
// into texts. Both lists grow together, so index i means the same step in each. An unknown run is
// a failure, while a run without steps gives true and an empty list.
bool TResultStore::LoadSteps(const QString& runId, QList<TStepRecord>& steps)
{
    steps.clear();
    const int64_t run = RunKey(runId);
    if (run < 0)
        return false;
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT n, line, text, command, status, rt_us, at_ms, passed, failure, vals FROM steps "
                             "WHERE run = ? ORDER BY n"));
    q.addBindValue(qlonglong(run));
    if (!q.exec())
        return Fail(q.lastError().text());
    // The texts are looked up once the rows are read: PostgreSQL's driver gives the rows
    // one at a time and loses the rest when another statement runs in between.
    struct TRaw {
        int64_t Text, Command;
        QByteArray Values;
    };
    QList<TRaw> raw;
    while (q.next()) {
        TStepRecord s;
        s.Count = q.value(0).toInt();
        s.Line = q.value(1).toInt();
        s.Status = q.value(4).toInt();
        s.RoundTripUs = q.value(5).toLongLong();
        s.AtMs = q.value(6).toLongLong();
        s.Passed = q.value(7).toInt() != 0;
        s.Failure = nullableText(q.value(8));
        steps << s;
        raw.push_back({q.value(2).toLongLong(), q.value(3).toLongLong(), q.value(9).toByteArray()});
    }
    // next() gives false at the end of the rows and on an error alike, so the error is asked for
    // separately; otherwise a broken read would pass for a shorter run.
    if (q.lastError().isValid())
        return Fail(q.lastError().text());
    q.finish();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        steps[i].Text = TextOf(raw[i].Text);
        steps[i].Command = TextOf(raw[i].Command);
        steps[i].Values = UnpackValues(raw[i].Values);
    }
    return true;
}

// Collects one value over many runs. The first query finds the name's id and the commands that
// produced it, the second reads just the steps of those commands. Points follow the run's start
// and then the step number, so with overlapping runs their times may not rise steadily.
bool TResultStore::Trend(const QString& value, const QString& command, const QString& by, QList<TTrendPoint>& points,
                         const TRunFilter& filter)
{
    points.clear();
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT vc.name, vc.command FROM value_commands vc JOIN texts n ON n.id = vc.name "
                             "JOIN texts c ON c.id = vc.command WHERE n.body = ?%1")
                  .arg(command.isEmpty() ? QString() : QStringLiteral(" AND c.body = ?")));
    q.addBindValue(value);
    if (!command.isEmpty())
        q.addBindValue(command);
    if (!q.exec())
        return Fail(q.lastError().text());
    int64_t name = -1;
    QStringList commands;
    while (q.next()) {
        // The same id in each row, because a text is stored once; just the command differs.
        name = q.value(0).toLongLong();
        commands << QString::number(q.value(1).toLongLong());
    }
    // A name or command that was not recorded is no error: the caller gets true and no points.
    if (commands.isEmpty())
        return true;
    // One of a few fixed SQL expressions, chosen by comparing `by`, which itself does not enter
    // the statement. Program 12 with module version 3 gives the group "12.3". An unknown `by` puts
    // the points into one unnamed group; "day" is worked out below from each point's time.
    QString group = QStringLiteral("''");
    if (by == QLatin1String("unit"))
        group = QStringLiteral("COALESCE(r.unit, '')");
    else if (by == QLatin1String("port"))
        group = QStringLiteral("r.port");
    else if (by == QLatin1String("version"))
        group = QStringLiteral("CASE WHEN r.program_id IS NULL THEN '' ELSE CAST(r.program_id AS TEXT) || '.' || "
                               "CAST(r.module_version AS TEXT) END");
    // The command ids come from the store itself, as numbers: nothing of the caller's text
    // is put into the statement; the filter's values are bound.
    QVariantList binds;
    // Sequences are called `sq` here because `s` stands for the steps.
    QString where = WhereOf(filter, binds, "sq");
    where += where.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    where += QStringLiteral("s.command IN (%1)").arg(commands.join(QLatin1Char(',')));
    if (!q.prepare(QStringLiteral("SELECT s.vals, r.start_ms + s.at_ms, %1, r.uid, COALESCE(r.verdict, 'stopped'), "
                                  "s.line, sq.sha256 FROM steps s JOIN runs r ON r.id = s.run "
                                  "LEFT JOIN sequences sq ON sq.id = r.sequence_id%2 ORDER BY r.start_ms, s.n")
                       .arg(group, where)))
        return Fail(q.lastError().text());
    for (const QVariant& b : binds)
        q.addBindValue(b);
    if (!q.exec())
        return Fail(q.lastError().text());
    while (q.next()) {
        const QByteArray vals = q.value(0).toByteArray();
        qsizetype at = 0;
        TPacked p;
        // Reads the packed bytes directly: UnpackValues would look up texts with further queries
        // while these rows are still being read. A step gives at most one point, its first numeric
        // value of this name; texts are passed over.
        while (nextPacked(vals, at, p)) {
            if (p.Name != name || p.Kind == kText)
                continue;
            TTrendPoint t;
            t.Value = p.Kind == kInt ? double(p.Int) : p.Double;
            t.AtMs = q.value(1).toLongLong();
            // Uses the step's own time in UTC, so a run that crosses midnight UTC is split between
            // two days.
            t.Group = by == QLatin1String("day")
                ? QDateTime::fromMSecsSinceEpoch(t.AtMs, Qt::UTC).date().toString(Qt::ISODate)
                : q.value(2).toString();
            t.RunId = q.value(3).toString();
            VerdictFromName(q.value(4).toString(), t.Verdict);
            t.Line = q.value(5).toInt();
            t.SequenceSha256 = q.value(6).toString();
            points << t;
            break;
        }
    }
    return true;
}

// Gives pairs of command and value name, sorted in that order, from the table NoteValueCommand
// keeps. A value produced by two commands appears twice.
bool TResultStore::ValueNames(QList<TValueName>& names)
{
    names.clear();
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT c.body, n.body FROM value_commands vc JOIN texts n ON n.id = vc.name "
                               "JOIN texts c ON c.id = vc.command ORDER BY c.body, n.body")))
        return Fail(q.lastError().text());
    while (q.next())
        names << TValueName{q.value(0).toString(), q.value(1).toString()};
    return true;
}

// Looks up a sequence by its full hash in either case. A missing hash is reported as a failure of
// its own, and `text` keeps its former contents when the result is false.
bool TResultStore::SequenceText(const QString& sha256, QByteArray& text)
{
    QSqlQuery q(QSqlDatabase::database(FConnection, false));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT body FROM sequences WHERE sha256 = ?"));
    q.addBindValue(sha256.toLower());
    if (!q.exec())
        return Fail(q.lastError().text());
    if (!q.next())
        return Fail(QStringLiteral("nie ma sekwencji o skrócie %1").arg(sha256));
    text = q.value(0).toByteArray();
    return true;
}

} // namespace results
