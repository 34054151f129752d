#pragma once

#include "collect/pgconnection.h"
#include "collect/plantmessage.h"
#include "collect/rejectedquota.h"

#include <QList>
#include <QString>
#include <QStringList>

// The plant's records in PostgreSQL: stores a group of messages in one
// transaction, drops repeats (the same contents under a seen key), keeps
// other contents under a seen key as rejected without passing them, keeps
// each outbox's contiguous acked seq and says which acks the commit allows.
// No Qt event loop needed.
class PlantStore
{
public:
    struct Ack
    {
        QString line;
        QString outbox;
        qint64 seq = 0;
    };

    struct Rejection
    {
        QString topic;
        QString why;
    };

    // An outbox's ack moved up to below the lowest entry its console holds.
    struct Jump
    {
        QString line;
        QString outbox;
        qint64 first = 0;
    };

    // A line's audit trail that does not verify at a row.
    struct Break
    {
        QString line;
        qint64 seq = 0;
        QString why;
    };

    struct Result
    {
        bool committed = false;
        QList<Ack> acks;               // one per (line, outbox) the group touched
        QList<Rejection> rejections;   // rejected messages newly stored
        QList<Jump> jumps;
        QStringList overflows;         // lines whose rejected messages began to be only counted
        QList<Break> breaks;           // found in this group's audit rows and signatures
        int stored = 0;                // batches, events, audit rows and signatures newly stored
        int repeats = 0;
        QString problem;               // why nothing was committed
    };

    explicit PlantStore(const QString& site);

    // Opens the connection and makes the tables missing.
    bool connect(const QString& conninfo);
    void disconnect();
    bool isConnected() const;
    QString problem() const;

    // Nothing is acked unless committed; a message PostgreSQL refuses on its
    // own is stored as rejected so that it cannot hold its line up.
    Result store(const QList<PlantMessage>& group);

private:
    enum class Failure { None, Data, Connection };
    struct OutboxState;
    class Transaction;

    enum class Seen { No, Same, Other };

    Failure storeTogether(const QList<PlantMessage>& group, Result& result);
    Failure storeOne(const PlantMessage& message, Transaction& transaction, Result& result);
    Failure outboxOf(const PlantMessage& message, Transaction& transaction, Result& result, OutboxState*& state);
    Failure seenBefore(const PlantMessage& message, Seen& seen);
    Failure batchSeenBefore(const PlantMessage& message, Seen& seen);
    Failure markReceived(const PlantMessage& message);
    Failure storeBatch(const PlantMessage& message, Result& result);
    Failure storeEvent(const PlantMessage& message);
    Failure storeAudit(const PlantMessage& message, Result& result);
    Failure auditBreaks(const PlantMessage& message, QList<Break>& found);
    Failure storeSignature(const PlantMessage& message, Result& result);
    Failure storeBreak(const PlantMessage& message, qint64 seq, const QString& why, Result& result);
    Failure storeConflict(const PlantMessage& message, OutboxState& state, Result& result);
    Failure storeRejected(const PlantMessage& message, Result& result);
    Failure countNotKept(const PlantMessage& message, const RejectedQuota::Verdict& verdict, Result& result);
    Failure advance(OutboxState& state, Result& result);
    Failure failureOf(const PgResult& outcome);
    Result storeEachAlone(const QList<PlantMessage>& group);

    const QString site;
    PgConnection connection;
    RejectedQuota quota;
};
