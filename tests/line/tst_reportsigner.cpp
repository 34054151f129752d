/*
 * Tests signing a batch report: who may sign with which meaning and in what order, and what each
 * signature leaves in the audit trail. Every test starts with a new database holding the test
 * people, one closed batch and one open batch. Most signatures go through the sign() helper, which
 * supplies the person's right PIN and passes back the refusal text, empty when the signature was
 * given. Several tests then read the tables directly or verify the whole trail, so a signature
 * that looks right in the report but does not match its row is noticed.
 */
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/userstore.h"
#include "line/batchrecord.h"
#include "line/reportsigner.h"
#include "line/signinsession.h"
#include "reportpeople.h"
#include "sqliteshell.h"
#include "testmain.h"
#include "testworkdir.h"
#include "writefault.h"

#include <QFile>

#include <memory>

namespace {

using ReportPeople::person;

// "login:meaning" signed one after another.
using Steps = QStringList;

} // namespace

// Holds what one test needs, each object built on those before it: the signer refers to the record
// and the session, and the session to the record.
class tst_ReportSigner : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void order_data();
    void order();
    void signatureIsOneGroupWithItsRow();
    void wrongSecretIsRefusedAndCounted();
    void initialPinSignsNothing();
    void movedSignatureIsCaught();
    void signersStartWithTheSignedIn();
    void notWhileWritesWait();

private:
    // Signs with the right PIN of that login. Tests of a wrong PIN call the signer directly
    // instead.
    QString sign(qint64 id, const QString& login, const QString& meaning);
    std::unique_ptr<TestWorkDir> work;
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
    std::unique_ptr<ReportSigner> signer;
    // Ids of the two batches that init() adds: only the closed one can be signed.
    qint64 closed = 0;
    qint64 open = 0;
};

// The work directory comes first because the record names its files by relative paths. The people
// and batches are written through the record's own connection before the session and the signer
// are made.
void tst_ReportSigner::init()
{
    work = std::make_unique<TestWorkDir>();
    record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                           QStringLiteral("line-1"), QStringLiteral("backup"), 0);
    ReportPeople::addAll(record->connection());
    closed = ReportPeople::addBatch(record->connection(), true);
    open = ReportPeople::addBatch(record->connection(), false);
    people = std::make_unique<SignInSession>(*record, QStringLiteral("line-1"));
    signer = std::make_unique<ReportSigner>(*record, *people);
}

// Goes in the reverse order of init(), so nothing outlives an object it was given by reference,
// and the directory goes only after the record has let go of its files.
void tst_ReportSigner::cleanup()
{
    signer.reset();
    people.reset();
    record.reset();
    work.reset();
}

QString tst_ReportSigner::sign(qint64 id, const QString& login, const QString& meaning)
{
    return signer->sign(id, login, person(login).pin, meaning);
}

// A refused row should break one rule only; otherwise the text may come from another check and the
// row would prove nothing about the one it is named after.
void tst_ReportSigner::order_data()
{
    QTest::addColumn<Steps>("before");
    QTest::addColumn<bool>("openBatch");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("meaning");
    QTest::addColumn<QString>("refusal"); // a part of it; empty: signed

    QTest::newRow("an operator performed") << Steps{} << false << "op" << "Выполнил" << "";
    QTest::newRow("a technologist performed") << Steps{} << false << "tech" << "Выполнил" << "";
    QTest::newRow("checked, then approved") << Steps{"op:Выполнил", "m1:Проверил"} << false << "m2" << "Утвердил"
                                            << "";
    QTest::newRow("an administrator approves") << Steps{"op:Выполнил", "m1:Проверил"} << false << "admin"
                                               << "Утвердил" << "";
    // The operator and the meaning are those of the first row, which is signed, so the open batch
    // alone causes the refusal.
    QTest::newRow("an open batch") << Steps{} << true << "op" << "Выполнил" << "не закрыта";
    QTest::newRow("checked before performed") << Steps{} << false << "m1" << "Проверил"
                                              << "Сначала нужна подпись «Выполнил»";
    QTest::newRow("approved before checked") << Steps{"op:Выполнил"} << false << "m1" << "Утвердил"
                                             << "Сначала нужна подпись «Проверил»";
    // A different person signs the second time, so the refusal is about the meaning being taken
    // and not about the signer having signed already.
    QTest::newRow("performed twice") << Steps{"op:Выполнил"} << false << "m1" << "Выполнил"
                                     << "уже подписан «Выполнил»";
    // The performer here is m1, which leaves the order satisfied and the operator without a
    // signature of his own: only his role can stop him.
    QTest::newRow("an operator checks") << Steps{"m1:Выполнил"} << false << "op" << "Проверил"
                                        << "ставит Мастер или выше";
    QTest::newRow("a technologist approves") << Steps{"op:Выполнил", "m1:Проверил"} << false << "tech"
                                             << "Утвердил" << "ставит Мастер или выше";
    // Here m1 has the role to approve, as m2 does in the accepted row, but one person may not put
    // two signatures on the same report.
    QTest::newRow("the checker approves") << Steps{"op:Выполнил", "m1:Проверил"} << false << "m1" << "Утвердил"
                                          << "уже подписал этот отчёт («Проверил»)";
    // The same rule one step earlier; the refusal quotes the meaning the person already signed
    // with.
    QTest::newRow("the performer checks") << Steps{"m1:Выполнил"} << false << "m1" << "Проверил"
                                          << "уже подписал этот отчёт («Выполнил»)";
    QTest::newRow("no such meaning") << Steps{} << false << "op" << "Подписал" << "Неизвестное значение";
}

void tst_ReportSigner::order()
{
    QFETCH(Steps, before);
    QFETCH(bool, openBatch);
    QFETCH(QString, login);
    QFETCH(QString, meaning);
    QFETCH(QString, refusal);
    for (const QString& step : before) {
        const QStringList parts = step.split(QLatin1Char(':'));
        // The preparing signatures always go on the closed batch and must all succeed, or the
        // refusal checked below could have another cause.
        QCOMPARE(sign(closed, parts.at(0), parts.at(1)), QString());
    }
    const qint64 id = openBatch ? open : closed;
    const QString why = sign(id, login, meaning);
    if (refusal.isEmpty()) {
        QCOMPARE(why, QString());
    } else {
        // Only a part of the text is compared, so the rest of the wording may change without
        // touching the table.
        QVERIFY2(why.contains(refusal), qPrintable(why));
    }
    const BatchReport report = signer->report(id);
    // A refusal must add nothing: with two earlier signatures the report holds three after a
    // success and still two after a refusal.
    QCOMPARE(report.signatures().size(), before.size() + (refusal.isEmpty() ? 1 : 0));
    if (refusal.isEmpty()) {
        QCOMPARE(report.signatures().last().login, login);
        QCOMPARE(report.signatures().last().meaning, meaning);
    }
    // The trail must verify after refusals as well as after signatures.
    const AuditTrail::Verdict verdict = AuditTrail::verify(record->connection());
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
}

// The signer's row, in his name whoever is signed in, and the signature on it.
void tst_ReportSigner::signatureIsOneGroupWithItsRow()
{
    // The operator is signed in on purpose while m1 signs second: row 1 below must carry m1's
    // name, not that of the person at the panel.
    QCOMPARE(people->signIn(QStringLiteral("op"), person("op").pin), SignInSession::Outcome::SignedIn);
    QCOMPARE(sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил")), QString());
    QCOMPARE(sign(closed, QStringLiteral("m1"), QStringLiteral("Проверил")), QString());
    DbConnection& db = record->connection();
    // Joins each signature to its audit row through auditSeq. SQLite gives the comparison of the
    // two times as 1 when they are equal, which column 6 is checked for.
    QCOMPARE(db.exec(QStringLiteral("SELECT a.login, a.fullName, a.action, a.object, a.newValue, a.idButch, "
                                    "a.utcTime = s.utcTime, a.authLogin FROM reportSignature s "
                                    "JOIN auditTrail a ON a.seq = s.auditSeq ORDER BY s.position")),
             0);
    // Two rows for two signatures: a signature without its audit row would fall out of the join.
    QCOMPARE(db.rows(), 2);
    QCOMPARE(db.cell(1, 0), QStringLiteral("m1"));
    QCOMPARE(db.cell(1, 1), person("m1").fullName);
    QCOMPARE(db.cell(1, 2), AuditActions::key(AuditAction::SignReport));
    QCOMPARE(db.cell(1, 3), QStringLiteral("Задание %1").arg(closed));
    QCOMPARE(db.cell(1, 4), QStringLiteral("Проверил"));
    QCOMPARE(db.cell(1, 5).toLongLong(), closed);
    QCOMPARE(db.cell(1, 6), QStringLiteral("1"));
    // The signer acts for himself, so nobody is named as having authorised the action.
    QCOMPARE(db.cell(1, 7), QString());
    // Signing is no sign-in: the signed-in operator stays.
    QCOMPARE(people->current()->login, QStringLiteral("op"));
}

void tst_ReportSigner::wrongSecretIsRefusedAndCounted()
{
    const QString m1 = QStringLiteral("m1");
    // Puts the first signature in place, so that m1's tries fail on the PIN and not on the order
    // of signing.
    QCOMPARE(sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил")), QString());
    // Stops one try short of the limit. With a limit of 5 this makes four plain refusals, and the
    // call after the loop is the fifth, which locks the login.
    for (int tries = 1; tries < UserStore::FailedTriesToLock; ++tries) {
        QCOMPARE(signer->sign(closed, m1, QStringLiteral("000000"), QStringLiteral("Проверил")),
                 QStringLiteral("Неверный PIN или пароль."));
        // Read back from the database each time: wrong PINs given while signing count towards the
        // same limit as those given at sign-in.
        QCOMPARE(UserStore::find(record->connection(), m1)->failedTries, tries);
    }
    const QString locked = signer->sign(closed, m1, QStringLiteral("000000"), QStringLiteral("Проверил"));
    QVERIFY2(locked.startsWith(QStringLiteral("Слишком много неверных попыток")), qPrintable(locked));
    // Locked, the right PIN signs nothing either.
    QVERIFY(!sign(closed, m1, QStringLiteral("Проверил")).isEmpty());
    QCOMPARE(signer->report(closed).signatures().size(), 1);
    DbConnection& db = record->connection();
    // These rows name the login as their object. Ordering by the action key puts the lock first
    // and the failures second.
    QCOMPARE(db.exec(QStringLiteral("SELECT action, count(*) FROM auditTrail WHERE object = 'm1' AND action IN (?1, ?2) "
                                    "GROUP BY action ORDER BY action"),
                     {AuditActions::key(AuditAction::LockedOut), AuditActions::key(AuditAction::SignInFailed)}),
             0);
    QCOMPARE(db.rows(), 2);
    QCOMPARE(db.cell(0, 0), AuditActions::key(AuditAction::LockedOut));
    QCOMPARE(db.cell(1, 0), AuditActions::key(AuditAction::SignInFailed));
    // The try that locks is counted as a failure too, while the later one with the right PIN is
    // not: a limit of 5 gives five failures and one lock.
    QCOMPARE(db.cell(1, 1).toInt(), UserStore::FailedTriesToLock);
    const AuditTrail::Verdict verdict = AuditTrail::verify(db);
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
}

void tst_ReportSigner::initialPinSignsNothing()
{
    // Set directly in the table, as if the operator had never replaced the PIN he was given. The
    // PIN itself is still right.
    QCOMPARE(record->connection().exec(QStringLiteral("UPDATE consoleUser SET mustChange = 1 WHERE login = 'op'")), 0);
    const QString why = sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил"));
    QVERIFY2(why.contains(QStringLiteral("PIN начальный")), qPrintable(why));
    QVERIFY(signer->report(closed).signatures().isEmpty());
}

// A signature put on another batch with a sqlite3 shell no longer matches its row.
void tst_ReportSigner::movedSignatureIsCaught()
{
    QCOMPARE(sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил")), QString());
    // Takes the audit row's number before the move. The table holds one signature, so the query
    // needs no condition.
    const qint64 seq = [this] {
        record->connection().exec(QStringLiteral("SELECT auditSeq FROM reportSignature"));
        return record->connection().cell(0, 0).toLongLong();
    }();
    // The change goes around the application's own connection, so no audit row is written for it.
    SqliteShell::run(QStringLiteral("data.db"),
                     QStringLiteral("UPDATE reportSignature SET idButch = %1 WHERE idButch = %2").arg(open).arg(closed));
    const AuditTrail::Verdict verdict = AuditTrail::verify(record->connection());
    QVERIFY(!verdict.sound);
    // The verdict must point at the audit row the signature belongs to, although that row itself
    // was not touched.
    QCOMPARE(verdict.firstBad, seq);
    QVERIFY2(verdict.text().contains(QStringLiteral("не совпадает со своей записью")), qPrintable(verdict.text()));
}

void tst_ReportSigner::signersStartWithTheSignedIn()
{
    // With one account disabled, the list is expected to be one shorter than all the people.
    QCOMPARE(record->connection().exec(QStringLiteral("UPDATE consoleUser SET disabled = 1 WHERE login = 'tech'")), 0);
    QCOMPARE(people->signIn(QStringLiteral("m2"), person("m2").pin), SignInSession::Outcome::SignedIn);
    QStringList logins;
    for (const UserStore::User& user : signer->signers())
        logins << user.login;
    // The person signed in leads the list. The order of the others is left open.
    QCOMPARE(logins.value(0), QStringLiteral("m2"));
    QVERIFY(!logins.contains(QStringLiteral("tech")));
    QCOMPARE(logins.size(), ReportPeople::all().size() - 1);
    // Leaving the account out of the list is not enough: signing under it by login must be refused
    // as well.
    QVERIFY(sign(closed, QStringLiteral("tech"), QStringLiteral("Выполнил")).contains(QStringLiteral("отключён")));
}

// A write still waiting for data.db may be a signature the file does not
// show yet: no signature is given on what the file shows then.
void tst_ReportSigner::notWhileWritesWait()
{
    // Room for the side file, none for data.db to grow.
    constexpr quint64 SideFileRoom = 8192;
    WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
    fault.setRoom(SideFileRoom);
    // Where the full disk cannot be imitated, the test is skipped with the reason instead of
    // failing.
    if (!fault.on())
        QSKIP(qPrintable(fault.why()));
    // Something must really be waiting before the signature is tried, so this checks that the row
    // was put aside and not written.
    QCOMPARE(record->audit(ReportPeople::row("op", AuditAction::PrintReport, closed, QTime(9, 20, 0))),
             RecordQueue::Outcome::Waiting);
    const QString why = sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил"));
    QVERIFY2(why.startsWith(QStringLiteral("Записи ещё ждут места в data.db")), qPrintable(why));
    fault.off();
    // Room has to be back before the retry. The condition is evaluated repeatedly until a retry
    // succeeds and nothing is left waiting.
    QTRY_VERIFY(record->retry() && record->waiting() == 0);
    // The same signature is now accepted, so the refused try left nothing behind that would count
    // as signed.
    QCOMPARE(sign(closed, QStringLiteral("op"), QStringLiteral("Выполнил")), QString());
}

M42_TEST_CORE_MAIN(tst_ReportSigner)
#include "tst_reportsigner.moc"
