/*
 * Stores groups of parsed messages in PostgreSQL and works out how far each outbox may be
 * acknowledged. store() tries the group in one transaction; if the server blames the data, each
 * message is tried alone, and if the connection failed, nothing is reported but the problem.
 * Within a transaction storeOne() sorts out repeats and conflicts by digest, marks the seq as
 * received and writes the rows, and afterwards advance() moves each touched outbox's mark.
 * OutboxState lives for one transaction, while the quota outlives it and is put back on a
 * rollback. connect() must succeed first, because it prepares the statements.
 */
#include "collect/plantstore.h"

#include "schemasql.h"

#include "db/audittrail.h"

#include <QHash>

#include <chrono>

namespace {

// Rows of m42_received read at a time while the ack moves up.
constexpr int AdvanceStep = 1000;

// A prepared statement: the name it is run by, its text and how many parameters it takes. params
// has to match the highest $n in the text, and callers pass their values in exactly that order.
struct Statement
{
    const char* name;
    const char* sql;
    int params;
};

// A held_seq of NULL is read as 0, the value OutboxState uses for no conflict; UpdateOutbox turns
// 0 back into NULL.
const Statement SelectOutbox { "select_outbox",
    "SELECT acked_seq, coalesce(held_seq, 0) FROM m42_outbox WHERE site = $1 AND line = $2 AND outbox = $3", 3 };
const Statement InsertOutbox { "insert_outbox",
    "INSERT INTO m42_outbox (site, line, outbox, acked_seq) VALUES ($1, $2, $3, $4)", 4 };
// The cast is needed: without it PostgreSQL would take the type of $5 from the literal 0, which is
// integer and too small for a large seq.
const Statement UpdateOutbox { "update_outbox",
    "UPDATE m42_outbox SET acked_seq = $4, held_seq = nullif($5::bigint, 0), updated_utc = now()"
    " WHERE site = $1 AND line = $2 AND outbox = $3", 5 };
// Should the seq be marked already, the first digest stays, since later arrivals are compared with
// what was taken first.
const Statement InsertReceived { "insert_received",
    "INSERT INTO m42_received (site, line, outbox, seq, digest) VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING", 5 };
// t: the same contents (or an older collector's row, which has no digest), f: others.
const Statement SameReceived { "same_received",
    "SELECT digest IS NULL OR digest = $5 FROM m42_received WHERE site = $1 AND line = $2 AND outbox = $3 AND seq = $4",
    5 };
// A batch is known by line and uuid here, not by outbox and seq. No row means it is new.
const Statement SameBatch { "same_batch",
    "SELECT digest IS NULL OR digest = $3 FROM m42_batch WHERE line = $1 AND uuid = $2", 3 };
// The order by seq is what lets advance() find a gap by walking the rows; the limit keeps one read
// small when a long run has piled up.
const Statement NextReceived { "next_received",
    "SELECT seq FROM m42_received WHERE site = $1 AND line = $2 AND outbox = $3 AND seq > $4 ORDER BY seq LIMIT $5", 5 };
const Statement InsertBatch { "insert_batch",
    "INSERT INTO m42_batch (site, line, uuid, number, start_utc, start_local, end_utc, end_local, end_kind, outbox, seq,"
    " line_name, digest) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) ON CONFLICT DO NOTHING", 13 };
// Tasks and doses have no ON CONFLICT, unlike the batch row: a constraint they violate is an error
// that undoes the whole batch, so a batch is not left with some of its tasks silently skipped.
const Statement InsertTask { "insert_task",
    "INSERT INTO m42_task (line, batch_uuid, doser, product, unit, decimals, lot, task, done, dose_weight,"
    " plus_tolerance, minus_tolerance, capacity) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)", 13 };
const Statement InsertDose { "insert_dose",
    "INSERT INTO m42_dose (line, batch_uuid, doser, number, ordered, discharged, counted, start_utc, start_local,"
    " end_utc, end_local, target) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)", 12 };
const Statement InsertEvent { "insert_event",
    "INSERT INTO m42_event (site, line, outbox, seq, utc, local, batch_uuid, batch_number, doser, kind, text)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT DO NOTHING", 11 };
// The returned id is needed for the summary row of what was not kept, which is updated as its
// counts grow.
const Statement InsertRejected { "insert_rejected",
    "INSERT INTO m42_rejected (site, line, topic, payload, why, outbox, seq, digest)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id", 8 };
// The digest is part of the match, so a second, different set of contents under the same seq is a
// new conflict and is kept as well.
const Statement KnownConflict { "known_conflict",
    "SELECT 1 FROM m42_rejected WHERE site = $1 AND line = $2 AND outbox = $3 AND seq = $4 AND digest = $5 LIMIT 1", 5 };
// The sum over no rows is NULL, hence the coalesce: a line without rejected messages reads as 0.
const Statement KeptBytes { "kept_bytes",
    "SELECT coalesce(sum(length(payload)), 0) FROM m42_rejected WHERE site = $1 AND line = $2", 2 };
const Statement UpdateSummary { "update_summary", "UPDATE m42_rejected SET why = $2 WHERE id = $1", 2 };

// The hashes of a line's audit rows under one seq (more than one only after a break).
const Statement AuditHashes { "audit_hashes",
    "SELECT hash FROM m42_audit WHERE site = $1 AND line = $2 AND seq = $3", 3 };
// The links of the rows under one seq to the row before them. auditBreaks() asks for seq + 1, to
// see whether the following row points back at the one that has just arrived.
const Statement AuditLinks { "audit_links",
    "SELECT prev_hash FROM m42_audit WHERE site = $1 AND line = $2 AND seq = $3", 3 };
const Statement InsertAudit { "insert_audit",
    "INSERT INTO m42_audit (site, line, seq, hash, prev_hash, utc_time, local_time, login, full_name, auth_login,"
    " auth_name, line_name, action, object, field, old_value, new_value, reason, id_butch, batch_uuid, outbox,"
    " outbox_seq) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20,"
    " $21, $22) ON CONFLICT DO NOTHING", 22 };
// RETURNING gives a row only when one was really inserted, so an empty result tells
// storeSignature() that the signature was there before.
const Statement InsertSignature { "insert_signature",
    "INSERT INTO m42_signature (site, line, outbox, seq, batch_uuid, id_butch, position, login, full_name, meaning,"
    " utc_time, local_time, audit_seq) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)"
    " ON CONFLICT DO NOTHING RETURNING 1", 13 };
// t: the signature's audit row is the signing that made it; no row: not (yet) come.
const Statement SignatureRow { "signature_row",
    "SELECT bool_or(action = 'signReport' AND id_butch = $4 AND login = $5 AND new_value = $6 AND utc_time = $7)"
    " FROM m42_audit WHERE site = $1 AND line = $2 AND seq = $3 HAVING count(*) > 0", 7 };
// f: a signature that came before its audit row is not what this row signed.
const Statement RowsSignatures { "rows_signatures",
    "SELECT bool_and($4 = 'signReport' AND id_butch = $5 AND login = $6 AND meaning = $7 AND utc_time = $8)"
    " FROM m42_signature WHERE site = $1 AND line = $2 AND audit_seq = $3 HAVING count(*) > 0", 8 };
const Statement InsertBreak { "insert_break",
    "INSERT INTO m42_audit_break (site, line, seq, why, outbox, outbox_seq) VALUES ($1, $2, $3, $4, $5, $6)", 6 };

// connect() prepares exactly what is listed here. A new statement must be added to this array as
// well, or running it by name fails on the server.
const Statement AllStatements[] = { SelectOutbox, InsertOutbox, UpdateOutbox, InsertReceived, SameReceived, SameBatch,
                                    NextReceived, InsertBatch, InsertTask, InsertDose, InsertEvent, InsertRejected,
                                    KnownConflict, KeptBytes, UpdateSummary, AuditHashes, AuditLinks, InsertAudit,
                                    InsertSignature, SignatureRow, RowsSignatures, InsertBreak };

// A steady clock, so that setting the computer's time neither stretches nor cuts short the quota's
// minute. The value is good only for differences within one run.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// PostgreSQL sends a true boolean as the text "t". No row gives false as well, so callers who must
// tell "no" from "nothing found" look at rows() first.
bool isTrue(const PgResult& result)
{
    return result.rows() > 0 && result.value(0, 0) == "t";
}

// The first column of each row, as raw bytes for comparing hashes. More than one value is
// possible, because an audit seq can have several rows after a break.
QList<QByteArray> column(const PgResult& result)
{
    QList<QByteArray> values;
    for (int row = 0; row < result.rows(); ++row)
        values.append(result.value(row, 0));
    return values;
}

// Named by the later of the two rows: seq 8 gives "row 8 does not follow row 7". The break is
// filed under that same row.
QString notFollowing(qint64 seq)
{
    return QStringLiteral("row %1 does not follow row %2: a row inserted, deleted or changed").arg(seq).arg(seq - 1);
}

QString signatureMismatch(qint64 seq)
{
    return QStringLiteral("a signature does not match its row %1: moved or changed").arg(seq);
}

// The row as the console's data.db stores it: seq and the fields in its order.
QByteArray recomputedHash(const PlantAudit& audit)
{
    // The order is part of the hash, so moving, adding or dropping a field makes sound rows look
    // changed. The batch uuid and the outbox key are not among the fields.
    const QList<QByteArray> fields { QByteArray::number(audit.seq), audit.utcTime.toUtf8(), audit.localTime.toUtf8(),
                                     audit.login.toUtf8(), audit.fullName.toUtf8(), audit.authLogin.toUtf8(),
                                     audit.authName.toUtf8(), audit.lineName.toUtf8(), audit.action.toUtf8(),
                                     audit.object.toUtf8(), audit.field.toUtf8(), audit.oldValue.toUtf8(),
                                     audit.newValue.toUtf8(), audit.reason.toUtf8(), QByteArray::number(audit.idButch) };
    return AuditTrail::rowHash(audit.prevHash.toUtf8(), fields);
}

// Words the summary row from the verdict's counts. It is written again in full for each further
// drop, so the text holds the latest numbers.
QString notKeptWhy(const QString& line, const RejectedQuota::Verdict& verdict)
{
    return QStringLiteral("%1 rejected messages (%2 bytes) of line %3 in one minute were not kept: more than %4 "
                          "messages or %5 MB a minute, or %6 MB kept in all, for one line")
        .arg(verdict.droppedRows)
        .arg(verdict.droppedBytes)
        .arg(line)
        .arg(RejectedQuota::RowsPerWindow)
        .arg(RejectedQuota::BytesPerWindow / RejectedQuota::Megabyte)
        .arg(RejectedQuota::BytesPerLine / RejectedQuota::Megabyte);
}

// SQLSTATE classes that blame the values of one message, not the server:
// data exception, integrity constraint, program limit.
bool blamesData(const QString& sqlState)
{
    // The first two of the five characters are the class. 23505, a unique violation, gives "23"
    // and blames the message; 53100, a full disk, gives "53" and does not. An empty state blames
    // nothing, so it is treated as a connection failure.
    const QString errorClass = sqlState.left(2);
    return errorClass == QLatin1String("22") || errorClass == QLatin1String("23") || errorClass == QLatin1String("54");
}

// One ack per outbox, and the later one wins even when it is lower: if the first message brought
// the ack to 7 and the next is a conflict at seq 5, the ack has to fall back to 4.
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

// One row of m42_outbox while a transaction works on it. stored and heldStored stay as they were
// read, acked and held move, and advance() writes the row only if the pairs differ.
struct PlantStore::OutboxState
{
    QString line;
    QString outbox;
    qint64 stored = 0;       // acked_seq as the table has it
    qint64 acked = 0;        // every seq up to this is taken
    qint64 heldStored = 0;   // held_seq as the table has it
    qint64 held = 0;         // other contents came under this seq: the ack stays below it; 0: none

    // With acked 9 and held 6 the ack is 5; with held 12 it is still 9, and with held 0 it is
    // simply acked. acked itself is not lowered by a conflict.
    qint64 ack() const { return held > 0 ? qMin(acked, held - 1) : acked; }
};

// The outboxes one transaction touched, in the order it touched them.
class PlantStore::Transaction
{
public:
    // Null means that this transaction has not met the outbox yet. The pointer leads into states,
    // so it is good only until the next add(), which may move the list's contents.
    OutboxState* find(const QString& line, const QString& outbox)
    {
        const auto found = index.constFind(keyOf(line, outbox));
        return found == index.constEnd() ? nullptr : &states[*found];
    }

    OutboxState& add(const OutboxState& state)
    {
        // The index is taken before the append, when the size is still the position the new state
        // will get.
        index.insert(keyOf(state.line, state.outbox), int(states.size()));
        states.append(state);
        return states.last();
    }

    QList<OutboxState> states;

private:
    // The joined key is unambiguous because neither part can hold a slash: the line is one level
    // of a split topic, and parse() refuses an outbox id with one.
    static QString keyOf(const QString& line, const QString& outbox) { return line + QLatin1Char('/') + outbox; }
    QHash<QString, int> index;
};

PlantStore::PlantStore(const QString& site)
    : site(site)
{
}

// Opens, brings up the schema and prepares the statements, or leaves the connection closed.
// Prepared statements belong to a server session, so this whole path runs again for each new
// connection.
bool PlantStore::connect(const QString& conninfo)
{
    if (!connection.open(conninfo))
        return false;
    // Another database, or rows removed by hand: read the lines' rejected bytes again.
    quota.forgetKept();
    // The script runs on each connect, so it has to succeed on a database that already has the
    // tables. It comes before the prepares, which need those tables to exist.
    bool ready = connection.exec(SchemaSql).ok();
    for (const Statement& statement : AllStatements) {
        // After the first failure the rest are skipped, so that problem() keeps naming the real
        // cause.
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

// Either the outcome of a commit or just a problem. A failed attempt leaves result partly filled
// with acks and counts of rows that were rolled back, so that object is dropped and a fresh one
// returned.
PlantStore::Result PlantStore::store(const QList<PlantMessage>& group)
{
    Result result;
    const Failure failure = storeTogether(group, result);
    if (failure == Failure::None)
        return result;
    if (failure == Failure::Data)
        return storeEachAlone(group);
    // The connection is closed, so isConnected() turns false and the caller has to connect again
    // before storing. No ack is handed out, which is what makes it right for the messages to be
    // sent again.
    Result lost;
    lost.problem = connection.problem();
    connection.close();
    return lost;
}

// One message PostgreSQL refuses must not cost the others: each goes alone,
// and one refused alone is kept as rejected with the server's words.
PlantStore::Result PlantStore::storeEachAlone(const QList<PlantMessage>& group)
{
    // Each message is a transaction of its own here, so those before a lost connection stay
    // committed although their acks are not reported. When they are sent again their digests mark
    // them as repeats, and advance() gives the ack then.
    Result all;
    for (const PlantMessage& message : group) {
        Result one;
        Failure failure = storeTogether({ message }, one);
        if (failure == Failure::Data) {
            // The copy keeps its key, so storeOne() marks the seq as received and the ack can move
            // past it. What goes to m42_rejected is the raw payload and the reason, not the fields
            // the server refused.
            PlantMessage refused = message;
            refused.type = PlantMessage::Type::Rejected;
            refused.why = QStringLiteral("PostgreSQL refused it: %1").arg(connection.problem());
            // The refused attempt may have added counts and acks to it before it failed.
            one = Result();
            failure = storeTogether({ refused }, one);
        }
        if (failure != Failure::None) {
            Result lost;
            lost.problem = connection.problem();
            connection.close();
            return lost;
        }
        // Acks replace one another per outbox, while the counts and lists add up over the single
        // transactions.
        for (const Ack& ack : std::as_const(one.acks))
            keepLastAck(all.acks, ack);
        all.rejections += one.rejections;
        all.jumps += one.jumps;
        all.overflows += one.overflows;
        all.breaks += one.breaks;
        all.stored += one.stored;
        all.repeats += one.repeats;
    }
    all.committed = true;
    return all;
}

// One transaction for the group: all of it is committed or none. After a failure the remaining
// steps are skipped, and result is not cleaned up; the caller must not use it then.
PlantStore::Failure PlantStore::storeTogether(const QList<PlantMessage>& group, Result& result)
{
    if (!connection.isOpen())
        return Failure::Connection;
    // Rows not committed are not kept: the quota forgets them too.
    const RejectedQuota quotaBefore = quota;
    Failure failure = failureOf(connection.exec("BEGIN"));
    Transaction transaction;
    for (const PlantMessage& message : group) {
        if (failure == Failure::None)
            failure = storeOne(message, transaction, result);
    }
    // Only after the whole group, so messages out of order can close each other's gaps. With the
    // mark at 4 and seq 6 before seq 5 in the group, the ack goes straight to 6.
    for (OutboxState& state : transaction.states) {
        if (failure == Failure::None)
            failure = advance(state, result);
    }
    // If the connection drops here, the group may or may not have been committed. Both cases are
    // covered: sent again, the messages are either stored for the first time or found by their
    // digests and counted as repeats.
    if (failure == Failure::None)
        failure = failureOf(connection.exec("COMMIT"));
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back, so
    // the ROLLBACK is needed before storeEachAlone() can use the same connection.
    if (failure != Failure::None) {
        // A ROLLBACK that works leaves the failure as problem().
        if (connection.isOpen())
            connection.exec("ROLLBACK");
        quota = quotaBefore;
        return failure;
    }
    result.committed = true;
    return Failure::None;
}

// Decides what becomes of one message: no key, conflict, repeat or new. The conflict test comes
// before the comparison with the mark, so changed contents are noticed even under a seq
// acknowledged long ago.
PlantStore::Failure PlantStore::storeOne(const PlantMessage& message, Transaction& transaction, Result& result)
{
    // Without a line, outbox and seq there is nothing to acknowledge or to compare with, so it
    // goes straight to the rejected messages.
    if (!message.hasKey())
        return storeRejected(message, result);
    OutboxState* state = nullptr;
    Failure failure = outboxOf(message, transaction, result, state);
    Seen seen = Seen::No;
    if (failure == Failure::None)
        failure = seenBefore(message, seen);
    // Must come before *state is used: if outboxOf() fails, the pointer can still be null.
    if (failure != Failure::None)
        return failure;
    if (seen == Seen::Other)
        return storeConflict(message, *state, result);
    // Below the mark and not kept: taken before digests were kept, or below
    // what the console still holds. Either way acked before.
    if (seen == Seen::Same || message.seq <= state->acked) {
        ++result.repeats;
        return Failure::None;
    }

    // A batch has an identity of its own besides the seq, so it gets a second test by line and
    // uuid.
    if (message.type == PlantMessage::Type::Batch) {
        failure = batchSeenBefore(message, seen);
        if (failure != Failure::None)
            return failure;
        // The seq is deliberately not marked as received here, so advance() finds a gap at it in
        // addition to the hold that storeConflict() sets.
        if (seen == Seen::Other)
            return storeConflict(message, *state, result);
        // The same batch under another seq (an entry written twice): kept once.
        if (seen == Seen::Same) {
            ++result.repeats;
            // The contents are there already, but the seq is new and must be marked, or it would
            // stay a gap and stop the ack.
            return markReceived(message);
        }
    }
    // The mark and the rows belong to the same transaction, so a seq never counts as received
    // without what it brought, nor the other way round.
    failure = markReceived(message);
    if (failure != Failure::None)
        return failure;
    switch (message.type) {
    case PlantMessage::Type::Batch:
        return storeBatch(message, result);
    case PlantMessage::Type::Event:
        ++result.stored;
        return storeEvent(message);
    case PlantMessage::Type::Audit:
        return storeAudit(message, result);
    case PlantMessage::Type::Signature:
        return storeSignature(message, result);
    // A message that failed a check but has its key arrives here already marked, so it does not
    // block the outbox: the ack moves over it.
    case PlantMessage::Type::Rejected:
        break;
    }
    return storeRejected(message, result);
}

// Gives the outbox's state, from this transaction if it was touched before, else from the table,
// else newly made. Sharing one state per outbox is what lets later messages see marks and holds
// set by earlier ones.
PlantStore::Failure PlantStore::outboxOf(const PlantMessage& message, Transaction& transaction, Result& result,
                                         OutboxState*& state)
{
    state = transaction.find(message.line, message.outbox);
    if (!state) {
        const QList<PgParam> key { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox) };
        const PgResult known = connection.execPrepared(SelectOutbox.name, key);
        if (!known.ok())
            return failureOf(known);
        // The outbox's first message here decides where the mark starts: first = 41 gives 40, so
        // seq 41 is the next one expected. Without first it starts at 0 and waits for seq 1.
        OutboxState fresh { message.line, message.outbox };
        if (known.rows() > 0) {
            fresh.stored = fresh.acked = known.value(0, 0).toLongLong();
            fresh.heldStored = fresh.held = known.value(0, 1).toLongLong();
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
    // Nothing below "first" can come again: a mark under it (this database
    // is older than the console's acks, restored from a dump) would hold the
    // outbox up for good.
    if (message.first - 1 > state->acked) {
        // Only acked moves; stored keeps the table's value, so advance() sees the difference and
        // writes it. With the table at 20 and first = 41 the mark becomes 40. A message without
        // first gives -1 and can never jump, nor can an outbox that was started just above.
        result.jumps.append({ message.line, message.outbox, message.first });
        state->acked = message.first - 1;
    }
    return Failure::None;
}

// No row is No, t is Same and f is Other. A failed query may look like No, so the returned failure
// has to be checked before seen is used.
PlantStore::Failure PlantStore::seenBefore(const PlantMessage& message, Seen& seen)
{
    const PgResult same = connection.execPrepared(
        SameReceived.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox),
                             PgParam::number(message.seq), PgParam::bytes(message.digest) });
    seen = same.rows() == 0 ? Seen::No : isTrue(same) ? Seen::Same : Seen::Other;
    return failureOf(same);
}

// Compares by uuid instead of seq. This works because the digest covers just type and record: the
// same batch in two outbox entries gives the same bytes.
PlantStore::Failure PlantStore::batchSeenBefore(const PlantMessage& message, Seen& seen)
{
    const PgResult same = connection.execPrepared(
        SameBatch.name,
        { PgParam::text(message.line), PgParam::text(message.batch.uuid), PgParam::bytes(message.digest) });
    seen = same.rows() == 0 ? Seen::No : isTrue(same) ? Seen::Same : Seen::Other;
    return failureOf(same);
}

// These rows are what advance() counts along, and their digests are what seenBefore() compares
// with when the seq comes again.
PlantStore::Failure PlantStore::markReceived(const PlantMessage& message)
{
    return failureOf(connection.execPrepared(
        InsertReceived.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox),
                               PgParam::number(message.seq), PgParam::bytes(message.digest) }));
}

// Writes the batch, then its tasks and their doses, linked by line, uuid and doser. On a failure
// half-way it just returns; the rollback in storeTogether() removes what was already inserted.
PlantStore::Failure PlantStore::storeBatch(const PlantMessage& message, Result& result)
{
    const PlantBatch& batch = message.batch;
    const PgResult inserted = connection.execPrepared(
        InsertBatch.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::text(batch.uuid), PgParam::number(batch.number),
          PgParam::text(batch.startUtc), PgParam::text(batch.startLocal), PgParam::text(batch.endUtc),
          PgParam::text(batch.endLocal), PgParam::text(batch.endKind), PgParam::text(message.outbox),
          PgParam::number(message.seq), PgParam::text(batch.lineName), PgParam::bytes(message.digest) });
    if (!inserted.ok())
        return failureOf(inserted);
    // Counts the batch once, not its tasks and doses. If a later insert fails, the caller throws
    // the count away with the rest of the result.
    ++result.stored;
    const PgParam line = PgParam::text(message.line);
    const PgParam uuid = PgParam::text(batch.uuid);
    for (const PlantTask& task : batch.tasks) {
        const PgParam doser = PgParam::number(task.doser);
        // Weights go through orNull(), so a weight that was not given is NULL. Product, unit and
        // lot stay text, and "" is stored as an empty string.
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
                  PgParam::orNull(dose.startLocal), PgParam::orNull(dose.endUtc), PgParam::orNull(dose.endLocal),
                  PgParam::orNull(dose.target) });
            if (!doseRow.ok())
                return failureOf(doseRow);
        }
    }
    return Failure::None;
}

// The optional batch, batch number and doser become NULL when the console sent none, so a batch
// number of 0 stays distinct from no number.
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

// The line's chain checked as the row arrives, against what is stored: its
// hash recomputed, its link to the row before and the row after's link to
// it (rows may come out of order: a gap is no break, the row that fills it
// is checked both ways). The row is stored whatever is found.
PlantStore::Failure PlantStore::storeAudit(const PlantMessage& message, Result& result)
{
    // Two seqs are in play: audit.seq is the row's place in the line's trail and decides the chain
    // checks, while message.seq is the entry in the outbox.
    const PlantAudit& audit = message.audit;
    const PgResult same = connection.execPrepared(
        AuditHashes.name, { PgParam::text(site), PgParam::text(message.line), PgParam::number(audit.seq) });
    if (!same.ok())
        return failureOf(same);
    const QList<QByteArray> hashesHere = column(same);
    // The same row in another entry (a copy of data.db sending again): kept once.
    if (hashesHere.contains(audit.hash.toUtf8())) {
        ++result.repeats;
        return Failure::None;
    }
    // The breaks are collected first and written only after the row itself. Finding some does not
    // stop the insert, and one row can have several.
    QList<Break> found;
    if (!hashesHere.isEmpty())
        found.append({ message.line, audit.seq,
                       QStringLiteral("row %1 came before with another hash: the trail was rolled back or rewritten")
                           .arg(audit.seq) });
    Failure failure = auditBreaks(message, found);
    if (failure != Failure::None)
        return failure;
    failure = failureOf(connection.execPrepared(
        InsertAudit.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::number(audit.seq), PgParam::text(audit.hash),
          PgParam::text(audit.prevHash), PgParam::text(audit.utcTime), PgParam::text(audit.localTime),
          PgParam::text(audit.login), PgParam::text(audit.fullName), PgParam::text(audit.authLogin),
          PgParam::text(audit.authName), PgParam::text(audit.lineName), PgParam::text(audit.action),
          PgParam::text(audit.object), PgParam::text(audit.field), PgParam::text(audit.oldValue),
          PgParam::text(audit.newValue), PgParam::text(audit.reason), PgParam::number(audit.idButch),
          PgParam::orNull(audit.batch), PgParam::text(message.outbox), PgParam::number(message.seq) }));
    if (failure != Failure::None)
        return failure;
    ++result.stored;
    // In the same transaction as the row, so a row that is stored has its breaks stored too, and a
    // failure here takes back both.
    for (const Break& broken : std::as_const(found)) {
        failure = storeBreak(message, broken.seq, broken.why, result);
        if (failure != Failure::None)
            return failure;
    }
    return Failure::None;
}

// Adds what it finds and fails only if a query does. With rows 5 and 7 stored, an arriving row 6
// must name the hash of 5 as its prevHash, and 7 must name the hash of 6. A neighbour that is not
// there yet is passed over, since the same test runs from its side when it comes.
PlantStore::Failure PlantStore::auditBreaks(const PlantMessage& message, QList<Break>& found)
{
    const PlantAudit& audit = message.audit;
    if (recomputedHash(audit) != audit.hash.toUtf8())
        found.append({ message.line, audit.seq,
                       QStringLiteral("row %1 does not give its hash: changed after it was written").arg(audit.seq) });
    // The first row has nothing before it, so its prevHash must be empty; the lookup of a previous
    // row starts at seq 2.
    if (audit.seq == 1 && !audit.prevHash.isEmpty())
        found.append({ message.line, audit.seq, QStringLiteral("row 1 names a row before it") });
    if (audit.seq > 1) {
        const PgResult before = connection.execPrepared(
            AuditHashes.name, { PgParam::text(site), PgParam::text(message.line), PgParam::number(audit.seq - 1) });
        if (!before.ok())
            return failureOf(before);
        // If several rows share the previous seq, following any one of them is enough: the break
        // between those rows was reported when the second came.
        if (before.rows() > 0 && !column(before).contains(audit.prevHash.toUtf8()))
            found.append({ message.line, audit.seq, notFollowing(audit.seq) });
    }
    const PgResult after = connection.execPrepared(
        AuditLinks.name, { PgParam::text(site), PgParam::text(message.line), PgParam::number(audit.seq + 1) });
    if (!after.ok())
        return failureOf(after);
    // The break belongs to the row after, which is the one whose link does not fit, hence seq + 1
    // in both places.
    if (after.rows() > 0 && !column(after).contains(audit.hash.toUtf8()))
        found.append({ message.line, audit.seq + 1, notFollowing(audit.seq + 1) });
    // Covers signatures that came before this row; storeSignature() covers the opposite order. The
    // query gives no row when there are none, so a single f means that at least one signature does
    // not fit.
    const PgResult signatures = connection.execPrepared(
        RowsSignatures.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::number(audit.seq), PgParam::text(audit.action),
          PgParam::number(audit.idButch), PgParam::text(audit.login), PgParam::text(audit.newValue),
          PgParam::text(audit.utcTime) });
    if (!signatures.ok())
        return failureOf(signatures);
    if (signatures.rows() > 0 && !isTrue(signatures))
        found.append({ message.line, audit.seq, signatureMismatch(audit.seq) });
    return Failure::None;
}

PlantStore::Failure PlantStore::storeSignature(const PlantMessage& message, Result& result)
{
    const PlantSignature& signature = message.signature;
    const PgParam line = PgParam::text(message.line);
    const PgResult inserted = connection.execPrepared(
        InsertSignature.name,
        { PgParam::text(site), line, PgParam::text(message.outbox), PgParam::number(message.seq),
          PgParam::orNull(signature.batch), PgParam::number(signature.idButch), PgParam::number(signature.position),
          PgParam::text(signature.login), PgParam::text(signature.fullName), PgParam::text(signature.meaning),
          PgParam::text(signature.utcTime), PgParam::text(signature.localTime), PgParam::number(signature.auditSeq) });
    if (!inserted.ok())
        return failureOf(inserted);
    // The same signature in another entry (a copy of data.db sending again): kept once.
    if (inserted.rows() == 0) {
        ++result.repeats;
        return Failure::None;
    }
    ++result.stored;
    const PgResult row = connection.execPrepared(
        SignatureRow.name,
        { PgParam::text(site), line, PgParam::number(signature.auditSeq), PgParam::number(signature.idButch),
          PgParam::text(signature.login), PgParam::text(signature.meaning), PgParam::text(signature.utcTime) });
    // Three cases in one return: a failed query gives its failure, while a row that has not come
    // and a row that fits both give None. For the missing row the comparison is made up by
    // auditBreaks() when it arrives.
    if (!row.ok() || row.rows() == 0 || isTrue(row))
        return failureOf(row);
    return storeBreak(message, signature.auditSeq, signatureMismatch(signature.auditSeq), result);
}

// seq is the audit row at fault, which may be the neighbour of the row in the message; outbox and
// message.seq tell which entry brought the break to light.
PlantStore::Failure PlantStore::storeBreak(const PlantMessage& message, qint64 seq, const QString& why, Result& result)
{
    const Failure failure = failureOf(connection.execPrepared(
        InsertBreak.name, { PgParam::text(site), PgParam::text(message.line), PgParam::number(seq), PgParam::text(why),
                            PgParam::text(message.outbox), PgParam::number(message.seq) }));
    // Reported only once it is written, so the list and the table agree after a commit.
    if (failure == Failure::None)
        result.breaks.append({ message.line, seq, why });
    return failure;
}

// Other contents under a seen key: kept for a person to read, never stored
// over the first, never passed by the ack (the console keeps the entry).
// Seen again, it is neither kept nor said twice.
PlantStore::Failure PlantStore::storeConflict(const PlantMessage& message, OutboxState& state, Result& result)
{
    // Keeps the lowest conflict: after 9 and then 5 the hold is at 5, and a later 7 leaves it
    // there. This comes before the test for a known conflict, so a repeated conflict also sets the
    // hold; advance() then writes it to the table.
    if (state.held == 0 || message.seq < state.held)
        state.held = message.seq;
    const PgResult known = connection.execPrepared(
        KnownConflict.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.outbox),
                              PgParam::number(message.seq), PgParam::bytes(message.digest) });
    // One return for two cases: a failed query gives its failure, and a conflict already kept
    // gives None without a second row or report.
    if (!known.ok() || known.rows() > 0)
        return failureOf(known);
    // An audit row changed after it was sent is a break in its line's trail too.
    if (message.type == PlantMessage::Type::Audit) {
        const Failure failure = storeBreak(
            message, message.audit.seq,
            QStringLiteral("row %1 came again in its outbox entry with other contents (kept in m42_rejected)")
                .arg(message.audit.seq),
            result);
        if (failure != Failure::None)
            return failure;
    }
    // The copy keeps its key and digest, and when it is kept they go into its row, where
    // KnownConflict finds them the next time the same contents come.
    PlantMessage conflict = message;
    conflict.type = PlantMessage::Type::Rejected;
    conflict.why = QStringLiteral("seq %1 of outbox %2 was taken before with other contents: this one is kept here, "
                                  "not stored, and the line's acknowledgement stays below it")
                       .arg(message.seq)
                       .arg(message.outbox);
    return storeRejected(conflict, result);
}

PlantStore::Failure PlantStore::storeRejected(const PlantMessage& message, Result& result)
{
    // The total is read from the table once per line and then followed in memory by the quota. It
    // has to be known before take(), which weighs the new payload against it.
    if (!quota.knowsKept(message.line)) {
        const PgResult kept = connection.execPrepared(KeptBytes.name, { PgParam::text(site), PgParam::text(message.line) });
        if (!kept.ok())
            return failureOf(kept);
        quota.setKept(message.line, kept.value(0, 0).toLongLong());
    }
    // The size is that of the payload as it would be stored, already cut by parse() if it was too
    // large.
    const RejectedQuota::Verdict verdict = quota.take(message.line, message.payload.size(), steadyMs());
    if (!verdict.keep)
        return countNotKept(message, verdict, result);
    // Without a full key all three columns are NULL, so such a row cannot match a search for a
    // known conflict.
    const bool keyed = message.hasKey();
    const Failure failure = failureOf(connection.execPrepared(
        InsertRejected.name,
        { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.topic), PgParam::bytes(message.payload),
          PgParam::text(message.why), keyed ? PgParam::text(message.outbox) : PgParam::null(),
          keyed ? PgParam::number(message.seq) : PgParam::null(),
          keyed ? PgParam::bytes(message.digest) : PgParam::null() }));
    // Only messages that were really kept are listed one by one; the others are covered by the
    // summary from countNotKept().
    if (failure == Failure::None)
        result.rejections.append({ message.topic, message.why });
    return failure;
}

// One row per line and minute counts what was not kept; it is said once.
PlantStore::Failure PlantStore::countNotKept(const PlantMessage& message, const RejectedQuota::Verdict& verdict,
                                             Result& result)
{
    const QString why = notKeptWhy(message.line, verdict);
    // A later drop only rewrites the text of the row made for the first one, so a flood of bad
    // messages costs updates and not new rows.
    if (!verdict.firstDrop) {
        return failureOf(connection.execPrepared(
            UpdateSummary.name, { PgParam::number(quota.summaryRow(message.line)), PgParam::text(why) }));
    }
    // The payload is empty, so the summary adds nothing to the bytes counted for the line, and the
    // key is NULL because the row stands for many messages.
    const PgResult made = connection.execPrepared(
        InsertRejected.name, { PgParam::text(site), PgParam::text(message.line), PgParam::text(message.topic),
                               PgParam::bytes(QByteArray()), PgParam::text(why), PgParam::null(), PgParam::null(),
                               PgParam::null() });
    if (!made.ok())
        return failureOf(made);
    // The id is remembered for the updates that follow. If the transaction is rolled back, the
    // quota's earlier copy is restored and forgets it together with the row.
    quota.setSummaryRow(message.line, made.value(0, 0).toLongLong());
    result.overflows.append(message.line);
    return Failure::None;
}

// Moves the ack up over every seq taken without a gap (the digests stay, to
// tell a repeat from other contents); other contents under a seen seq hold
// it below them.
PlantStore::Failure PlantStore::advance(OutboxState& state, Result& result)
{
    const QList<PgParam> key { PgParam::text(site), PgParam::text(state.line), PgParam::text(state.outbox) };
    bool gap = false;
    // With the mark at 4 and 5, 6 and 8 received, acked goes to 6 and stops at 8. Each round asks
    // for what lies above the mark, so a full page without a gap moves it up by 1000 and the next
    // read goes on from there.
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
        // Fewer rows than asked for means that there are no more, so the loop ends without another
        // query.
        gap = gap || next.rows() < AdvanceStep;
    }
    // A group of pure repeats changes neither value and so costs no write to the outbox row.
    if (state.acked != state.stored || state.held != state.heldStored) {
        const Failure moved = failureOf(connection.execPrepared(
            UpdateOutbox.name, key + QList<PgParam> { PgParam::number(state.acked), PgParam::number(state.held) }));
        if (moved != Failure::None)
            return moved;
    }
    // Given even when nothing moved, so a message that was sent again because its ack got lost is
    // acknowledged once more. ack() and not acked is used, to stay below a conflict.
    keepLastAck(result.acks, { state.line, state.outbox, state.ack() });
    return Failure::None;
}

// Sorts an outcome into the three cases store() acts on. Data is returned only while the
// connection still works, since storeEachAlone() needs it. Any other error, such as a full disk,
// counts as Connection: the messages are not blamed and can be sent again.
PlantStore::Failure PlantStore::failureOf(const PgResult& outcome)
{
    if (outcome.ok())
        return Failure::None;
    if (connection.isOpen() && blamesData(outcome.sqlState()))
        return Failure::Data;
    return Failure::Connection;
}
