/*
 * Tests who is signed in at the panel and what that person may do: signing in and out, locking
 * after wrong PINs, replacing an initial PIN, authorisation by a second person, and signing out
 * when idle. Each test works on a new database and a session whose clock it sets by hand, so locks
 * can be run out without waiting; the idle tests use real time. Results are checked both on the
 * session and in the audit trail. After each test, cleanup() verifies that trail and searches the
 * files for the PINs used.
 */
#include "consoleusers.h"
#include "db/auditaction.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "testmain.h"
#include "testworkdir.h"

#include <QSignalSpy>

#include <memory>

namespace {

// Long PINs: no timestamp or hash in the file holds one of them by chance.
const ConsoleUsers::Person Admin{QStringLiteral("admin"), QStringLiteral("Андреев А. А."), Role::Administrator,
                                 QStringLiteral("64028153")};
const ConsoleUsers::Person Master{QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Supervisor,
                                  QStringLiteral("58203917")};
const ConsoleUsers::Person Worker{QStringLiteral("ivanov"), QStringLiteral("Иванов И. И."), Role::Operator,
                                  QStringLiteral("73915482")};
// As long as the real PINs and made only of digits, but belonging to nobody: tries with it fail
// for not matching.
const QString WrongPin = QStringLiteral("11112222");
// A fixed time in UTC, so the lock times computed from it do not depend on the machine.
const QDateTime Start(QDate(2027, 1, 3), QTime(10, 0), Qt::UTC);

} // namespace

class TestSignInSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signInRequiredOnceAUserExists();
    void wrongTriesLockTheLogin();
    void administratorUnlocks();
    void initialPinMustBeChanged();
    void masterAuthorisesOneAction();
    void idlePanelSignsOut();
    void idleZeroNeverSignsOut();

private:
    void make();
    // The rows of the trail, by action key, oldest first.
    QStringList actions();
    void addEveryone();

    std::unique_ptr<TestWorkDir> work;
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
    // The time the session sees. Assigning to it moves the session's clock, and it stands still
    // otherwise.
    QDateTime now;
};

void TestSignInSession::init()
{
    work = std::make_unique<TestWorkDir>();
    make();
}

// Builds the record and then the session that refers to it. The clock is handed over last, after
// the time it returns has been set.
void TestSignInSession::make()
{
    record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                           QStringLiteral("line-1"), QStringLiteral("backup"), 0);
    people = std::make_unique<SignInSession>(*record, QStringLiteral("line-1"));
    now = Start;
    // The function reads the member at each call instead of keeping a copy, so a test can move the
    // time after this.
    people->setClock([this] { return now; });
}

// Whatever a test did, the trail it left verifies, and no PIN is in any file.
void TestSignInSession::cleanup()
{
    // The record is null if init() ended before making it; then there is no trail to verify.
    if (record) {
        const AuditTrail::Verdict verdict = AuditTrail::verify(record->connection());
        QVERIFY2(verdict.sound, qPrintable(verdict.text()));
    }
    // The session goes before the record it refers to. Both are gone before the files are
    // searched, and the directory is removed last because the search needs it.
    people.reset();
    record.reset();
    // The last PIN in the list is the one set in initialPinMustBeChanged(), so a PIN chosen by the
    // user is searched for too.
    for (const QString& pin : {Admin.secret, Master.secret, Worker.secret, WrongPin, QStringLiteral("90817263")})
        QCOMPARE(ConsoleUsers::filesHolding(pin), QStringList());
    work.reset();
}

QStringList TestSignInSession::actions()
{
    DbConnection& db = record->connection();
    QStringList keys;
    // A marker instead of an empty list, so a failed query shows in the comparison and cannot pass
    // for an empty trail.
    if (db.exec(QStringLiteral("SELECT action FROM auditTrail ORDER BY seq")) != 0)
        return {QStringLiteral("<unreadable>")};
    for (int row = 0; row < db.rows(); ++row)
        keys.append(db.cell(row, 0));
    return keys;
}

void TestSignInSession::addEveryone()
{
    QVERIFY(ConsoleUsers::add(*record, Admin));
    QVERIFY(ConsoleUsers::add(*record, Master));
    QVERIFY(ConsoleUsers::add(*record, Worker));
}

void TestSignInSession::signInRequiredOnceAUserExists()
{
    // With no users in the database the panel is open: actions are permitted without a sign-in,
    // adding the first user among them.
    QVERIFY(!people->isRequired());
    QVERIFY(people->permits(AuditAction::BatchStart));
    QVERIFY(people->permits(AuditAction::UserAdd));
    // The trail tells two cases apart: this name is used while no sign-in is required, and another
    // one below when it is required but nobody has signed in.
    QCOMPARE(people->entry(AuditAction::BatchStart).fullName, QString::fromUtf8(SignInSession::NobodyName));

    // The user is added under the running session, which must ask for a sign-in from then on
    // without being made again.
    QVERIFY(ConsoleUsers::add(*record, Admin));
    QVERIFY(people->isRequired());
    QVERIFY(!people->permits(AuditAction::BatchStart));
    QCOMPARE(people->entry(AuditAction::BatchStart).fullName, QString::fromUtf8(SignInSession::NobodySignedIn));
    QCOMPARE(people->signIn(QStringLiteral("nobody"), Admin.secret), SignInSession::Outcome::Unknown);
    QCOMPARE(people->signIn(Admin.login, Admin.secret), SignInSession::Outcome::SignedIn);
    QVERIFY(people->permits(AuditAction::UserAdd));
    QCOMPARE(people->entry(AuditAction::BatchStart).login, Admin.login);
    people->signOut();
    QVERIFY(!people->permits(AuditAction::BatchStart));
    // Only the last three rows are compared, leaving aside what adding the user may have written.
    // An unknown login leaves a failure row too.
    QCOMPARE(actions().mid(actions().size() - 3),
             QStringList({QStringLiteral("signInFailed"), QStringLiteral("signIn"), QStringLiteral("signOut")}));
}

void TestSignInSession::wrongTriesLockTheLogin()
{
    addEveryone();
    // Counted after the users are added, so the comparison below covers the sign-in rows alone.
    const qsizetype before = actions().size();
    // With a limit of 5, tries 1 to 4 are answered as wrong and leave 4, 3, 2 and 1; the fifth,
    // after the loop, locks the login.
    for (int tryNumber = 1; tryNumber < UserStore::FailedTriesToLock; ++tryNumber) {
        QCOMPARE(people->signIn(Worker.login, WrongPin), SignInSession::Outcome::Wrong);
        QCOMPARE(people->triesLeft(Worker.login), UserStore::FailedTriesToLock - tryNumber);
    }
    QCOMPARE(people->signIn(Worker.login, WrongPin), SignInSession::Outcome::Locked);
    // The clock has not moved since the start, so the lock runs its full length from there.
    QCOMPARE(people->lockedUntil(), Start.addSecs(UserStore::LockMinutes * 60));
    // The right PIN opens nothing while the lock holds, and is not counted.
    now = Start.addSecs(UserStore::LockMinutes * 60 - 1);
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::Locked);
    QVERIFY(!people->isSignedIn());
    // The lock ends exactly at its last second: one second earlier the right PIN was still
    // refused, and now it is accepted.
    now = Start.addSecs(UserStore::LockMinutes * 60);
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    // A successful sign-in gives back all the tries.
    QCOMPARE(people->triesLeft(Worker.login), UserStore::FailedTriesToLock);

    // Five failures, the lock, then the sign-in. The try made during the lock has no row here, so
    // one added for it would break the comparison.
    QStringList expected(UserStore::FailedTriesToLock, QStringLiteral("signInFailed"));
    expected << QStringLiteral("lockedOut") << QStringLiteral("signIn");
    QCOMPARE(actions().mid(before), expected);
    DbConnection& db = record->connection();
    QCOMPARE(db.exec(QStringLiteral("SELECT newValue FROM auditTrail WHERE action = 'signInFailed' ORDER BY seq")), 0);
    // The text holds the limit as a number, so this line must follow if FailedTriesToLock is
    // changed.
    QCOMPARE(db.cell(db.rows() - 1, 0), QStringLiteral("попытка 5 из 5"));
}

void TestSignInSession::administratorUnlocks()
{
    addEveryone();
    // The results are not checked here; the next line shows that the tries did lock the login.
    for (int tryNumber = 0; tryNumber < UserStore::FailedTriesToLock; ++tryNumber)
        people->signIn(Worker.login, WrongPin);
    // The time never moves in this test, so the lock cannot run out and the later sign-in can
    // succeed only through the unlock.
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::Locked);
    QCOMPARE(people->signIn(Admin.login, Admin.secret), SignInSession::Outcome::SignedIn);
    // Read anew from the database, because unlock() is given the user as he is now, with the lock
    // on him.
    const std::optional<UserStore::User> locked = UserStore::find(record->connection(), Worker.login);
    QVERIFY(locked && locked->isLockedAt(now));
    // The entry is made while the administrator is signed in, so the unlocking is recorded under
    // his name.
    QCOMPARE(record->write(UserStore::unlock(people->entry(AuditAction::UserChange), *locked)),
             RecordQueue::Outcome::Done);
    people->signOut();
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    QCOMPARE(people->current()->login, Worker.login);
}

void TestSignInSession::initialPinMustBeChanged()
{
    QVERIFY(ConsoleUsers::add(*record, Admin));
    // The last argument marks the PIN as initial.
    QVERIFY(ConsoleUsers::add(*record, Worker, true));
    QSignalSpy signedIn(people.get(), &SignInSession::signedIn);
    // The PIN is right, but the person is only held as pending: not signed in, not permitted to
    // act and not announced by the signal.
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::MustChange);
    QVERIFY(!people->isSignedIn());
    QVERIFY(people->pending());
    QVERIFY(!people->permits(AuditAction::BatchStart));
    // A PIN of three digits and the present PIN are both refused with a reason, and the person
    // stays pending.
    QVERIFY(!people->changeSecret(QStringLiteral("123")).isEmpty());
    QVERIFY(!people->changeSecret(Worker.secret).isEmpty());
    QCOMPARE(signedIn.count(), 0);
    const QString newPin = QStringLiteral("90817263");
    // Accepting the new PIN also completes the sign-in, with one signal and no second call to
    // signIn().
    QCOMPARE(people->changeSecret(newPin), QString());
    QCOMPARE(signedIn.count(), 1);
    QVERIFY(people->isSignedIn());
    QVERIFY(!people->pending());
    people->signOut();
    // The replaced PIN must stop working at once.
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::Wrong);
    QCOMPARE(people->signIn(Worker.login, newPin), SignInSession::Outcome::SignedIn);
    QVERIFY(actions().contains(QStringLiteral("pinChanged")));
}

void TestSignInSession::masterAuthorisesOneAction()
{
    addEveryone();
    // A second operator with a right PIN of his own. His authorisation is still answered as wrong,
    // so the role is what fails it.
    QVERIFY(ConsoleUsers::add(*record, {QStringLiteral("sidorov"), QStringLiteral("Сидоров С. С."), Role::Operator,
                                        QStringLiteral("55554444")}));
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    QVERIFY(people->permits(AuditAction::BatchStart));
    QVERIFY(!people->permits(AuditAction::CloseUnfinished));
    // Another operator cannot give what he lacks himself; a wrong PIN gives nothing.
    QCOMPARE(people->authorise(AuditAction::CloseUnfinished, QStringLiteral("sidorov"), QStringLiteral("55554444")),
             SignInSession::Outcome::Wrong);
    QCOMPARE(people->authorise(AuditAction::CloseUnfinished, Master.login, WrongPin), SignInSession::Outcome::Wrong);
    QVERIFY(!people->permits(AuditAction::CloseUnfinished));
    // A Мастер cannot authorise what needs an Администратор.
    QCOMPARE(people->authorise(AuditAction::PortSettings, Master.login, Master.secret), SignInSession::Outcome::Wrong);

    // The outcome reads as signed in, but the operator stays the current user; the Мастер only
    // lends his right to this action.
    QCOMPARE(people->authorise(AuditAction::CloseUnfinished, Master.login, Master.secret),
             SignInSession::Outcome::SignedIn);
    QVERIFY(people->permits(AuditAction::CloseUnfinished));
    // The authorisation covers the one action asked for, not everything the Мастер may do.
    QVERIFY(!people->permits(AuditAction::DoserParameters));
    // Names both people: the operator as the one acting and the Мастер as the one who allowed it.
    // Building the entry writes nothing; record() does that below.
    const AuditEntry row = people->entry(AuditAction::CloseUnfinished, QStringLiteral("Партия 7"), QString(),
                                         QString(), QString(), QStringLiteral("Сбой оборудования"), 7);
    QCOMPARE(row.login, Worker.login);
    QCOMPARE(row.authLogin, Master.login);
    QCOMPARE(row.authName, Master.fullName);
    // An action the operator may do himself does not carry the other's name, even while the
    // authorisation is open.
    QCOMPARE(people->entry(AuditAction::BatchStart).authLogin, QString());
    people->record(row);
    // Ends the loan of rights only. The operator stays signed in, and new entries no longer name
    // the Мастер.
    people->endAuthorisation();
    QVERIFY(!people->permits(AuditAction::CloseUnfinished));
    QCOMPARE(people->entry(AuditAction::CloseUnfinished).authLogin, QString());
    QVERIFY(people->isSignedIn());

    DbConnection& db = record->connection();
    QCOMPARE(db.exec(QStringLiteral("SELECT login, authLogin, authName, reason FROM auditTrail "
                                   "WHERE action IN ('authorise', 'closeUnfinished') ORDER BY seq")), 0);
    // One row for the authorisation and one for the action. The three refused requests left no
    // authorise row, or there would be more.
    QCOMPARE(db.rows(), 2);
    for (int at = 0; at < 2; ++at) {
        QCOMPARE(db.cell(at, 0), Worker.login);
        QCOMPARE(db.cell(at, 1), Master.login);
        QCOMPARE(db.cell(at, 2), Master.fullName);
    }
    // The reason is checked on the second row, the action itself, since it was given with that
    // entry.
    QCOMPARE(db.cell(1, 3), QStringLiteral("Сбой оборудования"));
}

void TestSignInSession::idlePanelSignsOut()
{
    addEveryone();
    QSignalSpy signedOut(people.get(), &SignInSession::signedOut);
    // Set before the sign-in, so the short limit holds from its start. It runs on real time: the
    // session's own clock stands still here.
    people->setIdleMs(50);
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    // Keeps the event loop running while it waits, which a timer needs in order to fire.
    QTRY_COMPARE(signedOut.count(), 1);
    // The signal's argument is true when the session ended by itself.
    QCOMPARE(signedOut.at(0).at(0).toBool(), true);
    QVERIFY(!people->isSignedIn());
    QVERIFY(!people->permits(AuditAction::BatchStart));
    QCOMPARE(actions().last(), QStringLiteral("autoSignOut"));
    DbConnection& db = record->connection();
    // The row must still name the operator although nobody is signed in by now, so his name has to
    // be taken before he is cleared.
    QCOMPARE(db.exec(QStringLiteral("SELECT login, fullName FROM auditTrail WHERE action = 'autoSignOut'")), 0);
    QCOMPARE(db.cell(0, 0), Worker.login);
    QCOMPARE(db.cell(0, 1), Worker.fullName);
}

void TestSignInSession::idleZeroNeverSignsOut()
{
    addEveryone();
    QSignalSpy signedOut(people.get(), &SignInSession::signedOut);
    // Zero turns the limit off. Taken as a length of time it would end the session immediately.
    people->setIdleMs(0);
    QCOMPARE(people->signIn(Worker.login, Worker.secret), SignInSession::Outcome::SignedIn);
    // Activity at the panel must not start a countdown of zero either, so this is tried as well as
    // the sign-in.
    people->touch();
    // No deadline to wait for: the fault would be a sign-out at once.
    QTest::qWait(200);
    QCOMPARE(signedOut.count(), 0);
    QVERIFY(people->isSignedIn());
}

M42_TEST_CORE_MAIN(TestSignInSession)
#include "tst_signinsession.moc"
