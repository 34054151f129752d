#include "db/dbconnection.h"
#include "db/outboxstatements.h"
#include "db/productionstatements.h"
#include "db/recordqueue.h"
#include "db/statements.h"
#include "damagedpage.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <sqlite3.h>

#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(WriteFault::Kind)

namespace {

// The counted weight of doser 1 in batch 1, as another program reads it.
QString storedDone(const QString& path)
{
    DbConnection reader(path);
    reader.exec(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1 AND deviceId = 1"));
    return reader.cell(0, 0);
}

QList<DbValue> upload(const char* done, const char* left)
{
    return {QString::fromLatin1(done), QString::fromLatin1(left), 1, 1};
}

// The journal's events as the console writes them: each with its outbox entry,
// in one group.
const char* const journalTexts[] = {
    "Запись в базу data.db задержана…",
    "Партия 1 выполнена",
    "Партия 2 выполнена",
};
constexpr int JournalGroups = int(std::size(journalTexts));
constexpr quint64 SideFileRoom = 16 * 1024;

RecordQueue::Group journalGroup(const char* text)
{
    return {{QString::fromUtf8(ProductionStatements::insertEventRecord),
             {QStringLiteral("2027-01-03 10:00:00"), QStringLiteral("2027-01-03T07:00:00Z"), 0, 0,
              QStringLiteral("note"), QString::fromUtf8(text)}},
            {QString::fromUtf8(OutboxStatements::insertEventEntry), {}}};
}

// The same groups as an older console kept them: no group ids.
QByteArray olderSideFile()
{
    QJsonArray groups;
    for (const char* text : journalTexts) {
        QJsonArray statements;
        for (const RecordQueue::Statement& s : journalGroup(text)) {
            QJsonArray params;
            for (const DbValue& v : s.params)
                params.append(v.isInteger() ? QJsonObject{{QStringLiteral("i"), QString::number(v.toInteger())}}
                                            : QJsonObject{{QStringLiteral("t"), v.text()}});
            statements.append(QJsonObject{{QStringLiteral("sql"), s.sql}, {QStringLiteral("params"), params}});
        }
        groups.append(statements);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("groups"), groups}}).toJson();
}

// In a replaying child: a SIGKILL right after the commit that wrote the
// killAfter-th journal row, before the queue gets to its side file.
int journalCommitsLeft = 0;
bool journalTouched = false;

int onCommitted(void*, sqlite3*, const char*, int)
{
    if (journalTouched && --journalCommitsLeft == 0)
        std::raise(SIGKILL);
    journalTouched = false;
    return SQLITE_OK;
}

// Set on the first change: sqlite3_open sets its own commit callback (the
// log's checkpoints) after it runs the automatic extensions.
void onRowChanged(void* db, int, const char*, const char* table, sqlite3_int64)
{
    sqlite3_wal_hook(static_cast<sqlite3*>(db), onCommitted, nullptr);
    if (std::strcmp(table, "eventRecord") == 0)
        journalTouched = true;
}

int watchCommits(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_update_hook(db, onRowChanged, db);
    return SQLITE_OK;
}

// Replays the side file in a child process killed as above; its wait status.
int replayKilledAfter(const QString& path, const QString& side, int killAfter)
{
    const pid_t child = ::fork();
    if (child == 0) {
        journalCommitsLeft = killAfter;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(watchCommits));
        DbConnection db(path);
        db.makeDurable();
        RecordQueue queue(db, side);
        queue.replaySaved();
        ::_exit(0); // not killed: the parent sees it
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

// Writes data.db refuses wait, in order, and are made once it takes them again.
class TestRecordQueue : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("record")));
        // A log left beside a new file would be read into it.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        DbConnection db(path);
        db.exec(QString::fromUtf8(Statements::createTask));
        db.exec(QStringLiteral("INSERT INTO task (idButch, deviceId, haveDoneWeight) VALUES (1, 1, '')"));
    }

    void writesWaitAndAreMadeInOrder_data()
    {
        QTest::addColumn<WriteFault::Kind>("kind");
        QTest::addColumn<bool>("durable");
        QTest::newRow("locked by another program") << WriteFault::Kind::LockedByOther << false;
        QTest::newRow("read-only file") << WriteFault::Kind::ReadOnlyFile << false;
        QTest::newRow("read-only directory") << WriteFault::Kind::ReadOnlyDirectory << false;
        QTest::newRow("disk full") << WriteFault::Kind::DiskFull << false;
        // data.db as the console keeps it: a log that cannot grow either.
        QTest::newRow("disk full, write-ahead log") << WriteFault::Kind::DiskFull << true;
    }

    void writesWaitAndAreMadeInOrder()
    {
        QFETCH(WriteFault::Kind, kind);
        QFETCH(bool, durable);
        DbConnection db(path);
        if (durable)
            QVERIFY(db.makeDurable());
        RecordQueue queue(db);
        QSignalSpy failed(&queue, &RecordQueue::writeFailed);
        QSignalSpy caughtUp(&queue, &RecordQueue::caughtUp);
        const QString sql = QString::fromUtf8(Statements::countUpload);
        QCOMPARE(queue.exec(sql, upload("1.5", "8.5")), RecordQueue::Outcome::Done);

        WriteFault fault(kind, path);
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        QCOMPARE(queue.exec(sql, upload("3.0", "7.0")), RecordQueue::Outcome::Waiting);
        QCOMPARE(failed.size(), 1);
        QVERIFY(RecordQueue::isPassing(failed.at(0).at(0).toInt()));
        QCOMPARE(queue.exec(sql, upload("4.5", "5.5")), RecordQueue::Outcome::Waiting);
        QCOMPARE(queue.waiting(), 2);
        QCOMPARE(failed.size(), 1); // one message for a run of failures
        QCOMPARE(caughtUp.size(), 0);

        fault.off();
        QTRY_COMPARE_WITH_TIMEOUT(caughtUp.size(), 1, 3 * RecordQueue::RetryIntervalMs);
        QCOMPARE(queue.waiting(), 0);
        QCOMPARE(storedDone(path), QStringLiteral("4.5")); // the later write last
        QCOMPARE(queue.exec(sql, upload("6.0", "4.0")), RecordQueue::Outcome::Done);
        QCOMPARE(storedDone(path), QStringLiteral("6.0"));
    }

    // A read is answered from the file once the waiting writes are in it.
    void readAfterWaitingWrites()
    {
        DbConnection db(path);
        RecordQueue queue(db);
        WriteFault fault(WriteFault::Kind::DiskFull, path);
        QVERIFY(fault.on());
        QCOMPARE(queue.exec(QString::fromUtf8(Statements::countUpload), upload("2.5", "7.5")),
                 RecordQueue::Outcome::Waiting);
        fault.off();
        const QString read = QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = 1");
        QCOMPARE(queue.exec(read, {}), RecordQueue::Outcome::Done);
        QCOMPARE(db.cell(0, 0), QStringLiteral("2.5"));
    }

    // A write refused for itself would hold back every later one for ever; a
    // write the caller does not want kept is only reported.
    void notKept_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("no such table") << "UPDATE nothing SET a = 1" << true << false;
        QTest::newRow("not wanted later") << QString::fromUtf8(Statements::countUpload) << false << true;
    }

    void notKept()
    {
        QFETCH(QString, sql);
        QFETCH(bool, keep);
        QFETCH(bool, diskFull);
        DbConnection db(path);
        RecordQueue queue(db);
        QSignalSpy failed(&queue, &RecordQueue::writeFailed);
        WriteFault fault(WriteFault::Kind::DiskFull, path);
        if (diskFull)
            QVERIFY(fault.on());
        QCOMPARE(queue.exec(sql, upload("9.0", "1.0"), keep), RecordQueue::Outcome::Failed);
        QCOMPARE(queue.waiting(), 0);
        QCOMPARE(failed.size(), 0);
        fault.off();
        QTest::qWait(RecordQueue::RetryIntervalMs + 200);
        QCOMPARE(storedDone(path), QString());
    }

    // Waiting writes survive a kill: the side file holds them, synced, and the
    // next start makes them before anything else.
    void waitingWritesSurviveAKill()
    {
        const QString side = path + QStringLiteral(".waiting");
        QFile::remove(side);
        const QString sql = QString::fromUtf8(Statements::countUpload);
        {
            DbConnection db(path);
            db.exec(QString::fromUtf8(Statements::createDischargeIntent));
            RecordQueue queue(db, side);
            WriteFault fault(WriteFault::Kind::DiskFull, path);
            if (!fault.on())
                QSKIP(qPrintable(fault.why()));
            QCOMPARE(queue.exec(sql, upload("3.0", "7.0")), RecordQueue::Outcome::Waiting);
            QCOMPARE(queue.exec({{sql, upload("4.5", "5.5")},
                                 {QString::fromUtf8(Statements::closeIntent), {1, 1}}}),
                     RecordQueue::Outcome::Waiting);
            QVERIFY(queue.isDurable());
            QVERIFY(QFile::exists(side));
            fault.off();
            // Ends here as a killed console would: nothing flushed.
        }
        QCOMPARE(storedDone(path), QString());
        DbConnection db(path);
        RecordQueue queue(db, side);
        QCOMPARE(queue.replaySaved(), 2);
        QCOMPARE(queue.waiting(), 0);
        QCOMPARE(storedDone(path), QStringLiteral("4.5"));
        QVERIFY(!QFile::exists(side));
    }

    // Seen: a kill between a waiting group's commit and the side file's
    // rewrite, and the journal's events were stored twice in data.db and so
    // in the outbox. Each group is made once, whenever the replay is killed,
    // and an older console's side file too.
    void killedReplayMakesEachGroupOnce_data()
    {
        QTest::addColumn<int>("killAfter");
        QTest::addColumn<bool>("older");
        QTest::newRow("after the first group") << 1 << false;
        QTest::newRow("after the second group") << 2 << false;
        QTest::newRow("after the last group") << JournalGroups << false;
        QTest::newRow("older side file, after the first group") << 1 << true;
    }

    void killedReplayMakesEachGroupOnce()
    {
        QFETCH(int, killAfter);
        QFETCH(bool, older);
        const QString side = path + QStringLiteral(".waiting");
        QFile::remove(side);
        {
            DbConnection db(path);
            QVERIFY(db.makeDurable());
            for (const char* create : {ProductionStatements::createButchRecord, ProductionStatements::createEventRecord,
                                       OutboxStatements::createOutbox})
                QCOMPARE(db.exec(QString::fromUtf8(create)), 0);
            if (older) {
                QFile file(side);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(olderSideFile());
            } else {
                RecordQueue queue(db, side);
                WriteFault fault(WriteFault::Kind::DiskFull, path);
                // Room for the side file, none for the log's next page.
                fault.setRoom(SideFileRoom);
                if (!fault.on())
                    QSKIP(qPrintable(fault.why()));
                for (const char* text : journalTexts)
                    QCOMPARE(queue.exec(journalGroup(text)), RecordQueue::Outcome::Waiting);
                QVERIFY(queue.isDurable());
            }
        }

        const int status = replayKilledAfter(path, side, killAfter);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the replay ran to its end unkilled");
        QVERIFY(QFile::exists(side));
        {
            DbConnection db(path);
            RecordQueue queue(db, side);
            queue.replaySaved();
            QCOMPARE(queue.waiting(), 0);
        }
        QVERIFY(!QFile::exists(side));

        DbConnection reader(path);
        reader.exec(QStringLiteral("SELECT text, COUNT(*) FROM eventRecord GROUP BY text ORDER BY idEvent"));
        QCOMPARE(reader.rows(), JournalGroups);
        for (int row = 0; row < JournalGroups; ++row) {
            QCOMPARE(reader.cell(row, 0), QString::fromUtf8(journalTexts[row]));
            QCOMPARE(reader.cell(row, 1), QStringLiteral("1"));
        }
        reader.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT json_extract(payload, '$.text')) FROM outbox"));
        QCOMPARE(reader.cell(0, 0), QString::number(JournalGroups));
        QCOMPARE(reader.cell(0, 1), QString::number(JournalGroups));
        // Nothing is left to replay: the ids are forgotten.
        reader.exec(QStringLiteral("SELECT COUNT(*) FROM appliedGroup"));
        QCOMPARE(reader.cell(0, 0), QStringLiteral("0"));
    }

    // A side file is replayed only when it holds the console's own writes;
    // anything else is set aside, never run.
    void foreignSideFileSetAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("another statement")
            << QByteArray(R"({"format":1,"groups":[[{"sql":"DELETE FROM task","params":[]}]]})");
        QTest::newRow("not JSON") << QByteArray("DELETE FROM task;");
        QTest::newRow("another format")
            << QByteArray(R"({"format":9,"groups":[]})");
    }
    void foreignSideFileSetAside()
    {
        QFETCH(QByteArray, content);
        const QString side = path + QStringLiteral(".waiting");
        QFile::remove(side + QStringLiteral(".rejected"));
        QFile file(side);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        DbConnection db(path);
        RecordQueue queue(db, side);
        QCOMPARE(queue.replaySaved(), 0);
        QVERIFY(!QFile::exists(side));
        QVERIFY(QFile::exists(side + QStringLiteral(".rejected")));
        DbConnection reader(path);
        reader.exec(QStringLiteral("SELECT COUNT(*) FROM task"));
        QCOMPARE(reader.cell(0, 0), QStringLiteral("1"));
    }

    // Seen: one damaged index page, and a batch ran to its end with no row
    // written and no message. A damaged file is a failure the operator hears
    // of, and the write waits.
    void damagedFileReported()
    {
        {
            DbConnection db(path);
            db.exec(QString::fromUtf8(Statements::createTaskButchIndex));
            for (int id = 2; id <= 400; ++id)
                db.exec(QStringLiteral("INSERT INTO task (idButch, deviceId, haveDoneWeight) VALUES (?1, 1, '')"), {id});
        }
        QVERIFY(damageIndexPage(path, "taskByButch"));

        DbConnection db(path);
        RecordQueue queue(db);
        QSignalSpy failed(&queue, &RecordQueue::writeFailed);
        QCOMPARE(queue.exec(QString::fromUtf8(Statements::countUpload), upload("3.0", "7.0")),
                 RecordQueue::Outcome::Waiting);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toInt() & 0xFF, 11); // SQLITE_CORRUPT
        QCOMPARE(queue.waiting(), 1);
    }

private:
    const QString path = QStringLiteral("record/data.db");
};

M42_TEST_MAIN(TestRecordQueue)
#include "tst_recordqueue.moc"
