#pragma once

#include "collect/pgconnection.h"
#include "collect/plantmessage.h"

#include <QList>
#include <QString>

// The plant's records in PostgreSQL: stores a group of messages in one
// transaction, drops repeats, keeps each outbox's contiguous acked seq and
// says which acks the commit allows. No Qt event loop needed.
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

    struct Result
    {
        bool committed = false;
        QList<Ack> acks;               // one per (line, outbox) the group touched
        QList<Rejection> rejections;   // rejected messages newly stored
        int stored = 0;                // batches and events newly stored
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

    Failure storeTogether(const QList<PlantMessage>& group, Result& result);
    Failure storeOne(const PlantMessage& message, Transaction& transaction, Result& result);
    Failure storeBatch(const PlantMessage& message, Result& result);
    Failure storeEvent(const PlantMessage& message);
    Failure storeRejected(const PlantMessage& message, Result& result);
    Failure advance(OutboxState& state, Result& result);
    Failure failureOf(const PgResult& outcome);
    Result storeEachAlone(const QList<PlantMessage>& group);

    const QString site;
    PgConnection connection;
};
