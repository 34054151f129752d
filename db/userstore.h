#pragma once

#include "db/auditentry.h"
#include "db/recordqueue.h"
#include "db/role.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;

// The console's users in data.db. Reads go to the file directly; every change
// is a group of writes that carries its own audit row, for the caller to make
// in one transaction (through the record queue, or at once on the command
// line). Users are never deleted: their rows stay for the record.
class UserStore
{
public:
    static constexpr int FailedTriesToLock = 5;
    static constexpr int LockMinutes = 5;
    static constexpr int LongestLogin = 32;
    static constexpr int LongestName = 80;

    struct User
    {
        QString login;
        QString fullName;
        Role role = Role::Operator;
        bool mustChange = true;
        bool disabled = false;
        int failedTries = 0;
        QDateTime lockedUntil;  // UTC; invalid when not locked
        QString createdUtc;
        bool hasBadge = false;
        bool isLockedAt(const QDateTime& now) const { return lockedUntil.isValid() && now < lockedUntil; }
    };

    // nullopt when the file refuses.
    static std::optional<QList<User>> all(DbConnection& file);
    static std::optional<User> find(DbConnection& file, const QString& login);
    // -1 when the file refuses.
    static qint64 count(DbConnection& file);
    static qint64 activeAdministrators(DbConnection& file);
    static QByteArray secretHash(DbConnection& file, const QString& login);
    // The enabled user whose badge this is; empty for none.
    static QString loginOfBadge(DbConnection& file, const QString& code);
    // The file's badge salt, made on first use; empty when the file refuses.
    static QByteArray badgeSalt(DbConnection& file);

    // Why such a user cannot be added: empty when they can.
    static QString refusalToAdd(DbConnection& file, const QString& login, const QString& fullName, Role role,
                                const QString& secret);

    // Each change with its audit row. actor: who makes it, when, the line and the reason.
    static RecordQueue::Group add(const AuditEntry& actor, const QString& login, const QString& fullName, Role role,
                                  const QByteArray& secretHash, const QByteArray& badgeKey);
    static RecordQueue::Group setDisabled(const AuditEntry& actor, const User& user, bool disabled);
    static RecordQueue::Group setRole(const AuditEntry& actor, const User& user, Role role);
    static RecordQueue::Group setFullName(const AuditEntry& actor, const User& user, const QString& fullName);
    // A new PIN or password: own (PinChanged) or given by an administrator,
    // who makes it initial (mustChange).
    static RecordQueue::Group setSecret(const AuditEntry& actor, const User& user, const QByteArray& secretHash,
                                        bool mustChange);
    static RecordQueue::Group setBadge(const AuditEntry& actor, const User& user, const QByteArray& badgeKey);
    static RecordQueue::Group unlock(const AuditEntry& actor, const User& user);
    // A failed try (with the row the caller adds for it) or a sign-in that worked.
    static RecordQueue::Group setTries(const QString& login, int tries, const QDateTime& lockedUntil);

    static QString lockText(const QDateTime& lockedUntil);

private:
    static std::optional<QList<User>> users(DbConnection& file, const char* sql, const QList<DbValue>& params);
    static void audit(RecordQueue::Group& group, const AuditEntry& actor, const QString& action,
                      const QString& login, const QString& field, const QString& oldValue,
                      const QString& newValue);
};
