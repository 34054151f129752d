#include "dbconnection.h"

#include "core/trace.h"

#include <sqlite3.h>

#include <memory>

namespace {

struct StatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

int bindValue(sqlite3_stmt* statement, int index, const DbValue& value)
{
    if (value.isInteger())
        return sqlite3_bind_int64(statement, index, value.toInteger());
    const QByteArray text = value.text().toUtf8();
    return sqlite3_bind_text(statement, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
}

// A lock held by someone else is no reason to give up the file.
bool isLock(int code)
{
    const int primary = code & 0xFF;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

} // namespace

DbConnection::DbConnection(const QString& fileName)
{
    const QByteArray name = fileName.toUtf8();
    const int code = sqlite3_open(name.constData(), &handle);
    if (code != SQLITE_OK) {
        trace(QStringLiteral("\nCan't open database: %1\n").arg(QString::fromUtf8(sqlite3_errmsg(handle))));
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

qint64 DbConnection::lastInsertId() const
{
    return handle ? sqlite3_last_insert_rowid(handle) : 0;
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
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    int code = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &raw, nullptr);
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
    const int columns = sqlite3_column_count(statement.get());
    while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
        columnCount = columns;
        ++rowCount;
        for (int c = 0; c < columns; ++c) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), c));
            visit(data ? QByteArrayView(data, sqlite3_column_bytes(statement.get(), c)) : QByteArrayView(""));
        }
    }
    return code == SQLITE_DONE ? SQLITE_OK : code;
}
