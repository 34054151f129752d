#pragma once

#include "db/auditentry.h"
#include "db/dbvalue.h"
#include "db/productionrecords.h"
#include "db/recordqueue.h"
#include "line/productionlog.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BackupKeeper;
class DatabaseCheck;
class DbConnection;

// The batch record in data.db: the connection, the writes that wait when the
// file refuses them, the daily copies, the production log beside the batch's
// rows, and the outbox copy of each record for the plant. Every write of the
// console goes through here, so a fault that holds one holds them all.
class BatchRecord : public QObject
{
    Q_OBJECT

public:
    // A read's result, copied: another statement may run before it is used.
    struct Rows
    {
        RecordQueue::Outcome outcome = RecordQueue::Outcome::Failed;
        int columns = 0;
        int rows = 0;
        QList<QByteArray> values;
        bool done() const { return outcome == RecordQueue::Outcome::Done; }
        QString cell(int row, int column) const;
    };

    // Writes waiting this long hold the batch even with the side file.
    static constexpr int RecordHoldMs = 60000;

    // file: data.db; waitingFile: beside it, the writes that wait, kept across
    // a kill; line: the line's name in the plant.
    BatchRecord(const QString& file, const QString& waitingFile, const QString& line, const QString& backupDir,
                qint64 backupBudget, QObject* parent = nullptr);
    ~BatchRecord() override;

    // The file's whole check begins behind the work; no batch starts until it has passed.
    void check();
    bool isChecking() const;
    int checkPercent() const;
    // Why no batch may start on this data.db (a damaged file); empty when sound.
    const QString& problem() const { return recordProblem; }

    // One statement, its result kept for the caller. A write data.db cannot
    // take now waits and is made later.
    Rows read(const char* sql, const QList<DbValue>& params = {}, bool keep = true);
    // A group of writes in one transaction; a wait that lasts holds the batch.
    RecordQueue::Outcome write(const RecordQueue::Group& group);
    // The start's rows, with the id SQLite gives the batch.
    RecordQueue::Outcome transaction(const std::function<bool(DbConnection&)>& body);
    // One row of the audit trail on its own; a change's rows go in its group.
    RecordQueue::Outcome audit(const AuditEntry& entry);
    // For reads that need no queue order: the users, the trail's own check.
    DbConnection& connection() const { return *db; }
    // An event, and its outbox entry when the outbox is on.
    void journal(qint64 idButch, int number, ProductionRecords::EventKind kind, const QString& text);
    RecordQueue::Group journalRows(const ProductionRecords::RecordTime& when, qint64 idButch, int number,
                                   ProductionRecords::EventKind kind, const QString& text) const;
    // Right after the batch's end in its group.
    void appendBatchEntry(RecordQueue::Group& group, qint64 idButch) const;

    ProductionLog& production() { return log; }
    const ProductionLog& production() const { return log; }
    RecordQueue& queue() const { return *record; }
    QString fileName() const;
    int resultCode() const;
    QList<QString> productNames();

    // Waiting writes are safe only while the side file holds them; without
    // it, or after a long spell, no new dose is begun.
    bool mustHold() const;
    bool isDurable() const { return record->isDurable(); }
    int lastFailure() const { return record->lastFailure(); }
    int waiting() const { return record->waiting(); }
    bool retry() { return record->retry(); }

    // Records are copied to the outbox while publishing is set up, even
    // before it works: nothing made meanwhile is missing later. Audit rows
    // and signatures that have no entry yet (made by another program on the
    // file, or while publishing was off) get theirs now.
    void copyToOutbox();

signals:
    void checkProgressed(int percent);
    // The check is over: sound, or problem() says why not.
    void checked(bool sound);
    // Something was added to the outbox.
    void outboxWritten();
    // A group waits too long or without its side file: no new dose.
    void holdNeeded();
    void backupFailed(const QString& text);

private:
    // Tests put a check of another file in place of the start's.
    friend class ConsoleOnLine;

    void createTables();
    void createProductionTables();
    void checkFinished(const QString& health);
    void refuse(const QString& health);
    // The group as written: with the audit trail's entries when it writes to the trail.
    RecordQueue::Group withOutbox(const RecordQueue::Group& group) const;
    void catchUpTrail();

    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> record;
    std::unique_ptr<BackupKeeper> backups;
    std::unique_ptr<DatabaseCheck> workCheck;
    ProductionLog log;
    QString backupDirectory;
    QString recordProblem;
    QElapsedTimer recordWaitingSince;
    // A record must never fail for want of its copy's table.
    bool outboxReady = false;
    bool outboxOn = false;
};
