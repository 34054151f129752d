#pragma once

// One dosing line's data.db as its console writes it: batches closed with
// their tasks and doses, journal events, each with its outbox entry in the
// same transaction. Every entry's madeUtc is read inside that transaction,
// before the line's publisher can have it acknowledged and deleted.
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/recordqueue.h"
#include "db/statements.h"

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QUuid>

#include <memory>

class PlantLineFile
{
public:
    static constexpr int Tasks = 5;
    static constexpr int DosesPerTask = 8;

    // What one outbox entry was, and when data.db committed it (UTC ms since the epoch).
    struct Made
    {
        qint64 seq = 0;
        QString kind;  // "batch" or "event"
        QString key;   // the batch's uuid; empty for an event
        qint64 madeMs = 0;
    };

    PlantLineFile(const QString& dir, const QString& line)
        : lineName(line), path(QDir(dir).filePath(QStringLiteral("data.db")))
    {
        QDir().mkpath(dir);
        db = std::make_unique<DbConnection>(path);
        ready = db->isOpen() && db->makeDurable() && db->exec(sql(Statements::createButch)) == 0
                && db->exec(sql(Statements::createTask)) == 0 && ProductionRecords::createTables(*db)
                && Outbox::createTables(*db);
        queue = std::make_unique<RecordQueue>(*db);
    }

    bool isReady() const { return ready; }
    QString fileName() const { return path; }
    QString line() const { return lineName; }

    // A batch of five tasks, eight doses each, written as it runs; then closed
    // with its entry. False when data.db refused.
    bool writeBatch(QList<Made>& made)
    {
        const ProductionRecords::RecordTime start = ProductionRecords::RecordTime::now();
        qint64 id = 0;
        const auto run = [&](DbConnection& file) {
            if (file.exec(sql(Statements::insertButch), {start.local.left(10), start.local.mid(11), "", ""}) != 0)
                return false;
            id = file.lastInsertId();
            if (file.exec(sql(ProductionStatements::insertButchRecord),
                          {id, QUuid::createUuid().toString(QUuid::WithoutBraces), lineName, start.local, start.utc})
                != 0)
                return false;
            for (int doser = 1; doser <= Tasks; ++doser) {
                if (!writeTask(file, id, doser, start))
                    return false;
            }
            return true;
        };
        if (queue->transaction(run) != RecordQueue::Outcome::Done)
            return false;
        const ProductionRecords::RecordTime end = ProductionRecords::RecordTime::now();
        lastBatch = id;
        return commit({{sql(ProductionStatements::finishButchRecord), {end.local, end.utc, ProductionRecords::EndDone, id}},
                       Outbox::batchEntry(id)},
                      made);
    }

    // One journal event, of the last batch written.
    bool writeEvent(int number, QList<Made>& made)
    {
        const int doser = number % Tasks + 1;
        return commit({ProductionRecords::event(ProductionRecords::RecordTime::now(), lastBatch, doser,
                                                ProductionRecords::EventKind::Alarm,
                                                QStringLiteral("Дозатор %1: перегруз, событие %2").arg(doser).arg(number)),
                       Outbox::eventEntry()},
                      made);
    }

    // Entries not yet acknowledged and removed by the publisher; -1 when unreadable.
    qint64 queued()
    {
        const auto span = Outbox::span(*db);
        return span ? span->count : -1;
    }

private:
    static QString sql(const char* text) { return QString::fromUtf8(text); }

    static bool writeTask(DbConnection& file, qint64 id, int doser, const ProductionRecords::RecordTime& at)
    {
        if (file.exec(sql(Statements::insertTask),
                      {id, doser, at.local.mid(11, 5), at.local.mid(11, 5), "80.0", "80.8", "0", "Соль", "кг",
                       at.local.left(10), at.local.left(10)})
                != 0
            || file.exec(sql(ProductionStatements::insertTaskRecord),
                         {id, doser, QStringLiteral("L-%1").arg(doser), "10.0", "0.2", "0.2", "кг", 1, "50.0"})
                   != 0)
            return false;
        for (int n = 1; n <= DosesPerTask; ++n) {
            if (file.exec(sql(ProductionStatements::insertDoseRecord),
                          {id, doser, n, "10.0", "10.1", "reply", at.local, at.utc, at.local, at.utc})
                != 0)
                return false;
        }
        return true;
    }

    // The group in one transaction, as RecordQueue::exec makes it, and the
    // entries it added read back before the commit.
    bool commit(const RecordQueue::Group& group, QList<Made>& made)
    {
        QList<Made> added;
        const auto run = [&](DbConnection& file) {
            for (const RecordQueue::Statement& statement : group) {
                if (file.exec(statement.sql, statement.params) != 0)
                    return false;
            }
            if (file.exec(QStringLiteral("SELECT seq, kind, key, madeUtc FROM outbox WHERE seq > ?1 ORDER BY seq"),
                          {lastSeq})
                != 0)
                return false;
            for (int row = 0; row < file.rows(); ++row)
                added.append({file.cell(row, 0).toLongLong(), file.cell(row, 1), file.cell(row, 2),
                              QDateTime::fromString(file.cell(row, 3), Qt::ISODateWithMs).toMSecsSinceEpoch()});
            return true;
        };
        if (queue->transaction(run) != RecordQueue::Outcome::Done || added.isEmpty())
            return false;
        lastSeq = added.constLast().seq;
        made.append(added);
        return true;
    }

    QString lineName;
    QString path;
    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> queue;
    bool ready = false;
    qint64 lastBatch = 0;
    qint64 lastSeq = 0;
};
