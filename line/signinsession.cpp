/*
 * Keeps who is signed in at the panel, checks secrets and badges against the user store, and
 * answers whether an action is permitted. signIn() and signInByBadge() end in begin(), which sets
 * the user and starts the idle timer; someone whose secret must be changed first waits in
 * waitingUser until changeSecret() lets him in. Beside the user there may be an authorisation for
 * one action, with its own timer; it also ends at a sign-in or sign-out. Audit rows go out through
 * the batch record, and wrong secrets share one counter per user, whether typed to sign in,
 * confirm or authorise.
 */
#include "signinsession.h"

#include "core/trace.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "line/batchrecord.h"

#include <algorithm>

// These stand in the audit row's name when nobody is signed in; actorEntry() picks one by whether
// a sign-in is required.
const char* const SignInSession::NobodyName = "вход не требуется (пользователи не заведены)";
const char* const SignInSession::NobodySignedIn = "никто не вошёл";

namespace {

constexpr int MsPerMinute = 60 * 1000;

QString key(AuditAction action)
{
    return AuditActions::key(action);
}

} // namespace

SignInSession::SignInSession(BatchRecord& record, const QString& line, QObject* parent)
    : QObject(parent)
    , record_(record)
    , lineName(line)
    , clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // Single-shot: each touch starts the span anew, and it runs out once.
    idle.setSingleShot(true);
    idle.setInterval(DefaultIdleMinutes * MsPerMinute);
    connect(&idle, &QTimer::timeout, this, &SignInSession::autoSignOut);
    authorisationTimer.setSingleShot(true);
    authorisationTimer.setInterval(AuthorisationMs);
    connect(&authorisationTimer, &QTimer::timeout, this, &SignInSession::endAuthorisation);
}

bool SignInSession::isRequired() const
{
    // A file that cannot be read asks for a sign-in: refusing is the safe side.
    return UserStore::count(record_.connection()) != 0;
}

QList<UserStore::User> SignInSession::activeUsers() const
{
    QList<UserStore::User> active;
    const std::optional<QList<UserStore::User>> everyone = UserStore::all(record_.connection());
    for (const UserStore::User& one : everyone.value_or(QList<UserStore::User>())) {
        if (!one.disabled)
            active.append(one);
    }
    return active;
}

int SignInSession::triesLeft(const QString& login) const
{
    const std::optional<UserStore::User> found = UserStore::find(record_.connection(), login);
    // An unknown login has no tries left; the lower bound keeps a count above the limit from going
    // negative.
    return found ? std::max(0, UserStore::FailedTriesToLock - found->failedTries) : 0;
}

QDateTime SignInSession::now() const
{
    return clock();
}

SignInSession::Outcome SignInSession::signIn(const QString& login, const QString& secret)
{
    const std::optional<UserStore::User> found = UserStore::find(record_.connection(), login);
    if (!found) {
        // What was typed is not written: it may be someone's PIN.
        AuditEntry row = actorEntry(std::nullopt);
        row.action = key(AuditAction::SignInFailed);
        row.object = QStringLiteral("(неизвестный логин)");
        record(row);
        return Outcome::Unknown;
    }
    return checkSecret(*found, secret, true);
}

SignInSession::Outcome SignInSession::signInByBadge(const QString& code)
{
    const QString login = UserStore::loginOfBadge(record_.connection(), code);
    if (login.isEmpty()) {
        AuditEntry row = actorEntry(std::nullopt);
        row.action = key(AuditAction::SignInFailed);
        row.object = QStringLiteral("(неизвестный пропуск)");
        record(row);
        return Outcome::Unknown;
    }
    const std::optional<UserStore::User> found = UserStore::find(record_.connection(), login);
    // The badge is known but its user could not be found: told as Failed, unlike a badge nobody
    // has.
    if (!found)
        return Outcome::Failed;
    // A lock earned by wrong PINs holds for the badge too.
    if (found->isLockedAt(now())) {
        lockEnd = found->lockedUntil;
        return Outcome::Locked;
    }
    // The initial PIN stays known to whoever set it: a badge does not spare its change.
    if (found->mustChange) {
        // Not signed in yet: the user is set by begin() once changeSecret() has succeeded.
        waitingUser = found;
        return Outcome::MustChange;
    }
    begin(*found);
    return Outcome::SignedIn;
}

// With counted false a wrong secret returns Wrong and leaves the counter alone. The lock is tested
// before the secret, so during a lock even the right one is refused and a wrong one does not
// prolong it.
SignInSession::Outcome SignInSession::checkSecret(const UserStore::User& found, const QString& secret, bool counted)
{
    AuditEntry row = actorEntry(found);
    row.object = found.login;
    if (found.disabled) {
        row.action = key(AuditAction::SignInFailed);
        row.field = QStringLiteral("Отключён");
        record(row);
        return Outcome::Disabled;
    }
    if (found.isLockedAt(now())) {
        lockEnd = found.lockedUntil;
        return Outcome::Locked;
    }
    if (!Credentials::matches(UserStore::secretHash(record_.connection(), found.login), secret))
        return counted ? failTry(found) : Outcome::Wrong;
    // Done before the mustChange branch: the right secret clears the count even when it must still
    // be changed.
    if (found.failedTries != 0)
        record_.write(UserStore::setTries(found.login, 0, QDateTime()));
    if (found.mustChange) {
        waitingUser = found;
        return Outcome::MustChange;
    }
    begin(found);
    return Outcome::SignedIn;
}

SignInSession::Outcome SignInSession::failTry(const UserStore::User& found)
{
    // A lock that has run out starts the count again.
    const int tries = (found.lockedUntil.isValid() ? 0 : found.failedTries) + 1;
    const bool locks = tries >= UserStore::FailedTriesToLock;
    const QDateTime until = locks ? now().addSecs(UserStore::LockMinutes * 60) : QDateTime();
    RecordQueue::Group group = UserStore::setTries(found.login, locks ? 0 : tries, until);
    AuditEntry row = actorEntry(found);
    row.object = found.login;
    row.action = key(AuditAction::SignInFailed);
    row.newValue = QStringLiteral("попытка %1 из %2").arg(tries).arg(UserStore::FailedTriesToLock);
    AuditTrail::append(group, row);
    // The try that locks leaves two audit rows, the failed try and the lockout. They share a group
    // with the new count, so the counter and its trail are handed over together.
    if (locks) {
        row.action = key(AuditAction::LockedOut);
        row.newValue = UserStore::lockText(until);
        AuditTrail::append(group, row);
        lockEnd = until;
    }
    record_.write(group);
    return locks ? Outcome::Locked : Outcome::Wrong;
}

void SignInSession::begin(const UserStore::User& found)
{
    waitingUser.reset();
    // An authorisation given under the former user must not pass to the new one. It ends before
    // user is replaced, so authorisationEnded() is emitted ahead of signedIn().
    endAuthorisation();
    user = found;
    AuditEntry row = actorEntry(found);
    row.action = key(AuditAction::SignIn);
    row.object = found.login;
    record(row);
    restartIdle();
    emit signedIn();
}

QString SignInSession::changeSecret(const QString& secret)
{
    // Someone waiting to change his initial secret comes before the signed-in user: the new secret
    // is his even if another is still signed in.
    const std::optional<UserStore::User> who = waitingUser ? waitingUser : user;
    if (!who)
        return QStringLiteral("никто не вошёл");
    const QString refusal = Credentials::refusal(secret, who->role);
    if (!refusal.isEmpty())
        return refusal;
    if (Credentials::matches(UserStore::secretHash(record_.connection(), who->login), secret))
        return QStringLiteral("новый PIN совпадает с прежним");
    const QByteArray hashed = Credentials::hash(secret);
    if (hashed.isEmpty())
        return QStringLiteral("PIN не удалось сохранить");
    AuditEntry actor = actorEntry(who);
    if (record_.write(UserStore::setSecret(actor, *who, hashed, false)) == RecordQueue::Outcome::Failed)
        return QStringLiteral("data.db не принимает запись");
    if (waitingUser) {
        // begin() takes a reference and resets waitingUser first, so it needs this copy: passing
        // *waitingUser would leave it reading a destroyed object. The flag is cleared by hand
        // because the copy was read before the change.
        UserStore::User changed = *waitingUser;
        changed.mustChange = false;
        begin(changed);
    }
    return QString();
}

// Checks a person without signing him in: the user, the idle timer and any authorisation stay as
// they are. A wrong secret still goes through failTry() and can lock him.
SignInSession::Outcome SignInSession::confirm(const QString& login, const QString& secret)
{
    const std::optional<UserStore::User> found = UserStore::find(record_.connection(), login);
    if (!found)
        return Outcome::Unknown;
    if (found->disabled)
        return Outcome::Disabled;
    if (found->isLockedAt(now())) {
        lockEnd = found->lockedUntil;
        return Outcome::Locked;
    }
    if (!Credentials::matches(UserStore::secretHash(record_.connection(), login), secret))
        return failTry(*found);
    if (found->failedTries != 0)
        record_.write(UserStore::setTries(found->login, 0, QDateTime()));
    // An initial secret is known to whoever set it: it signs nothing.
    return found->mustChange ? Outcome::MustChange : Outcome::SignedIn;
}

void SignInSession::signOut()
{
    if (!user)
        return;
    // Built while user is still set, since the row must name who is leaving.
    AuditEntry row = actorEntry(user);
    row.action = key(AuditAction::SignOut);
    row.object = user->login;
    record(row);
    user.reset();
    endAuthorisation();
    // Needed here, where the timer may still be running; in autoSignOut() it has just run out. The
    // signal's flag tells the two apart: false when he signed out himself, true when the time ran
    // out.
    idle.stop();
    emit signedOut(false);
}

void SignInSession::autoSignOut()
{
    if (!user)
        return;
    AuditEntry row = actorEntry(user);
    row.action = key(AuditAction::AutoSignOut);
    row.object = user->login;
    // Whole minutes, rounded down: 600000 ms is written as 10, 90000 ms as 1. The trace below
    // keeps the milliseconds.
    row.newValue = QStringLiteral("без касаний %1 мин").arg(idle.interval() / MsPerMinute);
    record(row);
    trace(QStringLiteral("\nsigned out after %1 ms without a touch\n").arg(idle.interval()));
    user.reset();
    endAuthorisation();
    emit signedOut(true);
}

// The authorisation is asked first and opens its own action alone, whatever the signed-in role.
// With nobody signed in, everything is permitted while no users exist and nothing once they do.
bool SignInSession::permits(AuditAction action) const
{
    if (authorised && *authorised == action)
        return true;
    if (!user)
        return !isRequired();
    return user->role >= AuditActions::neededRole(action);
}

SignInSession::Outcome SignInSession::authorise(AuditAction action, const QString& login, const QString& secret)
{
    const std::optional<UserStore::User> found = UserStore::find(record_.connection(), login);
    if (!found)
        return Outcome::Unknown;
    // At least a supervisor, even for an action an operator may do himself. A lower role is
    // answered with Wrong before the secret is compared, so it costs no try.
    if (found->role < std::max(Role::Supervisor, AuditActions::neededRole(action)))
        return Outcome::Wrong;
    if (found->disabled)
        return Outcome::Disabled;
    if (found->isLockedAt(now())) {
        lockEnd = found->lockedUntil;
        return Outcome::Locked;
    }
    if (!Credentials::matches(UserStore::secretHash(record_.connection(), login), secret))
        return failTry(*found);
    // Both are set before entry() is called, as it copies the authoriser into the row from them. A
    // second authorisation replaces the first and starts the time anew.
    authoriser = found;
    authorised = action;
    authorisationTimer.start();
    AuditEntry row = entry(AuditAction::Authorise, AuditActions::title(action));
    record(row);
    return Outcome::SignedIn;
}

void SignInSession::endAuthorisation()
{
    // Remembered before the reset: begin() and the sign-outs call this whether or not an
    // authorisation is in force, and the signal goes out only when one was.
    const bool had = authorised.has_value();
    authorised.reset();
    authoriser.reset();
    authorisationTimer.stop();
    if (had)
        emit authorisationEnded();
}

AuditEntry SignInSession::actorEntry(const std::optional<UserStore::User>& who) const
{
    AuditEntry row;
    row.when = QDateTime::currentDateTime();
    row.line = lineName;
    if (who) {
        row.login = who->login;
        row.fullName = who->fullName;
    } else {
        row.fullName = QString::fromUtf8(isRequired() ? NobodySignedIn : NobodyName);
    }
    return row;
}

AuditEntry SignInSession::entry(AuditAction action, const QString& object, const QString& field,
                                const QString& oldValue, const QString& newValue, const QString& reason,
                                qint64 idButch) const
{
    AuditEntry row = actorEntry(user);
    row.action = key(action);
    row.object = object;
    row.field = field;
    row.oldValue = oldValue;
    row.newValue = newValue;
    row.reason = reason;
    row.idButch = idButch;
    // The authoriser is named on rows of the action he authorised and on the Authorise row itself;
    // other actions done meanwhile carry the signed-in user alone.
    if (authoriser && authorised && (*authorised == action || action == AuditAction::Authorise)) {
        row.authLogin = authoriser->login;
        row.authName = authoriser->fullName;
    }
    return row;
}

void SignInSession::record(const AuditEntry& row)
{
    record_.audit(row);
}

void SignInSession::touch()
{
    // With nobody signed in there is no one to sign out, so a touch starts nothing.
    if (user)
        restartIdle();
}

// A QTimer started with interval 0 fires as soon as the event loop is free, which would sign the
// user out at once; hence the stop.
void SignInSession::restartIdle()
{
    // 0: the panel keeps its user until he signs out.
    if (idle.interval() > 0)
        idle.start();
    else
        idle.stop();
}

void SignInSession::setIdleMinutes(int minutes)
{
    setIdleMs(minutes * MsPerMinute);
}

void SignInSession::setIdleMs(int ms)
{
    const bool running = idle.isActive();
    idle.setInterval(std::max(ms, 0));
    // A running span starts over with the new length, or stops when it is now 0. A stopped timer
    // starts if a user is signed in and the span is positive, as when 0 is changed to 10 minutes.
    if (running || (user && ms > 0))
        restartIdle();
}

// Replaces the time that locks are set and tested by; the idle and authorisation timers and the
// audit rows' times do not follow it.
void SignInSession::setClock(std::function<QDateTime()> now)
{
    clock = std::move(now);
}
