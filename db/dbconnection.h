#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "db/dbvalue.h"

#include <functional>

struct sqlite3;

// One connection to one SQLite file, opened for the life of its owner, and the
// result table of the last statement run on it. Values are always bound as
// parameters (?1, ?2, ... in the statement text), never spliced into the text.
class DbConnection
{
public:
    // How long a statement waits for another connection's lock (a backup, a
    // sqlite3 shell) before it fails. Statements run on the GUI thread.
    static constexpr int BusyTimeoutMs = 2000;

    // Only a file that cannot be opened or is not a database leaves the
    // connection closed; a locked one is open and its statements wait.
    explicit DbConnection(const QString& fileName);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    bool isOpen() const { return handle != nullptr; }
    void setBusyTimeout(int ms);

    // Runs one statement to completion and keeps its result table: cells row by
    // row as UTF-8 text, a NULL cell as empty text, and no columns when no row
    // came back. Writes the trace line "\n<c> columns, <r> rows, <message>".
    // Returns SQLite's result code (0 on success).
    int exec(const QString& sql, const QList<DbValue>& params = {});
    // The same, but every cell goes to visit (row by row, a NULL cell as empty
    // text) instead of into the result table, which keeps only its counts: a
    // sum over ten years of tasks need not copy each one.
    using CellVisitor = std::function<void(QByteArrayView)>;
    int exec(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit);

    int resultCode() const { return lastCode; }
    // The row id SQLite gave the last row this connection inserted.
    qint64 lastInsertId() const;
    int rows() const { return rowCount; }
    int columns() const { return columnCount; }
    const QList<QByteArray>& values() const { return cells; }
    // Cell (row, column) of the last result, decoded; empty when out of range.
    QString cell(int row, int column) const;

private:
    int run(const QString& sql, const QList<DbValue>& params, const CellVisitor& visit);
    void clearResult();

    sqlite3* handle = nullptr;
    int lastCode = 0;
    int rowCount = 0;
    int columnCount = 0;
    QList<QByteArray> cells;
};
