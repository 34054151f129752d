#pragma once

#include "db/auditaction.h"
#include "db/auditentry.h"
#include "db/userstore.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class BatchRecord;

// Who is at the panel, and what they may do. With no user defined the console
// works without sign-in, and its audit rows say so; once one exists, every
// audited action needs a signed-in user whose role allows it, or a Мастер's
// authorisation given on the spot. Every sign-in, sign-out, failed try and
// lockout is in the audit trail.
class SignInSession : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        SignedIn,
        MustChange,  // the secret was right but initial: a new one is set first
        Wrong,
        Locked,      // too many wrong tries: lockedUntil() says until when
        Disabled,
        Unknown,
        Failed       // data.db refused
    };

    static constexpr int DefaultIdleMinutes = 10;
    static constexpr int AuthorisationMs = 2 * 60 * 1000;
    // Who the rows name when nobody signs in.
    static const char* const NobodyName;
    // Who the rows name of what is never refused (a halt) while nobody is signed in.
    static const char* const NobodySignedIn;

    SignInSession(BatchRecord& record, const QString& line, QObject* parent = nullptr);

    // Users exist: sign-in is needed. Read from data.db each time: a user
    // added on the command line counts at once.
    bool isRequired() const;
    const std::optional<UserStore::User>& current() const { return user; }
    bool isSignedIn() const { return user.has_value(); }
    // The user who gave the right initial secret and must set a new one.
    const std::optional<UserStore::User>& pending() const { return waitingUser; }

    // The users who may sign in, for the sign-in screen's rows: not disabled.
    QList<UserStore::User> activeUsers() const;
    // Wrong tries the login has left before it locks.
    int triesLeft(const QString& login) const;

    Outcome signIn(const QString& login, const QString& secret);
    Outcome signInByBadge(const QString& code);
    // The pending (or signed-in) user's new secret; the refusal, or empty when set.
    QString changeSecret(const QString& secret);
    void signOut();
    // A user's own secret asked again (a report's signature): nobody signs
    // in, but a wrong one counts towards the lockout as at sign-in.
    Outcome confirm(const QString& login, const QString& secret);
    const QDateTime& lockedUntil() const { return lockEnd; }

    // The signed-in user's role allows it (or an authorisation for it is given,
    // or nobody needs to sign in).
    bool permits(AuditAction action) const;
    // The least role the action needs, for the refusal's text.
    static Role neededRole(AuditAction action) { return AuditActions::neededRole(action); }
    // A Мастер (or higher) authorises one action for the signed-in user.
    Outcome authorise(AuditAction action, const QString& login, const QString& secret);
    // The authorisation is used up once its action is recorded.
    void endAuthorisation();

    // A row for an action of the signed-in user (with the authorising Мастер's name).
    AuditEntry entry(AuditAction action, const QString& object = QString(), const QString& field = QString(),
                     const QString& oldValue = QString(), const QString& newValue = QString(),
                     const QString& reason = QString(), qint64 idButch = 0) const;
    // Written on its own through the record queue.
    void record(const AuditEntry& row);

    // Every touch of the panel: the idle sign-out starts again.
    void touch();
    // 0: never signed out for want of a touch.
    void setIdleMinutes(int minutes);
    void setIdleMs(int ms);
    // Tests move the clock the lockout is measured on.
    void setClock(std::function<QDateTime()> now);

signals:
    void signedIn();
    void signedOut(bool automatically);
    // The one authorisation given is over.
    void authorisationEnded();

private:
    Outcome checkSecret(const UserStore::User& found, const QString& secret, bool counted);
    Outcome failTry(const UserStore::User& found);
    void begin(const UserStore::User& found);
    void autoSignOut();
    void restartIdle();
    AuditEntry actorEntry(const std::optional<UserStore::User>& who) const;
    QDateTime now() const;

    BatchRecord& record_;
    QString lineName;
    std::optional<UserStore::User> user;
    std::optional<UserStore::User> waitingUser;
    std::optional<UserStore::User> authoriser;
    std::optional<AuditAction> authorised;
    QTimer idle;
    QTimer authorisationTimer;
    QDateTime lockEnd;
    std::function<QDateTime()> clock;
};
