#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "db/dbvalue.h"

#include <atomic>
#include <chrono>
#include <functional>

struct sqlite3;

// One connection to one SQLite file, opened for the life of its owner, and the
// result table of the last statement run on it. Values are always bound as
// parameters (?1, ?2, ... in the statement text), never spliced into the text.
//
// Any file may have been crafted or damaged by someone else: every connection
// fires no trigger and reads no view the file holds, loads no extension, takes
// no value or statement larger than the console's own, and ends a statement
// that runs too long. A recipe file is best read as a snapshot that is never
// written, locked or created.
class DbConnection
{
public:
    enum class Access {
        ReadWrite,        // created when missing, as sqlite3_open does
        ReadOnlySnapshot  // a file someone else may have crafted: never written, never created
    };

    // How long a statement waits for another connection's lock (a backup, a
    // sqlite3 shell) before it fails. Statements run on the GUI thread.
    static constexpr int BusyTimeoutMs = 2000;
    // Longest a statement may run on its own work (waiting for another
    // connection's lock does not count) before it is ended with SQLITE_INTERRUPT.
    static constexpr int StatementLimitMs = 1000;

    // Only a file that cannot be opened or is not a database leaves the
    // connection closed; a locked one is open and its statements wait. A
    // snapshot of a missing file is not open. A snapshot ignores a journal or
    // log beside the file: it reads the file's bytes as they are.
    explicit DbConnection(const QString& fileName, Access access = Access::ReadWrite);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool isOpen() const { return handle != nullptr; }
    void setBusyTimeout(int ms);
    // For this connection only: a report over years of batches needs longer.
    void setStatementLimitMs(int ms);
    // Whether the last exec() was ended by that limit.
    bool wasCutShort() const { return cutShort; }
    // The file's absolute path as SQLite opened it; empty when not open.
    QString fileName() const;

    // For data.db only: a write-ahead log, synced at every commit. False, and
    // traced, when the file cannot take it (a read-only file still reads).
    bool makeDurable();
    // "ok", or the first problems SQLite finds in the file, one a line; a file
    // that did not open as a database says why.
    QString quickCheck() const;
    // Ends the statement running on this connection (SQLITE_INTERRUPT) and
    // any wait for a lock, from any thread, for as long as the connection is
    // open. Its statements from then on end as soon as they look.
    void interrupt() const;

    // Runs one statement to completion and keeps its result table: cells row by
    // row as UTF-8 text, a NULL cell as empty text, and no columns when no row
    // came back. Writes the trace line "\n<c> columns, <r> rows, <message>",
    // and one line more when the statement limit ended it.
    // Returns SQLite's result code (0 on success).
    int exec(const QString& sql, const QList<DbValue>& params = {});
    // The same, but every cell goes to visit (row by row, a NULL cell as empty
    // text) instead of into the result table, which keeps only its counts: a
    // sum over ten years of tasks need not copy each one.
    using CellVisitor = std::function<void(QByteArrayView)>;
    int exec(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit);

    int resultCode() const { return lastCode; }
    // The same failure in detail (SQLITE_IOERR_FSYNC where resultCode() says
    // SQLITE_IOERR); 0 after success.
    int extendedCode() const { return lastExtendedCode; }
    qint64 lastInsertId() const;

    // A deterministic function of the console's own for this connection's
    // statements only (never a trigger's or a view's): its arguments as
    // UTF-8 text (a NULL as empty), its result text. False when SQLite
    // refuses it.
    using ScalarFunction = std::function<QByteArray(const QList<QByteArray>&)>;
    bool addFunction(const char* name, int arguments, ScalarFunction function);
    int rows() const { return rowCount; }
    int columns() const { return columnCount; }
    const QList<QByteArray>& values() const { return cells; }
    // Cell (row, column) of the last result, decoded; empty when out of range.
    QString cell(int row, int column) const;

    // Copies the whole file, as it stood when the copy began, through SQLite's
    // online backup into file: written as file + PartSuffix and renamed once
    // complete and synced, so an interrupted copy never has the final name.
    // keepGoing is asked between steps of BackupStepPages pages; false stops
    // the copy (SQLITE_INTERRUPT). Holds a read transaction meanwhile: on a
    // write-ahead log that never holds up another connection's writes.
    // Returns SQLite's result code (0 on success).
    using KeepGoing = std::function<bool()>;
    int backupTo(const QString& file, const KeepGoing& keepGoing = {}) const;
    static constexpr char PartSuffix[] = ".part";
    static constexpr int BackupStepPages = 256;

private:
    using Clock = std::chrono::steady_clock;

    void refuse(const QString& why, int code);
    bool harden();
    static int onProgress(void* self);
    static int onBusy(void* self, int attempts);
    qint64 runningMs() const;
    int run(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit);
    int firstColumn(const char* sql, QStringList& lines) const;
    int copyInto(const QString& part, const KeepGoing& keepGoing) const;
    void clearResult();

    sqlite3* handle = nullptr;
    int busyTimeoutMs = BusyTimeoutMs;
    int statementLimitMs = StatementLimitMs;
    // While an exec() runs: its start, moved on by the time it waited for
    // locks. The connection's own statements (checks, backup) run unlimited.
    bool timing = false;
    Clock::time_point statementStart;
    bool cutShort = false;
    mutable std::atomic<bool> interrupted{false};
    // Why the file did not open, for quickCheck().
    QString openFailure;
    int lastCode = 0;
    int lastExtendedCode = 0;
    int rowCount = 0;
    int columnCount = 0;
    QList<QByteArray> cells;
};
