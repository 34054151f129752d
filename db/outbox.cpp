/*
 * Keeps the JSON entries in data.db that the collector has still to store, and the id under which
 * their seq numbers are sent. createTables() comes first, then settleId() compares the file with
 * its marker before new entries are made. The entry builders run nothing: they return statements
 * for the caller to queue with the record they carry. The publisher's functions read, measure and
 * delete ranges of seq. Apart from id(), which returns an empty string, reads answer a refused
 * statement with nullopt.
 */
#include "db/outbox.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outboxmarker.h"
#include "db/outboxstatements.h"

#include <QUuid>

#include <sqlite3.h>

namespace Outbox {

namespace {

QString text(const char* sql)
{
    return QString::fromUtf8(sql);
}

QString freshId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::optional<qint64> number(DbConnection& file, const char* sql)
{
    if (file.exec(text(sql)) != SQLITE_OK || file.rows() != 1)
        return std::nullopt;
    return file.cell(0, 0).toLongLong();
}

// The order of the tests matters: a backup may lie beside a marker that agrees with it, so the
// copy mark decides first. An unreadable marker arrives with an empty outbox and ends as OtherId,
// not as NoMarker. With the same id and a counter of 100, a marker at 120 gives RolledBack, one at
// 100 or less Kept.
Start decide(const std::optional<OutboxMarker::Content>& marker, const QString& id, qint64 counter, bool copy)
{
    if (copy)
        return Start::Copy;
    if (!marker)
        return counter > 0 ? Start::NoMarker : Start::Fresh;
    if (marker->outbox != id)
        return Start::OtherId;
    return marker->seq > counter ? Start::RolledBack : Start::Kept;
}

bool switchId(DbConnection& file, const QString& fresh, qint64 counter)
{
    if (file.exec(QStringLiteral("BEGIN IMMEDIATE")) != SQLITE_OK)
        return false;
    // The old id is retired before it is overwritten, since retireOutboxId reads it from
    // outboxState. The copy marks go in the same transaction: left behind, they would make the
    // next start change the id again. A failed COMMIT also leads to the ROLLBACK.
    const bool done = file.exec(text(OutboxStatements::retireOutboxId), {DbValue(counter)}) == SQLITE_OK
                      && file.exec(text(OutboxStatements::updateOutboxId), {fresh}) == SQLITE_OK
                      && file.exec(text(OutboxStatements::deleteCopyMarks)) == SQLITE_OK
                      && file.exec(QStringLiteral("COMMIT")) == SQLITE_OK;
    if (!done)
        file.exec(QStringLiteral("ROLLBACK"));
    return done;
}

void writeMarker(const OutboxMarker& marker, const QString& id)
{
    if (!marker.write({id, 0}))
        trace(QStringLiteral("\noutbox marker %1 not written\n").arg(marker.path()));
}

} // namespace

bool createTables(DbConnection& file)
{
    for (const char* sql : {OutboxStatements::createOutbox, OutboxStatements::createOutboxState,
                            OutboxStatements::createOutboxRetired, OutboxStatements::createOutboxCopy,
                            OutboxStatements::createOutboxAudit, OutboxStatements::insertOutboxAudit}) {
        if (file.exec(text(sql)) != SQLITE_OK)
            return false;
    }
    return file.exec(text(OutboxStatements::insertOutboxId), {freshId()}) == SQLITE_OK;
}

std::optional<qint64> counter(DbConnection& file)
{
    return number(file, OutboxStatements::selectOutboxCounter);
}

std::optional<QList<Retired>> retired(DbConnection& file)
{
    if (file.exec(text(OutboxStatements::selectRetired)) != SQLITE_OK)
        return std::nullopt;
    QList<Retired> rows;
    for (int row = 0; row < file.rows(); ++row)
        rows.append({file.cell(row, 0), file.cell(row, 1).toLongLong()});
    return rows;
}

Start settleId(DbConnection& file, const OutboxMarker& marker)
{
    const QString current = id(file);
    const std::optional<qint64> written = counter(file);
    const std::optional<qint64> copies = number(file, OutboxStatements::selectCopyMarks);
    // A refused read must not pass for a counter of 0, which could make a used file look fresh.
    if (current.isEmpty() || !written || !copies)
        return Start::Failed;
    const Start start = decide(marker.read(), current, *written, *copies > 0);
    if (start == Start::Kept)
        return start;
    if (start == Start::Fresh) {
        writeMarker(marker, current);
        return start;
    }
    const QString fresh = freshId();
    // Committed before the marker is written: if the console stops in between, an old marker no
    // longer names the file's id and the next start takes another. The id skipped this way made no
    // entries, so it leaves no retired row.
    if (!switchId(file, fresh, *written))
        return Start::Failed;
    writeMarker(marker, fresh);
    return start;
}

bool markCopy(const QString& copyFile)
{
    DbConnection copy(copyFile);
    // The mark goes into the copy alone, so the original keeps its id. The table is created first
    // in case the copied file had none.
    return copy.isOpen() && copy.exec(text(OutboxStatements::createOutboxCopy)) == SQLITE_OK
           && copy.exec(text(OutboxStatements::insertCopyMark)) == SQLITE_OK;
}

QString startText(Start start)
{
    switch (start) {
    case Start::Kept:
        return QStringLiteral("kept");
    case Start::Fresh:
        return QStringLiteral("kept, marker made");
    case Start::Copy:
        return QStringLiteral("new id: the file is a backup copy");
    case Start::OtherId:
        return QStringLiteral("new id: the marker names another outbox");
    case Start::RolledBack:
        return QStringLiteral("new id: more was sent than the file has written (rolled back)");
    case Start::NoMarker:
        return QStringLiteral("new id: no marker beside a file that has sent");
    case Start::Failed:
        break;
    }
    return QStringLiteral("not settled: the file refused");
}

QString id(DbConnection& file)
{
    if (file.exec(text(OutboxStatements::selectOutboxId)) != SQLITE_OK)
        return QString();
    return file.cell(0, 0);
}

RecordQueue::Statement eventEntry()
{
    // The statement finds its event by last_insert_rowid(), so another insert in between would
    // make it pick the wrong row or none.
    return {text(OutboxStatements::insertEventEntry), {}};
}

RecordQueue::Statement batchEntry(qint64 idButch)
{
    return {text(OutboxStatements::insertBatchEntry), {DbValue(idButch)}};
}

RecordQueue::Group auditEntries()
{
    // Insert before mark: both start from the stored auditSeq, so marking first would skip a step
    // of rows. With 1500 new rows, seq 1 to 1500, one group covers 1 to 1000 and the next the
    // rest.
    return {{text(OutboxStatements::insertAuditEntries), {}}, {text(OutboxStatements::markAuditEntries), {}}};
}

RecordQueue::Group signatureEntries()
{
    return {{text(OutboxStatements::insertSignatureEntries), {}},
            {text(OutboxStatements::markSignatureEntries), {}}};
}

std::optional<bool> trailBehind(DbConnection& file)
{
    const std::optional<qint64> behind = number(file, OutboxStatements::selectTrailBehind);
    if (!behind)
        return std::nullopt;
    return *behind != 0;
}

std::optional<QList<Entry>> entriesAfter(DbConnection& file, qint64 seq, int limit)
{
    constexpr int Columns = 4;
    if (file.exec(text(OutboxStatements::selectEntriesAfter), {DbValue(seq), DbValue(qint64(limit))}) != SQLITE_OK)
        return std::nullopt;
    QList<Entry> entries;
    const QList<QByteArray>& cells = file.values();
    for (int row = 0; row < file.rows(); ++row) {
        // The cells lie flat, row after row, so row 2 starts at cell 8; Columns must match the
        // columns of selectEntriesAfter.
        const int at = row * Columns;
        entries.append({cells[at].toLongLong(), QString::fromUtf8(cells[at + 1]), QString::fromUtf8(cells[at + 2]),
                        cells[at + 3]});
    }
    return entries;
}

std::optional<Span> span(DbConnection& file)
{
    if (file.exec(text(OutboxStatements::selectOutboxSpan)) != SQLITE_OK || file.rows() != 1)
        return std::nullopt;
    return Span{file.cell(0, 0).toLongLong(), file.cell(0, 1).toLongLong(), file.cell(0, 2).toLongLong()};
}

std::optional<Span> spanBetween(DbConnection& file, qint64 below, qint64 upTo)
{
    if (file.exec(text(OutboxStatements::selectOutboxSpanBetween), {DbValue(below), DbValue(upTo)}) != SQLITE_OK
        || file.rows() != 1)
        return std::nullopt;
    return Span{file.cell(0, 0).toLongLong(), file.cell(0, 1).toLongLong(), file.cell(0, 2).toLongLong()};
}

bool removeUpTo(DbConnection& file, qint64 seq)
{
    // AUTOINCREMENT starts at 1, so an exclusive lower bound of 0 takes in the oldest entry.
    return removeBetween(file, 0, seq);
}

bool removeBetween(DbConnection& file, qint64 below, qint64 upTo)
{
    return file.exec(text(OutboxStatements::deleteEntriesBetween), {DbValue(below), DbValue(upTo)}) == SQLITE_OK;
}

bool dropSpentRetired(DbConnection& file)
{
    return file.exec(text(OutboxStatements::deleteSpentRetired)) == SQLITE_OK;
}

} // namespace Outbox
