#pragma once

#include "db/recordqueue.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;

// The outbox of the plant's records in data.db: the console adds entries in
// the transactions of the records they carry; the publisher reads them on its
// own connection and removes them once the collector has stored them.
namespace Outbox {

struct Entry
{
    qint64 seq = 0;
    QString kind;  // "batch" or "event"
    QString key;   // the batch's uuid; empty for an event
    QByteArray payload;
};

struct Span
{
    qint64 first = 0;  // 0 when empty
    qint64 count = 0;
    qint64 last = 0;
};

// Creates the tables where missing and gives the file its outbox id once.
bool createTables(DbConnection& file);
// The file's outbox id; empty when it cannot be read.
QString id(DbConnection& file);

// Right after ProductionRecords::event(), in its group.
RecordQueue::Statement eventEntry();
// Right after the batch's end, in its group.
RecordQueue::Statement batchEntry(qint64 idButch);

// Entries after seq, oldest first; nullopt when the file refuses.
std::optional<QList<Entry>> entriesAfter(DbConnection& file, qint64 seq, int limit);
std::optional<Span> span(DbConnection& file);
// Every entry up to seq is stored by the collector.
bool removeUpTo(DbConnection& file, qint64 seq);

} // namespace Outbox
