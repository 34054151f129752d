#include "recordqueue.h"

#include "core/filesync.h"
#include "core/trace.h"
#include "db/auditstatements.h"
#include "db/dbconnection.h"
#include "db/outboxstatements.h"
#include "db/productionstatements.h"
#include "db/statements.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUuid>

#include <sqlite3.h>
#include <unistd.h>

namespace {

// 1: an older console's side file, its groups without ids.
constexpr int FormatWithoutIds = 1;
constexpr int SideFormat = 2;
constexpr int MaxGroupIdLength = 64;
const char* const IntegerKey = "i";
const char* const TextKey = "t";
const char* const IdKey = "id";
const char* const StatementsKey = "statements";

const char* const createAppliedGroup = "CREATE TABLE IF NOT EXISTS appliedGroup (id TEXT PRIMARY KEY);";
const char* const selectAppliedGroup = "SELECT 1 FROM appliedGroup WHERE id = ?1;";
const char* const insertAppliedGroup = "INSERT INTO appliedGroup (id) values (?1);";
const char* const deleteAppliedGroup = "DELETE FROM appliedGroup WHERE id = ?1;";
const char* const deleteAppliedGroups = "DELETE FROM appliedGroup;";

QString newGroupId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The only statements a side file may make: the batch record's own writes.
const char* const replayable[] = {
    Statements::insertTask,          Statements::continueTask,     Statements::countUpload,
    Statements::finishTask,          Statements::finishButch,      Statements::finishButchTasks,
    Statements::openIntent,          Statements::closeIntent,      Statements::deleteEmptyButchTasks,
    Statements::deleteEmptyButch,    Statements::deleteButchIntents,
    ProductionStatements::insertButchRecord, ProductionStatements::finishButchRecord,
    ProductionStatements::insertTaskRecord,  ProductionStatements::insertDoseRecord,
    ProductionStatements::insertTargetedDoseRecord, ProductionStatements::setDoseCorrection,
    ProductionStatements::insertEventRecord, ProductionStatements::deleteEmptyButchRecord,
    ProductionStatements::deleteEmptyTaskRecords, ProductionStatements::deleteEmptyDoseRecords,
    ProductionStatements::detachEmptyButchEvents,
    ProductionStatements::setButchDuration, ProductionStatements::deleteEmptyButchDuration,
    OutboxStatements::insertEventEntry, OutboxStatements::insertBatchEntry,
    OutboxStatements::insertAuditEntries, OutboxStatements::markAuditEntries,
    OutboxStatements::insertSignatureEntries, OutboxStatements::markSignatureEntries,
    AuditStatements::insertAudit, AuditStatements::updateAuditHead, AuditStatements::insertSignature,
    AuditStatements::insertUser, AuditStatements::updateSecret, AuditStatements::updateBadge,
    AuditStatements::updateRole, AuditStatements::updateFullName, AuditStatements::updateDisabled,
    AuditStatements::updateTries,
};

// Integers go out as decimal strings: read as a double, a JSON number is exact only up to 2^53,
// and 9007199254740993 would come back as 9007199254740992.
QJsonArray toJson(const QList<DbValue>& params)
{
    QJsonArray out;
    for (const DbValue& v : params) {
        QJsonObject cell;
        if (v.isInteger())
            cell.insert(QLatin1String(IntegerKey), QString::number(v.toInteger()));
        else
            cell.insert(QLatin1String(TextKey), v.text());
        out.append(cell);
    }
    return out;
}

// Appends to params as it goes, so after false the list may be half filled and must be thrown
// away. A value that is no object reads as an empty one and fails for want of either key.
bool fromJson(const QJsonArray& in, QList<DbValue>& params)
{
    for (const QJsonValue& value : in) {
        const QJsonObject cell = value.toObject();
        if (cell.contains(QLatin1String(IntegerKey))) {
            bool ok = false;
            const qint64 n = cell.value(QLatin1String(IntegerKey)).toString().toLongLong(&ok);
            if (!ok)
                return false;
            params.append(DbValue(n));
        } else if (cell.value(QLatin1String(TextKey)).isString()) {
            params.append(DbValue(cell.value(QLatin1String(TextKey)).toString()));
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

RecordQueue::RecordQueue(DbConnection& connection, const QString& sideFile, QObject* parent)
    : QObject(parent)
    , db(connection)
    , sidePath(sideFile)
{
    retryTimer.setInterval(RetryIntervalMs);
    connect(&retryTimer, &QTimer::timeout, this, &RecordQueue::retry);
}

bool RecordQueue::isPassing(int code)
{
    // The low byte of an extended code is its primary code: SQLITE_IOERR_FSYNC, 1034, gives 10,
    // SQLITE_IOERR. Codes not listed, such as SQLITE_CONSTRAINT, count as a fault of the statement
    // itself.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
    // A damaged file or a short memory: what was counted waits in memory and
    // in the side file until the file is mended.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    // Stopped by the statement time limit: a slow disk, not a bad record.
    case SQLITE_INTERRUPT:
    case SQLITE_TOOBIG:
        return true;
    default:
        return false;
    }
}

bool RecordQueue::isWrite(const QString& sql)
{
    // Only the text before the first space counts: "INSERT OR REPLACE ..." gives INSERT. A write
    // opening with another word, such as WITH, would pass for a read and never be kept.
    const QString verb = sql.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
    return verb == QLatin1String("INSERT") || verb == QLatin1String("UPDATE") || verb == QLatin1String("DELETE");
}

bool RecordQueue::isWrite(const Group& group)
{
    for (const Statement& s : group) {
        if (isWrite(s.sql))
            return true;
    }
    return false;
}

// Matches the whole text. After a statement's wording changes, a side file holding the old wording
// no longer matches and is set aside.
bool RecordQueue::isReplayable(const QString& sql)
{
    for (const char* known : replayable) {
        if (sql == QString::fromUtf8(known))
            return true;
    }
    return false;
}

// A group with an id is made at most once: the id goes into data.db in the
// same transaction, and a group whose id is there already is skipped.
int RecordQueue::run(const Group& group, const QString& id)
{
    if (group.size() == 1 && id.isEmpty())
        return db.exec(group.first().sql, group.first().params);
    int code = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (code != SQLITE_OK)
        return code;
    bool madeBefore = false;
    if (!id.isEmpty())
        code = claim(id, madeBefore);
    for (const Statement& s : group) {
        if (code != SQLITE_OK || madeBefore)
            break;
        code = db.exec(s.sql, s.params);
    }
    if (code == SQLITE_OK && !madeBefore)
        code = db.exec(QStringLiteral("COMMIT"));
    if (code != SQLITE_OK || madeBefore)
        db.exec(QStringLiteral("ROLLBACK"));
    return code;
}

int RecordQueue::claim(const QString& id, bool& madeBefore)
{
    int code = db.exec(QString::fromUtf8(createAppliedGroup));
    if (code == SQLITE_OK)
        code = db.exec(QString::fromUtf8(selectAppliedGroup), {id});
    madeBefore = code == SQLITE_OK && db.rows() > 0;
    if (code == SQLITE_OK && !madeBefore)
        code = db.exec(QString::fromUtf8(insertAppliedGroup), {id});
    if (madeBefore)
        trace(QStringLiteral("\nwaiting write %1 made before, skipped\n").arg(id));
    return code;
}

void RecordQueue::append(const Group& group)
{
    writes.append(Waiting{sidePath.isEmpty() ? QString() : newGroupId(), group});
    save();
}

RecordQueue::Outcome RecordQueue::exec(const QString& sql, const QList<DbValue>& params, bool keep)
{
    return exec(Group{Statement{sql, params}}, keep);
}

RecordQueue::Outcome RecordQueue::exec(const Group& group, bool keep)
{
    const bool write = isWrite(group);
    // A read too: it must see what was counted, not what the file last took.
    if (!writes.isEmpty() && !flush() && write) {
        // Still failing: running it now would put it before older writes.
        if (!keep)
            return Outcome::Failed;
        append(group);
        return Outcome::Waiting;
    }
    const int code = run(group);
    if (code == SQLITE_OK)
        return Outcome::Done;
    if (!write)
        return Outcome::Failed;
    return keepWaiting(group, code, keep);
}

RecordQueue::Outcome RecordQueue::keepWaiting(const Group& group, int code, bool keep)
{
    failure = code;
    const QString message = QString::fromUtf8(sqlite3_errstr(code));
    if (!isPassing(code)) {
        trace(QStringLiteral("\nwrite refused: ") + group.first().sql + QLatin1Char('\n'));
        emit writeLost(code, message);
        return Outcome::Failed;
    }
    if (!keep)
        return Outcome::Failed;
    append(group);
    if (!retryTimer.isActive()) {
        retryTimer.start();
        emit writeFailed(failure, message);
    }
    return Outcome::Waiting;
}

// The body must work on the connection it is given and leave BEGIN and COMMIT alone, as SQLite
// does not nest transactions. Nothing of it is ever put on the waiting list.
RecordQueue::Outcome RecordQueue::transaction(const std::function<bool(DbConnection&)>& body)
{
    if (!writes.isEmpty() && !flush())
        return Outcome::Failed;
    int code = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (code == SQLITE_OK) {
        // A body may return false with no SQLite error behind it. SQLITE_ABORT then stands in, so
        // that the code is not OK and the ROLLBACK below is reached.
        if (!body(db))
            code = db.resultCode() != SQLITE_OK ? db.resultCode() : SQLITE_ABORT;
        else
            code = db.exec(QStringLiteral("COMMIT"));
        if (code != SQLITE_OK)
            db.exec(QStringLiteral("ROLLBACK"));
    }
    if (code == SQLITE_OK)
        return Outcome::Done;
    failure = code;
    return Outcome::Failed;
}

bool RecordQueue::retry()
{
    if (writes.isEmpty() || flush()) {
        retryTimer.stop();
        return true;
    }
    return false;
}

// Oldest first; stops at the first write the file still refuses.
bool RecordQueue::flush()
{
    const int normal = DbConnection::BusyTimeoutMs;
    db.setBusyTimeout(RetryBusyTimeoutMs);
    const int before = int(writes.size());
    QStringList made;
    while (!writes.isEmpty()) {
        const Waiting& next = writes.first();
        const int code = run(next.group, next.id);
        if (code != SQLITE_OK && isPassing(code)) {
            failure = code;
            break;
        }
        // A write refused for itself would block the rest for ever.
        if (code != SQLITE_OK) {
            trace(QStringLiteral("\nwaiting write dropped: ") + next.group.first().sql + QLatin1Char('\n'));
            emit writeLost(code, QString::fromUtf8(sqlite3_errstr(code)));
        } else if (!next.id.isEmpty()) {
            made.append(next.id);
        }
        writes.removeFirst();
    }
    // An id is forgotten only once no side file on the card holds its group.
    if (int(writes.size()) != before && save())
        forgetApplied(made);
    db.setBusyTimeout(normal);
    if (!writes.isEmpty())
        return false;
    if (retryTimer.isActive()) {
        retryTimer.stop();
        emit caughtUp();
    }
    return true;
}

// Ids left behind (this failing, a kill before it) only take room: no side
// file holds their groups any more.
void RecordQueue::forgetApplied(const QStringList& ids)
{
    if (ids.isEmpty())
        return;
    if (writes.isEmpty()) {
        db.exec(QString::fromUtf8(deleteAppliedGroups));
        return;
    }
    int code = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    for (const QString& id : ids) {
        if (code != SQLITE_OK)
            break;
        code = db.exec(QString::fromUtf8(deleteAppliedGroup), {id});
    }
    if (code == SQLITE_OK)
        code = db.exec(QStringLiteral("COMMIT"));
    if (code != SQLITE_OK)
        db.exec(QStringLiteral("ROLLBACK"));
}

// The whole waiting list, replaced at once and synced, the rename or the
// removal through its directory too: a kill or a power cut leaves the old
// list or the new one, never half of one, and never brings an old one back.
// True once the change is on the card.
bool RecordQueue::save()
{
    if (sidePath.isEmpty()) {
        durable = writes.isEmpty();
        return false;
    }
    if (writes.isEmpty()) {
        durable = !QFile::exists(sidePath) || QFile::remove(sidePath);
        return durable && FileSync::syncDirectoryOf(sidePath);
    }
    QJsonArray groups;
    for (const Waiting& waiting : writes) {
        QJsonArray statements;
        for (const Statement& s : waiting.group)
            statements.append(QJsonObject{{QStringLiteral("sql"), s.sql}, {QStringLiteral("params"), toJson(s.params)}});
        groups.append(QJsonObject{{QLatin1String(IdKey), waiting.id}, {QLatin1String(StatementsKey), statements}});
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), SideFormat}, {QStringLiteral("groups"), groups}})
            .toJson(QJsonDocument::Compact);
    QSaveFile file(sidePath);
    durable = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
              && ::fsync(file.handle()) == 0 && file.commit();
    const bool lasting = durable && FileSync::syncDirectoryOf(sidePath);
    if (!lasting)
        trace(QStringLiteral("\nwaiting writes not saved to %1\n").arg(sidePath));
    return lasting;
}

// The side file's groups, when it holds only the console's own writes. A
// file of an older console has no ids: its groups are given new ones.
bool RecordQueue::readSaved(QList<Waiting>& found, bool& renumbered) const
{
    QFile file(sidePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
    const int format = doc.value(QLatin1String("format")).toInt();
    if (format != SideFormat && format != FormatWithoutIds)
        return false;
    renumbered = format == FormatWithoutIds;
    for (const QJsonValue& g : doc.value(QLatin1String("groups")).toArray()) {
        Waiting waiting;
        QJsonArray statements;
        if (renumbered) {
            waiting.id = newGroupId();
            statements = g.toArray();
        } else {
            waiting.id = g.toObject().value(QLatin1String(IdKey)).toString();
            statements = g.toObject().value(QLatin1String(StatementsKey)).toArray();
        }
        if (waiting.id.isEmpty() || waiting.id.size() > MaxGroupIdLength)
            return false;
        for (const QJsonValue& v : statements) {
            const QJsonObject o = v.toObject();
            Statement s{o.value(QLatin1String("sql")).toString(), {}};
            if (!isReplayable(s.sql) || !fromJson(o.value(QLatin1String("params")).toArray(), s.params))
                return false;
            waiting.group.append(s);
        }
        if (waiting.group.isEmpty())
            return false;
        found.append(waiting);
    }
    return true;
}

// Not the console's own: set aside, never run.
void RecordQueue::setAside()
{
    const QString aside = sidePath + QStringLiteral(".rejected");
    QFile::remove(aside);
    QFile::rename(sidePath, aside);
    FileSync::syncDirectoryOf(sidePath);
    trace(QStringLiteral("\nwaiting writes file not the console's own, set aside as %1\n").arg(aside));
}

RecordQueue::Outcome RecordQueue::createTable()
{
    return exec(QString::fromUtf8(createAppliedGroup), {});
}

int RecordQueue::replaySaved()
{
    if (sidePath.isEmpty() || !QFile::exists(sidePath))
        return 0;
    QList<Waiting> found;
    bool renumbered = false;
    if (!readSaved(found, renumbered)) {
        setAside();
        return 0;
    }
    trace(QStringLiteral("\n%1 waiting write(s) found from the last run\n").arg(found.size()));
    writes = found + writes;
    // New ids are on the card before any group is made; an empty list goes.
    if (renumbered || found.isEmpty())
        save();
    if (!flush() && !retryTimer.isActive()) {
        retryTimer.start();
        emit writeFailed(failure, QString::fromUtf8(sqlite3_errstr(failure)));
    }
    return int(found.size());
}
