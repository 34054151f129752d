#include "recordqueue.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outboxstatements.h"
#include "db/productionstatements.h"
#include "db/statements.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr int SideFormat = 1;
const char* const IntegerKey = "i";
const char* const TextKey = "t";

// The only statements a side file may make: the batch record's own writes.
const char* const replayable[] = {
    Statements::insertTask,          Statements::continueTask,     Statements::countUpload,
    Statements::finishTask,          Statements::finishButch,      Statements::finishButchTasks,
    Statements::openIntent,          Statements::closeIntent,      Statements::deleteEmptyButchTasks,
    Statements::deleteEmptyButch,    Statements::deleteButchIntents,
    ProductionStatements::insertButchRecord, ProductionStatements::finishButchRecord,
    ProductionStatements::insertTaskRecord,  ProductionStatements::insertDoseRecord,
    ProductionStatements::insertEventRecord, ProductionStatements::deleteEmptyButchRecord,
    ProductionStatements::deleteEmptyTaskRecords, ProductionStatements::deleteEmptyDoseRecords,
    ProductionStatements::detachEmptyButchEvents,
    ProductionStatements::setButchDuration, ProductionStatements::deleteEmptyButchDuration,
    OutboxStatements::insertEventEntry, OutboxStatements::insertBatchEntry,
};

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

bool RecordQueue::isReplayable(const QString& sql)
{
    for (const char* known : replayable) {
        if (sql == QString::fromUtf8(known))
            return true;
    }
    return false;
}

int RecordQueue::run(const Group& group)
{
    if (group.size() == 1)
        return db.exec(group.first().sql, group.first().params);
    int code = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (code != SQLITE_OK)
        return code;
    for (const Statement& s : group) {
        code = db.exec(s.sql, s.params);
        if (code != SQLITE_OK)
            break;
    }
    if (code == SQLITE_OK)
        code = db.exec(QStringLiteral("COMMIT"));
    if (code != SQLITE_OK)
        db.exec(QStringLiteral("ROLLBACK"));
    return code;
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
        writes.append(group);
        save();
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
    writes.append(group);
    save();
    if (!retryTimer.isActive()) {
        retryTimer.start();
        emit writeFailed(failure, message);
    }
    return Outcome::Waiting;
}

RecordQueue::Outcome RecordQueue::transaction(const std::function<bool(DbConnection&)>& body)
{
    if (!writes.isEmpty() && !flush())
        return Outcome::Failed;
    int code = db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (code == SQLITE_OK) {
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
    while (!writes.isEmpty()) {
        const Group& next = writes.first();
        const int code = run(next);
        if (code != SQLITE_OK && isPassing(code)) {
            failure = code;
            break;
        }
        // A write refused for itself would block the rest for ever.
        if (code != SQLITE_OK) {
            trace(QStringLiteral("\nwaiting write dropped: ") + next.first().sql + QLatin1Char('\n'));
            emit writeLost(code, QString::fromUtf8(sqlite3_errstr(code)));
        }
        writes.removeFirst();
    }
    db.setBusyTimeout(normal);
    if (int(writes.size()) != before)
        save();
    if (!writes.isEmpty())
        return false;
    if (retryTimer.isActive()) {
        retryTimer.stop();
        emit caughtUp();
    }
    return true;
}

// The whole waiting list, replaced at once and synced: a kill or a power cut
// leaves the old list or the new one, never half of one.
void RecordQueue::save()
{
    if (sidePath.isEmpty()) {
        durable = writes.isEmpty();
        return;
    }
    if (writes.isEmpty()) {
        durable = !QFile::exists(sidePath) || QFile::remove(sidePath);
        return;
    }
    QJsonArray groups;
    for (const Group& group : writes) {
        QJsonArray statements;
        for (const Statement& s : group)
            statements.append(QJsonObject{{QStringLiteral("sql"), s.sql}, {QStringLiteral("params"), toJson(s.params)}});
        groups.append(statements);
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), SideFormat}, {QStringLiteral("groups"), groups}})
            .toJson(QJsonDocument::Compact);
    QSaveFile file(sidePath);
    durable = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
              && ::fsync(file.handle()) == 0 && file.commit();
    if (!durable)
        trace(QStringLiteral("\nwaiting writes not saved to %1\n").arg(sidePath));
}

int RecordQueue::replaySaved()
{
    if (sidePath.isEmpty() || !QFile::exists(sidePath))
        return 0;
    QFile file(sidePath);
    QList<Group> found;
    bool sound = file.open(QIODevice::ReadOnly);
    const QJsonDocument doc = QJsonDocument::fromJson(sound ? file.readAll() : QByteArray());
    sound = sound && doc.object().value(QLatin1String("format")).toInt() == SideFormat;
    for (const QJsonValue& g : doc.object().value(QLatin1String("groups")).toArray()) {
        Group group;
        for (const QJsonValue& v : g.toArray()) {
            const QJsonObject o = v.toObject();
            Statement s{o.value(QLatin1String("sql")).toString(), {}};
            if (!isReplayable(s.sql) || !fromJson(o.value(QLatin1String("params")).toArray(), s.params)) {
                sound = false;
                break;
            }
            group.append(s);
        }
        if (!sound || group.isEmpty())
            break;
        found.append(group);
    }
    file.close();
    if (!sound) {
        // Not the console's own: set aside, never run.
        const QString aside = sidePath + QStringLiteral(".rejected");
        QFile::remove(aside);
        QFile::rename(sidePath, aside);
        trace(QStringLiteral("\nwaiting writes file not the console's own, set aside as %1\n").arg(aside));
        return 0;
    }
    trace(QStringLiteral("\n%1 waiting write(s) found from the last run\n").arg(found.size()));
    writes = found + writes;
    if (!flush() && !retryTimer.isActive()) {
        retryTimer.start();
        emit writeFailed(failure, QString::fromUtf8(sqlite3_errstr(failure)));
    }
    return int(found.size());
}
