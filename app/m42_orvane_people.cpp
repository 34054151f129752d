// The people at the panel: the gate of audited actions, the sign-in screen
// and who is signed in, on the status strip.
#include "app/m42_orvane.h"

#include "app/linestatusstrip.h"
#include "app/touchwatch.h"
#include "core/consolesettings.h"
#include "db/role.h"
#include "line/signinsession.h"
#include "windows/permissiondialog.h"
#include "windows/signindialog.h"

// Decides whether an operator's action may go ahead, and keeps the status strip in step with the
// session. An action the session permits passes at once; otherwise the permission dialog settles
// it. The strip's signals open the sign-in screen or end the session, and the session's signals
// bring showPerson back to redraw the strip. connectPeople needs the session and the strip to
// exist already.
bool M42_Orvane::mayDo(AuditAction action)
{
    people->touch();
    return people->permits(action) || permit(action);
}

bool M42_Orvane::permit(AuditAction action)
{
    const bool permitted = PermissionDialog::obtain(*people, action, this);
    showPerson();
    return permitted;
}

void M42_Orvane::connectPeople()
{
    touchWatch = std::make_unique<TouchWatch>(*people);
    people->setIdleMinutes(ConsoleSettings().signOutMinutes());
    connect(people.get(), &SignInSession::signedIn, this, &M42_Orvane::showPerson);
    connect(people.get(), &SignInSession::signedOut, this, &M42_Orvane::showPerson);
    connect(statusStrip, &LineStatusStrip::signInAsked, this, [this] { askSignIn(); });
    connect(statusStrip, &LineStatusStrip::signOutAsked, this, [this] { people->signOut(); });
    connect(statusStrip, &LineStatusStrip::changeUserAsked, this, [this] {
        // Signing out first means that a cancelled sign-in leaves nobody signed in, not the former
        // user.
        people->signOut();
        askSignIn();
    });
    // The signals tell only of later changes, so the present state is drawn once here.
    showPerson();
}

void M42_Orvane::showPerson()
{
    const std::optional<UserStore::User>& user = people->current();
    // With nobody signed in, the name and the role go out as empty strings.
    statusStrip->showPerson(people->isRequired(), user ? user->fullName : QString(),
                            user ? Roles::title(user->role) : QString());
}

void M42_Orvane::askSignIn()
{
    SignInDialog screen(*people, this);
    screen.prepareSignIn(true);
    centreOnWindow(&screen);
    screen.exec();
    showPerson();
}

void M42_Orvane::signInAtStart()
{
    if (!people->isRequired() || people->isSignedIn())
        return;
    // Nothing is done before someone signs in: this screen has no "Отмена".
    SignInDialog screen(*people, this);
    screen.prepareSignIn(false);
    centreOnWindow(&screen);
    screen.exec();
    showPerson();
}
