/*
 * Drives the sign-in screen and the permission dialog the way a person at the console would,
 * against a real BatchRecord in a working directory. init() builds the record, the session and
 * four users before each test, and a test then clicks a user's row and types the secret with
 * typeOn(), or types a badge code straight into the dialog. Where PermissionDialog::obtain()
 * blocks on modal windows, ModalSteps must be filled and started first, because nothing after the
 * call runs until those windows close. Results are read from the session and the audit trail, and
 * cleanup() then checks that trail and looks for leaked secrets.
 */
#include "consoleusers.h"
#include "db/dbconnection.h"
#include "formchild.h"
#include "stderrcapture.h"
#include "input/keyboard.h"
#include "input/touchsize.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "testmain.h"
#include "testworkdir.h"
#include "tests/input/keyboardprobe.h"
#include "windows/permissiondialog.h"
#include "windows/signindialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace {

// The fields are login, full name, role and secret, in that order. The login names the row's
// button, and the secret is what the test types and what cleanup() searches for afterwards.
const ConsoleUsers::Person Admin{QStringLiteral("admin"), QStringLiteral("Андреев А. А."), Role::Administrator,
                                 QStringLiteral("64028153")};
const ConsoleUsers::Person Master{QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Supervisor,
                                  QStringLiteral("58203917")};
const ConsoleUsers::Person Worker{QStringLiteral("ivanov"), QStringLiteral("Иванов И. И."), Role::Operator,
                                  QStringLiteral("73915482")};
// The one secret here with letters, a capital and a dash, so it cannot be typed with digits alone
// and takes typeOn() through the language switch and Shift.
const ConsoleUsers::Person Typist{QStringLiteral("orlova"), QStringLiteral("Орлова О. О."), Role::Technologist,
                                  QStringLiteral("Lozhka-42")};
// Given to Worker in init(). It begins with a zero, so it has to stay text: as a number it would
// lose a digit and match nobody.
const QString Badge = QStringLiteral("0451239876");

// Modal windows answered in turn as each comes up: the sign-in screen, the
// refusal, the keyboard. Each step waits for its window, however long the
// machine takes to show it.
class ModalSteps
{
public:
    using Step = std::function<void(QWidget*)>;

    // Queues a step together with the window class it waits for. The two deques grow and shrink in
    // step, so that kinds.front() describes steps.front(). The cast cannot give null, because
    // next() runs a step only when the modal window is exactly of that class.
    template <typename Window>
    void then(std::function<void(Window*)> step)
    {
        steps.push_back([step](QWidget* modal) { step(qobject_cast<Window*>(modal)); });
        kinds.push_back(&Window::staticMetaObject);
    }

    // Call it once, after queuing the steps and before the call that opens the first modal window.
    // Ticks are delivered by whatever event loop is running, including the one inside a blocking
    // dialog. A second call would connect the timer again and run next() twice a tick.
    void start()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this] { next(); });
        timer.start();
    }

    // True as soon as the last step has been taken off the queue. Tests check it after obtain()
    // returns, which shows that every expected window really came up; a window that never appeared
    // leaves its step behind.
    bool done() const { return steps.empty(); }

private:
    void next()
    {
        // A tick that finds no modal window, a hidden one or one of another class changes nothing,
        // and the next tick looks again 10 ms later. The class must match exactly, so a step for
        // Keyboard stays queued while a SignInDialog is on top. The test for an empty queue comes
        // first because front() on an empty deque is undefined.
        QWidget* modal = QApplication::activeModalWidget();
        if (steps.empty() || !modal || !modal->isVisible() || modal->metaObject() != kinds.front())
            return;
        // Copied, since pop_front() destroys the stored function. Both queues move on before the
        // step runs: a step may spin the event loop itself, as typeOn() does while it waits, and
        // the queue must by then already stand at the following window.
        const Step step = steps.front();
        steps.pop_front();
        kinds.pop_front();
        step(modal);
        if (steps.empty())
            timer.stop();
    }

    std::deque<Step> steps;
    std::deque<const QMetaObject*> kinds;
    QTimer timer;
};

// Types a secret key by key and confirms it with Enter. It waits for the keyboard first, so a
// caller may use it right after clicking a row. A failed check returns from this helper only, and
// the calling test goes on to its own checks, marked as failed.
void typeOn(Keyboard* keyboard, const QString& secret)
{
    QTRY_VERIFY(keyboard->isVisible());
    KeyboardProbe probe(keyboard);
    // The full keyboard opens in Russian.
    const bool latin = std::any_of(secret.cbegin(), secret.cend(), [](QChar c) { return c.isLetter(); });
    // Only a secret with a letter needs the Latin layout: "73915482" leaves the layout alone,
    // while "Lozhka-42" taps EnRu, but only if Russian is on. Without the mode check the tap would
    // switch a Latin keyboard to Russian.
    if (latin && (keyboard->currentMode() & Keyboard::Ru))
        QVERIFY(probe.tap(QStringLiteral("EnRu")));
    // Shift is tapped before a capital and not tapped again after it, so "Lo" is sent as Shift, L,
    // o. The character is the message of the check, so a failure names the missing key.
    for (const QChar c : secret) {
        if (c.isUpper())
            QVERIFY(probe.tap(QStringLiteral("Shift")));
        QVERIFY2(probe.tap(QString(c)), qPrintable(QString(c)));
    }
    // Nothing of the secret is on the screen: a dot for each character.
    QCOMPARE(probe.text(), QString(secret.size(), QChar(0x25CF)));
    // Enter comes after the comparison with the dots, because it hands the secret over and the
    // text can no longer be relied on.
    QVERIFY(probe.tap(QStringLiteral("Enter")));
}

// The login is part of the button's object name, as in "user_ivanov". The result is null when the
// dialog has no such row, and tests use that to prove that a user is not offered.
QPushButton* row(const QWidget& dialog, const QString& login)
{
    return dialog.findChild<QPushButton*>(QStringLiteral("user_") + login);
}

} // namespace

// Qt Test runs init() and cleanup() around each test and around each row of a data-driven one. No
// user, lock or audit entry therefore carries over, and a test may disable or lock whom it likes.
class TestSignInDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rowsShowActiveUsers();
    void pinOnThePadSignsIn();
    void passwordOnTheFullKeyboard();
    void refusedTriesSayWhy_data();
    void refusedTriesSayWhy();
    void initialPinIsReplacedTwice();
    void badgeScanSignsIn();
    void badgeWithAnInitialPinAsksForANewOne();
    void refusalOffersMastersAuthorisation();
    void refusalCancelledPermitsNothing();
    void changeUserFromTheRefusal();
    void nobodySignedInAsksSignInFirst();
    void noMasterToAuthorise();

private:
    std::unique_ptr<SignInDialog> shownSignIn();
    QString trailOf(const char* column, const char* action);

    // cleanup() lets these go from the last user to the first: the session, then the record it was
    // built on, then the capture, then the directory. Members are destroyed in reverse order of
    // declaration, so a fixture dropped without cleanup() keeps the directory longest too.
    std::unique_ptr<TestWorkDir> work;
    std::unique_ptr<StderrCapture> errors;
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
};

// The working directory comes first because the database and its companions are given by relative
// names. The capture of stderr starts before the record opens, so that whatever opening it and
// adding the users prints is searched as well.
void TestSignInDialog::init()
{
    work = std::make_unique<TestWorkDir>();
    errors = std::make_unique<StderrCapture>();
    record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                           QStringLiteral("line-1"), QStringLiteral("backup"), 0);
    people = std::make_unique<SignInSession>(*record, QStringLiteral("line-1"));
    QVERIFY(ConsoleUsers::add(*record, Admin));
    QVERIFY(ConsoleUsers::add(*record, Master));
    // The third argument tells whether the secret is an initial one that must be replaced at the
    // first sign-in. It is false here, so Worker gets in with the PIN or the badge at once.
    QVERIFY(ConsoleUsers::add(*record, Worker, false, Badge));
    QVERIFY(ConsoleUsers::add(*record, Typist));
}

// The order matters. The trail is verified while the record still has its connection; then the
// session and the record close, so that what they write on closing is searched too; the working
// directory goes last, because the search reads its files.
void TestSignInDialog::cleanup()
{
    const AuditTrail::Verdict verdict = AuditTrail::verify(record->connection());
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
    people.reset();
    record.reset();
    // Neither in a file nor in the trace.
    const QByteArray traced = errors->text();
    errors.reset();
    // Besides the users' own secrets and the badge, the list has the PIN of the long-named user in
    // rowsShowActiveUsers() and the PIN that other tests type as a wrong or a new one.
    for (const QString& secret : {Admin.secret, Master.secret, Worker.secret, Typist.secret, Badge, QStringLiteral("97531864"),
                                  QStringLiteral("24681357")}) {
        QCOMPARE(ConsoleUsers::filesHolding(secret), QStringList());
        QVERIFY2(!traced.contains(secret.toUtf8()), qPrintable(secret));
    }
    work.reset();
}

// Shows the dialog without exec(), so control returns to the test, which works the dialog and
// later reads result(). The caller owns it. Users must be added before this call to be sure of a
// row.
std::unique_ptr<SignInDialog> TestSignInDialog::shownSignIn()
{
    auto dialog = std::make_unique<SignInDialog>(*people);
    dialog->prepareSignIn(true);
    dialog->show();
    return dialog;
}

// Gives one column of the newest audit entry for an action; the highest seq is the newest. A
// column name cannot be a bound parameter in SQL, so it is put into the text and must be one of
// the tests' own literals, while the action is bound as ?1.
QString TestSignInDialog::trailOf(const char* column, const char* action)
{
    DbConnection& db = record->connection();
    db.exec(QStringLiteral("SELECT %1 FROM auditTrail WHERE action = ?1 ORDER BY seq DESC LIMIT 1")
                .arg(QLatin1String(column)),
            {QString::fromLatin1(action)});
    return db.cell(0, 0);
}

void TestSignInDialog::rowsShowActiveUsers()
{
    // Typist is disabled before the dialog is built, and the long-named user is added before it
    // too, so both changes have to show in its rows.
    const std::optional<UserStore::User> typist = UserStore::find(record->connection(), Typist.login);
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    QCOMPARE(record->write(UserStore::setDisabled(actor, *typist, true)), RecordQueue::Outcome::Done);
    const ConsoleUsers::Person longName{QStringLiteral("kek"), QStringLiteral("Константинопольская Екатерина Викторовна"),
                                        Role::Technologist, QStringLiteral("97531864")};
    QVERIFY(ConsoleUsers::add(*record, longName));
    SignInDialog dialog(*people);
    dialog.prepareSignIn(false);
    dialog.show();
    for (const ConsoleUsers::Person& person : {Admin, Master, Worker}) {
        QPushButton* button = row(dialog, person.login);
        QVERIFY2(button, qPrintable(person.login));
        QCOMPARE(button->text(), person.fullName + QLatin1Char('\n') + Roles::title(person.role));
        QVERIFY(button->height() >= TouchSize::Least);
    }
    QVERIFY(!row(dialog, Typist.login));
    // A name longer than the row goes onto more lines, each whole.
    const QPushButton* longRow = row(dialog, longName.login);
    // The text splits into three lines: two of the name and one of the role. Joining the first two
    // with a space gives the full name back only if the break fell on a space and no letter was
    // cut or lost.
    const QStringList lines = longRow->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.mid(0, 2).join(QLatin1Char(' ')), longName.fullName);
    QCOMPARE(lines.last(), QStringLiteral("Технолог"));
    // Measured with the button's own font: each line must be narrower than the row, and three line
    // spacings must fit into its height, or the text would be clipped.
    const QFontMetrics metrics(longRow->font());
    for (const QString& line : lines)
        QVERIFY2(metrics.horizontalAdvance(line) < longRow->width(), qPrintable(line));
    QVERIFY(metrics.lineSpacing() * 3 <= longRow->height());
    // At the console's start there is no way around the screen.
    QVERIFY(!child<QPushButton>(dialog, "signInCancel")->isVisible());
    // Escape normally rejects a QDialog. With prepareSignIn(false) it must do nothing, or the
    // hidden Cancel button could be bypassed from a keyboard.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
}

// The title is waited for, as it shows that the pad belongs to the chosen person before anything
// is typed. After Enter the result must agree in three places: the dialog is accepted, the session
// names Worker, and so does the newest signIn entry.
void TestSignInDialog::pinOnThePadSignsIn()
{
    const auto dialog = shownSignIn();
    QTest::mouseClick(row(*dialog, Worker.login), Qt::LeftButton);
    QTRY_COMPARE(dialog->keyboard()->windowTitle(), QStringLiteral("PIN — Иванов И. И."));
    typeOn(dialog->keyboard(), Worker.secret);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QVERIFY(people->isSignedIn());
    QCOMPARE(people->current()->login, Worker.login);
    QCOMPARE(trailOf("login", "signIn"), Worker.login);
}

void TestSignInDialog::passwordOnTheFullKeyboard()
{
    const auto dialog = shownSignIn();
    // The toggle is pressed before the row, so the choice of a user opens the keyboard for a
    // password instead of the PIN pad. The visible language button then proves it is the full one,
    // which typeOn() needs for the letters.
    QTest::mouseClick(child<QPushButton>(*dialog, "signInPasswordToggle"), Qt::LeftButton);
    QTest::mouseClick(row(*dialog, Typist.login), Qt::LeftButton);
    QTRY_COMPARE(dialog->keyboard()->windowTitle(), QStringLiteral("Пароль — Орлова О. О."));
    QTRY_VERIFY(dialog->keyboard()->findChild<QPushButton*>(QStringLiteral("languageButton"))->isVisible());
    typeOn(dialog->keyboard(), Typist.secret);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(people->current()->login, Typist.login);
}

// Five tries are allowed, so one wrong PIN leaves 4, four leave 1, and the fifth locks. The locked
// text stops before the time, which is known only at run time and is checked in the test. The
// disabled row makes no wrong try.
void TestSignInDialog::refusedTriesSayWhy_data()
{
    QTest::addColumn<int>("wrongTries");
    QTest::addColumn<bool>("disable");
    QTest::addColumn<QString>("says");
    QTest::newRow("a wrong PIN") << 1 << false << "Неверный PIN или пароль. Осталось попыток: 4.";
    QTest::newRow("the last try left") << 4 << false << "Осталось попыток: 1.";
    QTest::newRow("locked") << 5 << false << "Вход для «Иванов И. И.» закрыт до ";
    QTest::newRow("disabled while the screen is open") << 0 << true
                                                       << "Пользователь «Иванов И. И.» отключён. Обратитесь к администратору.";
}

void TestSignInDialog::refusedTriesSayWhy()
{
    QFETCH(int, wrongTries);
    QFETCH(bool, disable);
    QFETCH(QString, says);
    const auto dialog = shownSignIn();
    // The user is disabled after the dialog came up, so the row is still there to click. The right
    // PIN is typed, which leaves the disabled account as the only ground for refusal.
    if (disable) {
        AuditEntry actor;
        actor.line = QStringLiteral("line-1");
        const std::optional<UserStore::User> worker = UserStore::find(record->connection(), Worker.login);
        QCOMPARE(record->write(UserStore::setDisabled(actor, *worker, true)), RecordQueue::Outcome::Done);
        QTest::mouseClick(row(*dialog, Worker.login), Qt::LeftButton);
        typeOn(dialog->keyboard(), Worker.secret);
    }
    // The row is clicked again before each try, so a refused PIN must leave the list usable. With
    // wrongTries at 0 the loop does nothing and the message of the disabled user stands.
    for (int tryNumber = 0; tryNumber < wrongTries; ++tryNumber) {
        QTest::mouseClick(row(*dialog, Worker.login), Qt::LeftButton);
        typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    }
    QVERIFY2(dialog->message().contains(says), qPrintable(dialog->message()));
    // The message shows local time while lockedUntil() is converted here, so both sides must be in
    // the same zone and cut to hours and minutes.
    if (wrongTries == UserStore::FailedTriesToLock)
        QVERIFY(dialog->message().contains(people->lockedUntil().toLocalTime().toString(QStringLiteral("HH:mm"))));
    QVERIFY(dialog->isVisible());
    QVERIFY(!people->isSignedIn());
}

// The initial PIN only opens the way to a new one, which has to be typed twice alike. 24681357
// followed by 24681358 does not match and signs nobody in.
void TestSignInDialog::initialPinIsReplacedTwice()
{
    const ConsoleUsers::Person newcomer{QStringLiteral("novikov"), QStringLiteral("Новиков Н. Н."), Role::Operator,
                                        QStringLiteral("13572468")};
    QVERIFY(ConsoleUsers::add(*record, newcomer, true));
    const auto dialog = shownSignIn();
    QTest::mouseClick(row(*dialog, newcomer.login), Qt::LeftButton);
    typeOn(dialog->keyboard(), newcomer.secret);
    QVERIFY2(dialog->message().startsWith(QStringLiteral("Первый вход")), qPrintable(dialog->message()));
    QTRY_COMPARE(dialog->keyboard()->windowTitle(), QStringLiteral("Новый PIN — Новиков Н. Н."));
    typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    QTRY_COMPARE(dialog->keyboard()->windowTitle(), QStringLiteral("Новый PIN ещё раз — Новиков Н. Н."));
    typeOn(dialog->keyboard(), QStringLiteral("24681358"));
    QVERIFY2(dialog->message().contains(QStringLiteral("не совпали")), qPrintable(dialog->message()));
    QVERIFY(!people->isSignedIn());
    // After a mismatch both entries start over, so the new PIN is typed two more times. Were the
    // first entry kept, a single one would have been enough and the second would find no keyboard.
    typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(people->current()->login, newcomer.login);
    // Signing out and in again with the new PIN proves it was stored, not merely accepted by the
    // dialog.
    people->signOut();
    QCOMPARE(people->signIn(newcomer.login, QStringLiteral("24681357")), SignInSession::Outcome::SignedIn);
}

// The code is typed into the dialog itself and ended with Return, with no row chosen. The second
// scan also shows that Return clears what was read: if the unknown digits stayed, the badge would
// be appended to them and not be recognised.
void TestSignInDialog::badgeScanSignsIn()
{
    const auto dialog = shownSignIn();
    // A code nobody holds first: the screen says so and stays.
    QTest::keyClicks(dialog.get(), QStringLiteral("9999000011"));
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QVERIFY2(dialog->message().contains(QStringLiteral("Пропуск не узнан")), qPrintable(dialog->message()));
    QVERIFY(!people->isSignedIn());
    QTest::keyClicks(dialog.get(), Badge);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(people->current()->login, Worker.login);
}

// The initial PIN stays known to whoever set it: a badge does not spare its change.
void TestSignInDialog::badgeWithAnInitialPinAsksForANewOne()
{
    const ConsoleUsers::Person newcomer{QStringLiteral("novikov"), QStringLiteral("Новиков Н. Н."), Role::Operator,
                                        QStringLiteral("13572468")};
    const QString badge = QStringLiteral("7700112233");
    QVERIFY(ConsoleUsers::add(*record, newcomer, true, badge));
    const auto dialog = shownSignIn();
    // The scan stands in for the row and the initial PIN, neither of which is used here. The
    // dialog goes straight to the new PIN, and nobody is signed in until it has been typed twice.
    QTest::keyClicks(dialog.get(), badge);
    QTest::keyClick(dialog.get(), Qt::Key_Return);
    QVERIFY2(dialog->message().startsWith(QStringLiteral("Первый вход")), qPrintable(dialog->message()));
    QVERIFY(!people->isSignedIn());
    QTRY_COMPARE(dialog->keyboard()->windowTitle(), QStringLiteral("Новый PIN — Новиков Н. Н."));
    typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    typeOn(dialog->keyboard(), QStringLiteral("24681357"));
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(people->current()->login, newcomer.login);
}

// The whole path of an authorisation: the refusal, the choice of a master and the master's PIN.
// Texts and logins are collected inside the steps and compared after obtain() returns, when no
// modal window is left open by a failed check.
void TestSignInDialog::refusalOffersMastersAuthorisation()
{
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    ModalSteps steps;
    QString refusal;
    QStringList offered;
    steps.then<PermissionDialog>([&](PermissionDialog* dialog) {
        refusal = dialog->text();
        child<QPushButton>(*dialog, "permissionAuthorise")->click();
    });
    steps.then<SignInDialog>([&](SignInDialog* dialog) {
        for (const ConsoleUsers::Person& person : {Admin, Master, Worker, Typist}) {
            if (row(*dialog, person.login))
                offered.append(person.login);
        }
        QTest::mouseClick(row(*dialog, Master.login), Qt::LeftButton);
    });
    steps.then<Keyboard>([&](Keyboard* pad) { typeOn(pad, Master.secret); });
    steps.start();
    QVERIFY(PermissionDialog::obtain(*people, AuditAction::CloseUnfinished, nullptr));
    QVERIFY(steps.done());
    QCOMPARE(refusal, QStringLiteral("Для действия «Закрытие незавершённого задания» нужна роль «Мастер».\n"
                                     "Сейчас вошёл: Иванов И. И. (Оператор)."));
    // Only those who may give it; not the one who asks.
    QCOMPARE(offered, QStringList({Admin.login, Master.login}));
    // The permission is lent: the action is now allowed, yet Worker stays signed in. The audit
    // entry keeps both sides, with petrov in authLogin as the one who allowed it and ivanov in
    // login as the one who acts.
    QVERIFY(people->permits(AuditAction::CloseUnfinished));
    QCOMPARE(people->current()->login, Worker.login);
    QCOMPARE(trailOf("authLogin", "authorise"), Master.login);
    QCOMPARE(trailOf("login", "authorise"), Worker.login);
}

// Cancel is the only step queued, so no sign-in screen is expected after it. obtain() must return
// false and leave both the session and its permissions as they were.
void TestSignInDialog::refusalCancelledPermitsNothing()
{
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    ModalSteps steps;
    steps.then<PermissionDialog>([](PermissionDialog* dialog) { child<QPushButton>(*dialog, "permissionCancel")->click(); });
    steps.start();
    QVERIFY(!PermissionDialog::obtain(*people, AuditAction::DoserParameters, nullptr));
    QVERIFY(steps.done());
    QVERIFY(!people->permits(AuditAction::DoserParameters));
    QCOMPARE(people->current()->login, Worker.login);
}

// Unlike an authorisation, this replaces the person. Master's role covers the action, so obtain()
// succeeds without a second refusal.
void TestSignInDialog::changeUserFromTheRefusal()
{
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    ModalSteps steps;
    steps.then<PermissionDialog>([](PermissionDialog* dialog) {
        child<QPushButton>(*dialog, "permissionChangeUser")->click();
    });
    steps.then<SignInDialog>([](SignInDialog* dialog) { QTest::mouseClick(row(*dialog, Master.login), Qt::LeftButton); });
    steps.then<Keyboard>([](Keyboard* pad) { typeOn(pad, Master.secret); });
    steps.start();
    QVERIFY(PermissionDialog::obtain(*people, AuditAction::DoserParameters, nullptr));
    QVERIFY(steps.done());
    QCOMPARE(people->current()->login, Master.login);
    // Worker's leaving is recorded under his own login. The new signIn entry has no authLogin,
    // because Master came in on his own behalf and authorised nobody.
    QCOMPARE(trailOf("login", "signOut"), Worker.login);
    QCOMPARE(trailOf("authLogin", "signIn"), QString());
}

// With nobody signed in there is no role to refuse, so the first window is the sign-in screen and
// no PermissionDialog step is queued. An operator may start a batch, so signing in is enough for
// obtain() to succeed.
void TestSignInDialog::nobodySignedInAsksSignInFirst()
{
    ModalSteps steps;
    steps.then<SignInDialog>([](SignInDialog* dialog) { QTest::mouseClick(row(*dialog, Worker.login), Qt::LeftButton); });
    steps.then<Keyboard>([](Keyboard* pad) { typeOn(pad, Worker.secret); });
    steps.start();
    QVERIFY(PermissionDialog::obtain(*people, AuditAction::BatchStart, nullptr));
    QVERIFY(steps.done());
    QCOMPARE(people->current()->login, Worker.login);

    // Cancelled, the screen leaves nobody signed in and nothing permitted.
    people->signOut();
    // A second ModalSteps, because the first one stopped its timer when its queue ran out.
    ModalSteps cancelled;
    cancelled.then<SignInDialog>([](SignInDialog* dialog) { child<QPushButton>(*dialog, "signInCancel")->click(); });
    cancelled.start();
    QVERIFY(!PermissionDialog::obtain(*people, AuditAction::BatchStart, nullptr));
    QVERIFY(cancelled.done());
    QVERIFY(!people->isSignedIn());
}

// With Admin and Master disabled, the users left are an operator and a technologist, and neither
// can authorise closing an unfinished task. The dialog is shown directly instead of through
// obtain(), so its buttons can be examined without queued steps.
void TestSignInDialog::noMasterToAuthorise()
{
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    for (const ConsoleUsers::Person& person : {Admin, Master}) {
        const std::optional<UserStore::User> user = UserStore::find(record->connection(), person.login);
        QCOMPARE(record->write(UserStore::setDisabled(actor, *user, true)), RecordQueue::Outcome::Done);
    }
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    PermissionDialog dialog(*people, AuditAction::CloseUnfinished);
    dialog.show();
    QVERIFY2(dialog.text().contains(QStringLiteral("Разрешить его некому")), qPrintable(dialog.text()));
    // The button that could lead nowhere is hidden, while the two other ways out, changing the
    // user and cancelling, stay.
    QVERIFY(!child<QPushButton>(dialog, "permissionAuthorise")->isVisible());
    QVERIFY(child<QPushButton>(dialog, "permissionChangeUser")->isVisible());
    QVERIFY(child<QPushButton>(dialog, "permissionCancel")->isVisible());
}

M42_TEST_MAIN(TestSignInDialog)
#include "tst_signindialog.moc"
