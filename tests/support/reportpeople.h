#pragma once

#include "db/auditaction.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/recordqueue.h"
#include "db/role.h"
#include "db/statements.h"
#include "db/userstore.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QtGlobal>

// The people a signed batch report is made by, in a data.db the test holds
// open, written with the console's own statements: each with a PIN nobody
// else has, none with an initial one.
namespace ReportPeople {

struct Person
{
    QString login;
    QString fullName;
    Role role;
    QString pin;
};

inline const QList<Person>& all()
{
    static const QList<Person> people{
        {QStringLiteral("admin"), QStringLiteral("Админов Антон"), Role::Administrator, QStringLiteral("918273")},
        {QStringLiteral("op"), QStringLiteral("Операторова Ольга"), Role::Operator, QStringLiteral("7391")},
        {QStringLiteral("tech"), QStringLiteral("Технологов Тимур"), Role::Technologist, QStringLiteral("4826")},
        {QStringLiteral("m1"), QStringLiteral("Мастеров Михаил"), Role::Supervisor, QStringLiteral("564738")},
        {QStringLiteral("m2"), QStringLiteral("Мастерова Мария"), Role::Supervisor, QStringLiteral("283746")},
    };
    return people;
}

inline const Person& person(const QString& login)
{
    for (const Person& p : all()) {
        if (p.login == login)
            return p;
    }
    qFatal("no such person in the fixture");
}

inline void fixture(bool done, const char* what)
{
    if (!done)
        qFatal("fixture: %s", what);
}

inline void write(DbConnection& db, const RecordQueue::Group& group)
{
    RecordQueue queue(db);
    fixture(queue.exec(group) == RecordQueue::Outcome::Done, "a group not written");
}

// The audit tables (where missing), the hash function and every person.
inline void addAll(DbConnection& db)
{
    fixture(AuditTrail::install(db) && AuditTrail::createTables(db), "no audit tables");
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    for (const Person& p : all())
        write(db, UserStore::add(actor, p.login, p.fullName, p.role, Credentials::hash(p.pin), QByteArray()));
    fixture(db.exec(QStringLiteral("UPDATE consoleUser SET mustChange = 0")) == 0, "initial PINs kept");
}

// A batch of the design's table: closed when it has an end.
inline qint64 addBatch(DbConnection& db, bool closed)
{
    const QString end = closed ? QStringLiteral("09:10") : QString();
    fixture(db.exec(QString::fromUtf8(Statements::insertButch),
                    {QStringLiteral("10.03.2026"), QStringLiteral("08:00"), end,
                     closed ? QStringLiteral("10.03.2026") : QString()})
                == 0,
            "no batch");
    return db.lastInsertId();
}

inline QDateTime moment(const QTime& at)
{
    return QDateTime(QDate(2026, 3, 10), at, QTimeZone(3 * 3600));
}

// How the report shows that moment: on the panel's clock, as the row keeps it.
inline QString shown(const QTime& at)
{
    return moment(at).toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// A row of the batch by one of the people, at 10.03.2026 hh:mm:ss (+03:00).
inline AuditEntry row(const QString& login, AuditAction action, qint64 idButch, const QTime& at)
{
    AuditEntry entry;
    entry.when = moment(at);
    entry.login = login;
    entry.fullName = person(login).fullName;
    entry.line = QStringLiteral("line-1");
    entry.action = AuditActions::key(action);
    entry.object = QStringLiteral("Задание %1").arg(idButch);
    entry.idButch = idButch;
    return entry;
}

} // namespace ReportPeople
