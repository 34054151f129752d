/*
 * Checks that the audit trail is a chain in which a later change shows, and that PINs are stored
 * only as hashes. writeChain() prepares a connection and writes rows through RecordQueue; a test
 * then may alter the file through the SQLite shell, past the program's own code, and
 * AuditTrail::verify() must name the first row that no longer fits. Further tests write from two
 * connections, tie a signature to its batch, and add a first user. Each test and each table row
 * works on a database in a new directory.
 */
#include "db/auditaction.h"
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/recordqueue.h"
#include "db/userstore.h"
#include "sqliteshell.h"
#include "testmain.h"
#include "testworkdir.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimeZone>

#include <sqlite3.h>

namespace {

// The tampering statements, their expected row numbers and the verdict's text are written out for
// six rows, so they have to change together with this.
constexpr int ChainRows = 6;

// Gives each row values of its own, so that swapped or moved rows differ: row 3 goes from 30 to
// 35. n is also the seconds of the time and must stay below 60.
AuditEntry change(int n)
{
    AuditEntry row;
    // A fixed offset of three hours makes the UTC text the same on any machine: 10:00:01 becomes
    // 07:00:01.
    row.when = QDateTime(QDate(2027, 1, 3), QTime(10, 0, n), QTimeZone(3 * 3600));
    row.login = QStringLiteral("ivanov");
    row.fullName = QStringLiteral("Иванов И. И.");
    row.line = QStringLiteral("line-1");
    row.action = AuditActions::key(AuditAction::TaskWeight);
    row.object = QStringLiteral("Дозатор %1").arg(n % 5 + 1);
    row.field = QStringLiteral("Вес задания");
    row.oldValue = QString::number(n * 10);
    row.newValue = QString::number(n * 10 + 5);
    row.reason = QStringLiteral("Ошибка ввода");
    row.idButch = n;
    return row;
}

} // namespace

class TestAuditTrail : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chainOfRowsVerifies();
    void tamperingIsCaught_data();
    void tamperingIsCaught();
    void rowsChainAcrossConnections();
    void signatureBelongsToItsBatch();
    void secretsAreOnlyHashes();

private:
    // Usable only between init() and cleanup(), while work is set.
    QString file() const { return work->path() + QStringLiteral("/data.db"); }
    void writeChain(DbConnection& db, int rows);
    std::unique_ptr<TestWorkDir> work;
};

void TestAuditTrail::init()
{
    work = std::make_unique<TestWorkDir>();
}

// Called after each test function and table row, a failed one too. The connections are locals of
// the tests, so they are closed before the directory goes.
void TestAuditTrail::cleanup()
{
    work.reset();
}

// install() is called for each connection that writes, createTables() once for the file. A check
// that fails in here returns only from this helper, not from the test.
void TestAuditTrail::writeChain(DbConnection& db, int rows)
{
    QVERIFY(AuditTrail::install(db));
    QVERIFY(AuditTrail::createTables(db));
    RecordQueue queue(db);
    for (int n = 1; n <= rows; ++n)
        QCOMPARE(queue.exec(AuditTrail::rows(change(n))), RecordQueue::Outcome::Done);
}

void TestAuditTrail::chainOfRowsVerifies()
{
    DbConnection db(file());
    writeChain(db, ChainRows);
    const AuditTrail::Verdict verdict = AuditTrail::verify(db);
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
    QCOMPARE(verdict.count, qint64(ChainRows));
    QCOMPARE(verdict.text(), QStringLiteral("6 записей, цепочка не нарушена"));
    db.exec(QStringLiteral("SELECT utcTime, localTime FROM auditTrail WHERE seq = 1"));
    QCOMPARE(db.cell(0, 0), QStringLiteral("2027-01-03T07:00:01.000Z"));
    // The panel's own zone, whatever it is, always with its offset.
    const QDateTime local = QDateTime::fromString(db.cell(0, 1), Qt::ISODateWithMs);
    // At 07:00:01 UTC the local date is the 2nd or the 3rd, depending on the zone. Hours and
    // minutes are left open, but the seconds do not depend on it.
    QVERIFY2(QRegularExpression(QStringLiteral("^2027-01-0[23]T\\d\\d:\\d\\d:01\\.000[+-]\\d\\d:\\d\\d$"))
                 .match(db.cell(0, 1)).hasMatch(), qPrintable(db.cell(0, 1)));
    QCOMPARE(local.toUTC(), QDateTime(QDate(2027, 1, 3), QTime(7, 0, 1), Qt::UTC));
}

void TestAuditTrail::tamperingIsCaught_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<qint64>("firstBad");
    QTest::newRow("a value changed") << "UPDATE auditTrail SET newValue = '35.5' WHERE seq = 3" << qint64(3);
    QTest::newRow("a byte of a name") << "UPDATE auditTrail SET fullName = 'Иванов И. Й.' WHERE seq = 2" << qint64(2);
    QTest::newRow("the batch moved") << "UPDATE auditTrail SET idButch = 9 WHERE seq = 4" << qint64(4);
    QTest::newRow("a row deleted") << "DELETE FROM auditTrail WHERE seq = 3" << qint64(3);
    // The five rows left still form an unbroken chain; what is missing shows only against a record
    // of how far it went.
    QTest::newRow("the last row deleted") << "DELETE FROM auditTrail WHERE seq = 6" << qint64(6);
    // Here auditHead is set back to agree with the five rows, and row 6 must still be missed.
    QTest::newRow("the last row and its mark") <<
        "DELETE FROM auditTrail WHERE seq = 6; UPDATE auditHead SET seq = 5" << qint64(6);
    // The numbers run on without a gap, but the former row 3 now stands as row 2, behind a row it
    // was not chained to.
    QTest::newRow("rows renumbered after a delete")
        << "DELETE FROM auditTrail WHERE seq = 2; UPDATE auditTrail SET seq = seq - 1 WHERE seq > 2" << qint64(2);
    // The copy takes the hash of row 6 for both of its last columns, so it can point back to row 6
    // but has no hash made from its own number.
    QTest::newRow("a row inserted with a recomputed look")
        << "INSERT INTO auditTrail SELECT 7, utcTime, localTime, login, fullName, authLogin, authName, line, action, "
           "object, field, oldValue, newValue, reason, idButch, hash, hash FROM auditTrail WHERE seq = 6"
        << qint64(7);
    // Rows 4 to 6 move up by one in two steps, 4 to 104 to 5, so that no row meets a number still
    // in use. That frees number 4 for the new row.
    QTest::newRow("a row inserted in the middle")
        << "UPDATE auditTrail SET seq = seq + 100 WHERE seq > 3; UPDATE auditTrail SET seq = seq - 99 WHERE seq > 100; "
           "INSERT INTO auditTrail SELECT 4, utcTime, localTime, login, fullName, authLogin, authName, line, action, "
           "object, field, '1', '2', reason, idButch, hash, hash FROM auditTrail WHERE seq = 3"
        << qint64(4);
}

void TestAuditTrail::tamperingIsCaught()
{
    QFETCH(QString, sql);
    QFETCH(qint64, firstBad);
    {
        // The inner scope closes the writing connection before the shell changes the file; the
        // check below then opens a new one.
        DbConnection db(file());
        writeChain(db, ChainRows);
    }
    SqliteShell::run(file(), sql);
    DbConnection db(file());
    const AuditTrail::Verdict verdict = AuditTrail::verify(db);
    QVERIFY(!verdict.sound);
    QCOMPARE(verdict.firstBad, firstBad);
    QVERIFY2(verdict.text().startsWith(QStringLiteral("запись %1: ").arg(firstBad)), qPrintable(verdict.text()));
}

// Another program (the command line beside the console) chains on, never forks.
void TestAuditTrail::rowsChainAcrossConnections()
{
    DbConnection first(file());
    writeChain(first, 2);
    DbConnection second(file());
    QVERIFY(AuditTrail::install(second));
    RecordQueue other(second);
    RecordQueue own(first);
    QCOMPARE(other.exec(AuditTrail::rows(change(3))), RecordQueue::Outcome::Done);
    // The first connection wrote row 2 last, but row 4 has to follow row 3 from the other one. A
    // hash remembered from its own last write would start a second branch here.
    QCOMPARE(own.exec(AuditTrail::rows(change(4))), RecordQueue::Outcome::Done);
    const AuditTrail::Verdict verdict = AuditTrail::verify(first);
    QVERIFY2(verdict.sound, qPrintable(verdict.text()));
    QCOMPARE(verdict.count, qint64(4));
}

void TestAuditTrail::signatureBelongsToItsBatch()
{
    DbConnection db(file());
    writeChain(db, 1);
    // writeChain() wrote one row, so this entry becomes row 2, the number expected as bad at the
    // end.
    AuditEntry sign = change(2);
    sign.action = AuditActions::key(AuditAction::SignReport);
    sign.newValue = QStringLiteral("Проверил");
    sign.idButch = 7;
    RecordQueue::Group group = AuditTrail::rows(sign);
    // The signature repeats the entry's batch, login, name, meaning and times, and goes into the
    // same group as the audit row that vouches for it.
    group.append({QString::fromUtf8(AuditStatements::insertSignature),
                  {qint64(7), sign.login, sign.fullName, sign.newValue, AuditTrail::utcText(sign.when),
                   AuditTrail::localText(sign.when)}});
    RecordQueue queue(db);
    QCOMPARE(queue.exec(group), RecordQueue::Outcome::Done);
    QVERIFY(AuditTrail::verify(db).sound);
    // Only the signature's table is changed. The audit rows keep their contents, yet the verdict
    // must point at the row that recorded the signing.
    SqliteShell::run(file(), QStringLiteral("UPDATE reportSignature SET idButch = 8"));
    const AuditTrail::Verdict moved = AuditTrail::verify(db);
    QVERIFY(!moved.sound);
    QCOMPARE(moved.firstBad, qint64(2));
}

void TestAuditTrail::secretsAreOnlyHashes()
{
    const QString pin = QStringLiteral("731904");
    const QByteArray stored = Credentials::hash(pin);
    // The encoded argon2id text carries its salt and cost settings with it, so matches() needs
    // nothing but this text and the PIN.
    QVERIFY(stored.startsWith("$argon2id$"));
    QVERIFY(!stored.contains(pin.toLatin1()));
    QVERIFY(Credentials::matches(stored, pin));
    QVERIFY(!Credentials::matches(stored, QStringLiteral("731905")));
    QVERIFY(!Credentials::matches(QByteArray("garbage"), pin));
    // An empty text means accepted. The demands depend on the role and on the kind of secret: four
    // digits do for an operator, but five letters do not, nor do five digits for a supervisor.
    QCOMPARE(Credentials::refusal(QStringLiteral("1234"), Role::Operator), QString());
    QVERIFY(!Credentials::refusal(QStringLiteral("12345"), Role::Supervisor).isEmpty());
    QVERIFY(!Credentials::refusal(QStringLiteral("short"), Role::Operator).isEmpty());
    QCOMPARE(Credentials::refusal(QStringLiteral("long enough"), Role::Administrator), QString());

    DbConnection db(file());
    QVERIFY(AuditTrail::install(db));
    QVERIFY(AuditTrail::createTables(db));
    // Asked while there are no users yet: the PIN itself is in order, and the role is what is
    // refused.
    QCOMPARE(UserStore::refusalToAdd(db, QStringLiteral("petrov"), QStringLiteral("Петров"), Role::Operator, pin),
             QStringLiteral("первым пользователем должен быть администратор"));
    RecordQueue queue(db);
    // Login and name stay empty, as nobody can be signed in before the first user exists.
    AuditEntry actor;
    actor.line = QStringLiteral("line-1");
    QCOMPARE(queue.exec(UserStore::add(actor, QStringLiteral("admin"), QStringLiteral("Админ"), Role::Administrator,
                                       stored, Credentials::badgeKey(QStringLiteral("B-77"), UserStore::badgeSalt(db)))),
             RecordQueue::Outcome::Done);
    // The lookup takes the badge as it is read, although the user was added with a key made from
    // it and the database's salt.
    QCOMPARE(UserStore::loginOfBadge(db, QStringLiteral("B-77")), QStringLiteral("admin"));
    QCOMPARE(UserStore::loginOfBadge(db, QStringLiteral("B-78")), QString());
    QVERIFY(UserStore::refusalToAdd(db, QStringLiteral("admin"), QStringLiteral("Другой"), Role::Operator, pin)
                .contains(QStringLiteral("уже занят")));
    // Searches the raw bytes and not the tables, so the PIN would be found in whichever column or
    // page of the file it had been written to.
    QFile raw(file());
    QVERIFY(raw.open(QIODevice::ReadOnly));
    QVERIFY(!raw.readAll().contains(pin.toLatin1()));
}

M42_TEST_MAIN(TestAuditTrail)
#include "tst_audittrail.moc"
