#pragma once

#include "db/auditentry.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/recordqueue.h"
#include "db/userstore.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QStringList>

// A data.db with the people's and the trail's tables, written as the console
// writes it: each change a group through a record queue, with its audit rows.
class AuditFile
{
public:
    explicit AuditFile(const QString& path)
        : db(path)
        , record(db)
    {
        AuditTrail::createTables(db);
        AuditTrail::install(db);
    }

    DbConnection& connection() { return db; }
    RecordQueue::Outcome write(const RecordQueue::Group& group) { return record.exec(group); }

    static AuditEntry actor(const QString& login, const QString& fullName, const QDateTime& when = QDateTime())
    {
        AuditEntry entry;
        entry.when = when.isValid() ? when : QDateTime::currentDateTime();
        entry.login = login;
        entry.fullName = fullName;
        entry.line = QStringLiteral("line-1");
        return entry;
    }

    bool addUser(const QString& login, const QString& fullName, Role role, const QString& pin)
    {
        return write(UserStore::add(actor(QString(), QString()), login, fullName, role, Credentials::hash(pin),
                                    QByteArray()))
            == RecordQueue::Outcome::Done;
    }

    qint64 trailRows()
    {
        db.exec(QStringLiteral("SELECT count(*) FROM auditTrail"));
        return db.cell(0, 0).toLongLong();
    }

    // The last rows: login, action, object, field, old, new, reason; oldest first.
    QList<QStringList> lastRows(int count)
    {
        db.exec(QStringLiteral("SELECT login, action, object, field, oldValue, newValue, reason FROM "
                               "(SELECT * FROM auditTrail ORDER BY seq DESC LIMIT ?1) ORDER BY seq"),
                {count});
        QList<QStringList> rows;
        for (int r = 0; r < db.rows(); ++r) {
            QStringList row;
            for (int c = 0; c < db.columns(); ++c)
                row << db.cell(r, c);
            rows << row;
        }
        return rows;
    }

    // Every byte the file and its log hold.
    static QByteArray bytesOf(const QString& path)
    {
        QByteArray bytes;
        for (const char* suffix : {"", "-wal", "-journal"}) {
            QFile file(path + QLatin1String(suffix));
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

private:
    DbConnection db;
    RecordQueue record;
};
