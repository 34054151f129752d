#pragma once

#include "db/auditaction.h"
#include "db/auditentry.h"
#include "db/recordqueue.h"
#include "db/userstore.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class DbConnection;
class LineEditEmbedded;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QWidget;

// "Пользователи", for the Администратор: who may sign in at the panel, with
// what role, and in which state. Users are added, renamed, given another
// role, a new initial PIN or a badge, disabled and enabled again, unlocked;
// never deleted. Each change asks why, and is written with its audit rows in
// one group. The last active administrator is never disabled or demoted: the
// console would have nobody left to manage it.
//
// Children by object name: userTable, addButton, roleButton, nameButton,
// disableButton, unlockButton, pinButton, badgeButton, closeButton, pages,
// loginEdit, nameEdit, roleButton<1..4>, pinEdit, pinAgainEdit, badgeEdit,
// clearBadgeButton, formTitle, formRefusal, saveButton, cancelButton, userStatus.
class UsersWindow : public QDialog
{
    Q_OBJECT

public:
    // What the window needs of the console: whether the one at the panel may
    // make the change now (asked at each: the first user added makes sign-in
    // needed, and an idle sign-out may come while the window is open), who
    // makes it (the row naming the signed-in user), why (nullopt: the change
    // is dropped), and the writing of a group through the record queue.
    struct Hooks
    {
        std::function<bool(AuditAction)> permits;
        std::function<AuditEntry(AuditAction)> actor;
        std::function<std::optional<QString>(AuditAction, const QString& what)> reason;
        std::function<RecordQueue::Outcome(const RecordQueue::Group&)> write;
    };

    enum class Form { Add, Role, Name, Pin, Badge };

    // file: data.db, for reading the users.
    UsersWindow(DbConnection& file, Hooks hooks, QWidget* parent = nullptr);
    ~UsersWindow() override;

    // The users shown, in the table's order.
    const QList<UserStore::User>& users() const { return shown; }
    // The user chosen in the table.
    std::optional<UserStore::User> chosen() const;
    void choose(const QString& login);

public slots:
    void reload();
    void openForm(Form form);
    // The form's values made into a change; false (and the form stays) when refused.
    bool saveForm();
    void toggleDisabled();
    void unlock();
    void clearBadge();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildListPage();
    QWidget* buildFormPage();
    void showChoice();
    void showForm(Form form);
    void backToList(const QString& status = QString());
    // Asks why, writes the group; true when it is made or waits to be made.
    bool commit(AuditAction action, const QString& what,
                const std::function<RecordQueue::Group(const AuditEntry&)>& change);
    QString refusalToDemote(const UserStore::User& user, bool disabling, Role role) const;
    QString pinRefusal(Role role) const;
    bool saveAdd();
    bool saveRole(const UserStore::User& user);
    bool saveName(const UserStore::User& user);
    bool savePin(const UserStore::User& user);
    bool saveBadge(const UserStore::User& user);
    std::optional<Role> chosenRole() const;
    void refuse(const QString& text);
    void tell(const QString& text);

    DbConnection& file;
    Hooks hooks;
    QList<UserStore::User> shown;
    Form form = Form::Add;
    QStackedWidget* pages = nullptr;  // owned by the window, as all below
    QTableWidget* userTable = nullptr;
    QLabel* userStatus = nullptr;
    QList<QPushButton*> userButtons;
    QPushButton* disableButton = nullptr;
    QPushButton* unlockButton = nullptr;
    QLabel* formTitle = nullptr;
    QLabel* formRefusal = nullptr;
    QWidget* loginRow = nullptr;
    QWidget* nameRow = nullptr;
    QWidget* roleRow = nullptr;
    QWidget* pinRows = nullptr;
    QWidget* badgeRow = nullptr;
    LineEditEmbedded* loginEdit = nullptr;
    LineEditEmbedded* nameEdit = nullptr;
    QButtonGroup* roleButtons = nullptr;
    LineEditEmbedded* pinEdit = nullptr;
    LineEditEmbedded* pinAgainEdit = nullptr;
    QLineEdit* badgeEdit = nullptr;
    QMessageBox* infoBox = nullptr;
};
