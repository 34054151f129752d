#pragma once

#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/userstore.h"
#include "line/batchrecord.h"
#include "workfiles.h"

#include <QDir>
#include <QString>

// Users put into a test's data.db the way the console adds them: through the
// record, each change with its audit rows.
namespace ConsoleUsers {

struct Person
{
    QString login;
    QString fullName;
    Role role;
    QString secret;
};

// initial: the secret must be changed at the first sign-in, as a new user's is.
inline bool add(BatchRecord& record, const Person& person, bool initial = false, const QString& badge = QString())
{
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    actor.fullName = QStringLiteral("подготовка теста");
    DbConnection& file = record.connection();
    const QByteArray badgeKey = badge.isEmpty() ? QByteArray() : Credentials::badgeKey(badge, UserStore::badgeSalt(file));
    const QByteArray hash = Credentials::hash(person.secret);
    if (record.write(UserStore::add(actor, person.login, person.fullName, person.role, hash, badgeKey))
        != RecordQueue::Outcome::Done)
        return false;
    if (initial)
        return true;
    const std::optional<UserStore::User> added = UserStore::find(file, person.login);
    return added && record.write(UserStore::setSecret(actor, *added, hash, false)) == RecordQueue::Outcome::Done;
}

// Every file in the working directory that holds the text: a secret must be in none.
inline QStringList filesHolding(const QString& text)
{
    QStringList holding;
    for (const QString& name : WorkFiles::entries(QDir::currentPath())) {
        if (WorkFiles::readFile(name).contains(text.toUtf8()))
            holding.append(name);
    }
    return holding;
}

} // namespace ConsoleUsers
