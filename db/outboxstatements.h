#pragma once

// The outbox: what the plant's collector has still to store, written in the
// transaction of the record it carries. seq never goes back (AUTOINCREMENT),
// so the collector tells a repeat from news by it; outboxState holds the
// outbox's own id, made once per file (and anew for a file that may be a
// copy, see outboxRetired), so a file started afresh is not taken for one
// the collector has already heard. Entries are JSON made by
// SQLite from the rows just written: the record and its copy cannot differ.
// Each json_object stays within the connection's 16 function arguments;
// json_patch joins the parts (null values only in the first part: a patch
// drops null keys).
namespace OutboxStatements {

inline constexpr char createOutbox[] =
    "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, "
    "key TEXT NOT NULL, payload TEXT NOT NULL, madeUtc TEXT NOT NULL);";
inline constexpr char createOutboxState[] =
    "CREATE TABLE IF NOT EXISTS outboxState (name TEXT PRIMARY KEY, value TEXT NOT NULL);";
// ?1 a fresh uuid: kept only when the file has none.
inline constexpr char insertOutboxId[] = "INSERT OR IGNORE INTO outboxState (name, value) values ('id', ?1);";
inline constexpr char selectOutboxId[] = "SELECT value FROM outboxState WHERE name = 'id';";

// A file restored from a copy, or rolled back, would hand out again seq
// numbers the collector already holds under the file's id: such a file takes
// a new id. Its entries made before the switch were sent, with the same
// payloads, under the id they were made under, so they keep it: those up to
// lastSeq (and above the previous retired row's) belong to that outbox. seq
// runs on from the one counter, never reused within the file.
inline constexpr char createOutboxRetired[] =
    "CREATE TABLE IF NOT EXISTS outboxRetired (outbox TEXT PRIMARY KEY, lastSeq INTEGER NOT NULL);";
// A row here: this file is a copy (a backup), never the file its outbox id was last sent from.
inline constexpr char createOutboxCopy[] = "CREATE TABLE IF NOT EXISTS outboxCopy (copiedUtc TEXT NOT NULL);";
inline constexpr char insertCopyMark[] =
    "INSERT INTO outboxCopy (copiedUtc) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));";
inline constexpr char selectCopyMarks[] = "SELECT count(*) FROM outboxCopy;";
inline constexpr char deleteCopyMarks[] = "DELETE FROM outboxCopy;";
// The highest seq the file has ever given an entry; 0 for none.
inline constexpr char selectOutboxCounter[] =
    "SELECT ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'outbox'), 0);";
// ?1 the counter: the current id keeps the entries it holds, if any.
inline constexpr char retireOutboxId[] =
    "INSERT OR REPLACE INTO outboxRetired (outbox, lastSeq) SELECT value, ?1 FROM outboxState WHERE name = 'id' "
    "AND EXISTS (SELECT 1 FROM outbox WHERE seq > (SELECT ifnull(max(lastSeq), 0) FROM outboxRetired));";
// ?1 the fresh id
inline constexpr char updateOutboxId[] = "UPDATE outboxState SET value = ?1 WHERE name = 'id';";
inline constexpr char selectRetired[] = "SELECT outbox, lastSeq FROM outboxRetired ORDER BY lastSeq;";
// A retired id whose entries are all gone; its range is then free of entries
// for good, so the row above it may take it over.
inline constexpr char deleteSpentRetired[] =
    "DELETE FROM outboxRetired WHERE NOT EXISTS (SELECT 1 FROM outbox WHERE seq <= outboxRetired.lastSeq AND seq > "
    "(SELECT ifnull(max(r.lastSeq), 0) FROM outboxRetired r WHERE r.lastSeq < outboxRetired.lastSeq));";

#define M42_NOW_MS "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// The event journaled by the statement just before, in the same group.
inline constexpr char insertEventEntry[] =
    "INSERT INTO outbox (kind, key, payload, madeUtc) SELECT 'event', '', json_object('utc', e.utc, 'local', e.local, "
    "'batch', r.uuid, 'batchNumber', e.idButch, 'doser', e.deviceId, 'kind', e.kind, 'text', e.text), " M42_NOW_MS
    " FROM eventRecord e LEFT JOIN butchRecord r ON r.idButch = e.idButch WHERE e.idEvent = last_insert_rowid();";

// A batch this many discharges long goes without its dose rows (they stay
// in data.db and in its report): the entry must stay under the connection's
// 1 MB value limit, or the batch's end could never be written.
#define M42_MAX_DOSES 3000
inline constexpr int MaxDosesPerEntry = M42_MAX_DOSES;
#define M42_STRINGIFY(x) #x
#define M42_TEXT(x) M42_STRINGIFY(x)

// ?1 idButch: a closed batch with its tasks and doses; nothing when the batch
// was deleted as empty or is not closed. A dose's target is what it was meant
// to weigh; ordered, what the doser was told (the target less the correction).
inline constexpr char insertBatchEntry[] =
    "INSERT INTO outbox (kind, key, payload, madeUtc) SELECT 'batch', r.uuid, json_patch(json_object("
    "'uuid', r.uuid, 'number', r.idButch, 'line', r.line, 'startUtc', r.startUtc, 'startLocal', r.startLocal, "
    "'endUtc', r.endUtc, 'endLocal', r.endLocal, 'endKind', r.endKind), json_object('tasks', json(("
    "SELECT json_group_array(json_patch(json_object("
    "'doser', k.deviceId, 'decimals', t.decimals, 'product', ifnull(k.productName, ''), "
    "'unit', ifnull(k.weightScale, ''), 'task', ifnull(k.taskWeight, ''), 'done', ifnull(k.haveDoneWeight, ''), "
    "'lot', ifnull(t.lot, ''), 'doseWeight', ifnull(t.doseWeight, '')), json_object("
    "'plusTolerance', ifnull(t.plusTolerance, ''), 'minusTolerance', ifnull(t.minusTolerance, ''), "
    "'capacity', ifnull(t.capacity, ''), 'doses', json(CASE WHEN (SELECT count(*) FROM doseRecord WHERE idButch = ?1) "
    "<= " M42_TEXT(M42_MAX_DOSES) " THEN (SELECT json_group_array(json_patch(json_object('number', d.doseNumber, "
    "'ordered', d.ordered, 'discharged', d.discharged, 'counted', d.counted, 'startUtc', d.startUtc, "
    "'startLocal', d.startLocal, 'endUtc', d.endUtc, 'endLocal', d.endLocal), json_object('target', "
    "coalesce(d.target, d.ordered)))) FROM doseRecord d WHERE d.idButch = ?1 AND d.deviceId = k.deviceId) "
    "ELSE '[]' END)))) FROM task k LEFT JOIN taskRecord t ON t.idButch = k.idButch AND t.deviceId = k.deviceId "
    "WHERE k.idButch = ?1)))), " M42_NOW_MS
    " FROM butchRecord r WHERE r.idButch = ?1 AND r.endKind != '' AND EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";

// What of the audit trail has an entry: every row and signature up to these
// audit seqs. Rows another program wrote on the file (m42console --add-user)
// have none when they are made; the next group that writes a row, and the
// console's start, give them theirs, in seq order, at most a step of them
// per group, so that no statement outlasts the connection's limit. A file
// without this table before has every row of its trail sent.
#define M42_TRAIL_STEP 1000
inline constexpr int TrailStep = M42_TRAIL_STEP;
inline constexpr char createOutboxAudit[] =
    "CREATE TABLE IF NOT EXISTS outboxAudit (id INTEGER PRIMARY KEY CHECK (id = 1), auditSeq INTEGER NOT NULL, "
    "signatureSeq INTEGER NOT NULL);";
inline constexpr char insertOutboxAudit[] =
    "INSERT OR IGNORE INTO outboxAudit (id, auditSeq, signatureSeq) VALUES (1, 0, 0);";
// The next step of audit rows without an entry, as stored, with its batch's uuid.
inline constexpr char insertAuditEntries[] =
    "INSERT INTO outbox (kind, key, payload, madeUtc) SELECT 'audit', a.seq, json_patch(json_object("
    "'seq', a.seq, 'batch', r.uuid, 'utcTime', a.utcTime, 'localTime', a.localTime, 'login', a.login, "
    "'fullName', a.fullName, 'authLogin', a.authLogin, 'authName', a.authName), json_patch(json_object("
    "'line', a.line, 'action', a.action, 'object', a.object, 'field', a.field, 'oldValue', a.oldValue, "
    "'newValue', a.newValue, 'reason', a.reason, 'idButch', a.idButch), json_object("
    "'prevHash', a.prevHash, 'hash', a.hash))), " M42_NOW_MS
    " FROM auditTrail a LEFT JOIN butchRecord r ON r.idButch = a.idButch AND a.idButch != 0"
    " WHERE a.seq > (SELECT auditSeq FROM outboxAudit WHERE id = 1) ORDER BY a.seq LIMIT " M42_TEXT(M42_TRAIL_STEP) ";";
inline constexpr char markAuditEntries[] =
    "UPDATE outboxAudit SET auditSeq = ifnull((SELECT max(seq) FROM (SELECT seq FROM auditTrail WHERE seq > "
    "(SELECT auditSeq FROM outboxAudit WHERE id = 1) ORDER BY seq LIMIT " M42_TEXT(M42_TRAIL_STEP) ")), auditSeq) WHERE id = 1;";
// The next step of signatures without an entry, after the audit rows they were written with.
inline constexpr char insertSignatureEntries[] =
    "INSERT INTO outbox (kind, key, payload, madeUtc) SELECT 'signature', s.auditSeq, json_patch(json_object("
    "'batch', r.uuid, 'idButch', s.idButch, 'position', s.position, 'login', s.login, 'fullName', s.fullName, "
    "'meaning', s.meaning, 'utcTime', s.utcTime, 'localTime', s.localTime), json_object('auditSeq', s.auditSeq)), "
    M42_NOW_MS " FROM reportSignature s LEFT JOIN butchRecord r ON r.idButch = s.idButch"
    " WHERE s.auditSeq > (SELECT signatureSeq FROM outboxAudit WHERE id = 1) ORDER BY s.auditSeq"
    " LIMIT " M42_TEXT(M42_TRAIL_STEP) ";";
inline constexpr char markSignatureEntries[] =
    "UPDATE outboxAudit SET signatureSeq = ifnull((SELECT max(auditSeq) FROM (SELECT auditSeq FROM reportSignature "
    "WHERE auditSeq > (SELECT signatureSeq FROM outboxAudit WHERE id = 1) ORDER BY auditSeq LIMIT " M42_TEXT(M42_TRAIL_STEP) ")), signatureSeq) "
    "WHERE id = 1;";
// 1 while rows or signatures wait for their entries.
inline constexpr char selectTrailBehind[] =
    "SELECT EXISTS (SELECT 1 FROM auditTrail WHERE seq > (SELECT auditSeq FROM outboxAudit WHERE id = 1)) "
    "OR EXISTS (SELECT 1 FROM reportSignature WHERE auditSeq > (SELECT signatureSeq FROM outboxAudit WHERE id = 1));";
#undef M42_TRAIL_STEP

#undef M42_TEXT
#undef M42_MAX_DOSES
#undef M42_STRINGIFY
#undef M42_NOW_MS

// The publisher's side. ?1 the last seq sent, ?2 how many
inline constexpr char selectEntriesAfter[] =
    "SELECT seq, kind, key, payload FROM outbox WHERE seq > ?1 ORDER BY seq LIMIT ?2;";
inline constexpr char selectOutboxSpan[] = "SELECT ifnull(min(seq), 0), count(*), ifnull(max(seq), 0) FROM outbox;";
// ?1 below, ?2 up to: one outbox id's part of the outbox.
inline constexpr char selectOutboxSpanBetween[] =
    "SELECT ifnull(min(seq), 0), count(*), ifnull(max(seq), 0) FROM outbox WHERE seq > ?1 AND seq <= ?2;";
// ?1 below, ?2 the collector's acknowledgement: every entry of that id up to it is stored.
inline constexpr char deleteEntriesBetween[] = "DELETE FROM outbox WHERE seq > ?1 AND seq <= ?2;";

} // namespace OutboxStatements
