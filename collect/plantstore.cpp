/*
 * Writes groups of console messages to PostgreSQL, one transaction per group, and works out how
 * far an outbox may be acked. store() hands the group to storeTogether(), which runs storeOne()
 * per message, then advance() per outbox touched, then COMMIT. When a failure blames the values of
 * a message, storeEachAlone() goes through the group again with a transaction per message; other
 * failures close the connection and give an uncommitted Result. connect() has to succeed first,
 * because the statements are prepared on the connection and then run by name.
 */
#include "collect/plantstore.h"

#include "schemasql.h"

#include <QHash>

namespace {

// Rows of m42_received read at a time while the ack moves up.
constexpr int AdvanceStep = 1000;

// params has to equal the highest $n in sql, and the values given to execPrepared() follow that
// same numbering.
struct Statement
{
    const char* name;
    const char* sql;
    int params;
};

const Statement SelectOutbox { "select_outbox",
    "SELECT acked_seq FROM m42_outbox WHERE site = $1 AND line = $2 AND outbox = $3", 3 };
const Statement InsertOutbox { "insert_outbox",
    "INSERT INTO m42_outbox (site, line, outbox, acked_seq) VALUES ($1, $2, $3, $4)", 4 };
// Takes the same four values in the same order as PruneReceived, so advance() builds one list for
// both.
const Statement UpdateOutbox { "update_outbox",
    "UPDATE m42_outbox SET acked_seq = $4, updated_utc = now() WHERE site = $1 AND line = $2 AND outbox = $3", 4 };
// A seq already received gives zero affected rows instead of an error, which would abort the whole
// transaction. storeOne() tells repeats by that count.
const Statement InsertReceived { "insert_received",
    "INSERT INTO m42_received (site, line, outbox, seq) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING", 4 };
// advance() finds gaps by comparing neighbours, so it depends on the ascending order and on
// starting strictly above $4.
const Statement NextReceived { "next_received",
    "SELECT seq FROM m42_received WHERE site = $1 AND line = $2 AND outbox = $3 AND seq > $4 ORDER BY seq LIMIT $5", 5 };
const Statement PruneReceived { "prune_received",
    "DELETE FROM m42_received WHERE site = $1 AND line = $2 AND outbox = $3 AND seq <= $4", 4 };
const Statement InsertBatch { "insert_batch",
    "INSERT INTO m42_batch (site, line, uuid, number, start_utc, start_local, end_utc, end_local, end_kind, outbox, seq,"
    " line_name) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) ON CONFLICT DO NOTHING", 12 };
const Statement InsertTask { "insert_task",
    "INSERT INTO m42_task (line, batch_uuid, doser, product, unit, decimals, lot, task, done, dose_weight,"
    " plus_tolerance, minus_tolerance, capacity) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)", 13 };
const Statement InsertDose { "insert_dose",
    "INSERT INTO m42_dose (line, batch_uuid, doser, number, ordered, discharged, counted, start_utc, start_local,"
    " end_utc, end_local) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)", 11 };
const Statement InsertEvent { "insert_event",
    "INSERT INTO m42_event (site, line, outbox, seq, utc, local, batch_uuid, batch_number, doser, kind, text)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT DO NOTHING", 11 };
const Statement InsertRejected { "insert_rejected",
    "INSERT INTO m42_rejected (site, line, topic, payload, why) VALUES ($1, $2, $3, $4, $5)", 5 };

// connect() prepares what is listed here; a statement left out would fail when it is first run by
// name.
const Statement AllStatements[] = { SelectOutbox, InsertOutbox, UpdateOutbox, InsertReceived, NextReceived,
                                    PruneReceived, InsertBatch, InsertTask, InsertDose, InsertEvent, InsertRejected };

// SQLSTATE classes that blame the values of one message, not the server:
// data exception, integrity constraint, program limit.
bool blamesData(const QString& sqlState)
{
    // The first two of the five characters are the class: 23505, a unique violation, gives 23 and
    // blames the data, while 40001, a serialization failure, gives 40 and does not.
    const QString errorClass = sqlState.left(2);
    return errorClass == QLatin1String("22") || errorClass == QLatin1String("23") || errorClass == QLatin1String("54");
}

// Keeps one ack per (line, outbox), the latest given. Calls must come in commit order: acks 5 and
// then 6 leave a single entry of 6.
void keepLastAck(QList<PlantStore::Ack>& acks, const PlantStore::Ack& ack)
{
    for (PlantStore::Ack& known : acks) {
        if (known.line == ack.line && known.outbox == ack.outbox) {
            known.seq = ack.seq;
            return;
        }
    }
    acks.append(ack);
}

} // namespace

struct PlantStore::OutboxState
{
    QString line;
    QString outbox;
    qint64 stored = 0;   // acked_seq as the table has it
    // Runs ahead of stored while advance() walks the received rows; a difference between the two
    // means the table row needs an update.
    qint64 acked = 0;
};

// The outboxes one transaction touched, in the order it touched them.
class PlantStore::Transaction
{
public:
    // The pointer leads into states, and a later add() may move that list's elements, so use it
    // before the next add() and do not keep it.
    OutboxState* find(const QString& line, const QString& outbox)
    {
        const auto found = index.constFind(keyOf(line, outbox));
        return found == index.constEnd() ? nullptr : &states[*found];
    }

    OutboxState& add(const OutboxState& state)
    {
        // The size before the append is the position the new state will get, so this line has to
        // come first.
        index.insert(keyOf(state.line, state.outbox), int(states.size()));
        states.append(state);
        return states.last();
    }

    QList<OutboxState> states;

private:
    // line is a single topic level and holds no slash, so the first slash ends it and two
    // different pairs cannot share a key.
    static QString keyOf(const QString& line, const QString& outbox) { return line + QLatin1Char('/') + outbox; }
    QHash<QString, int> index;
};

PlantStore::PlantStore(const QString& site)
    : site(site)
{
}

bool PlantStore::connect(const QString& conninfo)
{
    if (!connection.open(conninfo))
        return false;
    // The tables have to exist before the loop, since PostgreSQL looks them up when it prepares a
    // statement.
    bool ready = connection.exec(SchemaSql).ok();
    for (const Statement& statement : AllStatements) {
        if (ready)
            ready = connection.prepare(statement.name, statement.sql, statement.params);
    }
    if (!ready)
        connection.close();   // the failure stays as problem()
    return ready;
}

void PlantStore::disconnect()
{
    connection.close();
}

bool PlantStore::isConnected() const
{
    return connection.isOpen();
}

QString PlantStore::problem() const
{
    return connection.problem();
}

PlantStore::Result PlantStore::store(const QList<PlantMessage>& group)
{
    Result result;
    const Failure failure = storeTogether(group, result);
    if (failure == Failure::None)
        return result;
    // The failed group was rolled back, so the second pass starts from the same tables. The partly
    // filled result is dropped.
    if (failure == Failure::Data)
        return storeEachAlone(group);
    Result lost;
    lost.problem = connection.problem();
    connection.close();
    return lost;
}

// One message PostgreSQL refuses must not cost the others: each goes alone,
// and one refused alone is kept as rejected with the server's words.
PlantStore::Result PlantStore::storeEachAlone(const QList<PlantMessage>& group)
{
    Result all;
    for (const PlantMessage& message : group) {
        Result one;
        Failure failure = storeTogether({ message }, one);
        if (failure == Failure::Data) {
            PlantMessage refused = message;
            refused.type = PlantMessage::Type::Rejected;
            refused.why = QStringLiteral("PostgreSQL refused it: %1").arg(connection.problem());
            // The rolled-back try may have left counts behind: a batch refused at one of its tasks
            // had already set stored to 1.
            one = Result();
            failure = storeTogether({ refused }, one);
        }
        // Also reached when the rejected form is refused too. Messages before this one are already
        // committed but their acks are not reported; given again, those with a key count as
        // repeats and their outbox is acked then.
        if (failure != Failure::None) {
            Result lost;
            lost.problem = connection.problem();
            connection.close();
            return lost;
        }
        for (const Ack& ack : std::as_const(one.acks))
            keepLastAck(all.acks, ack);
        all.rejections += one.rejections;
        all.stored += one.stored;
        all.repeats += one.repeats;
    }
    all.committed = true;
    return all;
}

PlantStore::Failure PlantStore::storeTogether(const QList<PlantMessage>& group, Result& result)
{
    if (!connection.isOpen())
        return Failure::Connection;
    Failure failure = failureOf(connection.exec("BEGIN"));
    // Lives as long as the database transaction, so acked values that were rolled back are
    // forgotten with it.
    Transaction transaction;
    for (const PlantMessage& message : group) {
        // After a failed statement PostgreSQL refuses further ones until the ROLLBACK, so the
        // remaining messages are skipped.
        if (failure == Failure::None)
            failure = storeOne(message, transaction, result);
    }
    // Runs after all messages are in, so order within the group does not matter: with 6 acked, 8
    // followed by 7 still moves the ack to 8.
    for (OutboxState& state : transaction.states) {
        if (failure == Failure::None)
            failure = advance(state, result);
    }
    if (failure == Failure::None)
        failure = failureOf(connection.exec("COMMIT"));
    if (failure != Failure::None) {
        // A ROLLBACK that works leaves the failure as problem().
        if (connection.isOpen())
            connection.exec("ROLLBACK");
        return failure;
    }
    result.committed = true;
    return Failure::None;
}

PlantStore::Failure PlantStore::storeOne(const PlantMessage& message, Transaction& transaction, Result& result)
{
    // Without a key there is no seq to check for repeats or to ack, so the message goes straight
    // to the rejected table.
    if (!message.hasKey())
        return storeRejected(message, result);

    // The first message of an outbox reads or creates its row; later ones in the same transaction
    // share that state.
    OutboxState* state = transaction.find(message.line, message.outbox);
    if (!state) {
        const QList<PgParam> key { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox) };
        const PgResult known = connection.execPrepared(SelectOutbox.name, key);
        if (!known.ok())
            return failureOf(known);
        // For an outbox not yet in the table, first = 41 starts the ack at 40, so 41 is the next
        // one needed; first = 0 starts it at 0.
        OutboxState fresh { message.line, message.outbox, 0, 0 };
        if (known.rows() > 0) {
            fresh.stored = fresh.acked = known.value(0, 0).toLongLong();
        } else {
            // What the console still holds begins at "first": below it, a
            // previous collector's database acked everything.
            fresh.stored = fresh.acked = message.first > 0 ? message.first - 1 : 0;
            const PgResult made = connection.execPrepared(
                InsertOutbox.name, key + QList<PgParam> { PgParam::number(fresh.acked) });
            if (!made.ok())
                return failureOf(made);
        }
        state = &transaction.add(fresh);
    }

    // Received rows up to the ack have been pruned, so the insert below could not recognise these
    // repeats.
    if (message.seq <= state->acked) {
        ++result.repeats;
        return Failure::None;
    }
    // Catches repeats above the ack, those waiting behind a gap. The row shares a transaction with
    // the message's content, so neither is kept without the other.
    const PgResult received = connection.execPrepared(
        InsertReceived.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox),
                               PgParam::number(message.seq) });
    if (!received.ok())
        return failureOf(received);
    if (received.affected() == 0) {
        ++result.repeats;
        return Failure::None;
    }

    // Whatever the type, the seq is in m42_received by now, so a rejected message does not hold
    // back the ack.
    switch (message.type) {
    case PlantMessage::Type::Batch:
        return storeBatch(message, result);
    case PlantMessage::Type::Event:
        // Counted before the insert is known to work; if it fails, the callers of storeTogether()
        // discard this Result.
        ++result.stored;
        return storeEvent(message);
    case PlantMessage::Type::Rejected:
        break;
    }
    return storeRejected(message, result);
}

// Inserts the batch, then its tasks and their doses, tied together by line, uuid and doser. A
// batch already there writes no tasks or doses, but its seq stays received and the ack can pass
// it.
PlantStore::Failure PlantStore::storeBatch(const PlantMessage& message, Result& result)
{
    const PlantBatch& batch = message.batch;
    const PgResult inserted = connection.execPrepared(
        InsertBatch.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::text(batch.uuid), PgParam::number(batch.number),
          PgParam::text(batch.startUtc), PgParam::text(batch.startLocal), PgParam::text(batch.endUtc),
          PgParam::text(batch.endLocal), PgParam::text(batch.endKind), PgParam::text(message.outbox),
          PgParam::number(message.seq), PgParam::text(batch.lineName) });
    if (!inserted.ok())
        return failureOf(inserted);
    // The same batch under another seq (an entry written twice): kept once.
    if (inserted.affected() == 0) {
        ++result.repeats;
        return Failure::None;
    }
    ++result.stored;
    const PgParam line = PgParam::text(message.line);
    const PgParam uuid = PgParam::text(batch.uuid);
    for (const PlantTask& task : batch.tasks) {
        const PgParam doser = PgParam::number(task.doser);
        const PgResult taskRow = connection.execPrepared(
            InsertTask.name,
            { line, uuid, doser, PgParam::text(task.product), PgParam::text(task.unit), PgParam::orNull(task.decimals),
              PgParam::text(task.lot), PgParam::orNull(task.task), PgParam::orNull(task.done),
              PgParam::orNull(task.doseWeight), PgParam::orNull(task.plusTolerance),
              PgParam::orNull(task.minusTolerance), PgParam::orNull(task.capacity) });
        if (!taskRow.ok())
            return failureOf(taskRow);
        for (const PlantDose& dose : task.doses) {
            const PgResult doseRow = connection.execPrepared(
                InsertDose.name,
                { line, uuid, doser, PgParam::number(dose.number), PgParam::orNull(dose.ordered),
                  PgParam::orNull(dose.discharged), PgParam::text(dose.counted), PgParam::orNull(dose.startUtc),
                  PgParam::orNull(dose.startLocal), PgParam::orNull(dose.endUtc), PgParam::orNull(dose.endLocal) });
            if (!doseRow.ok())
                return failureOf(doseRow);
        }
    }
    return Failure::None;
}

PlantStore::Failure PlantStore::storeEvent(const PlantMessage& message)
{
    const PlantEvent& event = message.event;
    return failureOf(connection.execPrepared(
        InsertEvent.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox), PgParam::number(message.seq),
          PgParam::text(event.utc), PgParam::text(event.local), PgParam::orNull(event.batch),
          PgParam::orNull(event.batchNumber), PgParam::orNull(event.doser), PgParam::text(event.kind),
          PgParam::text(event.text) }));
}

// Takes messages without a key, those that failed a check and those PostgreSQL refused. The
// rejection is reported only once its row is in.
PlantStore::Failure PlantStore::storeRejected(const PlantMessage& message, Result& result)
{
    const Failure failure = failureOf(connection.execPrepared(
        InsertRejected.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.topic),
                               PgParam::bytes(message.payload), PgParam::text(message.why) }));
    if (failure == Failure::None)
        result.rejections.append({ message.topic, message.why });
    return failure;
}

// Moves the ack up over every seq stored without a gap, and forgets the
// received rows it passed.
PlantStore::Failure PlantStore::advance(OutboxState& state, Result& result)
{
    const QList<PgParam> key { PgParam::text(site), PgParam::text(state.line), PgParam::text(state.outbox) };
    bool gap = false;
    // With 10 acked and rows 11, 12, 14, the ack stops at 12. Row 14 stays in the table and is
    // passed in a later transaction, once 13 has come.
    while (!gap) {
        const PgResult next = connection.execPrepared(
            NextReceived.name, key + QList<PgParam> { PgParam::number(state.acked), PgParam::number(AdvanceStep) });
        if (!next.ok())
            return failureOf(next);
        for (int row = 0; row < next.rows() && !gap; ++row) {
            if (next.value(row, 0).toLongLong() == state.acked + 1)
                ++state.acked;
            else
                gap = true;
        }
        // A short page is the last one. A full page without a gap asks again from the new ack, and
        // an empty answer then ends the loop.
        gap = gap || next.rows() < AdvanceStep;
    }
    // An ack that did not move has nothing to update or prune. Both writes belong to the caller's
    // transaction, so pruned rows come back if it rolls back.
    if (state.acked != state.stored) {
        const QList<PgParam> params = key + QList<PgParam> { PgParam::number(state.acked) };
        const Failure moved = failureOf(connection.execPrepared(UpdateOutbox.name, params));
        if (moved != Failure::None)
            return moved;
        const Failure pruned = failureOf(connection.execPrepared(PruneReceived.name, params));
        if (pruned != Failure::None)
            return pruned;
    }
    // Reported even when unmoved, so a group made up of repeats still yields an ack for its
    // console.
    keepLastAck(result.acks, { state.line, state.outbox, state.acked });
    return Failure::None;
}

// Data means that trying the messages one by one can help. A lost connection or another SQLSTATE
// class gives Connection, which makes store() close the connection.
PlantStore::Failure PlantStore::failureOf(const PgResult& outcome)
{
    if (outcome.ok())
        return Failure::None;
    if (connection.isOpen() && blamesData(outcome.sqlState()))
        return Failure::Data;
    return Failure::Connection;
}
