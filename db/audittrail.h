#pragma once

#include "db/auditentry.h"
#include "db/recordqueue.h"

#include <QByteArray>
#include <QList>
#include <QString>

class DbConnection;

// The tamper-evident trail of every change in data.db. Each row's hash is
// SHA-256 over the previous row's hash and the row's own canonical content,
// so a row changed, deleted or inserted anywhere breaks the chain from there
// on, and the head (auditHead) keeps the last row from going unnoticed.
class AuditTrail
{
public:
    // The SQL function the insert computes a row's hash with.
    static constexpr char HashFunction[] = "m42AuditHash";
    static constexpr int HashArguments = 16;
    static constexpr int VerifyLimitMs = 10 * 60 * 1000;

    struct Verdict
    {
        bool sound = false;
        qint64 count = 0;
        qint64 firstBad = 0;  // the first row that does not verify; 0 when sound or unread
        QString why;
        // "N записей, цепочка не нарушена", or which row fails and why.
        QString text() const;
    };

    // The people's and the trail's tables, where missing.
    static bool createTables(DbConnection& file);
    // Every connection that writes rows must have it.
    static bool install(DbConnection& file);
    // The row and the head, for the group of the change they record.
    static RecordQueue::Group rows(const AuditEntry& entry);
    static void append(RecordQueue::Group& group, const AuditEntry& entry);

    // The whole chain, the head and every signature against its own row.
    static Verdict verify(DbConnection& file);

    // seq and the 14 fields in insertAudit's order, as stored.
    static QByteArray rowHash(const QByteArray& previous, const QList<QByteArray>& seqAndFields);
    // The times a row stores for a moment: UTC ("...Z") and local with its offset.
    static QString utcText(const QDateTime& when);
    static QString localText(const QDateTime& when);
};
