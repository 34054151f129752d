/*
 * Checks the outbox, a numbered list of JSON copies of events and finished batches kept in data.db
 * beside the records they copy. OutboxFile writes through a RecordQueue: a group holds the
 * statement that stores or closes a record, followed by the one that copies it into the outbox, so
 * the copy reads what the first has just written. Tests then fetch entries by sequence number and
 * parse their payload. A new OutboxFile starts from a deleted file, while reopen keeps the file
 * and replaces the connection, as a restart would.
 */
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/outboxstatements.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/recordqueue.h"
#include "db/statements.h"
#include "testmain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using ProductionRecords::EventKind;

namespace {

const QString dataFile = QStringLiteral("data.db");

QString sql(const char* text)
{
    return QString::fromUtf8(text);
}

// A data.db as the console keeps it, outbox included, written through the record queue.
class OutboxFile
{
public:
    OutboxFile()
    {
        // The write-ahead log files go with the database, before it is opened, so that nothing of
        // the previous test reaches the new file.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile + QLatin1String(suffix));
        reopen();
    }

    void reopen()
    {
        // The queue was built on the old connection, so it must go before that connection is
        // replaced.
        queue.reset();
        db = std::make_unique<DbConnection>(dataFile);
        // On a reopen these tables already exist, so creating them again must leave the stored
        // rows alone; sequenceNeverGoesBack and outboxIdIsTheFilesOwn depend on it.
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(sql(statement));
        ProductionRecords::createTables(*db);
        QVERIFY(Outbox::createTables(*db));
        queue = std::make_unique<RecordQueue>(*db);
    }

    RecordQueue::Outcome journal(qint64 idButch, int doser, const QString& text)
    {
        // The event comes first in the group because its entry is a copy of it. The times are
        // fixed so that the tests can compare them as text.
        return queue->exec({ProductionRecords::event({"2026-12-14 09:12:04", "2026-12-14T08:12:04Z"}, idButch, doser,
                                                     EventKind::Alarm, text),
                            Outbox::eventEntry()});
    }

    // A batch of two tasks; doser 1 has doses, doser 3 kept no task record.
    void makeBatch(qint64 id, int doses)
    {
        QCOMPARE(db->exec(sql(Statements::insertButch), {"14.12.2026", "09:00:00", "", ""}), 0);
        // The database assigns the number, so the id passed in is a prediction: 1 for the first
        // batch of a new file. The rows below use it as their key, hence the check.
        QCOMPARE(db->lastInsertId(), id);
        for (int doser : {1, 3})
            QCOMPARE(db->exec(sql(Statements::insertTask),
                              {id, doser, "09:00", "", doser == 1 ? "25.0" : "12.00", doser == 1 ? "25.3" : "11.98",
                               "0", doser == 1 ? "Соль \"йод\"" : "Сахар", "кг", "14.12.2026", ""}),
                     0);
        QCOMPARE(db->exec(sql(ProductionStatements::insertButchRecord),
                          {id, QStringLiteral("uuid-%1").arg(id), "Линия 2", "2026-12-14 09:00:00",
                           "2026-12-14T08:00:00Z"}),
                 0);
        QCOMPARE(db->exec(sql(ProductionStatements::insertTaskRecord),
                          {id, 1, "L-2026/0412", "10.0", "0.2", "0.1", "кг", 1, "50.0"}),
                 0);
        // One transaction for the doses, since the long-batch test writes more than
        // MaxDosesPerEntry of them. With no doses it is simply empty.
        QCOMPARE(db->exec(QStringLiteral("BEGIN")), 0);
        // Dose 2 is the odd one, with weight "0.0" and counted as "none"; the others have "10.1"
        // and "reply".
        for (int n = 1; n <= doses; ++n)
            QCOMPARE(db->exec(sql(ProductionStatements::insertDoseRecord),
                              {id, 1, n, "10.0", n == 2 ? "0.0" : "10.1", n == 2 ? "none" : "reply",
                               "2026-12-14 09:01:00", "2026-12-14T08:01:00Z", "2026-12-14 09:02:00",
                               "2026-12-14T08:02:00Z"}),
                     0);
        QCOMPARE(db->exec(QStringLiteral("COMMIT")), 0);
    }

    // Closes the batch and then copies it, in this order because an open batch yields no entry.
    RecordQueue::Outcome finish(qint64 id, const char* endKind = ProductionRecords::EndDone)
    {
        return queue->exec(
            {{sql(ProductionStatements::finishButchRecord), {"2026-12-14 09:10:00", "2026-12-14T08:10:00Z", endKind, id}},
             Outbox::batchEntry(id)});
    }

    QList<Outbox::Entry> entries(qint64 after = 0, int limit = 1000)
    {
        const auto found = Outbox::entriesAfter(*db, after, limit);
        // A failed read comes back as an empty list, so tests that look into entries check the
        // size first.
        return found ? *found : QList<Outbox::Entry>{};
    }

    DbConnection& connection() { return *db; }

private:
    // Declared before the queue so that it is destroyed after it, the queue being built on this
    // connection.
    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> queue;
};

QJsonObject json(const Outbox::Entry& entry)
{
    // A payload that is not valid JSON parses to an empty object, and the field checks of the
    // tests then fail.
    return QJsonDocument::fromJson(entry.payload).object();
}

} // namespace

// Each test builds its own OutboxFile, so sequence numbers start anew and no test depends on what
// another left behind.
class tst_Outbox : public QObject
{
    Q_OBJECT

private slots:
    void eventEntryCopiesTheEvent_data();
    void eventEntryCopiesTheEvent();
    void batchEntryCarriesTasksAndDoses();
    void noEntryForAnOpenOrDeletedBatch();
    void entryAndRecordAreOneTransaction();
    void sequenceNeverGoesBack();
    void outboxIdIsTheFilesOwn();
    void longBatchGoesWithoutItsDoses();
};

void tst_Outbox::eventEntryCopiesTheEvent_data()
{
    QTest::addColumn<qint64>("idButch");
    QTest::addColumn<int>("doser");
    QTest::addColumn<QString>("text");
    // Held as a JSON value because null and a missing key differ: reading an absent key gives
    // Undefined, so these rows demand that the key is there and null.
    QTest::addColumn<QJsonValue>("batch");

    // The quotes, line break and backslash must come through JSON escaping unchanged.
    QTest::newRow("batch and doser") << qint64(1) << 3 << QStringLiteral("Дозатор 3: перегруз \"x\"\n\\")
                                     << QJsonValue(QStringLiteral("uuid-1"));
    QTest::newRow("no batch, no doser") << qint64(0) << 0 << QStringLiteral("Порт /dev/ttyS0")
                                        << QJsonValue(QJsonValue::Null);
    // An event of a batch whose record is gone (deleted as empty) keeps its number only.
    QTest::newRow("batch without record") << qint64(7) << 1 << QStringLiteral("x") << QJsonValue(QJsonValue::Null);
}

void tst_Outbox::eventEntryCopiesTheEvent()
{
    QFETCH(qint64, idButch);
    QFETCH(int, doser);
    QFETCH(QString, text);
    QFETCH(QJsonValue, batch);

    OutboxFile file;
    // Gives events of batch 1 a uuid to refer to. The batch stays open, so it adds no entry of its
    // own and the count below is 1.
    file.makeBatch(1, 0);
    QCOMPARE(file.journal(idButch, doser, text), RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> entries = file.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].kind, QStringLiteral("event"));
    const QJsonObject e = json(entries[0]);
    QCOMPARE(e.value("text").toString(), text);
    QCOMPARE(e.value("utc").toString(), QStringLiteral("2026-12-14T08:12:04Z"));
    QCOMPARE(e.value("local").toString(), QStringLiteral("2026-12-14 09:12:04"));
    QCOMPARE(e.value("kind").toString(), ProductionRecords::eventKindCode(EventKind::Alarm));
    QCOMPARE(e.value("batch"), batch);
    // Zero means no batch and becomes null. Batch 7 keeps its number here even though its uuid is
    // null.
    QCOMPARE(e.value("batchNumber"), idButch ? QJsonValue(idButch) : QJsonValue(QJsonValue::Null));
    QCOMPARE(e.value("doser"), doser ? QJsonValue(doser) : QJsonValue(QJsonValue::Null));
}

void tst_Outbox::batchEntryCarriesTasksAndDoses()
{
    OutboxFile file;
    file.makeBatch(1, 3);
    QCOMPARE(file.finish(1), RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> entries = file.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].kind, QStringLiteral("batch"));
    QCOMPARE(entries[0].key, QStringLiteral("uuid-1"));
    const QJsonObject b = json(entries[0]);
    QCOMPARE(b.value("uuid").toString(), QStringLiteral("uuid-1"));
    QCOMPARE(b.value("number").toInteger(), 1);
    QCOMPARE(b.value("line").toString(), QStringLiteral("Линия 2"));
    QCOMPARE(b.value("endKind").toString(), QStringLiteral("done"));
    QCOMPARE(b.value("endUtc").toString(), QStringLiteral("2026-12-14T08:10:00Z"));
    const QJsonArray tasks = b.value("tasks").toArray();
    QCOMPARE(tasks.size(), 2);
    // Tasks are picked by doser number, as their order in the array is not part of what is
    // checked.
    QJsonObject one, three;
    for (const QJsonValue& t : tasks)
        (t.toObject().value("doser").toInt() == 1 ? one : three) = t.toObject();
    // Weights travel as the doser's text: exact, in its decimals.
    QCOMPARE(one.value("product").toString(), QStringLiteral("Соль \"йод\""));
    QCOMPARE(one.value("task").toString(), QStringLiteral("25.0"));
    QCOMPARE(one.value("done").toString(), QStringLiteral("25.3"));
    QCOMPARE(one.value("lot").toString(), QStringLiteral("L-2026/0412"));
    QCOMPARE(one.value("minusTolerance").toString(), QStringLiteral("0.1"));
    QCOMPARE(one.value("decimals").toInt(), 1);
    const QJsonArray doses = one.value("doses").toArray();
    QCOMPARE(doses.size(), 3);
    // Three doses whose numbers form the set 1, 2, 3 means none is missing or doubled, whatever
    // their order.
    QSet<int> numbers;
    for (const QJsonValue& d : doses) {
        const QJsonObject dose = d.toObject();
        numbers.insert(dose.value("number").toInt());
        QCOMPARE(dose.value("counted").toString(), dose.value("number").toInt() == 2 ? "none" : "reply");
        QCOMPARE(dose.value("startUtc").toString(), QStringLiteral("2026-12-14T08:01:00Z"));
    }
    QCOMPARE(numbers, (QSet<int>{1, 2, 3}));
    // A task the production record did not see (an older console's batch taken up) has no settings, not made-up ones.
    QCOMPARE(three.value("done").toString(), QStringLiteral("11.98"));
    QCOMPARE(three.value("lot").toString(), QString());
    QVERIFY(three.value("decimals").isNull());
    QCOMPARE(three.value("doses").toArray().size(), 0);
}

void tst_Outbox::noEntryForAnOpenOrDeletedBatch()
{
    OutboxFile file;
    file.makeBatch(1, 1);
    // Not closed: nothing to send yet.
    QCOMPARE(file.connection().exec(sql(OutboxStatements::insertBatchEntry), {1}), 0);
    QCOMPARE(file.entries().size(), 0);
    // Deleted as empty in the closing group: the record goes, and so does its copy.
    QCOMPARE(file.connection().exec(sql(Statements::deleteButch), {1}), 0);
    // Closing a deleted batch is no error: the group is done, with no entry to show for it.
    QCOMPARE(file.finish(1, ProductionRecords::EndStopped), RecordQueue::Outcome::Done);
    QCOMPARE(file.entries().size(), 0);
}

void tst_Outbox::entryAndRecordAreOneTransaction()
{
    OutboxFile file;
    RecordQueue queue(file.connection());
    // A statement the file refuses for itself: the event and its entry go together or not at all.
    const RecordQueue::Outcome outcome = queue.exec(
        {ProductionRecords::event({"a", "b"}, 0, 1, EventKind::Alarm, "x"), Outbox::eventEntry(),
         {sql(ProductionStatements::insertButchRecord), {1, QString(), "l", "s", "s"}},
         {sql(ProductionStatements::insertButchRecord), {1, QString(), "l", "s", "s"}}},
        false);
    // The refused insert stands after the event and its entry, so both had already run and must be
    // rolled back.
    QCOMPARE(outcome, RecordQueue::Outcome::Failed);
    QCOMPARE(file.entries().size(), 0);
    // Counted in the table itself, because an empty outbox alone would not show that the event was
    // undone too.
    QCOMPARE(file.connection().exec(QStringLiteral("SELECT count(*) FROM eventRecord")), 0);
    QCOMPARE(file.connection().cell(0, 0), QStringLiteral("0"));
}

void tst_Outbox::sequenceNeverGoesBack()
{
    OutboxFile file;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(file.journal(0, 1, QString::number(i)), RecordQueue::Outcome::Done);
    // The start is exclusive and the limit counts entries: of 1 to 5, after 2 with a limit of 2
    // gives 3 and 4.
    QList<Outbox::Entry> entries = file.entries(2, 2);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].seq, 3);
    QCOMPARE(entries[1].seq, 4);

    // Acknowledged up to the last: emptied, and the next entry still numbers on,
    // across a restart, so the collector never takes it for one it has.
    QVERIFY(Outbox::removeUpTo(file.connection(), 5));
    auto span = Outbox::span(file.connection());
    QVERIFY(span);
    QCOMPARE(span->count, 0);
    // An emptied outbox reports 0 as its first number, which no entry has, as numbering starts at
    // 1.
    QCOMPARE(span->first, 0);
    file.reopen();
    QCOMPARE(file.journal(0, 1, "after"), RecordQueue::Outcome::Done);
    span = Outbox::span(file.connection());
    // Five entries were numbered and removed, so the next is 6. Numbering from the highest row
    // still present would start again at 1.
    QCOMPARE(span->first, 6);
    QCOMPARE(span->last, 6);
    QCOMPARE(span->count, 1);
}

void tst_Outbox::outboxIdIsTheFilesOwn()
{
    QString first;
    {
        // The scope ends this fixture, and closes its connection, before the next one deletes the
        // file.
        OutboxFile file;
        first = Outbox::id(file.connection());
        QVERIFY(!first.isEmpty());
        file.reopen();
        // The id is stored in the file, so a new connection reads the same one.
        QCOMPARE(Outbox::id(file.connection()), first);
    }
    // A file started afresh is a new outbox, whatever its seq says.
    OutboxFile fresh;
    QVERIFY(Outbox::id(fresh.connection()) != first);
}

void tst_Outbox::longBatchGoesWithoutItsDoses()
{
    OutboxFile file;
    // One dose over the limit is the smallest batch that has to go without its doses.
    file.makeBatch(1, OutboxStatements::MaxDosesPerEntry + 1);
    QCOMPARE(file.finish(1), RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> entries = file.entries();
    QCOMPARE(entries.size(), 1);
    const QJsonArray tasks = json(entries[0]).value("tasks").toArray();
    QCOMPARE(tasks.size(), 2);
    // Doser 3 has no doses in the first place; it is doser 1 whose empty list proves that they
    // were left out.
    for (const QJsonValue& t : tasks)
        QCOMPARE(t.toObject().value("doses").toArray().size(), 0);
    // Its totals still go.
    QCOMPARE(tasks[0].toObject().value("done").toString().isEmpty(), false);
}

M42_TEST_MAIN(tst_Outbox)
#include "tst_outbox.moc"
