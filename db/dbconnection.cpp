#include "dbconnection.h"

#include "core/filesync.h"
#include "core/trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>


namespace {

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct ConnectionCloser
{
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct BackupFinisher
{
    void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
};
using Backup = std::unique_ptr<sqlite3_backup, BackupFinisher>;

// A read transaction held for the life of the object, unless the connection
// is inside one already: a copy made in steps then sees one state of the file.
class ReadSnapshot
{
public:
    explicit ReadSnapshot(sqlite3* connection)
        : connection(connection)
    {
        if (!sqlite3_get_autocommit(connection))
            return;
        code = sqlite3_exec(connection, "BEGIN", nullptr, nullptr, nullptr);
        began = code == SQLITE_OK;
        if (began)
            code = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    ~ReadSnapshot()
    {
        if (began)
            sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    int result() const { return code; }

private:
    sqlite3* connection;
    int code = SQLITE_OK;
    bool began = false;
};

// The sizes the console's own statements need, with room to spare; a crafted
// file or a long typed text cannot make SQLite build more than these.
// A description typed by the operator is a few KB; a value stays far below this.
constexpr int MaxValueBytes = 1024 * 1024;
// The longest statement the console runs (the statistics') is about 1 KB.
constexpr int MaxStatementBytes = 100000;
// The widest table, devicesettings, has twelve columns.
constexpr int MaxColumns = 100;
// The statistics' date comparison nests a few levels of calls and operators.
constexpr int MaxExpressionDepth = 100;
// The statistics' recursive date list is a compound of two.
constexpr int MaxCompoundTerms = 10;
// substr() takes three arguments, the most any call here takes.
constexpr int MaxFunctionArguments = 16;
// One file a connection: nothing is ever attached.
constexpr int MaxAttached = 0;
// No statement of the console uses LIKE; a pattern stays short.
constexpr int MaxLikePatternBytes = 256;
// The highest parameter is ?12, one devicesettings row.
constexpr int MaxParameterIndex = 100;
// Triggers are off; should one run, it starts no other.
constexpr int MaxTriggerDepth = 1;
// Sorts stay on the calling thread.
constexpr int WorkerThreads = 0;

// How often (in virtual machine steps) a running statement looks at its clock.
constexpr int ProgressSteps = 1000;
// SQLite's own backoff while another connection holds a lock: quick retries
// first, then a tenth of a second at a time.
constexpr int BusyDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

struct Setting
{
    int option;
    int value;
};

// The console's files have no triggers or views of their own: one found in a
// file was put there by someone else and must not run. Nor may its schema call
// a function with side effects, a statement damage the file on purpose, or a
// library be loaded.
constexpr Setting Hardening[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, 1},      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0}, {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
    {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
};

// VDBE_OP stays as it is: the statistics over ten years is a long statement.
constexpr Setting Limits[] = {
    {SQLITE_LIMIT_LENGTH, MaxValueBytes},
    {SQLITE_LIMIT_SQL_LENGTH, MaxStatementBytes},
    {SQLITE_LIMIT_COLUMN, MaxColumns},
    {SQLITE_LIMIT_EXPR_DEPTH, MaxExpressionDepth},
    {SQLITE_LIMIT_COMPOUND_SELECT, MaxCompoundTerms},
    {SQLITE_LIMIT_FUNCTION_ARG, MaxFunctionArguments},
    {SQLITE_LIMIT_ATTACHED, MaxAttached},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, MaxLikePatternBytes},
    {SQLITE_LIMIT_VARIABLE_NUMBER, MaxParameterIndex},
    {SQLITE_LIMIT_TRIGGER_DEPTH, MaxTriggerDepth},
    {SQLITE_LIMIT_WORKER_THREADS, WorkerThreads},
};

// False when this SQLite could not take a setting: such a connection is not used.
bool configure(sqlite3* connection)
{
    for (const Setting& setting : Hardening) {
        int applied = -1;
        if (sqlite3_db_config(connection, setting.option, setting.value, &applied) != SQLITE_OK
            || applied != setting.value)
            return false;
    }
    return true;
}

void limit(sqlite3* connection)
{
    for (const Setting& setting : Limits)
        sqlite3_limit(connection, setting.option, setting.value);
}

// How long to sleep before the next try at a lock, as SQLite's busy timeout
// would; 0 once timeoutMs is spent.
int busyDelayMs(int attempts, int timeoutMs)
{
    const int count = int(std::size(BusyDelaysMs));
    const int last = BusyDelaysMs[count - 1];
    qint64 prior = 0;
    for (int i = 0; i < std::min(attempts, count - 1); ++i)
        prior += BusyDelaysMs[i];
    if (attempts >= count)
        prior += qint64(last) * (attempts - (count - 1));
    const qint64 delay = attempts < count ? BusyDelaysMs[attempts] : last;
    return int(std::max<qint64>(0, std::min(delay, timeoutMs - prior)));
}

// How many of its problems quick_check lists: enough to tell a torn page from
// a ruined file, short enough for an operator's message.
constexpr int QuickCheckLines = 3;

int bindValue(sqlite3_stmt* statement, int index, const DbValue& value)
{
    if (value.isInteger())
        return sqlite3_bind_int64(statement, index, value.toInteger());
    const QByteArray text = value.text().toUtf8();
    return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

using RowVisitor = std::function<void(sqlite3_stmt*)>;

// One statement with its values bound; none for blank text.
int prepare(sqlite3* connection, const QByteArray& text, const QList<DbValue>& params, Statement& statement)
{
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(connection, text.constData(), int(text.size()), &raw, nullptr);
    statement.reset(raw);
    if (code != SQLITE_OK || !statement)
        return code;
    for (int i = 0; i < params.size(); ++i) {
        code = bindValue(statement.get(), i + 1, params.at(i));
        if (code != SQLITE_OK)
            return code;
    }
    return SQLITE_OK;
}

// Runs a prepared statement to its end, handing each row to visit.
int stepAll(sqlite3_stmt* statement, const RowVisitor& visit)
{
    int code = SQLITE_OK;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW)
        visit(statement);
    return code == SQLITE_DONE ? SQLITE_OK : code;
}

int step(sqlite3* connection, const QByteArray& text, const QList<DbValue>& params, const RowVisitor& visit)
{
    Statement statement;
    const int code = prepare(connection, text, params, statement);
    if (code != SQLITE_OK || !statement)
        return code;
    return stepAll(statement.get(), visit);
}

// A lock held by someone else is no reason to give up the file.
bool isLock(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

QString failureText(sqlite3* connection, int code)
{
    return QStringLiteral("%1 (SQLite code %2)").arg(QString::fromUtf8(sqlite3_errmsg(connection))).arg(code);
}

// SQLite reads a name that starts with "file:" as a URI with options of its
// own; a recipe file so named must stay a plain file.
QByteArray plainPath(const QString& fileName)
{
    const QString name = fileName.startsWith(QLatin1String("file:")) ? QStringLiteral("./") + fileName : fileName;
    return name.toUtf8();
}

// A URI naming exactly this file, whatever its name holds, read as it stands:
// immutable takes no lock and rolls in no journal or log found beside it.
QByteArray snapshotUri(const QString& fileName)
{
    const QString path = QDir::cleanPath(QFileInfo(fileName).absoluteFilePath());
    return "file:" + path.toUtf8().toPercentEncoding("/") + "?immutable=1";
}

int openConnection(const QString& fileName, DbConnection::Access access, sqlite3** connection)
{
    if (access == DbConnection::Access::ReadWrite)
        return sqlite3_open(plainPath(fileName).constData(), connection);
    return sqlite3_open_v2(snapshotUri(fileName).constData(), connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                           nullptr);
}

} // namespace

DbConnection::DbConnection(const QString& fileName, Access access)
{
    const int code = openConnection(fileName, access, &handle);
    if (code != SQLITE_OK) {
        refuse(QString::fromUtf8(sqlite3_errmsg(handle)), code);
        return;
    }
    if (!harden()) {
        refuse(QStringLiteral("this SQLite cannot shut out triggers, views and extensions"), SQLITE_ERROR);
        return;
    }
    if (access == Access::ReadOnlySnapshot) {
        const int readOnly = sqlite3_exec(handle, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
        if (readOnly != SQLITE_OK) {
            refuse(QString::fromUtf8(sqlite3_errmsg(handle)), readOnly);
            return;
        }
    }
    // sqlite3_open is lazy: a directory or a file that is not a database only
    // shows on the first read. Ask now, so that such a file counts as not open.
    const int probe = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK && !isLock(sqlite3_extended_errcode(handle))) {
        refuse(QString::fromUtf8(sqlite3_errmsg(handle)), probe);
        return;
    }
    trace(QStringLiteral("\nCan open database: %1\n").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
}

void DbConnection::refuse(const QString& why, int code)
{
    trace(QStringLiteral("\nCan't open database: %1\n").arg(why));
    openFailure = QStringLiteral("%1 (SQLite code %2)").arg(why).arg(code);
    sqlite3_close(handle);
    handle = nullptr;
}

// Before anything of the file is read: its schema may already hold what
// someone else put there.
bool DbConnection::harden()
{
    if (!configure(handle))
        return false;
    limit(handle);
    sqlite3_busy_handler(handle, &DbConnection::onBusy, this);
    sqlite3_progress_handler(handle, ProgressSteps, &DbConnection::onProgress, this);
    return true;
}

int DbConnection::onProgress(void* self)
{
    auto* connection = static_cast<DbConnection*>(self);
    if (connection->interrupted)
        return 1;
    if (!connection->timing || connection->runningMs() <= connection->statementLimitMs)
        return 0;
    connection->cutShort = true;
    return 1;
}

// A lock wait is no work of the statement's own: its clock starts that much later.
int DbConnection::onBusy(void* self, int attempts)
{
    auto* connection = static_cast<DbConnection*>(self);
    const int delay = busyDelayMs(attempts, connection->busyTimeoutMs);
    if (delay <= 0 || connection->interrupted)
        return 0;
    const Clock::time_point before = Clock::now();
    sqlite3_sleep(delay);
    if (connection->timing)
        connection->statementStart += Clock::now() - before;
    return 1;
}

qint64 DbConnection::runningMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - statementStart).count();
}

DbConnection::~DbConnection()
{
    sqlite3_close(handle);
}

void DbConnection::setBusyTimeout(int ms)
{
    busyTimeoutMs = ms;
}

void DbConnection::setStatementLimitMs(int ms)
{
    statementLimitMs = ms;
}

QString DbConnection::cell(int row, int column) const
{
    const int index = row * columnCount + column;
    if (row < 0 || column < 0 || column >= columnCount || index >= cells.size())
        return QString();
    return QString::fromUtf8(cells.at(index));
}

void DbConnection::clearResult()
{
    rowCount = 0;
    columnCount = 0;
    cells.clear();
}

int DbConnection::exec(const QString& sql, const QList<DbValue>& params)
{
    return exec(sql, params, [this](QByteArrayView cell) { cells.append(cell.toByteArray()); });
}

int DbConnection::exec(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit)
{
    clearResult();
    cutShort = false;
    lastCode = run(sql, params, visit);
    cutShort = cutShort && lastCode == SQLITE_INTERRUPT;
    lastExtendedCode = lastCode == SQLITE_OK || !handle ? lastCode : sqlite3_extended_errcode(handle);
    if (lastCode != SQLITE_OK)
        clearResult();
    const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                   : QStringLiteral("database is not open");
    trace(QStringLiteral("\n%1 columns, %2 rows, %3").arg(columnCount).arg(rowCount).arg(message));
    if (cutShort)
        trace(QStringLiteral("\nStatement stopped after %1 ms: longer than the limit\n").arg(runningMs()));
    return lastCode;
}

int DbConnection::run(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit)
{
    if (!handle)
        return SQLITE_CANTOPEN;
    Statement statement;
    const int code = prepare(handle, sql.toUtf8(), params, statement);
    if (code != SQLITE_OK || !statement)
        return code;
    timing = true;
    statementStart = Clock::now();
    const int stepped = stepAll(statement.get(), [this, &visit](sqlite3_stmt* row) {
        const int columns = sqlite3_column_count(row);
        columnCount = columns;
        ++rowCount;
        for (int c = 0; c < columns; ++c) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(row, c));
            visit(data ? QByteArrayView(data, sqlite3_column_bytes(row, c)) : QByteArrayView(""));
        }
    });
    timing = false;
    return stepped;
}

// For the connection's own questions: no trace, and the result table of the
// caller's last statement stays.
int DbConnection::firstColumn(const char* sql, QStringList& lines) const
{
    return step(handle, QByteArray(sql), {}, [&lines](sqlite3_stmt* statement) {
        lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    });
}

namespace {

void callFunction(sqlite3_context* context, int count, sqlite3_value** values)
{
    const auto* function = static_cast<const DbConnection::ScalarFunction*>(sqlite3_user_data(context));
    QList<QByteArray> arguments;
    arguments.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[i]));
        arguments.append(text ? QByteArray(text, sqlite3_value_bytes(values[i])) : QByteArray());
    }
    const QByteArray result = (*function)(arguments);
    sqlite3_result_text(context, result.constData(), int(result.size()), SQLITE_TRANSIENT);
}

void dropFunction(void* function)
{
    delete static_cast<DbConnection::ScalarFunction*>(function);
}

} // namespace

bool DbConnection::addFunction(const char* name, int arguments, ScalarFunction function)
{
    if (!handle)
        return false;
    // SQLite owns the copy from here on, and frees it with dropFunction even when it refuses.
    auto owned = std::make_unique<ScalarFunction>(std::move(function));
    const int code = sqlite3_create_function_v2(handle, name, arguments,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                                owned.release(), &callFunction, nullptr, nullptr, &dropFunction);
    return code == SQLITE_OK;
}

QString DbConnection::fileName() const
{
    return handle ? QString::fromUtf8(sqlite3_db_filename(handle, "main")) : QString();
}

qint64 DbConnection::lastInsertId() const
{
    return handle ? sqlite3_last_insert_rowid(handle) : 0;
}

// A panel PC loses power without warning and writes to an SD card. With a
// write-ahead log a commit appends to one file and syncs it once; a rollback
// journal syncs the journal, the file and (EXTRA) the directory on every
// commit (bench_durability counts them). FULL keeps every commit across a
// power cut, where NORMAL may lose the last ones. And a reader (a sqlite3
// shell, a backup tool) never holds up the console's writes on a log.
bool DbConnection::makeDurable()
{
    if (!handle) {
        trace("\nCannot make the database durable: it is not open\n");
        return false;
    }
    QStringList mode;
    const int code = firstColumn("PRAGMA journal_mode=WAL", mode);
    QStringList ignored;
    const int syncCode = firstColumn("PRAGMA synchronous=FULL", ignored);
    if (code != SQLITE_OK || mode.value(0) != QLatin1String("wal")) {
        trace(QStringLiteral("\nCannot switch %1 to a write-ahead log: %2; it keeps its journal\n")
                  .arg(fileName(), code != SQLITE_OK ? failureText(handle, code) : mode.value(0)));
        return false;
    }
    if (syncCode != SQLITE_OK) {
        trace(QStringLiteral("\nCannot make %1 sync at every commit: %2\n").arg(fileName(), failureText(handle, syncCode)));
        return false;
    }
    trace(QStringLiteral("\n%1 keeps a write-ahead log, synced at every commit\n").arg(fileName()));
    return true;
}

QString DbConnection::quickCheck() const
{
    if (!handle)
        return openFailure.isEmpty() ? QStringLiteral("the database is not open") : openFailure;
    QStringList lines;
    const QByteArray sql = "PRAGMA quick_check(" + QByteArray::number(QuickCheckLines) + ")";
    const int code = firstColumn(sql.constData(), lines);
    if (code != SQLITE_OK)
        return failureText(handle, code);
    return lines.join(QLatin1Char('\n'));
}

void DbConnection::interrupt() const
{
    interrupted = true;
    if (handle)
        sqlite3_interrupt(handle);
}

int DbConnection::backupTo(const QString& file, const KeepGoing& keepGoing) const
{
    if (!handle)
        return SQLITE_CANTOPEN;
    // Absolute, so that the name is never read as a URI.
    const QFileInfo target(file);
    const QString finalName = target.absoluteFilePath();
    const QString part = finalName + QLatin1String(PartSuffix);
    QFile::remove(part);
    int code = copyInto(part, keepGoing);
    if (code == SQLITE_OK && !FileSync::syncFile(part)) {
        trace(QStringLiteral("\nCannot sync the backup %1\n").arg(part));
        code = SQLITE_IOERR;
    }
    if (code == SQLITE_OK && std::rename(QFile::encodeName(part).constData(), QFile::encodeName(finalName).constData()) != 0) {
        trace(QStringLiteral("\nCannot rename the backup %1 to %2\n").arg(part, finalName));
        code = SQLITE_IOERR;
    }
    if (code != SQLITE_OK) {
        QFile::remove(part);
        return code;
    }
    // The new name must outlive a power cut too.
    if (!FileSync::syncDirectoryOf(finalName))
        trace(QStringLiteral("\nCannot sync the directory of the backup %1\n").arg(finalName));
    return SQLITE_OK;
}

int DbConnection::copyInto(const QString& part, const KeepGoing& keepGoing) const
{
    sqlite3* raw = nullptr;
    const QByteArray name = part.toUtf8();
    int code = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const Connection target(raw);
    if (code != SQLITE_OK)
        return code;
    // A copy under a temporary name needs no journal: a failed one is deleted.
    code = sqlite3_exec(target.get(), "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        return code;
    const ReadSnapshot snapshot(handle);
    if (snapshot.result() != SQLITE_OK)
        return snapshot.result();
    Backup backup(sqlite3_backup_init(target.get(), "main", handle, "main"));
    if (!backup)
        return sqlite3_errcode(target.get());
    while ((code = sqlite3_backup_step(backup.get(), BackupStepPages)) == SQLITE_OK) {
        if (keepGoing && !keepGoing())
            return SQLITE_INTERRUPT;
    }
    const int finished = sqlite3_backup_finish(backup.release());
    if (code != SQLITE_DONE)
        return code;
    if (finished != SQLITE_OK)
        return finished;
    // The copy carries data.db's log mode; as a plain rollback file it is one
    // file that opens anywhere, a read-only stick included.
    return sqlite3_exec(target.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
}
