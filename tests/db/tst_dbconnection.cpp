/*
 * Runs DbConnection against real SQLite files in the working directory and checks result codes,
 * result tables, the stderr trace and the bytes left on disk. The helpers first build a file and
 * close it, either through DbConnection or through a bare sqlite3 connection that stands for
 * another program. A test then locks, damages, plants something in or copies that file, and looks
 * at what a DbConnection makes of it. The order matters: a fault set before opening tests the
 * constructor, one set after it tests the statements. Tests share file names, so init() and the
 * helpers clear old files and their journals away before new ones are made.
 */
#include "db/dbconnection.h"
#include "db/statements.h"
#include "db/weighttext.h"
#include "foreignlock.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

#include <unistd.h>

namespace {

// Offset of the second page at SQLite's default page size. Damage that starts here leaves page 1,
// with the file header and the schema, readable.
constexpr qint64 PageSize = 4096;

// data.db with the task table over many pages, written and closed.
void makeTasks(const QString& path, int rows, int textLength = 20)
{
    // Nothing here removes an older file, so rows are added to what the path already holds. The
    // exact counts expected of data.db rely on init() having deleted it.
    DbConnection db(path);
    db.exec(QString::fromUtf8(Statements::createTask));
    // One transaction for all rows; otherwise each insert would be a commit of its own, with its
    // own syncs, and thousands of rows would take long.
    db.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < rows; ++i) {
        // Five dosers to a batch: i = 5 gives batch 2, doser 1, and i = 499 gives batch 100, doser
        // 5. No weight is given, so a haveDoneWeight found later was put there by the test.
        db.exec(QStringLiteral("INSERT INTO task (idButch, deviceId, productName) VALUES (?1, ?2, ?3)"),
                {i / 5 + 1, i % 5 + 1, QString(textLength, QLatin1Char('m'))});
    }
    db.exec(QStringLiteral("COMMIT"));
}

// Overwrites bytes from offset to the end of the file, as a torn write or a
// worn card would.
void damage(const QString& path, qint64 offset, qint64 length)
{
    QFile file(path);
    // ReadWrite keeps the content; WriteOnly alone would truncate the file. A QVERIFY that fails
    // in a helper marks the test failed but returns from the helper only.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    // The buffer is flushed when file is destroyed on return, so the caller's next statement
    // already meets the damaged bytes.
    file.write(QByteArray(int(length), 'x'));
}

QString pragma(DbConnection& db, const char* name)
{
    db.exec(QString::fromLatin1(name));
    return db.cell(0, 0);
}

// Counts through a connection of its own, so the answer comes from the file at path and not from
// what a test's open connection can see.
int countTasks(const QString& path)
{
    DbConnection db(path);
    db.exec(QStringLiteral("SELECT count(*) FROM task"));
    return db.cell(0, 0).toInt();
}

struct RawCloser
{
    // Closing with a transaction open rolls it back and deletes its journal;
    // snapshotIgnoresAHotJournal() has to copy the journal before this runs.
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using RawConnection = std::unique_ptr<sqlite3, RawCloser>;

// Another program's connection, with none of the console's settings. An
// absolute name, so that it is never read as a URI.
RawConnection rawOpen(const QString& path)
{
    sqlite3* raw = nullptr;
    // SQLite hands out a connection even when opening fails, and that one must be closed too, so
    // raw goes to the owner whatever the code. Callers notice a failure by the code of their first
    // rawExec(). The create flag is needed by makeWorkWeightFile(), which starts from no file.
    sqlite3_open_v2(QFileInfo(path).absoluteFilePath().toUtf8().constData(), &raw,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return RawConnection(raw);
}

// Runs several statements parted by semicolons, stops at the first that fails and returns its
// code.
int rawExec(sqlite3* connection, const QString& sql)
{
    return sqlite3_exec(connection, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

int rawExec(const QString& path, const QString& sql)
{
    // The temporary connection lives to the end of this expression, so the file is closed again
    // when the caller goes on.
    return rawExec(rawOpen(path).get(), sql);
}

// A file that cannot be opened gives the same empty array as an empty one. Before comparing two
// results, make sure that one of them is not empty.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of one workweight row whose weight is weight.
void makeWorkWeightFile(const QString& path, const QString& weight)
{
    // The journal goes as well: one left by an earlier test would be rolled into the new file of
    // the same name.
    for (const char* suffix : {"", "-journal"})
        QFile::remove(path + QLatin1String(suffix));
    // The weight is pasted into the SQL text, so it must not contain a single quote.
    QCOMPARE(rawExec(path, QStringLiteral("CREATE TABLE workweight(deviceId TEXT, weight TEXT, productname TEXT);"
                                          "INSERT INTO workweight VALUES ('1', '%1', 'Соль')")
                               .arg(weight)),
             SQLITE_OK);
}

QString readWeight(DbConnection& db)
{
    db.exec(QStringLiteral("SELECT weight FROM workweight"));
    return db.cell(0, 0);
}

// Counts to rows through a recursive list: as long a statement as wanted,
// reading no file.
QString countTo(qint64 rows)
{
    // The row with x = rows is the last, as it fails the WHERE and adds none: countTo(3) lists 1,
    // 2, 3 and gives 3. The result therefore equals rows, which shows that the statement ran to
    // its end.
    return QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < %1) "
                          "SELECT count(*) FROM c")
        .arg(rows);
}

// Without a WHERE the list never ends and the count never yields its row, so only an interruption
// brings exec() back.
const QString Endless =
    QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");

using Access = DbConnection::Access;

} // namespace

// Functions ending in _data fill the table of rows for the test of the same name, which fetches
// its columns by name. Tests must not depend on each other's files or order.
class TestDbConnection : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so data.db is
    // always built anew. Ids that start at 1 and exact row counts rely on it.
    void init()
    {
        // A log left beside a new file would be read into it.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("data.db") + QLatin1String(suffix));
    }

    void weightFormat_data()
    {
        QTest::addColumn<double>("weight");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("two decimals") << 12.5 << 2 << "12.50";
        QTest::newRow("no decimals") << 7.0 << 0 << "7";
        // 0.25 is exact in binary, so this is a true tie: rounding half to even would give 0.2.
        QTest::newRow("rounds half up") << 0.25 << 1 << "0.3";
        QTest::newRow("no grouping") << 12345.678 << 3 << "12345.678";
        QTest::newRow("negative") << -1.5 << 1 << "-1.5";
    }
    void weightFormat()
    {
        QFETCH(double, weight);
        QFETCH(int, scale);
        // QTEST compares with the text column of the current row, so that column needs no QFETCH.
        QTEST(WeightText::format(weight, quint8(scale)), "text");
    }

    void resultTableAndTrace()
    {
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        db.exec(QString::fromUtf8(Statements::createProduct));
        // Capturing starts after the table is made, so the text holds the trace of the one SELECT
        // and can be compared whole.
        StderrCapture capture;
        db.exec(QString::fromUtf8(Statements::selectProducts));
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, not an error"));
        QCOMPARE(db.columns(), 0); // no columns for no rows

        db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Сахар")});
        // A null QString is bound as NULL. It still makes a row, so the table below has two rows
        // and not one.
        db.exec(QString::fromUtf8(Statements::insertProduct), {QString()});
        QCOMPARE(db.exec(QString::fromUtf8(Statements::selectProducts)), 0);
        QCOMPARE(db.rows(), 2);
        QCOMPARE(db.columns(), 2);
        // The values lie row after row, name and then id: cell(0, 0) is the first of the four and
        // cell(1, 0) the third.
        QCOMPARE(db.values(), (QList<QByteArray>{"Сахар", "1", "", "2"}));
        QCOMPARE(db.cell(0, 0), QStringLiteral("Сахар"));
        QCOMPARE(db.cell(1, 0), QString()); // NULL reads as empty text
    }

    void textValuesStoredAsTyped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("double quote") << "Мука \"Экстра\"";
        // Pasted between double quotes, this text would close the literal and drop the table. As a
        // bound parameter it is only a name, and the SELECT in the test still finds the table and
        // that one row.
        QTest::newRow("statement breaker") << "x\"); DROP TABLE product; --";
        QTest::newRow("semicolon and quote") << "a;b'c";
        QTest::newRow("cyrillic") << "Крахмал картофельный";
    }
    void textValuesStoredAsTyped()
    {
        QFETCH(QString, name);
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createProduct));
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {name}), 0);
        db.exec(QString::fromUtf8(Statements::selectProductNames));
        QCOMPARE(db.rows(), 1);
        QCOMPARE(db.cell(0, 0), name);
    }

    void failedStatementGivesEmptyResult()
    {
        DbConnection db(QStringLiteral("data.db"));
        StderrCapture capture;
        // Run on an open connection, so the failure is the statement's own: the missing table
        // stops it before there are any columns, and the trace ends with SQLite's message in place
        // of "not an error".
        QVERIFY(db.exec(QStringLiteral("SELECT * FROM missing")) != 0);
        QCOMPARE(db.rows(), 0);
        QCOMPARE(db.columns(), 0);
        QVERIFY(db.values().isEmpty());
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, no such table: missing"));
    }

    void unopenableFile_data()
    {
        QTest::addColumn<int>("kind");
        // The number picks the kind of obstacle and also goes into the file name, bad0.db to
        // bad2.db, so the rows do not meet each other's files.
        QTest::newRow("directory") << 0;
        QTest::newRow("not a database") << 1;
        QTest::newRow("no permission") << 2;
    }
    void unopenableFile()
    {
        QFETCH(int, kind);
        // Permission bits do not stop root, and the row would then repeat the one before it, since
        // both files hold the same bytes.
        if (kind == 2 && geteuid() == 0)
            QSKIP("root reads every file");
        const QString name = QStringLiteral("bad%1.db").arg(kind);
        if (kind == 0) {
            QVERIFY(QDir().mkdir(name));
        } else {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
            file.close();
            // An empty set takes all permission bits away. It comes after the writing, as the file
            // could not be opened for it later.
            if (kind == 2)
                file.setPermissions(QFileDevice::Permissions());
        }
        StderrCapture capture;
        DbConnection db(name);
        // SQLite opens a file without reading it and finds out that it is no database on the first
        // access. A false isOpen() here means that the constructor has already tried to read.
        QVERIFY(!db.isOpen());
        QVERIFY(capture.text().startsWith("\nCan't open database: "));
        // exec() on a connection that is not open must return an error and leave an empty result,
        // so callers need no check of their own before each statement.
        QVERIFY(db.exec(QString::fromUtf8(Statements::selectProducts)) != 0);
        QCOMPARE(db.rows(), 0);
        QVERIFY(db.values().isEmpty());
    }

    // A short lock by another process is waited out, not taken for a bad file.
    void shortForeignLockIsWaitedOut()
    {
        // 1000 ms is below the busy timeout, which the static_assert in
        // lockWaitIsNotTheStatementsTime() keeps above 1500 ms. The lock is taken first, so
        // opening meets it as well.
        const ForeignLock lock(QStringLiteral("data.db"), 1000);
        QVERIFY(lock.isHeld());
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Мука")}), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::selectProductNames)), 0);
        QCOMPARE(db.cell(0, 0), QStringLiteral("Мука"));
    }

    // A lock longer than the wait fails the statements it holds up, and only
    // those: the connection stays open and works once the lock is gone.
    void longForeignLockFailsOnlyItsStatements()
    {
        // Has to outlast two waits in a row, the one on opening and the one of the first
        // statement. If BusyTimeoutMs grows, this number must grow with it.
        ForeignLock lock(QStringLiteral("data.db"), 6000);
        QVERIFY(lock.isHeld());
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        // Shows that the connection opened under the lock and not after it; otherwise the busy
        // code expected next would have no cause.
        QVERIFY(lock.stillHeld());
        StderrCapture capture;
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 5); // SQLITE_BUSY
        QCOMPARE(capture.text(), QByteArray("\n0 columns, 0 rows, database is locked"));
        // The same connection is used again, without reopening, to show that the busy code did no
        // lasting harm to it.
        QVERIFY(lock.waitReleased());
        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Соль")}), 0);
    }

    // Someone else's trigger in data.db would rewrite what the console counts.
    void foreignTriggerDoesNotFire_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QList<DbValue>>("params");
        // The parameters put 2.5 into haveDoneWeight of batch 2, doser 1. Had the trigger fired,
        // the test would read 999.
        QTest::newRow("after insert rewrites the weight")
            << "CREATE TRIGGER planted AFTER INSERT ON task BEGIN "
               "UPDATE task SET haveDoneWeight = '999' WHERE rowid = new.rowid; END"
            << QString::fromUtf8(Statements::insertTask)
            << QList<DbValue>{2, 1, "", "", "10", "2.5", "7.5", "Соль", "kg", "", ""};
        QTest::newRow("after update rewrites the weight")
            << "CREATE TRIGGER planted AFTER UPDATE ON task BEGIN "
               "UPDATE task SET haveDoneWeight = '999' WHERE rowid = new.rowid; END"
            << QString::fromUtf8(Statements::countUpload) << QList<DbValue>{"2.5", "7.5", 2, 1};
        // This trigger would not change the value but abort the UPDATE, so here the code returned
        // by exec() is what would differ.
        QTest::newRow("before update refuses the write")
            << "CREATE TRIGGER planted BEFORE UPDATE ON task BEGIN SELECT RAISE(ABORT, 'planted'); END"
            << QString::fromUtf8(Statements::countUpload) << QList<DbValue>{"2.5", "7.5", 2, 1};
    }
    void foreignTriggerDoesNotFire()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, statement);
        QFETCH(QList<DbValue>, params);
        makeTasks(QStringLiteral("data.db"), 10); // batch 2, doser 1 among them
        // Planted through a bare connection that is closed again before the console's one opens,
        // so the trigger is part of the schema from the start.
        QCOMPARE(rawExec(QStringLiteral("data.db"), trigger), SQLITE_OK);

        DbConnection db(QStringLiteral("data.db"));
        QCOMPARE(db.exec(statement, params), SQLITE_OK);
        // After the insert there are two rows for batch 2, doser 1. The one from makeTasks() has
        // no weight, and the last condition leaves it out, so a single value remains in each case.
        QCOMPARE(db.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 2 AND deviceId = 1 "
                                        "AND haveDoneWeight != ''")),
                 SQLITE_OK);
        QCOMPARE(db.values(), QList<QByteArray>{"2.5"});
        db.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"));
        QCOMPARE(db.cell(0, 0), QStringLiteral("1")); // there all along, and left alone
    }

    // A view put in a file is read as nothing, in either mode.
    void foreignViewIsNotRead_data()
    {
        QTest::addColumn<Access>("access");
        QTest::newRow("read-write") << Access::ReadWrite;
        QTest::newRow("snapshot") << Access::ReadOnlySnapshot;
    }
    void foreignViewIsNotRead()
    {
        QFETCH(Access, access);
        makeWorkWeightFile(QStringLiteral("recipe.db"), QStringLiteral("10.5"));
        QCOMPARE(rawExec(QStringLiteral("recipe.db"),
                         QStringLiteral("CREATE VIEW planted AS SELECT weight FROM workweight")),
                 SQLITE_OK);
        DbConnection db(QStringLiteral("recipe.db"), access);
        QVERIFY(db.isOpen());
        // The view is valid SQL over a table that exists, so an error here can come only from the
        // connection's refusal to read views.
        QVERIFY(db.exec(QStringLiteral("SELECT * FROM planted")) != SQLITE_OK);
        QCOMPARE(db.rows(), 0);
        QVERIFY(db.values().isEmpty());
        QCOMPARE(readWeight(db), QStringLiteral("10.5")); // the tables still read
    }

    // A statement without end is stopped, said so, and the connection goes on.
    void endlessStatementIsCutShort()
    {
        DbConnection db(QStringLiteral("data.db"));
        StderrCapture capture;
        // The connection's default limit applies here, as none is set. A build without the limit
        // would hang on this line rather than fail.
        QCOMPARE(db.exec(Endless), SQLITE_INTERRUPT);
        QVERIFY(db.wasCutShort());
        QCOMPARE(db.rows(), 0);
        const QByteArray said = capture.text();
        QVERIFY2(said.startsWith("\n0 columns, 0 rows, interrupted\nStatement stopped after "), said.constData());
        // The time taken varies between runs, so the message is checked from both ends and the
        // number in the middle is left open.
        QVERIFY2(said.endsWith(" ms: longer than the limit\n"), said.constData());

        QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), SQLITE_OK);
        // The flag tells of the last statement, not of the connection's past: the next one that
        // runs in full clears it.
        QVERIFY(!db.wasCutShort());
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Соль")}), SQLITE_OK);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::selectProductNames)), SQLITE_OK);
        QCOMPARE(db.cell(0, 0), QStringLiteral("Соль"));
    }

    // The limit is the connection's own: a long report may be given more time,
    // and another connection keeps the usual limit.
    void statementLimitIsPerConnection_data()
    {
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<bool>("cut");
        QTest::newRow("shorter than the statement") << 1 << true;
        QTest::newRow("an hour") << 3600 * 1000 << false;
    }
    void statementLimitIsPerConnection()
    {
        QFETCH(int, limitMs);
        QFETCH(bool, cut);
        // Enough rows to need more than 1 ms, yet few enough to finish within the default limit,
        // under which the other connection runs the same statement.
        const qint64 rows = 200000;
        DbConnection db(QStringLiteral("data.db"));
        DbConnection other(QStringLiteral("data.db"));
        db.setStatementLimitMs(limitMs);
        QCOMPARE(db.exec(countTo(rows)), cut ? SQLITE_INTERRUPT : SQLITE_OK);
        QCOMPARE(db.wasCutShort(), cut);
        if (!cut)
            QCOMPARE(db.cell(0, 0), QString::number(rows));
        // Run after db has had its limit changed, and maybe been cut short, to show that neither
        // reaches a second connection to the same file.
        QCOMPARE(other.exec(countTo(rows)), SQLITE_OK);
        QVERIFY(!other.wasCutShort());
        QCOMPARE(other.cell(0, 0), QString::number(rows));
    }

    // Waiting for another program's lock is no work of the statement: held
    // longer than the statement limit and shorter than the busy wait, the
    // lock is waited out and the statement then runs in full.
    void lockWaitIsNotTheStatementsTime()
    {
        makeTasks(QStringLiteral("data.db"), 10);
        DbConnection db(QStringLiteral("data.db")); // opened before the lock is taken
        QVERIFY(db.isOpen());
        const ForeignLock lock(QStringLiteral("data.db"), 1500);
        // If either constant moves past 1500 ms, the test would no longer tell the two times
        // apart; this stops the build instead.
        static_assert(1500 > DbConnection::StatementLimitMs && 1500 < DbConnection::BusyTimeoutMs);
        QVERIFY(lock.isHeld());
        QVERIFY(lock.stillHeld());
        // Thousands of steps after the wait, so that the clock is looked at.
        const QString sql = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < "
                                           "100000) SELECT count(*) FROM c WHERE x > (SELECT count(*) FROM task)");
        // The recursive list reads no file. The subquery on task is what needs the lock and makes
        // the statement wait.
        QCOMPARE(db.exec(sql), SQLITE_OK);
        QVERIFY(!db.wasCutShort());
        // With 10 tasks the values 11 to 100000 are counted: 100000 - 10 = 99990.
        QCOMPARE(db.cell(0, 0), QStringLiteral("99990"));
    }

    // A value past the length limit is refused whole, whether bound or built
    // by the statement; an operator's long description still fits.
    void overlongValueIsRefused_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QList<DbValue>>("params");
        QTest::addColumn<int>("code");
        const QString built = QStringLiteral("INSERT INTO product (productName) VALUES (hex(zeroblob(?1)))");
        QTest::newRow("bound, 2 MB") << QString::fromUtf8(Statements::insertProduct)
                                     << QList<DbValue>{QString(2 * 1024 * 1024, QLatin1Char('x'))} << SQLITE_TOOBIG;
        // hex() writes two characters for a byte: 768 * 1024 = 786432 zero bytes become 1572864
        // characters. The parameter is a small number, so the limit has to act on the value made
        // inside the statement.
        QTest::newRow("built, 1.5 MB") << built << QList<DbValue>{768 * 1024} << SQLITE_TOOBIG;
        // U+0416 takes two bytes in UTF-8, so 32768 characters are 65536 bytes, the sum expected
        // in the test.
        QTest::newRow("bound, 64 KB of Cyrillic") << QString::fromUtf8(Statements::insertProduct)
                                                  << QList<DbValue>{QString(32 * 1024, QChar(0x0416))} << SQLITE_OK;
    }
    void overlongValueIsRefused()
    {
        QFETCH(QString, sql);
        QFETCH(QList<DbValue>, params);
        QFETCH(int, code);
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createProduct));
        QCOMPARE(db.exec(sql, params), code);
        // length() of a text counts characters and would give 32768; the cast to BLOB makes it
        // count bytes. sum() over no rows is NULL, which coalesce turns into 0.
        db.exec(QStringLiteral("SELECT count(*), coalesce(sum(length(CAST(productName AS BLOB))), 0) FROM product"));
        QCOMPARE(db.values(), code == SQLITE_OK ? (QList<QByteArray>{"1", "65536"}) : (QList<QByteArray>{"0", "0"}));
    }

    // A journal left beside a recipe file (crafted, or from another program's
    // crash) is no part of it: a snapshot reads the file as it is and changes
    // neither. Opened for writing, the same file takes the journal's page in.
    void snapshotIgnoresAHotJournal()
    {
        makeWorkWeightFile(QStringLiteral("recipe.db"), QStringLiteral("10.5"));
        // QFile::copy() does not overwrite, so an old target has to go first.
        QFile::remove(QStringLiteral("twin.db"));
        QVERIFY(QFile::copy(QStringLiteral("recipe.db"), QStringLiteral("twin.db")));
        {
            const RawConnection twin = rawOpen(QStringLiteral("twin.db"));
            // Three values tell the outcomes apart. The twin commits 'rolled in', then starts a
            // change to 'never', so its journal holds the page with 'rolled in'. Rolled back onto
            // recipe.db, that page would replace 10.5.
            QCOMPARE(rawExec(twin.get(), QStringLiteral("UPDATE workweight SET weight = 'rolled in'")), SQLITE_OK);
            // Unsynced, the journal is whole as soon as the page is in it.
            QCOMPARE(rawExec(twin.get(), QStringLiteral("PRAGMA synchronous=OFF; BEGIN; "
                                                        "UPDATE workweight SET weight = 'never'")),
                     SQLITE_OK);
            QFile::remove(QStringLiteral("recipe.db-journal"));
            // Copied while the twin's transaction is open. When the block ends, closing the twin
            // rolls back and deletes its journal.
            QVERIFY(QFile::copy(QStringLiteral("twin.db-journal"), QStringLiteral("recipe.db-journal")));
        }
        const QByteArray file = bytesOf(QStringLiteral("recipe.db"));
        const QByteArray journal = bytesOf(QStringLiteral("recipe.db-journal"));
        // bytesOf() also gives nothing for a missing file, and the comparison below would then
        // hold without a journal.
        QVERIFY(!journal.isEmpty());
        {
            // The snapshot is closed before the bytes are compared, so a change made on closing
            // would show too.
            DbConnection snapshot(QStringLiteral("recipe.db"), Access::ReadOnlySnapshot);
            QVERIFY(snapshot.isOpen());
            QCOMPARE(readWeight(snapshot), QStringLiteral("10.5"));
        }
        QCOMPARE(bytesOf(QStringLiteral("recipe.db")), file);
        QCOMPARE(bytesOf(QStringLiteral("recipe.db-journal")), journal);

        // The journal is hot indeed: a read-write connection rolls it in.
        for (const char* suffix : {"", "-journal"}) {
            QFile::remove(QStringLiteral("proof.db") + QLatin1String(suffix));
            // SQLite finds a journal by the name of its database, so both are copied under the new
            // name. The proof runs on copies because a rollback rewrites the file and deletes the
            // journal.
            QVERIFY(QFile::copy(QStringLiteral("recipe.db") + QLatin1String(suffix),
                                QStringLiteral("proof.db") + QLatin1String(suffix)));
        }
        DbConnection proof(QStringLiteral("proof.db"));
        QCOMPARE(readWeight(proof), QStringLiteral("rolled in"));
    }

    void snapshotIsNeverWritten_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("insert") << "INSERT INTO workweight VALUES ('2', '1', 'Мука')";
        QTest::newRow("update") << "UPDATE workweight SET weight = '0'";
        QTest::newRow("delete") << "DELETE FROM workweight";
        QTest::newRow("create table") << "CREATE TABLE devicesettings(deviceId INTEGER)";
        QTest::newRow("drop table") << "DROP TABLE workweight";
        // The value lives in the file header, so setting it is a write although no table is
        // touched.
        QTest::newRow("header value") << "PRAGMA user_version = 7";
    }
    void snapshotIsNeverWritten()
    {
        QFETCH(QString, sql);
        makeWorkWeightFile(QStringLiteral("recipe.db"), QStringLiteral("10.5"));
        const QByteArray file = bytesOf(QStringLiteral("recipe.db"));
        DbConnection snapshot(QStringLiteral("recipe.db"), Access::ReadOnlySnapshot);
        QVERIFY(snapshot.isOpen());
        // The exact code matters: another error, such as a missing table, would also leave the
        // file unchanged and prove nothing.
        QCOMPARE(snapshot.exec(sql), SQLITE_READONLY);
        QCOMPARE(readWeight(snapshot), QStringLiteral("10.5"));
        QCOMPARE(bytesOf(QStringLiteral("recipe.db")), file);
        QVERIFY(!QFile::exists(QStringLiteral("recipe.db-journal")));
    }

    void snapshotOfAMissingFileIsNotOpen()
    {
        QFile::remove(QStringLiteral("missing.db"));
        StderrCapture capture;
        DbConnection snapshot(QStringLiteral("missing.db"), Access::ReadOnlySnapshot);
        QVERIFY(!snapshot.isOpen());
        QVERIFY(capture.text().startsWith("\nCan't open database: "));
        // A read-write open creates a missing file, as the tests on data.db show; a snapshot must
        // not leave an empty one behind.
        QVERIFY(!QFile::exists(QStringLiteral("missing.db")));
        // SELECT 1 needs no table and no file, so its failure comes from the connection not being
        // open.
        QVERIFY(snapshot.exec(QStringLiteral("SELECT 1")) != SQLITE_OK);
    }

    // Whatever a recipe is called, the snapshot reads that file and no other:
    // decoy is where a name misread as a URI would lead.
    void snapshotOpensTheNamedFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("decoy");
        // In a URI the path ends at the question mark, which leads to the decoy "question".
        QTest::newRow("question mark") << "question?immutable=0.db" << "question";
        QTest::newRow("hash") << "hash#part.db" << "hash";
        // %41 is the escape for A in a URI, so a decoded name would be percentA.db.
        QTest::newRow("percent") << "percent%41.db" << "percentA.db";
        QTest::newRow("spaces") << "two  words .db" << "two";
        QTest::newRow("cyrillic") << "Соль и сахар.db" << QString();
        QTest::newRow("starts as a URI") << "file:recipe.db" << "recipe.db";
        QTest::newRow("a URI with options") << "file:recipe.db?mode=memory" << "recipe.db";
    }
    void snapshotOpensTheNamedFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, decoy);
        // Each file holds its own name as the weight, so the value read tells which file was
        // opened.
        makeWorkWeightFile(name, name);
        if (!decoy.isEmpty())
            makeWorkWeightFile(decoy, QStringLiteral("decoy"));
        DbConnection snapshot(name, Access::ReadOnlySnapshot);
        QVERIFY(snapshot.isOpen());
        QCOMPARE(readWeight(snapshot), name);
    }

    void lastInsertIdIsTheNewRow()
    {
        DbConnection db(QStringLiteral("data.db"));
        db.exec(QString::fromUtf8(Statements::createButch));
        for (int i = 0; i < 2; ++i)
            db.exec(QString::fromUtf8(Statements::insertButch), {"01.02.2024", "10:00:00", "", ""});
        db.exec(QStringLiteral("SELECT max(idButch) FROM butch"));
        // The SELECT in between must not disturb the id, which belongs to the last insert on this
        // connection.
        QCOMPARE(db.lastInsertId(), db.cell(0, 0).toLongLong());
        QCOMPARE(db.lastInsertId(), 2);
    }

    // A name SQLite would read as a URI with options opens the file so named.
    void uriLikeNameIsAPlainFile()
    {
        const QString name = QStringLiteral("file:recipe.db?mode=memory");
        {
            DbConnection db(name);
            QCOMPARE(db.exec(QString::fromUtf8(Statements::createProduct)), 0);
        }
        // Taken as a URI, mode=memory would have kept the table in memory and left no file. The
        // inner block has closed the connection before this check.
        QVERIFY(QFile::exists(name));
    }

    // A reader in the middle of its work (a sqlite3 shell, a backup tool) must
    // not hold up a counted discharge: with a rollback journal it would.
    void durableFileKeepsWritingUnderAReader()
    {
        makeTasks(QStringLiteral("data.db"), 10);
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.makeDurable());
        QCOMPARE(pragma(db, "PRAGMA journal_mode"), QStringLiteral("wal"));
        QCOMPARE(pragma(db, "PRAGMA synchronous"), QStringLiteral("2")); // FULL

        DbConnection reader(QStringLiteral("data.db"));
        // BEGIN alone takes no lock and fixes no view of the data; the SELECT after it starts the
        // read that the writer has to pass.
        QCOMPARE(reader.exec(QStringLiteral("BEGIN")), 0);
        QCOMPARE(reader.exec(QStringLiteral("SELECT count(*) FROM task")), 0);
        // Without a wait the write must succeed at once. A timeout could hide a reader that blocks
        // it for a while.
        db.setBusyTimeout(0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::countUpload), {"2.5", "7.5", 1, 1}), 0);
        QCOMPARE(reader.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1 AND deviceId = 1")), 0);
        QCOMPARE(reader.cell(0, 0), QString()); // the reader keeps its view until it ends
        reader.exec(QStringLiteral("COMMIT"));
        // The COMMIT ended the old view, so the same SELECT starts a new one and sees the weight.
        QCOMPARE(reader.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1 AND deviceId = 1")), 0);
        QCOMPARE(reader.cell(0, 0), QStringLiteral("2.5"));
    }

    // A file that may not be written cannot take a log; it is still read.
    void readOnlyFileStillReads_data()
    {
        QTest::addColumn<bool>("wasDurable");
        QTest::newRow("rollback journal") << false;
        QTest::newRow("write-ahead log") << true;
    }
    void readOnlyFileStillReads()
    {
        QFETCH(bool, wasDurable);
        makeTasks(QStringLiteral("data.db"), 10);
        // The journal mode is stored in the file, so it outlasts this temporary connection and is
        // found by the one opened under the fault.
        if (wasDurable)
            QVERIFY(DbConnection(QStringLiteral("data.db")).makeDurable());
        WriteFault fault(WriteFault::Kind::ReadOnlyFile, QStringLiteral("data.db"));
        // Not each system or user can have the fault set up; the test then skips with the reason,
        // as its checks would mean nothing.
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        StderrCapture capture;
        // A file already in write-ahead mode needs no change and counts as durable. Switching from
        // a rollback journal must write the header, which fails here.
        QCOMPARE(db.makeDurable(), wasDurable);
        if (!wasDurable)
            QVERIFY(capture.text().contains("Cannot switch"));
        QCOMPARE(db.exec(QStringLiteral("SELECT count(*) FROM task")), 0);
        QCOMPARE(db.cell(0, 0), QStringLiteral("10"));
        QCOMPARE(db.exec(QString::fromUtf8(Statements::countUpload), {"1", "2", 1, 1}), SQLITE_READONLY);
    }

    // A read that fails says so: its code is no "no rows".
    void damagedFileFailsReads_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("check");
        // The header survives, so the file is still taken for a database and the error appears in
        // the pages. The empty check text is contained in any string, so this row asks only for a
        // text other than "ok".
        QTest::newRow("torn pages") << PageSize << SQLITE_CORRUPT << QString();
        QTest::newRow("header overwritten") << qint64(0) << SQLITE_NOTADB << QStringLiteral("file is not a database");
    }
    void damagedFileFailsReads()
    {
        QFETCH(qint64, offset);
        QFETCH(int, code);
        QFETCH(QString, check);
        makeTasks(QStringLiteral("data.db"), 2000);
        QCOMPARE(DbConnection(QStringLiteral("data.db")).quickCheck(), QStringLiteral("ok"));
        // Opened before the damage: with the header overwritten the file would not open at all, as
        // unopenableFile() shows, and no read could be tried.
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.isOpen());
        damage(QStringLiteral("data.db"), offset, QFileInfo(QStringLiteral("data.db")).size() - offset);

        QCOMPARE(db.exec(QStringLiteral("SELECT * FROM task WHERE deviceId = 3")), code);
        // The low byte of an extended code is the primary one: 779 (SQLITE_CORRUPT_INDEX) & 0xFF =
        // 11, which is SQLITE_CORRUPT.
        QCOMPARE(db.extendedCode() & 0xFF, code);
        QCOMPARE(db.rows(), 0);
        const QString said = db.quickCheck();
        QVERIFY2(said != QStringLiteral("ok") && !said.isEmpty(), qPrintable(said));
        QVERIFY2(said.contains(check), qPrintable(said));
    }

    // Nothing to run a check on: the text says why.
    void quickCheckOfAFileThatDidNotOpen()
    {
        QFile file(QStringLiteral("junk.db"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(int(PageSize), 'x'));
        file.close();
        const DbConnection db(QStringLiteral("junk.db"));
        QVERIFY(!db.isOpen());
        QVERIFY2(db.quickCheck().contains(QStringLiteral("file is not a database")), qPrintable(db.quickCheck()));
    }

    // The copy holds every committed row, the log's too, and is one plain file.
    void backupIsACompleteCopy()
    {
        makeTasks(QStringLiteral("data.db"), 500);
        DbConnection db(QStringLiteral("data.db"));
        QVERIFY(db.makeDurable());
        // Twenty commits to the same row leave several versions of its page in the log. The copy
        // must hold the last, with i = 19.
        for (int i = 0; i < 20; ++i)
            db.exec(QString::fromUtf8(Statements::countUpload), {QString::number(i), "0", 1, 1});
        // Makes row 501. makeTasks() stops at batch 100, so 999 is a new batch.
        db.exec(QString::fromUtf8(Statements::insertTask), {999, 1, "", "", "", "", "", "Соль", "kg", "", ""});
        // The log must exist at this point, or the test would not show that its rows reach the
        // copy.
        QVERIFY(QFile::exists(QStringLiteral("data.db-wal")));
        QVERIFY(QDir().mkpath(QStringLiteral("copies")));

        QCOMPARE(db.backupTo(QStringLiteral("copies/data-copy.db")), 0);
        // Listed before the copy is opened, so a log or journal beside it could not come from the
        // test's own connections.
        QCOMPARE(QDir(QStringLiteral("copies")).entryList(QDir::Files), QStringList{QStringLiteral("data-copy.db")});
        QCOMPARE(countTasks(QStringLiteral("copies/data-copy.db")), 501);
        DbConnection copy(QStringLiteral("copies/data-copy.db"));
        QCOMPARE(copy.quickCheck(), QStringLiteral("ok"));
        // The mode is stored in the header, so a plain copy of the source's pages would say "wal"
        // and would need a log beside it once opened.
        QCOMPARE(pragma(copy, "PRAGMA journal_mode"), QStringLiteral("delete"));
        copy.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1 AND deviceId = 1"));
        QCOMPARE(copy.cell(0, 0), QStringLiteral("19"));
    }

    // An unfinished copy never has the final name, and leaves nothing behind.
    void failedBackupLeavesNoFile_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<int>("code");
        QTest::newRow("stopped between steps") << "data-copy.db" << true << SQLITE_INTERRUPT;
        // plain-file is made below as an ordinary file, so it cannot serve as a directory and the
        // target cannot be created.
        QTest::newRow("no such directory") << "plain-file/data-copy.db" << false << SQLITE_CANTOPEN;
    }
    void failedBackupLeavesNoFile()
    {
        QFETCH(QString, target);
        QFETCH(bool, stopped);
        QFETCH(int, code);
        QVERIFY(QDir().mkpath(QStringLiteral("source")));
        // 3000 rows of 1000 characters are about 3 MB, over 700 pages. The copy must need more
        // than one step, or it would finish before it could be stopped.
        makeTasks(QStringLiteral("source/data.db"), 3000, 1000); // many steps of pages
        QFile plain(QStringLiteral("plain-file"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const DbConnection db(QStringLiteral("source/data.db"));
        int steps = 0;
        // For the stopped row the first call makes steps 1 and goes on, the second makes it 2 and
        // stops. For the other row the left side is already true, so steps stays 0.
        const auto keepGoing = [&steps, stopped] { return !stopped || ++steps < 2; };
        QCOMPARE(db.backupTo(target, keepGoing), code);
        QVERIFY(!QFile::exists(target));
        // The copy grows under the target's name with this suffix, so a leftover would be found
        // here and not under the final name.
        QVERIFY(!QFile::exists(target + QLatin1String(DbConnection::PartSuffix)));
        if (stopped)
            QCOMPARE(steps, 2);
        // The source is left as it was, its read transaction ended.
        DbConnection writer(QStringLiteral("source/data.db"));
        // The source has a rollback journal and db is still open, so a read lock kept by the
        // backup would make this write fail at once instead of being waited out.
        writer.setBusyTimeout(0);
        QCOMPARE(writer.exec(QString::fromUtf8(Statements::countUpload), {"1", "2", 1, 1}), 0);
    }
};

// A class with Q_OBJECT that is declared in a .cpp file needs moc's output included in that same
// file, after the class.
M42_TEST_MAIN(TestDbConnection)
#include "tst_dbconnection.moc"
