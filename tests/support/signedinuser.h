#pragma once

#include "db/credentials.h"
#include "db/role.h"
#include "db/userstore.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"

#include <QString>

// People put into data.db and signed in, past the initial PIN: what a test of
// a role's rights starts from.
namespace SignedInUser {

inline constexpr char InitialPin[] = "9081726";
inline constexpr char OwnPin[] = "5172839";

// The user, with the initial PIN to change at the first sign-in.
inline bool add(BatchRecord& record, const QString& login, const QString& fullName, Role role)
{
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    return record.write(UserStore::add(actor, login, fullName, role, Credentials::hash(QLatin1String(InitialPin)),
                                       QByteArray()))
        == RecordQueue::Outcome::Done;
}

// Signed in with the user's own PIN (set now when still initial).
inline bool signIn(SignInSession& people, const QString& login)
{
    switch (people.signIn(login, QLatin1String(InitialPin))) {
    case SignInSession::Outcome::MustChange:
        return people.changeSecret(QLatin1String(OwnPin)).isEmpty();
    case SignInSession::Outcome::SignedIn:
        return true;
    default:
        return people.signIn(login, QLatin1String(OwnPin)) == SignInSession::Outcome::SignedIn;
    }
}

} // namespace SignedInUser
