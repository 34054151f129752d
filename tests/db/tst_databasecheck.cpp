#include "db/databasecheck.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "damagedpage.h"
#include "foreignlock.h"
#include "testmain.h"

#include <QFile>
#include <QSignalSpy>

namespace {

// A small file's check takes far less; this only bounds a hung one.
constexpr int CheckWaitMs = 30000;
// Longer than a connection waits for a lock on opening and again on its first statement.
constexpr int LockedLongerMs = 3 * DbConnection::BusyTimeoutMs;
constexpr int HoldForeverMs = 600000;

void makeTasks(const QString& path, int rows)
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    DbConnection db(path);
    for (const char* create : {Statements::createButch, Statements::createTask, Statements::createTaskButchIndex})
        db.exec(QString::fromUtf8(create));
    db.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < rows; ++i)
        db.exec(QString::fromUtf8(Statements::insertTask),
                {i / 5 + 1, i % 5 + 1, "10:00", " ", "9.0", "9.0", "0.0", "Мука", "кг", "01.02.2026", "01.02.2026"});
    db.exec(QStringLiteral("COMMIT"));
}

} // namespace

// data.db checked on a worker thread while the window is up.
class TestDatabaseCheck : public QObject
{
    Q_OBJECT

private slots:
    // The result comes once, with the progress at its end; damage is named
    // as DbConnection::quickCheck() names it.
    void reportsTheResult_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound") << false;
        QTest::newRow("a damaged index page") << true;
    }
    void reportsTheResult()
    {
        QFETCH(bool, damaged);
        makeTasks(QStringLiteral("data.db"), 2000);
        if (damaged)
            QVERIFY(damageIndexPage(QStringLiteral("data.db"), "taskByButch"));
        DatabaseCheck check(QStringLiteral("data.db"));
        QSignalSpy finished(&check, &DatabaseCheck::finished);
        QSignalSpy progressed(&check, &DatabaseCheck::progressed);
        QVERIFY(!check.isDone());
        check.start();
        QVERIFY(check.isRunning());
        QVERIFY(finished.wait(CheckWaitMs));
        QCOMPARE(finished.size(), 1);
        QVERIFY(!check.isRunning());
        QCOMPARE(check.passed(), !damaged);
        const QString health = finished.at(0).at(0).toString();
        QCOMPARE(check.result(), health);
        QCOMPARE(health, DbConnection(QStringLiteral("data.db")).quickCheck());
        QCOMPARE(health == QStringLiteral("ok"), !damaged);
        QCOMPARE(check.percent(), 100);
        QVERIFY(!progressed.isEmpty());
        QCOMPARE(progressed.last().at(0).toInt(), 100);
    }

    // Another program holding the file is no damage: the check waits for it,
    // unfinished and short of 100 %, and passes once the file is let go.
    void waitsOutAForeignLock()
    {
        makeTasks(QStringLiteral("data.db"), 500);
        ForeignLock lock(QStringLiteral("data.db"), HoldForeverMs);
        QVERIFY(lock.isHeld());
        DatabaseCheck check(QStringLiteral("data.db"));
        QSignalSpy finished(&check, &DatabaseCheck::finished);
        QSignalSpy progressed(&check, &DatabaseCheck::progressed);
        check.start();
        QVERIFY(!finished.wait(LockedLongerMs));
        QVERIFY(check.isRunning());
        QVERIFY(!progressed.isEmpty());
        QVERIFY(check.percent() < 100);
        lock.release();
        QVERIFY(lock.waitReleased());
        QVERIFY(finished.wait(CheckWaitMs));
        QCOMPARE(check.result(), QStringLiteral("ok"));
    }

    // Closing the console during the check does not wait for it.
    void endsWhenDestroyedOnTheWay()
    {
        makeTasks(QStringLiteral("data.db"), 500);
        ForeignLock lock(QStringLiteral("data.db"), HoldForeverMs);
        QVERIFY(lock.isHeld());
        {
            DatabaseCheck check(QStringLiteral("data.db"));
            QSignalSpy progressed(&check, &DatabaseCheck::progressed);
            check.start();
            QVERIFY(progressed.wait(CheckWaitMs)); // the worker is well in
        }
        QVERIFY(lock.stillHeld());
    }
};

M42_TEST_MAIN(TestDatabaseCheck)
#include "tst_databasecheck.moc"
