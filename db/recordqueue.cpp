#include "recordqueue.h"

#include "core/trace.h"
#include "db/dbconnection.h"

#include <sqlite3.h>

RecordQueue::RecordQueue(DbConnection& connection, QObject* parent)
    : QObject(parent)
    , db(connection)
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

RecordQueue::Outcome RecordQueue::exec(const QString& sql, const QList<DbValue>& params, bool keep)
{
    const bool write = isWrite(sql);
    // A read too: it must see what was counted, not what the file last took.
    if (!writes.isEmpty() && !flush() && write) {
        // Still failing: running it now would put it before older writes.
        if (!keep)
            return Outcome::Failed;
        writes.append({sql, params});
        return Outcome::Waiting;
    }
    const int code = db.exec(sql, params);
    if (code == SQLITE_OK)
        return Outcome::Done;
    if (!write || !isPassing(code))
        return Outcome::Failed;
    failure = code;
    if (!keep)
        return Outcome::Failed;
    writes.append({sql, params});
    if (!retryTimer.isActive()) {
        retryTimer.start();
        emit writeFailed(failure, QString::fromUtf8(sqlite3_errstr(failure)));
    }
    return Outcome::Waiting;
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
    while (!writes.isEmpty()) {
        const Write& next = writes.first();
        const int code = db.exec(next.sql, next.params);
        if (code != SQLITE_OK && isPassing(code)) {
            failure = code;
            break;
        }
        // A write refused for itself would block the rest for ever.
        if (code != SQLITE_OK)
            trace(QStringLiteral("\nwaiting write dropped: ") + next.sql + QLatin1Char('\n'));
        writes.removeFirst();
    }
    db.setBusyTimeout(normal);
    if (!writes.isEmpty())
        return false;
    if (retryTimer.isActive()) {
        retryTimer.stop();
        emit caughtUp();
    }
    return true;
}
