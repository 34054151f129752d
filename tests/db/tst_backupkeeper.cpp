/*
 * Runs BackupKeeper against a real data.db in the working directory, with the copies in a relative
 * backup directory. init() rebuilds the database and deletes the old copies before each test, so a
 * test sets up just the files it is about. The usual path is to seed backup with files, open a
 * connection, build a keeper on it, attach signal spies, call start(), and compare the names left
 * with those expected. Copying goes on after start() returns, so a test that expects a copy runs
 * the event loop until backupMade arrives. The last tests read the directory and the budget out of
 * settings.ini instead.
 */
#include "db/backupkeeper.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A copy of a small file takes far less; this only bounds a hung one.
constexpr int CopyWaitMs = 30000;
constexpr int TaskRows = 1000;
// Steps of DbConnection::BackupStepPages pages: more than SQLite's page cache holds.
constexpr int StepsBeforeStopping = 4;

// Takes the name from the keeper's own fileNameFor(), so the tests hold no second version of the
// file name format.
QString today()
{
    return BackupKeeper::fileNameFor(QDate::currentDate());
}

// Leaves an empty file, cutting an existing one to nothing. That is enough wherever the keeper has
// just a name to judge by. A failed QVERIFY here marks the test as failed but returns from this
// helper alone; the test body goes on.
void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Sets the length without writing content, which is enough for the budget tests: there a copy
// counts by its size.
void makeFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(bytes));
}

// Offsets are days from today: 0 is today's copy, -1 yesterday's, 30 one dated a month ahead.
QStringList namesFor(const QList<int>& daysFromToday)
{
    QStringList names;
    for (int days : daysFromToday)
        names << BackupKeeper::fileNameFor(QDate::currentDate().addDays(days));
    // The data rows list offsets in any order, often newest first, while backupFiles() sorts by
    // name; both sides must be sorted to compare equal.
    names.sort();
    return names;
}

// Lists whatever files are in backup, not just copies, so a leftover partial file shows up as a
// difference.
QStringList backupFiles()
{
    QStringList names = QDir(QStringLiteral("backup")).entryList(QDir::Files);
    names.sort();
    return names;
}

// data.db grown to about bytes with rows of filler, in one transaction.
void growDataDb(qint64 bytes)
{
    // Whole rows only: 256 KiB gives 262144 / 4000 = 65 rows, 8 MiB gives 2097. The file comes out
    // somewhat larger than the filler, so callers read its real size afterwards.
    constexpr int RowBytes = 4000;
    DbConnection db(QStringLiteral("data.db"));
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS filler (b)"));
    db.exec(QStringLiteral("BEGIN"));
    for (qint64 i = 0; i < bytes / RowBytes; ++i)
        db.exec(QStringLiteral("INSERT INTO filler VALUES (?1)"), {QString(RowBytes, QLatin1Char('x'))});
    db.exec(QStringLiteral("COMMIT"));
}

// Asked of SQLite rather than assumed, since the expected size of a copy is counted in whole
// pages.
qint64 pageBytes()
{
    DbConnection db(QStringLiteral("data.db"));
    db.exec(QStringLiteral("PRAGMA page_size"));
    return db.cell(0, 0).toLongLong();
}

// Opens the copy as a database of its own, so the count also shows that the copy can be read
// without data.db.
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
        // The log and its index go together with the database: a -wal file left from the last test
        // must not meet a new data.db of the same name.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("data.db") + QLatin1String(suffix));
        // This connection closes when init() returns, with the rows committed; each test then
        // opens its own.
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createButch));
        db.exec(QString::fromUtf8(Statements::createTask));
        db.exec(QStringLiteral("BEGIN"));
        // Five dosers to a batch: i = 0 is batch 1, doser 1; i = 999 is batch 200, doser 5.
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
        db.exec(QString::fromUtf8(Statements::countUpload), {"12.50", "12.50", 1, 1}); // still in the log
        BackupKeeper keeper(db, QStringLiteral("backup"));
        // The spies must be in place before start(); a signal sent earlier would not be recorded.
        QSignalSpy made(&keeper, &BackupKeeper::backupMade);
        QSignalSpy failed(&keeper, &BackupKeeper::backupFailed);
        keeper.start();
        // start() has returned with the copy still under way; it is the wait below that lets it
        // finish.
        QVERIFY(keeper.isRunning());
        QVERIFY(made.wait(CopyWaitMs));
        QCOMPARE(failed.size(), 0);
        const QString copy = QDir(QStringLiteral("backup")).absoluteFilePath(today());
        QCOMPARE(made.at(0).at(0).toString(), copy);

        QCOMPARE(countTasks(copy), TaskRows);
        DbConnection reader(copy);
        QCOMPARE(reader.quickCheck(), QStringLiteral("ok"));
        // The row updated just before the copy. Copying the bytes of data.db alone could miss what
        // was still in the log; reading 12.50 here shows that the copy includes it.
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
        // Nine old copies and today's make ten. Seven stay, so the 1st, 2nd and 3rd of January go.
        // Copies from 2020 may stay however old they are: the limit is on their number, not their
        // age.
        for (int day = 1; day <= 9; ++day)
            touch(QStringLiteral("backup/") + BackupKeeper::fileNameFor(QDate(2020, 1, day)));
        // Each name misses the keeper's pattern in one way: an extra suffix, another name
        // altogether, no date, and a month 13 that is no date. None may be removed or counted
        // among the seven.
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

        QStringList expected = strangers;
        expected << today();
        // Six old copies and today's make the seven; the partial file is not in the list, so it
        // has to be gone.
        for (int day = 4; day <= 9; ++day)
            expected << BackupKeeper::fileNameFor(QDate(2020, 1, day));
        expected.sort();
        QStringList left = QDir(QStringLiteral("backup")).entryList(QDir::Files);
        left.sort();
        QCOMPARE(left, expected);
    }

    // A copy killed on its way (a power cut, the console killed) leaves its
    // temporary file; the next keeper removes it before anything else.
    void killedCopyLeavesNoPart()
    {
        // Has to take more than StepsBeforeStopping steps, or the child would finish its copy and
        // leave no partial file.
        constexpr qint64 ManySteps = 8 * 1024 * 1024;
        growDataDb(ManySteps);
        QVERIFY(QDir().mkpath(QStringLiteral("backup")));
        const QString part = QStringLiteral("backup/") + today() + QLatin1String(DbConnection::PartSuffix);
        // The child opens its own connection after the fork, since an SQLite connection must not
        // be carried into another process.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Stops half-way, as if the card were slow, until killed: past
            // SQLite's page cache, so that part of the copy is on disk.
            const DbConnection db(QStringLiteral("data.db"));
            int steps = 0;
            // The callback returns true for steps 1 to 4, and on the fifth it does not return. The
            // loop matters because pause() ends whenever a handled signal arrives; it then goes
            // back to waiting.
            db.backupTo(QStringLiteral("backup/") + today(), [&steps] {
                while (++steps > StepsBeforeStopping)
                    pause();
                return true;
            });
            // Without this the child would run on through the rest of the test as a second test
            // process. _exit() also skips the exit handlers inherited from the parent.
            _exit(0);
        }
        {
            // Killed however the wait ends.
            const auto killed = qScopeGuard([child] {
                // SIGKILL cannot be caught, so the child gets no chance to tidy up, just as in a
                // power cut. waitpid() then makes sure that it is gone, and its hold on the files
                // with it, before the next keeper starts.
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            });
            // A size above zero, not mere existence, shows that pages of the copy have reached the
            // file.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() > 0, CopyWaitMs);
        }
        QVERIFY(QFile::exists(part));

        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, QStringLiteral("backup"));
        touch(QStringLiteral("backup/") + today()); // nothing to copy today: only the start's clean-up runs
        keeper.start();
        QVERIFY(!keeper.isRunning());
        QCOMPARE(backupFiles(), QStringList{today()});
    }

    // The copies stay within their budget, the oldest going first; the newest
    // copy always stays; one that does not fit even then is not made, the
    // operator is told, and nothing is removed.
    void copiesStayWithinTheirBudget_data()
    {
        // oldCopies lie on the days just before today, one a day; the budget is given in copies,
        // so 1.5 means room for one and a half; left holds day offsets.
        QTest::addColumn<int>("oldCopies");
        QTest::addColumn<double>("budgetCopies");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QList<int>>("left");
        QTest::newRow("room for all") << 3 << 10.0 << true << QList<int>{0, -1, -2, -3};
        // Five old copies and the new one make six where four fit, so -5 and -4 go.
        QTest::newRow("the oldest make room") << 5 << 4.0 << true << QList<int>{0, -1, -2, -3};
        QTest::newRow("only the newest stays") << 5 << 2.0 << true << QList<int>{0, -1};
        // One copy fits beside nothing else, but making room would mean removing yesterday's, the
        // newest there is. So the copy is refused, and -2 and -3 stay as well.
        QTest::newRow("the newest is not given up") << 3 << 1.5 << false << QList<int>{-1, -2, -3};
        QTest::newRow("not even one fits") << 0 << 0.5 << false << QList<int>{};
    }
    void copiesStayWithinTheirBudget()
    {
        QFETCH(int, oldCopies);
        QFETCH(double, budgetCopies);
        QFETCH(bool, made);
        QFETCH(QList<int>, left);
        // Every copy the size of data.db (the copy of a file is its pages)
        // and one page more, for the mark that says it is a copy.
        growDataDb(256 * 1024);
        // Read after growDataDb() has closed its connection; the budget and the old files are all
        // measured in this size.
        const qint64 copyBytes = QFileInfo(QStringLiteral("data.db")).size() + pageBytes();
        QVERIFY(QDir().mkpath(QStringLiteral("backup")));
        QList<int> old;
        for (int day = 1; day <= oldCopies; ++day) {
            makeFile(QStringLiteral("backup/") + BackupKeeper::fileNameFor(QDate::currentDate().addDays(-day)), copyBytes);
            old << -day;
        }

        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, QStringLiteral("backup"));
        keeper.setBudgetBytes(qint64(budgetCopies * double(copyBytes)));
        QSignalSpy done(&keeper, &BackupKeeper::backupMade);
        QSignalSpy failed(&keeper, &BackupKeeper::backupFailed);
        StderrCapture capture;
        keeper.start();
        if (made) {
            QVERIFY(done.wait(CopyWaitMs));
            // Confirms the size that the budget was reckoned with; if the real copy differed, the
            // rows above would test other limits than they say.
            QCOMPARE(QFileInfo(QStringLiteral("backup/") + today()).size(), copyBytes);
        } else {
            // The refusal is known as soon as start() returns: no event loop has run, yet the
            // signal is already recorded.
            QVERIFY(!keeper.isRunning());
            QCOMPARE(failed.size(), 1);
            const QString reason = failed.at(0).at(0).toString();
            QVERIFY2(reason.contains(QStringLiteral("нет места")) && reason.contains(QStringLiteral("Прежние копии сохранены")),
                     qPrintable(reason));
        }
        QCOMPARE(backupFiles(), namesFor(left));
    }

    // A copy named for a later day was made while the clock ran ahead: it is
    // not today's copy and does not push a real one out; today's copy makes it
    // go, since it was made before it.
    void copiesNamedAheadCrowdNothingOut_data()
    {
        QTest::addColumn<QList<int>>("there");
        QTest::addColumn<bool>("made");
        QTest::addColumn<QList<int>>("left");
        // Seven files fill the week by number, yet none is a real copy, so today's is still made
        // and all seven go.
        QTest::newRow("a week ahead") << QList<int>{1, 2, 3, 4, 5, 6, 7} << true << QList<int>{0};
        QTest::newRow("a real week and one ahead")
            << QList<int>{-1, -2, -3, -4, -5, -6, 30} << true << QList<int>{0, -1, -2, -3, -4, -5, -6};
        // Eight real copies and today's make nine, so -7 and -8 go by the limit of seven, and the
        // one dated 3650 days ahead goes for its date.
        QTest::newRow("years ahead, eight real")
            << QList<int>{-1, -2, -3, -4, -5, -6, -7, -8, 3650} << true << QList<int>{0, -1, -2, -3, -4, -5, -6};
        // With today's copy there nothing is made, and the file dated tomorrow stays: it goes when
        // a new copy is made, not at each start.
        QTest::newRow("today's is there") << QList<int>{0, 1} << false << QList<int>{0, 1};
    }
    void copiesNamedAheadCrowdNothingOut()
    {
        QFETCH(QList<int>, there);
        QFETCH(bool, made);
        QFETCH(QList<int>, left);
        QVERIFY(QDir().mkpath(QStringLiteral("backup")));
        for (const QString& name : namesFor(there))
            touch(QStringLiteral("backup/") + name);
        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, QStringLiteral("backup"));
        QSignalSpy done(&keeper, &BackupKeeper::backupMade);
        keeper.start();
        // Shows at once whether a copy was begun, so the row without one has nothing to wait for.
        QCOMPARE(keeper.isRunning(), made);
        if (made)
            QVERIFY(done.wait(CopyWaitMs));
        QCOMPARE(backupFiles(), namesFor(left));
    }

    void unwritableDirectoryIsReported_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("readOnly");
        // A plain file stands where the parent directory should be, so the path cannot be created
        // whatever the user's rights.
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
        // The fault is switched on for the read-only row alone. Where it cannot be produced the
        // row is skipped with the reason, since a writable directory would prove nothing.
        if (readOnly && !fault.on())
            QSKIP(qPrintable(fault.why()));

        DbConnection db(QStringLiteral("data.db"));
        BackupKeeper keeper(db, directory);
        QSignalSpy made(&keeper, &BackupKeeper::backupMade);
        QSignalSpy failed(&keeper, &BackupKeeper::backupFailed);
        StderrCapture capture;
        keeper.start();
        // Polls, so that a failure reported inside start() and one that comes later both pass.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, CopyWaitMs);
        QVERIFY(!keeper.isRunning());
        QCOMPARE(made.size(), 0);
        const QString reason = failed.at(0).at(0).toString();
        QVERIFY2(reason.contains(QDir::toNativeSeparators(keeper.directory())), qPrintable(reason));
        QVERIFY2(reason.contains(QStringLiteral("Проверьте")), qPrintable(reason));
        QVERIFY(capture.text().contains("Cannot back up data.db to "));
        fault.off();
        // A failed attempt must leave nothing in backup, not even a partial file.
        QCOMPARE(QDir(QStringLiteral("backup")).entryList(QDir::Files), QStringList());
    }

    void directoryFromSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("directory");
        QTest::newRow("no settings file") << QByteArray() << "backup";
        QTest::newRow("another disk") << QByteArray("[backup]\ndir=/media/usb/m42\n") << "/media/usb/m42";
        QTest::newRow("cyrillic path") << QByteArray("[backup]\ndir=/media/флешка/копии\n") << "/media/флешка/копии";
        QTest::newRow("empty value") << QByteArray("[backup]\ndir=\n") << "backup";
        QTest::newRow("only the line") << QByteArray("[line]\nport=ttyS0\n") << "backup";
    }
    void directoryFromSettings()
    {
        QFETCH(QByteArray, settings);
        QFile::remove(QStringLiteral("settings.ini"));
        // Empty settings mean no file at all, which differs from a file without the key;
        // settings.ini from the row before was removed above.
        if (!settings.isEmpty()) {
            QFile file(QStringLiteral("settings.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settings);
        }
        QTEST(BackupKeeper::configuredDirectory(QStringLiteral("settings.ini")), "directory");
    }

    void budgetFromSettings_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("not set") << QByteArray("[backup]\ndir=/media/usb\n") << qint64(0);
        // The factor is widened to 64 bits before multiplying: 10240 MB is 10737418240 bytes, more
        // than an int holds.
        QTest::newRow("ten gigabytes") << QByteArray("[backup]\nmaxMB=10240\n") << qint64(10240) * 1024 * 1024;
        QTest::newRow("spaces") << QByteArray("[backup]\nmaxMB= 500 \n") << qint64(500) * 1024 * 1024;
        QTest::newRow("negative") << QByteArray("[backup]\nmaxMB=-5\n") << qint64(0);
        QTest::newRow("words") << QByteArray("[backup]\nmaxMB=много\n") << qint64(0);
        // The number itself fits in 64 bits, but times 1048576 it does not; it must come out as 0,
        // like the other unusable values, and not as a wrapped product.
        QTest::newRow("beyond any disk") << QByteArray("[backup]\nmaxMB=99999999999999999\n") << qint64(0);
    }
    void budgetFromSettings()
    {
        QFETCH(QByteArray, settings);
        QFile file(QStringLiteral("settings.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings);
        // Closing flushes the text to disk; configuredBudgetBytes() opens the file by its name and
        // would otherwise find it empty.
        file.close();
        QTEST(BackupKeeper::configuredBudgetBytes(QStringLiteral("settings.ini")), "bytes");
    }
};

M42_TEST_MAIN(TestBackupKeeper)
#include "tst_backupkeeper.moc"
