#include "dbconnection.h"

#include "core/trace.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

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

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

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

// Runs one statement to its end, handing each row to visit.
int step(sqlite3* connection, const QByteArray& text, const QList<DbValue>& params,
         const std::function<void(sqlite3_stmt*)>& visit)
{
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(connection, text.constData(), int(text.size()), &raw, nullptr);
    Statement statement(raw);
    if (code != SQLITE_OK)
        return code;
    if (!statement)
        return SQLITE_OK; // blank text: nothing to run
    for (int i = 0; i < params.size(); ++i) {
        code = bindValue(statement.get(), i + 1, params.at(i));
        if (code != SQLITE_OK)
            return code;
    }
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW)
        visit(statement.get());
    return code == SQLITE_DONE ? SQLITE_OK : code;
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

// fsync through a descriptor of its own: a file's data or a directory's entries.
bool syncPath(const QString& path, int flags)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
    return file.get() >= 0 && ::fsync(file.get()) == 0;
}

} // namespace

DbConnection::DbConnection(const QString& fileName)
{
    const QByteArray name = plainPath(fileName);
    const int code = sqlite3_open(name.constData(), &handle);
    if (code != SQLITE_OK) {
        trace(QStringLiteral("\nCan't open database: %1\n").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
        openFailure = failureText(handle, code);
        sqlite3_close(handle);
        handle = nullptr;
        return;
    }
    sqlite3_busy_timeout(handle, BusyTimeoutMs);
    // sqlite3_open is lazy: a directory or a file that is not a database only
    // shows on the first read. Ask now, so that such a file counts as not open.
    const int probe = sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK && !isLock(sqlite3_extended_errcode(handle))) {
        trace(QStringLiteral("\nCan't open database: %1\n").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
        openFailure = failureText(handle, probe);
        sqlite3_close(handle);
        handle = nullptr;
        return;
    }
    trace(QStringLiteral("\nCan open database: %1\n").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
}

DbConnection::~DbConnection()
{
    sqlite3_close(handle);
}

void DbConnection::setBusyTimeout(int ms)
{
    if (handle)
        sqlite3_busy_timeout(handle, ms);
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
    lastCode = run(sql, params, visit);
    lastExtendedCode = lastCode == SQLITE_OK || !handle ? lastCode : sqlite3_extended_errcode(handle);
    if (lastCode != SQLITE_OK)
        clearResult();
    const QString message = handle ? QString::fromUtf8(sqlite3_errmsg(handle))
                                   : QStringLiteral("database is not open");
    trace(QStringLiteral("\n%1 columns, %2 rows, %3").arg(columnCount).arg(rowCount).arg(message));
    return lastCode;
}

int DbConnection::run(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit)
{
    if (!handle)
        return SQLITE_CANTOPEN;
    return step(handle, sql.toUtf8(), params, [this, &visit](sqlite3_stmt* statement) {
        const int columns = sqlite3_column_count(statement);
        columnCount = columns;
        ++rowCount;
        for (int c = 0; c < columns; ++c) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
            visit(data ? QByteArrayView(data, sqlite3_column_bytes(statement, c)) : QByteArrayView(""));
        }
    });
}

// For the connection's own questions: no trace, and the result table of the
// caller's last statement stays.
int DbConnection::firstColumn(const char* sql, QStringList& lines) const
{
    return step(handle, QByteArray(sql), {}, [&lines](sqlite3_stmt* statement) {
        lines.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
    });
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
    if (code == SQLITE_OK && !syncPath(part, O_RDONLY)) {
        trace(QStringLiteral("\nCannot sync the backup %1\n").arg(part));
        code = SQLITE_IOERR;
    }
    if (code == SQLITE_OK && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(finalName).constData()) != 0) {
        trace(QStringLiteral("\nCannot rename the backup %1 to %2\n").arg(part, finalName));
        code = SQLITE_IOERR;
    }
    if (code != SQLITE_OK) {
        QFile::remove(part);
        return code;
    }
    // The new name must outlive a power cut too.
    if (!syncPath(target.absolutePath(), O_RDONLY | O_DIRECTORY))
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
