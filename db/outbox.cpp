/*
 * Runs the outbox's SQL for its writing and its reading side. The two entry builders only pair a
 * statement with its parameters and execute nothing; the remaining functions work at once on the
 * connection they are given. The readers run a SELECT and then convert the cells that connection
 * holds.
 */
#include "db/outbox.h"

#include "db/dbconnection.h"
#include "db/outboxstatements.h"

#include <QUuid>

#include <sqlite3.h>

namespace Outbox {

namespace {

QString text(const char* sql)
{
    return QString::fromUtf8(sql);
}

} // namespace

bool createTables(DbConnection& file)
{
    for (const char* sql : {OutboxStatements::createOutbox, OutboxStatements::createOutboxState}) {
        if (file.exec(text(sql)) != SQLITE_OK)
            return false;
    }
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // A uuid is made on each call, but once the file has an id the insert is ignored and still
    // counts as success.
    return file.exec(text(OutboxStatements::insertOutboxId), {fresh}) == SQLITE_OK;
}

QString id(DbConnection& file)
{
    if (file.exec(text(OutboxStatements::selectOutboxId)) != SQLITE_OK)
        return QString();
    return file.cell(0, 0);
}

RecordQueue::Statement eventEntry()
{
    // No parameters: the SQL finds its event by last_insert_rowid(), so another insert in between
    // would make it copy the wrong row or none.
    return {text(OutboxStatements::insertEventEntry), {}};
}

RecordQueue::Statement batchEntry(qint64 idButch)
{
    return {text(OutboxStatements::insertBatchEntry), {DbValue(idButch)}};
}

std::optional<QList<Entry>> entriesAfter(DbConnection& file, qint64 seq, int limit)
{
    constexpr int Columns = 4;
    if (file.exec(text(OutboxStatements::selectEntriesAfter), {DbValue(seq), DbValue(qint64(limit))}) != SQLITE_OK)
        return std::nullopt;
    QList<Entry> entries;
    const QList<QByteArray>& cells = file.values();
    for (int row = 0; row < file.rows(); ++row) {
        // The cells lie in one flat list, row after row: with 4 columns, row 2 starts at cell 8
        // and its payload is cell 11. Columns must match the SELECT.
        const int at = row * Columns;
        entries.append({cells[at].toLongLong(), QString::fromUtf8(cells[at + 1]), QString::fromUtf8(cells[at + 2]),
                        cells[at + 3]});
    }
    return entries;
}

std::optional<Span> span(DbConnection& file)
{
    // Aggregates without GROUP BY give one row even over an empty table, so an empty outbox reads
    // as 0, 0, 0 and not as nullopt.
    if (file.exec(text(OutboxStatements::selectOutboxSpan)) != SQLITE_OK || file.rows() != 1)
        return std::nullopt;
    return Span{file.cell(0, 0).toLongLong(), file.cell(0, 1).toLongLong(), file.cell(0, 2).toLongLong()};
}

bool removeUpTo(DbConnection& file, qint64 seq)
{
    return file.exec(text(OutboxStatements::deleteEntriesUpTo), {DbValue(seq)}) == SQLITE_OK;
}

} // namespace Outbox
