/*
 * Reads user accounts from data.db and builds the writes that change them. Reads run at once on
 * the given connection, and each statement's result is taken from that connection before the next
 * one runs. Changes are only returned, as a RecordQueue::Group that the caller must execute; apart
 * from bare try counts, each group also carries its audit entries, so a change and its trail are
 * made together or not at all. The one write made here directly is the badge salt, on first need.
 */
#include "db/userstore.h"

#include "db/auditaction.h"
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"

#include <QRegularExpression>

#include <sqlite3.h>

namespace {

// users() reads cells by these positions, so the statements passed to it must select their columns
// in this order. UserColumns stays last and so equals their number, 9.
enum UserColumn { Login, FullName, RoleNumber, MustChange, Disabled, FailedTries, LockedUntil, Created, HasBadge,
                  UserColumns };

QString yesNo(bool value)
{
    return value ? QStringLiteral("да") : QStringLiteral("нет");
}

QString sql(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

// Shared by all() and find(). nullopt means the statement failed; an empty list means it ran and
// matched nobody.
std::optional<QList<UserStore::User>> UserStore::users(DbConnection& file, const char* statement,
                                                       const QList<DbValue>& params)
{
    if (file.exec(sql(statement), params) != SQLITE_OK)
        return std::nullopt;
    QList<User> out;
    for (int r = 0; r < file.rows(); ++r) {
        User user;
        user.login = file.cell(r, Login);
        user.fullName = file.cell(r, FullName);
        const std::optional<Role> role = Roles::fromNumber(file.cell(r, RoleNumber).toLongLong());
        // A role no console gives (a hand-edited row) may do no more than an operator.
        user.role = role.value_or(Role::Operator);
        // Only a stored "0" clears this flag and the next one, so an empty or odd value leaves the
        // stricter state.
        user.mustChange = file.cell(r, MustChange) != QLatin1String("0");
        user.disabled = file.cell(r, Disabled) != QLatin1String("0") || !role;
        user.failedTries = file.cell(r, FailedTries).toInt();
        const QString locked = file.cell(r, LockedUntil);
        // With an empty cell lockedUntil stays invalid, which lockText() reports as no lock.
        if (!locked.isEmpty())
            user.lockedUntil = QDateTime::fromString(locked, Qt::ISODateWithMs);
        user.createdUtc = file.cell(r, Created);
        user.hasBadge = file.cell(r, HasBadge) == QLatin1String("1");
        out.append(user);
    }
    return out;
}

std::optional<QList<UserStore::User>> UserStore::all(DbConnection& file)
{
    return users(file, AuditStatements::selectUsers, {});
}

// An unknown login and a failed read both give nullopt; a caller that must tell them apart needs
// another query, as refusalToAdd() does with count().
std::optional<UserStore::User> UserStore::find(DbConnection& file, const QString& login)
{
    const std::optional<QList<User>> found = users(file, AuditStatements::selectUser, {login});
    if (!found || found->isEmpty())
        return std::nullopt;
    return found->first();
}

// Returns -1 when the count cannot be read, so that 0 always means a table without users.
qint64 UserStore::count(DbConnection& file)
{
    if (file.exec(sql(AuditStatements::countUsers)) != SQLITE_OK || file.rows() != 1)
        return -1;
    return file.cell(0, 0).toLongLong();
}

qint64 UserStore::activeAdministrators(DbConnection& file)
{
    if (file.exec(sql(AuditStatements::countActiveAdmins)) != SQLITE_OK || file.rows() != 1)
        return -1;
    return file.cell(0, 0).toLongLong();
}

// An empty array stands for a failed read as well as for a login without exactly one row.
QByteArray UserStore::secretHash(DbConnection& file, const QString& login)
{
    if (file.exec(sql(AuditStatements::selectSecretHash), {login}) != SQLITE_OK || file.rows() != 1)
        return QByteArray();
    return file.values().first();
}

// The lookup goes by the key derived from the code and the file's salt, so it finds only badges
// whose stored key was made with that same salt.
QString UserStore::loginOfBadge(DbConnection& file, const QString& code)
{
    const QByteArray salt = badgeSalt(file);
    const QByteArray key = Credentials::badgeKey(code, salt);
    // setBadge() takes an empty key to mean no badge, so an empty key must stop here and not be
    // searched for.
    if (key.isEmpty())
        return QString();
    if (file.exec(sql(AuditStatements::selectUserByBadge), {QString::fromLatin1(key)}) != SQLITE_OK
        || file.rows() != 1)
        return QString();
    return file.cell(0, 0);
}

// The salt is created on the first call and reused afterwards. It must not change while badge keys
// made with it are stored, or their badges would no longer be found.
QByteArray UserStore::badgeSalt(DbConnection& file)
{
    if (file.exec(sql(AuditStatements::selectBadgeSalt)) != SQLITE_OK)
        return QByteArray();
    if (file.rows() == 0) {
        // Kept as hex so that it can be bound as text. After the insert it is read back, so the
        // bytes returned come from what the file holds.
        const QByteArray salt = Credentials::newSalt().toHex();
        if (salt.isEmpty()
            || file.exec(sql(AuditStatements::insertBadgeSalt), {QString::fromLatin1(salt)}) != SQLITE_OK
            || file.exec(sql(AuditStatements::selectBadgeSalt)) != SQLITE_OK || file.rows() == 0)
            return QByteArray();
    }
    // Two hex digits make one byte: "0a1f" gives the bytes 0x0A and 0x1F.
    return QByteArray::fromHex(file.values().first());
}

// Gives the reason in words for the operator. The checks that need no file come first, and the
// secret is judged last by the rules for the requested role.
QString UserStore::refusalToAdd(DbConnection& file, const QString& login, const QString& fullName, Role role,
                                const QString& secret)
{
    static const QRegularExpression loginForm(QStringLiteral("^[A-Za-z0-9._-]{1,%1}$").arg(LongestLogin));
    if (!loginForm.match(login).hasMatch())
        return QStringLiteral("логин из латинских букв, цифр, «.», «_» или «-», не длиннее %1 знаков")
            .arg(LongestLogin);
    // A name of spaces only counts as missing, but the length is measured with any outer spaces
    // included.
    if (fullName.trimmed().isEmpty() || fullName.size() > LongestName)
        return QStringLiteral("полное имя не задано или длиннее %1 знаков").arg(LongestName);
    const qint64 existing = count(file);
    // Must precede the test for 0: a failed count is neither an empty table nor a filled one.
    if (existing < 0)
        return QStringLiteral("data.db не читается");
    if (existing == 0 && role != Role::Administrator)
        return QStringLiteral("первым пользователем должен быть администратор");
    if (find(file, login))
        return QStringLiteral("логин %1 уже занят").arg(login);
    return Credentials::refusal(secret, role);
}

// Who acted and when come from the actor entry, which is copied, so one actor can serve several
// calls. Appending to the caller's group ties the entry to the change it describes.
void UserStore::audit(RecordQueue::Group& group, const AuditEntry& actor, const QString& action,
                      const QString& login, const QString& field, const QString& oldValue, const QString& newValue)
{
    AuditEntry entry = actor;
    entry.action = action;
    entry.object = login;
    entry.field = field;
    entry.oldValue = oldValue;
    entry.newValue = newValue;
    AuditTrail::append(group, entry);
}

// Takes the secret and the badge already derived; nothing is checked here, so refusalToAdd()
// belongs before it.
RecordQueue::Group UserStore::add(const AuditEntry& actor, const QString& login, const QString& fullName, Role role,
                                  const QByteArray& secretHash, const QByteArray& badgeKey)
{
    const QDateTime when = actor.when.isValid() ? actor.when : QDateTime::currentDateTime();
    // Values are bound by position, so their order must match the placeholders of insertUser.
    RecordQueue::Group group{{sql(AuditStatements::insertUser),
                              {login, fullName, qint64(role), QString::fromLatin1(secretHash),
                               QString::fromLatin1(badgeKey), 1, AuditTrail::utcText(when)}}};
    const QString action = AuditActions::key(AuditAction::UserAdd);
    // One entry for each field set, with an empty old value because the user did not exist before.
    audit(group, actor, action, login, QStringLiteral("Полное имя"), QString(), fullName);
    audit(group, actor, action, login, QStringLiteral("Роль"), QString(), Roles::title(role));
    if (!badgeKey.isEmpty())
        audit(group, actor, action, login, QStringLiteral("Пропуск"), QString(), QStringLiteral("задан"));
    return group;
}

// The old value in the trail comes from the passed user, not from the file, so the user should be
// read just before. The same holds for the setters below.
RecordQueue::Group UserStore::setDisabled(const AuditEntry& actor, const User& user, bool disabled)
{
    RecordQueue::Group group{{sql(AuditStatements::updateDisabled), {disabled ? 1 : 0, user.login}}};
    audit(group, actor, AuditActions::key(AuditAction::UserChange), user.login, QStringLiteral("Отключён"),
          yesNo(user.disabled), yesNo(disabled));
    return group;
}

// For a row whose stored number is no role, the trail names the operator as the old role, since
// users() substitutes it.
RecordQueue::Group UserStore::setRole(const AuditEntry& actor, const User& user, Role role)
{
    RecordQueue::Group group{{sql(AuditStatements::updateRole), {qint64(role), user.login}}};
    audit(group, actor, AuditActions::key(AuditAction::UserChange), user.login, QStringLiteral("Роль"),
          Roles::title(user.role), Roles::title(role));
    return group;
}

RecordQueue::Group UserStore::setFullName(const AuditEntry& actor, const User& user, const QString& fullName)
{
    RecordQueue::Group group{{sql(AuditStatements::updateFullName), {fullName, user.login}}};
    audit(group, actor, AuditActions::key(AuditAction::UserChange), user.login, QStringLiteral("Полное имя"),
          user.fullName, fullName);
    return group;
}

RecordQueue::Group UserStore::setSecret(const AuditEntry& actor, const User& user, const QByteArray& secretHash,
                                        bool mustChange)
{
    RecordQueue::Group group{
        {sql(AuditStatements::updateSecret), {QString::fromLatin1(secretHash), mustChange ? 1 : 0, user.login}}};
    // What a secret was or is never goes into the trail: only that it changed.
    const bool own = actor.login == user.login;
    // Users changing their own secret are recorded under a different action from a change made by
    // someone else. The new value tells an initial secret, which must be changed, from a final
    // one.
    audit(group, actor, AuditActions::key(own ? AuditAction::PinChanged : AuditAction::UserChange), user.login,
          QStringLiteral("PIN или пароль"), QString(),
          mustChange ? QStringLiteral("задан начальный") : QStringLiteral("изменён"));
    return group;
}

// An empty key takes the badge away. The trail shows only whether a badge is set, so replacing one
// reads "задан" to "задан".
RecordQueue::Group UserStore::setBadge(const AuditEntry& actor, const User& user, const QByteArray& badgeKey)
{
    RecordQueue::Group group{{sql(AuditStatements::updateBadge), {QString::fromLatin1(badgeKey), user.login}}};
    audit(group, actor, AuditActions::key(AuditAction::UserChange), user.login, QStringLiteral("Пропуск"),
          user.hasBadge ? QStringLiteral("задан") : QStringLiteral("нет"),
          badgeKey.isEmpty() ? QStringLiteral("нет") : QStringLiteral("задан"));
    return group;
}

// Clears the tries and the lock in one statement; the trail keeps the lock time that was lifted.
RecordQueue::Group UserStore::unlock(const AuditEntry& actor, const User& user)
{
    RecordQueue::Group group = setTries(user.login, 0, QDateTime());
    audit(group, actor, AuditActions::key(AuditAction::UserChange), user.login, QStringLiteral("Блокировка"),
          lockText(user.lockedUntil), QStringLiteral("снята"));
    return group;
}

// Adds no audit entry itself; unlock() appends its own to the group returned here.
RecordQueue::Group UserStore::setTries(const QString& login, int tries, const QDateTime& lockedUntil)
{
    // Stored in UTC, so a change of time zone does not move the lock: 15:00:00.250 at UTC+3 is
    // written with the time 12:00:00.250Z. An invalid time becomes empty text, which users() reads
    // as no lock.
    const QString until = lockedUntil.isValid() ? lockedUntil.toUTC().toString(Qt::ISODateWithMs) : QString();
    return {{sql(AuditStatements::updateTries), {tries, until, login}}};
}

QString UserStore::lockText(const QDateTime& lockedUntil)
{
    if (!lockedUntil.isValid())
        return QStringLiteral("нет");
    // Shown in the panel's local time: a lock stored as 12:00 UTC reads 15:00 at UTC+3.
    return QStringLiteral("до %1").arg(lockedUntil.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
}
