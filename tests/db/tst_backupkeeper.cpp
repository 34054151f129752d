/*
 * Runs BackupKeeper against a real data.db in the working directory and checks the daily copy, the
 * removal of old copies, the report of a failed copy and the directory read from the settings.
 * init() builds the database anew and clears the backup directory before every test, so no test
 * sees what another left. A copy goes on after start() returns, so the tests attach their signal
 * spies first, then call start(), then wait for the signal, and only then look at the files.
 */
#include "db/backupkeeper.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

// A copy of a small file takes far less; this only bounds a hung one.
constexpr int CopyWaitMs = 30000;
// Five rows go to each batch, so 1000 rows make batches 1 to 200.
constexpr int TaskRows = 1000;

QString today()
{
    return BackupKeeper::fileNameFor(QDate::currentDate());
}

// A failed QVERIFY here returns from this helper only: the test is marked failed, but its caller
// goes on.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Opens the given file over a connection of its own, so the number comes from the copy and not
// from the source database.
int countTasks(const QString& path)
{
    DbConnection db(path);
    db.exec(QStringLiteral("SELECT count(*) FROM task"));
    return db.cell(0, 0).toInt();
}

} // namespace

// data.db copied once a day into a directory of its own, a week of copies kept.
class TestBackupKeeper : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QDir(QStringLiteral("backup")).removeRecursively();
        // The log files go together with the main one: a log left by an earlier database must not
        // lie beside a new data.db of the same name.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("data.db") + QLatin1String(suffix));
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createButch));
        db.exec(QString::fromUtf8(Statements::createTask));
        // One transaction for all the rows; without it each insert would be a commit of its own.
        db.exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < TaskRows; ++i)
            db.exec(QString::fromUtf8(Statements::insertTask),
                    {i / 5 + 1, i % 5 + 1, "10:00:00", "", "25.00", "", "25.00", "Мука", "kg", "01.02.2024", ""});
        db.exec(QStringLiteral("COMMIT"));
    }

    // Made at start, readable, and only once a day however often it is asked.
    void dailyCopyIsMadeAndReadable()
    {
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.makeDurable());
        // This weight is read back from the copy below. A copy of the main file alone, without its
        // log, would lack it.
        db.exec(QString::fromUtf8(Statements::countUpload), {"12.50", "12.50", 1, 1}); // still in the log
        BackupKeeper keeper(db, QStringLiteral("backup"));
        QSignalSpy made(&keeper, &BackupKeeper::backupMade);
        QSignalSpy failed(&keeper, &BackupKeeper::backupFailed);
        keeper.start();
        QVERIFY(keeper.isRunning());
        QVERIFY(made.wait(CopyWaitMs));
        QCOMPARE(failed.size(), 0);
        const QString copy = QDir(QStringLiteral("backup")).absoluteFilePath(today());
        QCOMPARE(made.at(0).at(0).toString(), copy);

        QCOMPARE(countTasks(copy), TaskRows);
        DbConnection reader(copy);
        QCOMPARE(reader.quickCheck(), QStringLiteral("ok"));
        reader.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1 AND deviceId = 1"));
        QCOMPARE(reader.cell(0, 0), QStringLiteral("12.50"));

        QVERIFY(!keeper.check()); // the hour's check: today's copy is there
        QVERIFY(!keeper.isRunning());
        QCOMPARE(made.size(), 1);
    }

    // Only the keeper's own names go, the oldest first; a partial copy left
    // by a power cut goes too.
    void keepsTheLastSevenCopies()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("backup")));
        for (int day = 1; day <= 9; ++day)
            touch(QStringLiteral("backup/") + BackupKeeper::fileNameFor(QDate(2020, 1, day)));
        // Names close to the keeper's own that must stay: one has a suffix after .db, one has no
        // date, and one has a month 13 and so is no real date.
        const QStringList strangers = {QStringLiteral("data-2020-01-01.db.bak"), QStringLiteral("notes.txt"),
                                       QStringLiteral("data-old.db"), QStringLiteral("data-2019-13-01.db")};
        for (const QString& name : strangers)
            touch(QStringLiteral("backup/") + name);
        touch(QStringLiteral("backup/data-2020-01-03.db") + QLatin1String(DbConnection::PartSuffix));

        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, QStringLiteral("backup"));
        QSignalSpy made(&keeper, &BackupKeeper::backupMade);
        keeper.start();
        QVERIFY(made.wait(CopyWaitMs));

        // Nine dated copies and today's make ten. Seven stay, so 1, 2 and 3 January go, and 4 to 9
        // January are left beside today's. The listing is read right after backupMade, so the
        // removal must be over by then.
        QStringList expected = strangers;
        expected << today();
        for (int day = 4; day <= 9; ++day)
            expected << BackupKeeper::fileNameFor(QDate(2020, 1, day));
        expected.sort();
        QStringList left = QDir(QStringLiteral("backup")).entryList(QDir::Files);
        left.sort();
        QCOMPARE(left, expected);
    }

    void unwritableDirectoryIsReported_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("readOnly");
        // plain-file is an ordinary file, so no directory can be made below it.
        QTest::newRow("cannot be made") << "plain-file/backup" << false;
        QTest::newRow("read-only") << "backup" << true;
    }
    void unwritableDirectoryIsReported()
    {
        QFETCH(QString, directory);
        QFETCH(bool, readOnly);
        touch(QStringLiteral("plain-file"));
        QVERIFY(QDir().mkpath(QStringLiteral("backup")));
        WriteFault fault(WriteFault::Kind::ReadOnlyDirectory, QStringLiteral("backup/any"));
        // The fault is switched on only for the read-only row; the row is skipped where it cannot
        // be set up.
        if (readOnly && !fault.on())
            QSKIP(qPrintable(fault.why()));

        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, directory);
        QSignalSpy made(&keeper, &BackupKeeper::backupMade);
        QSignalSpy failed(&keeper, &BackupKeeper::backupFailed);
        StderrCapture capture;
        keeper.start();
        // Polls the count instead of waiting for the signal: a failure reported from within
        // start() would already be past when a wait began.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, CopyWaitMs);
        QVERIFY(!keeper.isRunning());
        QCOMPARE(made.size(), 0);
        const QString reason = failed.at(0).at(0).toString();
        QVERIFY2(reason.contains(QDir::toNativeSeparators(keeper.directory())), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("Проверьте")), qPrintable(reason));
        QVERIFY(capture.text().contains("Cannot back up data.db to "));
        fault.off();
        // A failed copy leaves no file behind, not even a partial one.
        QCOMPARE(QDir(QStringLiteral("backup")).entryList(QDir::Files), QStringList());
    }

    void directoryFromSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("directory");
        QTest::newRow("no settings file") << QByteArray() << "backup";
        QTest::newRow("another disk") << QByteArray("[backup]\ndir=/media/usb/m42\n") << "/media/usb/m42";
        // The path is written as plain bytes without escapes and must come back as the same text.
        QTest::newRow("cyrillic path") << QByteArray("[backup]\ndir=/media/флешка/копии\n") << "/media/флешка/копии";
        QTest::newRow("empty value") << QByteArray("[backup]\ndir=\n") << "backup";
        QTest::newRow("only the line") << QByteArray("[line]\nport=ttyS0\n") << "backup";
    }
    void directoryFromSettings()
    {
        QFETCH(QByteArray, settings);
        // init() does not touch this file, so the previous row's settings are removed here. An
        // empty row stands for no file at all.
        QFile::remove(QStringLiteral("settings.ini"));
        if (!settings.isEmpty()) {
            QFile file(QStringLiteral("settings.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
        }
        QTEST(BackupKeeper::configuredDirectory(QStringLiteral("settings.ini")), "directory");
    }
};

M42_TEST_MAIN(TestBackupKeeper)
#include "tst_backupkeeper.moc"
