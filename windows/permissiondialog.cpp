/*
 * Explains to the operator why an action is refused and leads him to a permitted one.
 * PermissionDialog builds the text and the buttons and keeps the choice made; obtain runs the loop
 * around it. Each turn asks the session again, because signing in, signing out and an
 * authorisation can change its answer.
 */
#include "permissiondialog.h"

#include "db/role.h"
#include "input/fixedsizedialog.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"
#include "line/signinsession.h"
#include "windows/signindialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int ButtonMinimumWidth = 160;
constexpr int ButtonHeight = TouchSize::Least * 3 / 2;
constexpr int TextWidth = 520;
constexpr int TextPoints = 12;

QPushButton* largeButton(const QString& text, const char* name, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, ButtonHeight), parent, QLatin1String(name));
}

// Tells whether an active user other than the signed-in one has a high enough role. That is
// Supervisor at least, even for an action that needs less, and the action's own role where it is
// higher. The comparison relies on the order of the Role values.
bool anyoneMayAuthorise(const SignInSession& people, AuditAction action)
{
    const Role least = std::max(Role::Supervisor, AuditActions::neededRole(action));
    const QString signedIn = people.current() ? people.current()->login : QString();
    const QList<UserStore::User> users = people.activeUsers();
    return std::any_of(users.cbegin(), users.cend(), [&](const UserStore::User& user) {
        return user.role >= least && user.login != signedIn;
    });
}

} // namespace

PermissionDialog::PermissionDialog(SignInSession& people, AuditAction action, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("permissionDialog"));
    setWindowTitle(QStringLiteral("Нет права"));
    auto* layout = new QVBoxLayout(this);
    textLabel = new QLabel(this);
    textLabel->setObjectName(QStringLiteral("permissionText"));
    textLabel->setWordWrap(true);
    // As plain text, a name containing markup characters is shown as it was entered.
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setFixedWidth(TextWidth);
    QFont large = textLabel->font();
    large.setPointSize(TextPoints);
    textLabel->setFont(large);
    QString text = QStringLiteral("Для действия «%1» нужна роль «%2».")
                       .arg(AuditActions::title(action), Roles::title(AuditActions::neededRole(action)));
    // Both values go into one arg call, so a "%2" inside the full name is not taken for a
    // placeholder.
    if (const std::optional<UserStore::User>& user = people.current())
        text += QStringLiteral("\nСейчас вошёл: %1 (%2).").arg(user->fullName, Roles::title(user->role));
    const bool authorisable = anyoneMayAuthorise(people, action);
    if (!authorisable)
        text += QStringLiteral("\nРазрешить его некому: нет ни одного мастера.");
    textLabel->setText(text);
    layout->addWidget(textLabel);

    auto* buttons = new QHBoxLayout;
    QPushButton* authorise = largeButton(QStringLiteral("Разрешение мастера"), "permissionAuthorise", this);
    authorise->setVisible(authorisable);
    QPushButton* changeUser = largeButton(QStringLiteral("Сменить пользователя"), "permissionChangeUser", this);
    QPushButton* cancel = largeButton(QStringLiteral("Отмена"), "permissionCancel", this);
    buttons->addWidget(authorise);
    buttons->addWidget(changeUser);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(authorise, &QPushButton::clicked, this, [this] { choose(Choice::Authorise); });
    connect(changeUser, &QPushButton::clicked, this, [this] { choose(Choice::ChangeUser); });
    connect(cancel, &QPushButton::clicked, this, [this] { choose(Choice::Cancel); });
    FixedSizeDialog::settle(this);
}

QString PermissionDialog::text() const
{
    return textLabel->text();
}

void PermissionDialog::choose(Choice choice)
{
    // Closing the window by other means than these buttons does not come through here, and chosen
    // then keeps its initial Cancel.
    chosen = choice;
    if (choice == Choice::Cancel)
        reject();
    else
        accept();
}

bool PermissionDialog::obtain(SignInSession& people, AuditAction action, QWidget* parent)
{
    while (!people.permits(action)) {
        if (!people.isSignedIn()) {
            SignInDialog signIn(people, parent);
            signIn.prepareSignIn(true);
            if (signIn.exec() != QDialog::Accepted)
                return false;
            // Signing in is not enough: the new user's role may still be too low, so the loop
            // condition is checked again.
            continue;
        }
        PermissionDialog refusal(people, action, parent);
        // The result of exec is not needed, as choice() also tells the two accepted ways apart.
        refusal.exec();
        switch (refusal.choice()) {
        case Choice::Cancel:
            return false;
        case Choice::ChangeUser:
            // The next turn opens the sign-in screen. If that is cancelled, obtain returns false
            // with the former user already signed out.
            people.signOut();
            break;
        case Choice::Authorise: {
            SignInDialog master(people, parent);
            master.prepareAuthorisation(action);
            // An accepted authorisation ends the loop with whatever the session now answers.
            if (master.exec() == QDialog::Accepted)
                return people.permits(action);
            // This leaves the switch, not the loop, so a cancelled authorisation brings the
            // refusal back.
            break;
        }
        }
    }
    return true;
}
