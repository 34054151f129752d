#pragma once

#include "db/recordqueue.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;
class OutboxMarker;

// The outbox of the plant's records in data.db: the console adds entries in
// the transactions of the records they carry; the publisher reads them on its
// own connection and removes them once the collector has stored them.
namespace Outbox {

struct Entry
{
    qint64 seq = 0;
    QString kind;  // "batch", "event", "audit" or "signature"
    QString key;   // the batch's uuid, an audit row's seq; empty for an event
    QByteArray payload;
};

struct Span
{
    qint64 first = 0;  // 0 when empty
    qint64 count = 0;
    qint64 last = 0;
};

// An earlier outbox id of this file: its entries are those up to lastSeq
// (and above the retired id before it).
struct Retired
{
    QString outbox;
    qint64 lastSeq = 0;
};

// How the file's outbox id stood at the console's start.
enum class Start {
    Kept,        // the file the marker tells of
    Fresh,       // no marker and nothing ever sent: the marker is made
    Copy,        // a backup put back: a new id
    OtherId,     // the marker tells of another file (or cannot be read): a new id
    RolledBack,  // more was sent than the file has written: a new id
    NoMarker,    // entries made before the marker was kept: a new id
    Failed       // the file refused; nothing changed
};

// Creates the tables where missing and gives the file its outbox id once.
bool createTables(DbConnection& file);
// The file's outbox id; empty when it cannot be read.
QString id(DbConnection& file);
// The highest seq the file has ever given; nullopt when the file refuses.
std::optional<qint64> counter(DbConnection& file);
// Oldest first; nullopt when the file refuses.
std::optional<QList<Retired>> retired(DbConnection& file);

// At the console's start, before any entry is made: a file that may not be
// the one its id was last sent from takes a new id in one transaction, the
// entries it holds keeping the id they were made under; the marker is then
// brought up to date.
Start settleId(DbConnection& file, const OutboxMarker& marker);
// Marks a finished backup as a copy, so that put back it takes a new id.
bool markCopy(const QString& copyFile);
// For the trace.
QString startText(Start start);

// Right after ProductionRecords::event(), in its group.
RecordQueue::Statement eventEntry();
// Right after the batch's end, in its group.
RecordQueue::Statement batchEntry(qint64 idButch);
// At the end of a group that writes audit rows, and of one that writes a
// signature: entries for the next rows (signatures) that have none yet, at
// most OutboxStatements::TrailStep of them.
RecordQueue::Group auditEntries();
RecordQueue::Group signatureEntries();
// Rows or signatures still wait for their entries; nullopt when the file refuses.
std::optional<bool> trailBehind(DbConnection& file);

// Entries after seq, oldest first; nullopt when the file refuses.
std::optional<QList<Entry>> entriesAfter(DbConnection& file, qint64 seq, int limit);
std::optional<Span> span(DbConnection& file);
// The entries with below < seq <= upTo.
std::optional<Span> spanBetween(DbConnection& file, qint64 below, qint64 upTo);
// Every entry up to seq is stored by the collector.
bool removeUpTo(DbConnection& file, qint64 seq);
// Those of one outbox id, below < seq <= upTo, are stored by the collector.
bool removeBetween(DbConnection& file, qint64 below, qint64 upTo);
// Retired ids with no entry left go.
bool dropSpentRetired(DbConnection& file);

} // namespace Outbox
