/*
 * Drives UsersWindow through its named child widgets against a real database file, then compares
 * what the form shows with what the user table and the audit trail hold. A test seeds users
 * through AuditFile, opens the window, clicks and types, and reads the results back from the same
 * connection. The window's hooks are lambdas over the fixture's fields, so a test can steer
 * permission and reason and see what was asked. Seeding comes before openWindow(), or is followed
 * by reload(), so that the window can show the new user.
 */
#include "auditfile.h"
#include "db/auditaction.h"
#include "db/role.h"
#include "modalclicker.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "windows/userswindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include <memory>
#include <optional>

namespace {

const QString dataFile = QStringLiteral("data.db");
// Also searched for in captured stderr and in the raw bytes of the database, so it has to be a
// digit run that is unlikely to turn up there by chance.
const QString adminPin = QStringLiteral("739251");
// The answer the reason hook gives by default; it comes back as the last column of the expected
// trail rows.
const QString reasonText = QStringLiteral("Приказ №12");

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one and around
// each data row. The helpers stay in the plain private section so that they are not run as tests.
class TestUsersWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addIsRefused_data();
    void addIsRefused();
    void addWritesUserWithItsRows();
    void changesCarryOldNewAndReason_data();
    void changesCarryOldNewAndReason();
    void unlockEndsTheLock();
    void lastAdministratorStays();
    void unansweredChangeChangesNothing_data();
    void unansweredChangeChangesNothing();

private:
    void openWindow();
    template <typename T = QWidget>
    T* child(const QString& name) const
    {
        // findChild matches type as well as name, so a widget of another class under the right
        // name also gives null. qFatal then ends the run at once with the name, instead of a crash
        // on a null pointer in the caller.
        T* found = window->findChild<T*>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }
    // click() does nothing on a disabled button, so a test notices that only by the missing
    // effect.
    void click(const QString& name) { child<QAbstractButton>(name)->click(); }
    void fillAdd(const QString& login, const QString& name, std::optional<Role> role, const QString& pin,
                 const QString& again);
    // Reads the database afresh instead of the window's own list. The login must exist, since
    // value() is taken without a check.
    UserStore::User user(const QString& login) { return UserStore::find(file->connection(), login).value(); }

    // Declared before the window because members are destroyed in reverse order and the window
    // works on this file's connection.
    std::unique_ptr<AuditFile> file;
    std::unique_ptr<UsersWindow> window;
    // Empty stands for a user who cancels the reason prompt.
    std::optional<QString> nextReason;
    // The permits hook reads this at the moment of the call, so a test may change it after the
    // window is open.
    bool permitted = true;
    // One "action key:what" entry for each time the window asked for a reason, in order of asking.
    QStringList asked;
};

void TestUsersWindow::init()
{
    // SQLite keeps -wal and -shm files beside the database. One left from an earlier run would not
    // belong to the new data.db, so they go before AuditFile opens it.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(dataFile + QLatin1String(suffix));
    file = std::make_unique<AuditFile>(dataFile);
    // unansweredChangeChangesNothing() alters the answer and the permission, so both are set again
    // for the next run.
    nextReason = reasonText;
    permitted = true;
    asked.clear();
}

void TestUsersWindow::cleanup()
{
    // The window goes first because it was built on the connection that the file owns.
    window.reset();
    file.reset();
}

void TestUsersWindow::openWindow()
{
    UsersWindow::Hooks hooks;
    // The acting user is admin even when the database is still empty, which is why the very first
    // user's trail rows already carry admin as their actor.
    hooks.actor = [](AuditAction) { return AuditFile::actor(QStringLiteral("admin"), QStringLiteral("Админ А. А.")); };
    hooks.permits = [this](AuditAction) { return permitted; };
    // The question is logged before it is answered, so a cancelled prompt leaves an entry too.
    hooks.reason = [this](AuditAction action, const QString& what) {
        asked << AuditActions::key(action) + QLatin1Char(':') + what;
        return nextReason;
    };
    hooks.write = [this](const RecordQueue::Group& group) { return file->write(group); };
    // The lambdas capture the fixture and no locals, so they stay valid after this method returns.
    window = std::make_unique<UsersWindow>(file->connection(), std::move(hooks));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Opens the add form on page 1 and fills it, but leaves saving to the caller, who can then check
// whether saveForm() accepts or refuses.
void TestUsersWindow::fillAdd(const QString& login, const QString& name, std::optional<Role> role,
                              const QString& pin, const QString& again)
{
    click(QStringLiteral("addButton"));
    QCOMPARE(child<QStackedWidget>(QStringLiteral("pages"))->currentIndex(), 1);
    child<QLineEdit>(QStringLiteral("loginEdit"))->setText(login);
    child<QLineEdit>(QStringLiteral("nameEdit"))->setText(name);
    // Without a role no role button is clicked, which leaves the form's choice untouched.
    // Otherwise the button's name ends in the role's number.
    if (role)
        click(QStringLiteral("roleButton%1").arg(int(*role)));
    child<QLineEdit>(QStringLiteral("pinEdit"))->setText(pin);
    child<QLineEdit>(QStringLiteral("pinAgainEdit"))->setText(again);
}

// Each row breaks one rule and keeps the others, so the refusal can be tied to that rule. The last
// column is a fragment to be found in the message, not the whole text.
void TestUsersWindow::addIsRefused_data()
{
    QTest::addColumn<bool>("adminExists");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("name");
    // Kept as a number so that 0 can mean no role; Roles::fromNumber() turns it into the optional
    // that fillAdd() takes.
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("refusal");

    const QString name = QStringLiteral("Петров П. П.");
    QTest::newRow("first not an administrator") << false << "petrov" << name << int(Role::Operator) << "1234"
                                                << "1234" << "первым пользователем должен быть администратор";
    QTest::newRow("no role") << true << "petrov" << name << 0 << "1234" << "1234" << "Выберите роль";
    QTest::newRow("login form") << true << "петров" << name << int(Role::Operator) << "1234" << "1234"
                                << "логин из латинских букв";
    // Two spaces instead of nothing: a blank name has to count as missing.
    QTest::newRow("no name") << true << "petrov" << "  " << int(Role::Operator) << "1234" << "1234"
                             << "полное имя не задано";
    QTest::newRow("login taken") << true << "admin" << name << int(Role::Operator) << "1234" << "1234"
                                 << "логин admin уже занят";
    QTest::newRow("pins differ") << true << "petrov" << name << int(Role::Operator) << "1234" << "1243"
                                 << "PIN введён по-разному";
    // Five digits are refused for a supervisor with a message naming 6, and in the next row three
    // for an operator with one naming 4. The operator's four digits 2580 are accepted in
    // changesCarryOldNewAndReason().
    QTest::newRow("short for a supervisor") << true << "petrov" << name << int(Role::Supervisor) << "12345"
                                            << "12345" << "6";
    QTest::newRow("operator's too short") << true << "petrov" << name << int(Role::Operator) << "123" << "123"
                                          << "4";
}

void TestUsersWindow::addIsRefused()
{
    QFETCH(bool, adminExists);
    QFETCH(QString, login);
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QString, pin);
    QFETCH(QString, again);
    QFETCH(QString, refusal);
    if (adminExists)
        QVERIFY(file->addUser(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin));
    // Counted after the seeding, so that a difference later can come only from the form.
    const qint64 rowsBefore = file->trailRows();
    const qint64 usersBefore = UserStore::count(file->connection());
    openWindow();

    fillAdd(login, name, Roles::fromNumber(role), pin, again);
    QVERIFY(!window->saveForm());

    const QString shown = child<QLabel>(QStringLiteral("formRefusal"))->text();
    QVERIFY2(shown.contains(refusal), qPrintable(shown));
    // The form stays open after a refusal, so the entries can be corrected.
    QCOMPARE(child<QStackedWidget>(QStringLiteral("pages"))->currentIndex(), 1);
    QCOMPARE(UserStore::count(file->connection()), usersBefore);
    QCOMPARE(file->trailRows(), rowsBefore);
    // The input is checked before the reason prompt; nobody is asked to justify a change that
    // cannot be made.
    QVERIFY(asked.isEmpty());
}

void TestUsersWindow::addWritesUserWithItsRows()
{
    openWindow();
    QVERIFY(child<QLabel>(QStringLiteral("userStatus"))->text().contains(QStringLiteral("первым добавьте")));
    QByteArray trace;
    {
        // The capture covers just the filling and saving, and its text is copied to trace before
        // the scope ends it.
        const StderrCapture stderrText;
        fillAdd(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin, adminPin);
        QVERIFY(window->saveForm());
        trace = stderrText.text();
    }
    // An empty trace would make the next check pass without proving anything, so there must be
    // some output to search.
    QVERIFY(!trace.isEmpty());
    QVERIFY(!trace.contains(adminPin.toUtf8()));

    QCOMPARE(child<QStackedWidget>(QStringLiteral("pages"))->currentIndex(), 0);
    QCOMPARE(window->users().size(), 1);
    const UserStore::User made = user(QStringLiteral("admin"));
    QCOMPARE(made.role, Role::Administrator);
    QVERIFY(made.mustChange);
    QVERIFY(Credentials::matches(UserStore::secretHash(file->connection(), QStringLiteral("admin")), adminPin));
    // One question covers the whole addition, although it writes two trail rows; both repeat the
    // same reason.
    QCOMPARE(asked, QStringList{QStringLiteral("userAdd:Админ А. А. (admin)")});
    const QString add = AuditActions::key(AuditAction::UserAdd);
    // The columns are actor, action, affected login, field, old value, new value and reason. A new
    // user has no old values, so that column is empty.
    QCOMPARE(file->lastRows(2),
             (QList<QStringList>{
                 {"admin", add, "admin", "Полное имя", "", "Админ А. А.", reasonText},
                 {"admin", add, "admin", "Роль", "", "Администратор", reasonText}}));
    // Column 3 is the status text. The initial PIN shows there because the user still has to
    // change it, as mustChange says above.
    QCOMPARE(child<QTableWidget>(QStringLiteral("userTable"))->item(0, 3)->text(),
             QStringLiteral("активен, PIN начальный"));
    // The PIN is in no widget and no byte of the file.
    QVERIFY(child<QLineEdit>(QStringLiteral("pinEdit"))->text().isEmpty());
    QVERIFY(!AuditFile::bytesOf(dataFile).contains(adminPin.toUtf8()));
    QVERIFY(AuditTrail::verify(file->connection()).sound);
}

// Each row is one button, and the test also uses the button's name to pick the steps that follow.
// For the PIN and the badge the trail gets a fixed phrase, so the secret itself does not appear in
// it.
void TestUsersWindow::changesCarryOldNewAndReason_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("oldValue");
    QTest::addColumn<QString>("newValue");

    QTest::newRow("disable") << "disableButton" << "Отключён" << "нет" << "да";
    QTest::newRow("role") << "roleButton" << "Роль" << "Оператор" << "Технолог";
    QTest::newRow("name") << "nameButton" << "Полное имя" << "Петров П. П." << "Петров Пётр Петрович";
    QTest::newRow("pin") << "pinButton" << "PIN или пароль" << "" << "задан начальный";
    QTest::newRow("badge") << "badgeButton" << "Пропуск" << "нет" << "задан";
}

void TestUsersWindow::changesCarryOldNewAndReason()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, oldValue);
    QFETCH(QString, newValue);
    QVERIFY(file->addUser(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin));
    QVERIFY(file->addUser(QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Operator, "1111"));
    openWindow();
    window->choose(QStringLiteral("petrov"));
    const qint64 rowsBefore = file->trailRows();
    const QString badge = QStringLiteral("BADGE-0042-7781");

    // Disabling is complete with this click and the reason from the hook, so it has no branch
    // below. The other buttons open a form first. Plain roleButton starts the change, while
    // roleButton with a number is a choice inside the form.
    click(button);
    if (button == QLatin1String("roleButton")) {
        click(QStringLiteral("roleButton%1").arg(int(Role::Technologist)));
        QVERIFY(window->saveForm());
    } else if (button == QLatin1String("nameButton")) {
        child<QLineEdit>(QStringLiteral("nameEdit"))->setText(newValue);
        QVERIFY(window->saveForm());
    } else if (button == QLatin1String("pinButton")) {
        child<QLineEdit>(QStringLiteral("pinEdit"))->setText(QStringLiteral("2580"));
        child<QLineEdit>(QStringLiteral("pinAgainEdit"))->setText(QStringLiteral("2580"));
        QVERIFY(window->saveForm());
    } else if (button == QLatin1String("badgeButton")) {
        // The scanner types the code and Enter.
        QTest::keyClicks(child<QLineEdit>(QStringLiteral("badgeEdit")), badge);
        // Enter saves the badge by itself, hence no saveForm() here as in the other branches.
        QTest::keyClick(child<QLineEdit>(QStringLiteral("badgeEdit")), Qt::Key_Return);
    }

    QCOMPARE(child<QStackedWidget>(QStringLiteral("pages"))->currentIndex(), 0);
    // One change is one row; a second row for an untouched field would fail here.
    QCOMPARE(file->trailRows(), rowsBefore + 1);
    QCOMPARE(file->lastRows(1).first(),
             (QStringList{"admin", AuditActions::key(AuditAction::UserChange), "petrov", field, oldValue, newValue,
                          reasonText}));
    const UserStore::User changed = user(QStringLiteral("petrov"));
    if (button == QLatin1String("disableButton"))
        QVERIFY(changed.disabled);
    if (button == QLatin1String("roleButton"))
        QCOMPARE(changed.role, Role::Technologist);
    if (button == QLatin1String("nameButton"))
        QCOMPARE(changed.fullName, newValue);
    if (button == QLatin1String("pinButton")) {
        // A PIN set by an administrator counts as initial, so petrov must replace it.
        QVERIFY(changed.mustChange);
        QVERIFY(Credentials::matches(UserStore::secretHash(file->connection(), QStringLiteral("petrov")), "2580"));
    }
    if (button == QLatin1String("badgeButton")) {
        // The lookup finds petrov by the scanned code, yet the next line shows that the code does
        // not stand in the file as plain text.
        QCOMPARE(UserStore::loginOfBadge(file->connection(), badge), QStringLiteral("petrov"));
        QVERIFY(!AuditFile::bytesOf(dataFile).contains(badge.toUtf8()));
    }
    QVERIFY(AuditTrail::verify(file->connection()).sound);
}

void TestUsersWindow::unlockEndsTheLock()
{
    QVERIFY(file->addUser(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin));
    QVERIFY(file->addUser(QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Operator, "1111"));
    // The lock has to end in the future to be in force while the window is open.
    const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(UserStore::LockMinutes * 60);
    QCOMPARE(file->write(UserStore::setTries(QStringLiteral("petrov"), UserStore::FailedTriesToLock, until)),
             RecordQueue::Outcome::Done);
    openWindow();
    window->choose(QStringLiteral("admin"));
    // Admin has no lock, so the button must follow the chosen user and not merely the presence of
    // some locked user in the list.
    QVERIFY(!child<QPushButton>(QStringLiteral("unlockButton"))->isEnabled());
    window->choose(QStringLiteral("petrov"));
    QVERIFY(child<QPushButton>(QStringLiteral("unlockButton"))->isEnabled());
    QVERIFY(child<QTableWidget>(QStringLiteral("userTable"))->item(1, 3)->text().startsWith("заблокирован до"));

    click(QStringLiteral("unlockButton"));

    const UserStore::User unlocked = user(QStringLiteral("petrov"));
    QCOMPARE(unlocked.failedTries, 0);
    QVERIFY(!unlocked.lockedUntil.isValid());
    // The old value is built with the same lockText() from the same moment, so the expected row
    // does not depend on the clock.
    QCOMPARE(file->lastRows(1).first(),
             (QStringList{"admin", AuditActions::key(AuditAction::UserChange), "petrov", "Блокировка",
                          UserStore::lockText(until), "снята", reasonText}));
    // The window refreshed itself after the change; no reload() or new choose() is needed.
    QVERIFY(!child<QPushButton>(QStringLiteral("unlockButton"))->isEnabled());
}

void TestUsersWindow::lastAdministratorStays()
{
    QVERIFY(file->addUser(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin));
    openWindow();
    window->choose(QStringLiteral("admin"));
    const qint64 rowsBefore = file->trailRows();

    // Armed before the click, because the message box is modal and click() does not return until
    // something closes it.
    ModalClicker::clickLater(QStringLiteral("Ok"));
    click(QStringLiteral("disableButton"));
    QVERIFY(ModalClicker::lastText().contains(QStringLiteral("последний активный администратор")));
    // The same rule guards the role change, but there the refusal appears on the form and no box
    // opens.
    click(QStringLiteral("roleButton"));
    click(QStringLiteral("roleButton%1").arg(int(Role::Supervisor)));
    QVERIFY(!window->saveForm());
    QVERIFY(child<QLabel>(QStringLiteral("formRefusal"))->text().contains("последний активный администратор"));
    // Leaves the refused role form, so that the later clicks start from the list again.
    click(QStringLiteral("cancelButton"));
    QCOMPARE(file->trailRows(), rowsBefore);
    QVERIFY(!user(QStringLiteral("admin")).disabled);
    QCOMPARE(user(QStringLiteral("admin")).role, Role::Administrator);

    // With a second administrator the first may step down.
    QVERIFY(file->addUser(QStringLiteral("boss"), QStringLiteral("Босс Б. Б."), Role::Administrator, "864213"));
    // The second administrator was added past the window, which has to read the users again to
    // know of them.
    window->reload();
    window->choose(QStringLiteral("admin"));
    // No clicker is armed, since with two active administrators no box is expected. This takes the
    // number from two to one.
    click(QStringLiteral("disableButton"));
    QVERIFY(user(QStringLiteral("admin")).disabled);
    window->choose(QStringLiteral("boss"));
    // Boss is now the last active one, as the disabled admin no longer counts, so the box comes
    // back and the number stays at one.
    ModalClicker::clickLater(QStringLiteral("Ok"));
    click(QStringLiteral("disableButton"));
    QVERIFY(!user(QStringLiteral("boss")).disabled);
    QCOMPARE(UserStore::activeAdministrators(file->connection()), 1);
}

void TestUsersWindow::unansweredChangeChangesNothing_data()
{
    QTest::addColumn<bool>("permits");
    QTest::addColumn<QStringList>("reasonAsked");
    // Signed out meanwhile, or no Мастер's authorisation: not even a reason is asked.
    QTest::newRow("not permitted") << false << QStringList();
    // The expected entry is the action key, a colon and the text shown to the user, as the reason
    // hook in openWindow() joins them.
    QTest::newRow("reason cancelled") << true << QStringList{QStringLiteral("userChange:Отключить petrov")};
}

void TestUsersWindow::unansweredChangeChangesNothing()
{
    QFETCH(bool, permits);
    QFETCH(QStringList, reasonAsked);
    QVERIFY(file->addUser(QStringLiteral("admin"), QStringLiteral("Админ А. А."), Role::Administrator, adminPin));
    QVERIFY(file->addUser(QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Operator, "1111"));
    openWindow();
    window->choose(QStringLiteral("petrov"));
    const qint64 rowsBefore = file->trailRows();
    permitted = permits;
    // Cleared for both rows. In the row without permission the hook is not reached at all, which
    // the empty list of questions proves.
    nextReason.reset();

    click(QStringLiteral("disableButton"));

    QCOMPARE(asked, reasonAsked);
    // Neither an attempt without permission nor a cancelled one leaves a trace in the trail.
    QCOMPARE(file->trailRows(), rowsBefore);
    QVERIFY(!user(QStringLiteral("petrov")).disabled);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output is included below, after the full
// class definition.
M42_TEST_MAIN(TestUsersWindow)
#include "tst_userswindow.moc"
