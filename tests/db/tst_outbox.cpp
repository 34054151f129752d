/*
 * Checks that events, closed batches, audit rows and signatures reach the outbox as JSON entries,
 * in the same transaction as the records they copy. OutboxFile builds a data.db and writes groups
 * through a RecordQueue: the record's statement comes first and the entry statement after it,
 * because the entry is copied from what the file then holds. Tests read the entries back, parse
 * the payload and compare it with the stored rows. Others follow the numbering and the outbox id
 * through restarts, restored copies and damaged markers, where Outbox::settleId() compares data.db
 * with the marker file beside it. All of them share the name data.db, so an OutboxFile must be
 * gone before the next one is made.
 */
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/backupkeeper.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/outboxmarker.h"
#include "db/outboxstatements.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/recordqueue.h"
#include "db/statements.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

using ProductionRecords::EventKind;

// Lets QVariant carry the enum, which addColumn() and QFETCH need for the start column.
Q_DECLARE_METATYPE(Outbox::Start)

namespace {

const QString dataFile = QStringLiteral("data.db");
// The dose of a made batch that was ordered below its target.
constexpr int TargetedDose = 3;

QString sql(const char* text)
{
    return QString::fromUtf8(text);
}

// A data.db as the console keeps it, outbox included, written through the record queue.
class OutboxFile
{
public:
    // The marker is deleted here too, so a test begins with no trace of earlier sending. putBack()
    // leaves it in place on purpose.
    OutboxFile()
    {
        for (const char* suffix : {"", "-wal", "-shm", OutboxMarker::Suffix})
            QFile::remove(dataFile + QLatin1String(suffix));
        reopen();
    }

    // The queue was built on the connection, so it has to go first.
    void close()
    {
        queue.reset();
        db.reset();
    }

    // data.db replaced by a copy, as the operator is told to do with a damaged one.
    void putBack(const QString& copy)
    {
        // The file must be closed and removed before the copy: QFile::copy() does not overwrite,
        // and an old -wal must not meet the new data.db. The marker stays and still tells what was
        // sent from the replaced file.
        close();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile + QLatin1String(suffix));
        QVERIFY(QFile::copy(copy, dataFile));
        reopen();
    }

    // Stands for a restart of the console. The create calls run again on a file that already has
    // its tables, and must leave the rows, the outbox id and the numbering as they were.
    void reopen()
    {
        queue.reset();
        db = std::make_unique<DbConnection>(dataFile);
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(sql(statement));
        ProductionRecords::createTables(*db);
        QVERIFY(Outbox::createTables(*db));
        // Tests that write the trail over a connection of their own call install() on it as well.
        QVERIFY(AuditTrail::install(*db) && AuditTrail::createTables(*db));
        queue = std::make_unique<RecordQueue>(*db);
    }

    // eventEntry() takes no argument and copies what is already in the file, so the event has to
    // come before it in the group.
    RecordQueue::Outcome journal(qint64 idButch, int doser, const QString& text)
    {
        return queue->exec({ProductionRecords::event({"2026-12-14 09:12:04", "2026-12-14T08:12:04Z"}, idButch, doser,
                                                     EventKind::Alarm, text),
                            Outbox::eventEntry()});
    }

    // A batch of two tasks; doser 1 has doses, doser 3 kept no task record.
    void makeBatch(qint64 id, int doses)
    {
        // The number is assigned by the file and then compared with id, so id must be the next
        // free one: 1 in a fresh file.
        QCOMPARE(db->exec(sql(Statements::insertButch), {"14.12.2026", "09:00:00", "", ""}), 0);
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
        // Only doser 1 gets a production record with lot, tolerances and decimals. For doser 3 the
        // batch entry has to manage with the plain task row.
        QCOMPARE(db->exec(sql(ProductionStatements::insertTaskRecord),
                          {id, 1, "L-2026/0412", "10.0", "0.2", "0.1", "кг", 1, "50.0"}),
                 0);
        // One transaction for all doses, since longBatchGoesWithoutItsDoses() asks for more than
        // an entry may hold.
        QCOMPARE(db->exec(QStringLiteral("BEGIN")), 0);
        // Dose 3 was ordered 0.4 below its target (a correction); the others
        // are rows of an older console: no target, which was what it ordered.
        for (int n = 1; n <= doses; ++n) {
            // Ten values in the order of insertDoseRecord. Dose 2 is the one that was not counted:
            // 0.0 and none, where the others have 10.1 and reply.
            QList<DbValue> row = {id, 1, n, "10.0", n == 2 ? "0.0" : "10.1", n == 2 ? "none" : "reply",
                                  "2026-12-14 09:01:00", "2026-12-14T08:01:00Z", "2026-12-14 09:02:00",
                                  "2026-12-14T08:02:00Z"};
            // The target is the eleventh value, which only insertTargetedDoseRecord takes, so the
            // row and the statement chosen below must change together.
            if (n == TargetedDose)
                row.append("10.4");
            QCOMPARE(db->exec(sql(n == TargetedDose ? ProductionStatements::insertTargetedDoseRecord
                                                    : ProductionStatements::insertDoseRecord),
                              row),
                     0);
        }
        QCOMPARE(db->exec(QStringLiteral("COMMIT")), 0);
    }

    // Closes the record and then copies it, in one group. In the other order the batch would still
    // be open when the entry is made, and an open batch gets none.
    RecordQueue::Outcome finish(qint64 id, const char* endKind = ProductionRecords::EndDone)
    {
        return queue->exec(
            {{sql(ProductionStatements::finishButchRecord), {"2026-12-14 09:10:00", "2026-12-14T08:10:00Z", endKind, id}},
             Outbox::batchEntry(id)});
    }

    // A failed read comes back as an empty list, so callers check the size before using an index.
    // The after value itself is not included.
    QList<Outbox::Entry> entries(qint64 after = 0, int limit = 1000)
    {
        const auto found = Outbox::entriesAfter(*db, after, limit);
        return found ? *found : QList<Outbox::Entry>{};
    }

    RecordQueue::Outcome write(const RecordQueue::Group& group) { return queue->exec(group); }
    DbConnection& connection() { return *db; }
    OutboxMarker marker() const { return OutboxMarker(db->fileName()); }
    // Gives -1 when the counter cannot be read, which no real counter equals.
    qint64 counter() { return Outbox::counter(*db).value_or(-1); }

private:
    // Members are destroyed in reverse order, so the queue declared below goes before the
    // connection it uses. Keep the two in this order.
    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> queue;
};

// A payload that is not valid JSON gives an empty object, so the field checks of the tests fail
// instead of crashing.
QJsonObject json(const Outbox::Entry& entry)
{
    return QJsonDocument::fromJson(entry.payload).object();
}

// The milliseconds in the time and the quotes in the reason are there to show any loss or wrong
// escaping on the way into the JSON. An idButch of 0 stands for a row that belongs to no batch.
AuditEntry auditRow(const QString& newValue, qint64 idButch = 0)
{
    AuditEntry row;
    row.when = QDateTime(QDate(2026, 12, 14), QTime(9, 12, 4, 125));
    row.login = QStringLiteral("ivanova");
    row.fullName = QStringLiteral("Иванова А. П.");
    row.line = QStringLiteral("Линия 2");
    row.action = QStringLiteral("taskWeight");
    row.object = QStringLiteral("Дозатор 1");
    row.field = QStringLiteral("Задание");
    row.oldValue = QStringLiteral("25.0");
    row.newValue = newValue;
    row.reason = QStringLiteral("ошибка \"ввода\"");
    row.idButch = idButch;
    return row;
}

// The trail's rows as data.db holds them, and as their entries carry them.
QString trailRows()
{
    QStringList lines;
    // A connection of its own sees only what has been committed, not what the tested connection
    // may still hold open.
    DbConnection file(dataFile);
    file.exec(sql(AuditStatements::selectAuditRows));
    // Cells are joined in the column order of the select, which entryRows() has to follow for the
    // two texts to be comparable.
    for (int row = 0; row < file.rows(); ++row) {
        QStringList cells;
        for (int column = 0; column < file.columns(); ++column)
            cells << file.cell(row, column);
        lines << cells.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Rebuilds the trail's lines from the payloads: seq, the text fields, the batch number and the two
// hashes. A column added to the select needs its key here at the same place.
QString entryRows(const QList<Outbox::Entry>& entries)
{
    QStringList lines;
    for (const Outbox::Entry& entry : entries) {
        const QJsonObject row = json(entry);
        QStringList cells { QString::number(row.value(QLatin1String("seq")).toInteger()) };
        for (const char* key : { "utcTime", "localTime", "login", "fullName", "authLogin", "authName", "line",
                                 "action", "object", "field", "oldValue", "newValue", "reason" })
            cells << row.value(QLatin1String(key)).toString();
        // The batch number is a JSON number and is turned into text; a null or absent one reads as
        // 0.
        cells << QString::number(row.value(QLatin1String("idButch")).toInteger())
              << row.value(QLatin1String("prevHash")).toString() << row.value(QLatin1String("hash")).toString();
        lines << cells.join(QLatin1Char('|'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test runs the private slots as tests; those ending in _data fill the table for the slot named
// before the ending.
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
    void aFileNotLastSentFromTakesANewId_data();
    void aFileNotLastSentFromTakesANewId();
    void retiredIdsGoWhenSpent();
    void auditEntriesCopyTheTrail();
    void auditEntriesWaitInTheSideFile();
    void longTrailGoesInSteps();
};

void tst_Outbox::eventEntryCopiesTheEvent_data()
{
    QTest::addColumn<qint64>("idButch");
    QTest::addColumn<int>("doser");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("batch");

    // Quotes, a line break and a backslash all need escaping in JSON, so the text comes back
    // unchanged only if the payload was built properly.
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
    // makeBatch() leaves the batch open and makes no entry, so the one entry expected below can
    // only be the event's.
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
    // Compared as a JSON value: an absent key is undefined, which differs from null, so the key
    // must be there even when there is no batch.
    QCOMPARE(e.value("batch"), batch);
    QCOMPARE(e.value("batchNumber"), idButch ? QJsonValue(idButch) : QJsonValue(QJsonValue::Null));
    QCOMPARE(e.value("doser"), doser ? QJsonValue(doser) : QJsonValue(QJsonValue::Null));
}

void tst_Outbox::batchEntryCarriesTasksAndDoses()
{
    OutboxFile file;
    // Three doses cover the three cases: an ordinary one, one not counted, and one with a target
    // of its own.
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
    QJsonObject one, three;
    // The conditional picks which object is assigned, so the order of the tasks in the array does
    // not matter.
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
    // Together with the size of 3, the set proves that each number occurs once without requiring
    // an order of the doses.
    QSet<int> numbers;
    for (const QJsonValue& d : doses) {
        const QJsonObject dose = d.toObject();
        numbers.insert(dose.value("number").toInt());
        QCOMPARE(dose.value("counted").toString(), dose.value("number").toInt() == 2 ? "none" : "reply");
        QCOMPARE(dose.value("startUtc").toString(), QStringLiteral("2026-12-14T08:01:00Z"));
        QCOMPARE(dose.value("ordered").toString(), QStringLiteral("10.0"));
        // Doses 1 and 2 were stored without a target and must report the ordered 10.0 instead;
        // dose 3 reports its own 10.4.
        QCOMPARE(dose.value("target").toString(), dose.value("number").toInt() == TargetedDose ? "10.4" : "10.0");
    }
    QCOMPARE(numbers, (QSet<int>{1, 2, 3}));
    // A task the production record did not see (an older console's batch taken up) has no settings, not made-up ones.
    QCOMPARE(three.value("done").toString(), QStringLiteral("11.98"));
    QCOMPARE(three.value("lot").toString(), QString());
    // True only for a key that is present with null. A default such as 0 would look like a real
    // setting.
    QVERIFY(three.value("decimals").isNull());
    QCOMPARE(three.value("doses").toArray().size(), 0);
}

void tst_Outbox::noEntryForAnOpenOrDeletedBatch()
{
    OutboxFile file;
    file.makeBatch(1, 1);
    // Not closed: nothing to send yet.
    QCOMPARE(file.connection().exec(sql(OutboxStatements::insertBatchEntry), {1}), 0);
    // The insert above succeeded and still made no entry: the statement itself passes over an open
    // batch, without an error.
    QCOMPARE(file.entries().size(), 0);
    // Deleted as empty in the closing group: the record goes, and so does its copy.
    QCOMPARE(file.connection().exec(sql(Statements::deleteButch), {1}), 0);
    // The group ends as Done although the batch is gone, so closing a deleted batch is not treated
    // as a failure.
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
    // The event and its entry come first in the group, so they had been written before a later
    // insert was refused. Finding neither below shows that the whole group was rolled back.
    QCOMPARE(outcome, RecordQueue::Outcome::Failed);
    QCOMPARE(file.entries().size(), 0);
    QCOMPARE(file.connection().exec(QStringLiteral("SELECT count(*) FROM eventRecord")), 0);
    QCOMPARE(file.connection().cell(0, 0), QStringLiteral("0"));
}

void tst_Outbox::sequenceNeverGoesBack()
{
    OutboxFile file;
    for (int i = 0; i < 5; ++i)
        QCOMPARE(file.journal(0, 1, QString::number(i)), RecordQueue::Outcome::Done);
    // Five entries are numbered 1 to 5. Asking for two after 2 gives 3 and 4, so the start is
    // exclusive and the limit counts rows.
    QList<Outbox::Entry> entries = file.entries(2, 2);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].seq, 3);
    QCOMPARE(entries[1].seq, 4);

    // Acknowledged up to the last: emptied, and the next entry still numbers on,
    // across a restart, so the collector never takes it for one it has.
    QVERIFY(Outbox::removeUpTo(file.connection(), 5));
    auto span = Outbox::span(file.connection());
    QVERIFY(span);
    // An emptied outbox still has a span, with zeros in it; a missing span means that the read
    // failed.
    QCOMPARE(span->count, 0);
    QCOMPARE(span->first, 0);
    file.reopen();
    QCOMPARE(file.journal(0, 1, "after"), RecordQueue::Outcome::Done);
    span = Outbox::span(file.connection());
    // Numbers 1 to 5 are used up although their rows are gone. A number taken from the highest
    // remaining row would start again at 1.
    QCOMPARE(span->first, 6);
    QCOMPARE(span->last, 6);
    QCOMPARE(span->count, 1);
}

void tst_Outbox::outboxIdIsTheFilesOwn()
{
    QString first;
    {
        // The block ends this object before fresh is built, as that constructor deletes the same
        // data.db.
        OutboxFile file;
        first = Outbox::id(file.connection());
        QVERIFY(!first.isEmpty());
        file.reopen();
        QCOMPARE(Outbox::id(file.connection()), first);
    }
    // A file started afresh is a new outbox, whatever its seq says.
    OutboxFile fresh;
    QVERIFY(Outbox::id(fresh.connection()) != first);
}

void tst_Outbox::longBatchGoesWithoutItsDoses()
{
    OutboxFile file;
    // One dose above the limit is the smallest batch that has to go without its doses.
    file.makeBatch(1, OutboxStatements::MaxDosesPerEntry + 1);
    QCOMPARE(file.finish(1), RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> entries = file.entries();
    QCOMPARE(entries.size(), 1);
    const QJsonArray tasks = json(entries[0]).value("tasks").toArray();
    QCOMPARE(tasks.size(), 2);
    for (const QJsonValue& t : tasks)
        QCOMPARE(t.toObject().value("doses").toArray().size(), 0);
    // Its totals still go.
    QCOMPARE(tasks[0].toObject().value("done").toString().isEmpty(), false);
}

namespace {

// The backup keeper's copy of data.db, as it lies in backup/.
QString keepersCopy(DbConnection& db)
{
    // Clears what an earlier row left behind, so the path returned belongs to the copy made now.
    QDir(QStringLiteral("backup")).removeRecursively();
    BackupKeeper keeper(db, QStringLiteral("backup"));
    // The spy is connected before check() starts the copy, so the signal cannot be missed. wait()
    // runs the event loop in which it arrives, and its first argument is the path of the copy. An
    // empty result means no copy was made.
    QSignalSpy made(&keeper, &BackupKeeper::backupMade);
    if (!keeper.check() || !made.wait(30000))
        return QString();
    return made.at(0).at(0).toString();
}

} // namespace

void tst_Outbox::aFileNotLastSentFromTakesANewId_data()
{
    QTest::addColumn<int>("made");
    QTest::addColumn<bool>("allAcked");
    // What lies beside data.db: none, "sent:N" (this id, sent up to N),
    // "other" (another id) or "garbage".
    QTest::addColumn<QString>("marker");
    // none, or data.db put back from the keeper's copy taken after "made"
    // entries, two more having been sent since: "marked" as the keeper
    // leaves it, or "unmarked" (its mark lost).
    QTest::addColumn<QString>("backup");
    QTest::addColumn<Outbox::Start>("start");

    // The marker has sent up to 3 and the file's counter is 3, so they agree and the id stays.
    QTest::newRow("same file") << 3 << false << "sent:3" << "none" << Outbox::Start::Kept;
    // Having sent less than the file holds is normal: entries 2 and 3 are still waiting.
    QTest::newRow("same file, less sent") << 3 << false << "sent:1" << "none" << Outbox::Start::Kept;
    // Without a marker the id is kept only if nothing was ever numbered. The rows below have no
    // marker either, but a counter of 3, even when all entries are acknowledged.
    QTest::newRow("new file") << 0 << false << "none" << "none" << Outbox::Start::Fresh;
    QTest::newRow("no marker, entries held") << 3 << false << "none" << "none" << Outbox::Start::NoMarker;
    QTest::newRow("no marker, all acked") << 3 << true << "none" << "none" << Outbox::Start::NoMarker;
    QTest::newRow("marker of another id") << 3 << false << "other" << "none" << Outbox::Start::OtherId;
    QTest::newRow("unreadable marker") << 3 << false << "garbage" << "none" << Outbox::Start::OtherId;
    // The marker says 5 was sent while the file has only reached 3, so the file is older than what
    // went out. Going on under the same id would reuse 4 and 5 for other entries.
    QTest::newRow("rolled back") << 3 << false << "sent:5" << "none" << Outbox::Start::RolledBack;
    // In the backup rows the marker column is not used; the test writes a marker itself before
    // putting the copy back.
    QTest::newRow("restored backup") << 3 << false << "none" << "marked" << Outbox::Start::Copy;
    QTest::newRow("restored backup, all acked") << 3 << true << "none" << "marked" << Outbox::Start::Copy;
    // With the mark gone only the counters can tell: 5 sent against 3 in the copy, the same as the
    // rolled back row.
    QTest::newRow("restored backup, mark lost") << 3 << false << "none" << "unmarked" << Outbox::Start::RolledBack;
}

void tst_Outbox::aFileNotLastSentFromTakesANewId()
{
    QFETCH(int, made);
    QFETCH(bool, allAcked);
    QFETCH(QString, marker);
    QFETCH(QString, backup);
    QFETCH(Outbox::Start, start);

    OutboxFile file;
    const QString before = Outbox::id(file.connection());
    for (int i = 0; i < made; ++i)
        QCOMPARE(file.journal(0, 1, QString::number(i)), RecordQueue::Outcome::Done);
    // Removes the entries but not the counter, so an emptied outbox still differs from a new one.
    if (allAcked)
        QVERIFY(Outbox::removeUpTo(file.connection(), made));
    if (backup != QLatin1String("none")) {
        const QString copy = keepersCopy(file.connection());
        QVERIFY(!copy.isEmpty());
        // Deletes the mark inside the copy itself. The temporary connection is closed again before
        // putBack() copies the file.
        if (backup == QLatin1String("unmarked"))
            QCOMPARE(DbConnection(copy).exec(QStringLiteral("DELETE FROM outboxCopy")), 0);
        file.journal(0, 1, "after the copy 1");
        file.journal(0, 1, "after the copy 2");
        // Written after two more events, so for three made entries it says 5, and the copy put
        // back next has only 3. putBack() leaves this marker where it is.
        QVERIFY(file.marker().write({before, file.counter()}));
        file.putBack(copy);
    } else if (marker.startsWith(QLatin1String("sent:"))) {
        // Skips the five characters of the prefix and reads the rest as the number.
        QVERIFY(file.marker().write({before, marker.mid(5).toLongLong()}));
    } else if (marker == QLatin1String("other")) {
        QVERIFY(file.marker().write({QStringLiteral("another-file"), made}));
    } else if (marker == QLatin1String("garbage")) {
        // The file object ends with this block, so its bytes are on disk before settleId() reads
        // them.
        QFile junk(file.marker().path());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("\x01\x02 not a marker");
    }
    // Taken after the setup and just before settleId(), as this state is what the start has to
    // preserve.
    const QList<Outbox::Entry> held = file.entries();
    const qint64 counter = file.counter();

    QCOMPARE(Outbox::settleId(file.connection(), file.marker()), start);
    const QString after = Outbox::id(file.connection());
    // Only these two starts keep the id; all others have to give the file a new one.
    const bool switched = start != Outbox::Start::Kept && start != Outbox::Start::Fresh;
    QCOMPARE(after != before, switched);
    // What the file held keeps its seq, payload and the id it was sent under.
    const QList<Outbox::Entry> kept = file.entries();
    QCOMPARE(kept.size(), held.size());
    for (int i = 0; i < held.size(); ++i) {
        QCOMPARE(kept[i].seq, held[i].seq);
        QCOMPARE(kept[i].payload, held[i].payload);
    }
    const QList<Outbox::Retired> retired = Outbox::retired(file.connection()).value();
    // The old id is remembered only while entries numbered under it remain. Its lastSeq is the
    // counter at the switch, so every entry up to there still goes out under the old id.
    if (switched && !held.isEmpty()) {
        QCOMPARE(retired.size(), 1);
        QCOMPARE(retired[0].outbox, before);
        QCOMPARE(retired[0].lastSeq, counter);
    } else {
        QVERIFY(retired.isEmpty());
    }
    // The marker names the id now sent under; the next entry numbers on.
    QCOMPARE(file.marker().read().value().outbox, after);
    QCOMPARE(file.journal(0, 1, "after the start"), RecordQueue::Outcome::Done);
    // The new id does not restart the numbering: after a counter of 3 the next entry is 4.
    QCOMPARE(file.entries().constLast().seq, counter + 1);
    // Once: the next start keeps it.
    file.reopen();
    // settleId() has updated the marker, so the second start finds file and marker in agreement
    // and does not switch again.
    QCOMPARE(Outbox::settleId(file.connection(), file.marker()), Outbox::Start::Kept);
    QCOMPARE(Outbox::id(file.connection()), after);
}

// Each retired id goes once its own entries are gone, whichever goes first.
void tst_Outbox::retiredIdsGoWhenSpent()
{
    OutboxFile file;
    const QString first = Outbox::id(file.connection());
    // Entries 1 to 3 belong to the first id, and the two written after the switch, 4 and 5, to the
    // second.
    for (int i = 0; i < 3; ++i)
        file.journal(0, 1, QString::number(i));
    // A marker naming another file is the simplest way to force a switch. It is written again
    // below because settleId() has replaced it.
    QVERIFY(file.marker().write({QStringLiteral("another-file"), 0}));
    QCOMPARE(Outbox::settleId(file.connection(), file.marker()), Outbox::Start::OtherId);
    const QString second = Outbox::id(file.connection());
    for (int i = 0; i < 2; ++i)
        file.journal(0, 1, QString::number(i));
    QVERIFY(file.marker().write({QStringLiteral("another-file"), 0}));
    QCOMPARE(Outbox::settleId(file.connection(), file.marker()), Outbox::Start::OtherId);
    QList<Outbox::Retired> retired = Outbox::retired(file.connection()).value();
    QCOMPARE(retired.size(), 2);
    // The retired ids come in the order they were retired, each with the last number it covers.
    QCOMPARE(retired[0].outbox, first);
    QCOMPARE(retired[0].lastSeq, 3);
    QCOMPARE(retired[1].outbox, second);
    QCOMPARE(retired[1].lastSeq, 5);

    // Both ids still have entries, so nothing may be dropped yet.
    QVERIFY(Outbox::dropSpentRetired(file.connection()));
    QCOMPARE(Outbox::retired(file.connection())->size(), 2);
    // Entries 4 and 5 are the second id's: its range runs from above the first id's lastSeq to its
    // own. The later id is spent first here, and the earlier one has to stay.
    QVERIFY(Outbox::removeBetween(file.connection(), 3, 5));
    QVERIFY(Outbox::dropSpentRetired(file.connection()));
    retired = Outbox::retired(file.connection()).value();
    QCOMPARE(retired.size(), 1);
    QCOMPARE(retired[0].outbox, first);
    QVERIFY(Outbox::removeBetween(file.connection(), 0, 3));
    QVERIFY(Outbox::dropSpentRetired(file.connection()));
    QVERIFY(Outbox::retired(file.connection())->isEmpty());
}

// Rows written without an entry (on another connection, as m42console
// --add-user does) get theirs with the next group that writes to the trail,
// in seq order, each exactly its row; a signature follows its row; nothing
// gets a second entry.
void tst_Outbox::auditEntriesCopyTheTrail()
{
    OutboxFile file;
    file.makeBatch(1, 1);
    {
        // The block writes a trail row without an entry and closes its connection, so the row is
        // waiting when the tested connection writes next.
        DbConnection side(dataFile);
        QVERIFY(AuditTrail::install(side));
        RecordQueue queue(side);
        QCOMPARE(queue.exec(AuditTrail::rows(auditRow(QStringLiteral("26.0")))), RecordQueue::Outcome::Done);
    }
    QCOMPARE(file.entries().size(), 0);
    // auditEntries() comes last, so the new row is in the file when it runs. It also picks up the
    // row that was waiting, which makes two entries from one group.
    QCOMPARE(file.write(AuditTrail::rows(auditRow(QStringLiteral("27.0"), 1)) + Outbox::auditEntries()),
             RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> entries = file.entries();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0).kind, QStringLiteral("audit"));
    QCOMPARE(entries.at(1).key, QStringLiteral("2"));
    // Compares all columns, hashes included, so an entry that altered any value of its row would
    // show.
    QCOMPARE(entryRows(entries), trailRows());
    // The first row has no batch number and so no uuid; the second names batch 1 and must carry
    // its uuid.
    QVERIFY(json(entries.at(0)).value(QLatin1String("batch")).isNull());
    QCOMPARE(json(entries.at(1)).value(QLatin1String("batch")).toString(), QStringLiteral("uuid-1"));

    AuditEntry signing = auditRow(QStringLiteral("Проверил"), 1);
    signing.action = QStringLiteral("signReport");
    RecordQueue::Group group = AuditTrail::rows(signing);
    // The values do not include the number of the audit row. The entry is expected to name 3, the
    // row added just before in the same group, so the order within the group matters.
    group.append({sql(AuditStatements::insertSignature),
                  {qint64(1), signing.login, signing.fullName, signing.newValue, AuditTrail::utcText(signing.when),
                   AuditTrail::localText(signing.when)}});
    QCOMPARE(file.write(group + Outbox::auditEntries() + Outbox::signatureEntries()), RecordQueue::Outcome::Done);
    // Compared with an optional, so a failed read, which has no value, is not taken for a trail
    // that is up to date.
    QCOMPARE(Outbox::trailBehind(file.connection()), std::optional<bool>(false));
    // Runs the entry statements once more with nothing new to copy; the count of two below shows
    // that they add no duplicates.
    QCOMPARE(file.write(Outbox::auditEntries() + Outbox::signatureEntries()), RecordQueue::Outcome::Done);
    const QList<Outbox::Entry> after = file.entries(entries.last().seq);
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(0).key, QStringLiteral("3"));
    QCOMPARE(after.at(1).kind, QStringLiteral("signature"));
    const QJsonObject signature = json(after.at(1));
    QCOMPARE(signature.value(QLatin1String("auditSeq")).toInteger(), 3);
    QCOMPARE(signature.value(QLatin1String("position")).toInteger(), 1);
    QCOMPARE(signature.value(QLatin1String("meaning")).toString(), QStringLiteral("Проверил"));
    QCOMPARE(signature.value(QLatin1String("batch")).toString(), QStringLiteral("uuid-1"));
    QCOMPARE(signature.value(QLatin1String("utcTime")).toString(), AuditTrail::utcText(signing.when));
}

// A trail's row and its entry wait together while another program holds
// data.db, and are made from the side file after a kill.
void tst_Outbox::auditEntriesWaitInTheSideFile()
{
    const QString side = dataFile + QStringLiteral(".waiting");
    // A side file left from an earlier run would be replayed as well and upset the count below.
    QFile::remove(side);
    {
        OutboxFile file;
        // OutboxFile is used only to create the tables. The queue under test needs the path of a
        // side file, so it gets a connection of its own.
        file.close();
        DbConnection db(dataFile);
        QVERIFY(AuditTrail::install(db));
        RecordQueue queue(db, side);
        WriteFault fault(WriteFault::Kind::LockedByOther, dataFile);
        // Where the lock cannot be produced the test is skipped with the reason, as it would prove
        // nothing.
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        QCOMPARE(queue.exec(AuditTrail::rows(auditRow(QStringLiteral("26.0"))) + Outbox::auditEntries()),
                 RecordQueue::Outcome::Waiting);
        // The group is not yet in data.db, but it must already be on disk in the side file to
        // outlive the process.
        QVERIFY(queue.isDurable());
        // The queue is then destroyed without another write being asked of it, which stands for
        // the kill. What follows can only come from the side file.
        fault.off();
    }
    DbConnection db(dataFile);
    QVERIFY(AuditTrail::install(db));
    RecordQueue queue(db, side);
    // The row and its entry were saved as one group, so the replay counts one and brings back
    // both.
    QCOMPARE(queue.replaySaved(), 1);
    const auto entries = Outbox::entriesAfter(db, 0, 10);
    QVERIFY(entries);
    QCOMPARE(entries->size(), 1);
    QCOMPARE(entryRows(*entries), trailRows());
}

// A trail far longer than a step (a console that never published): each
// group takes the next step, in order, until nothing waits.
void tst_Outbox::longTrailGoesInSteps()
{
    OutboxFile file;
    // Two full steps and five rows over, so three groups are needed and the last one is a partial
    // step.
    constexpr int Rows = 2 * OutboxStatements::TrailStep + 5;
    RecordQueue::Group rows;
    for (int n = 0; n < Rows; ++n)
        AuditTrail::append(rows, auditRow(QString::number(n)));
    // Written without auditEntries(), so the whole trail is waiting when the loop begins.
    QCOMPARE(file.write(rows), RecordQueue::Outcome::Done);
    // The values are running totals after each group: one step, two steps, then all rows.
    for (const int made : {OutboxStatements::TrailStep, 2 * OutboxStatements::TrailStep, Rows}) {
        QCOMPARE(Outbox::trailBehind(file.connection()), std::optional<bool>(true));
        QCOMPARE(file.write(Outbox::auditEntries()), RecordQueue::Outcome::Done);
        // The limit is one above the expected total, so a surplus entry would be counted and not
        // cut off.
        QCOMPARE(file.entries(0, Rows + 1).size(), made);
    }
    QCOMPARE(Outbox::trailBehind(file.connection()), std::optional<bool>(false));
    const QList<Outbox::Entry> entries = file.entries(0, Rows + 1);
    // The keys are the trail's own numbers, which start at 1. Checking them in sequence shows that
    // no row was skipped or repeated where one step ends and the next begins.
    for (int n = 0; n < Rows; ++n)
        QCOMPARE(entries.at(n).key, QString::number(n + 1));
}

// As the class is defined in a .cpp, its moc output is included after it; without that the
// Q_OBJECT parts would be undefined.
M42_TEST_MAIN(tst_Outbox)
#include "tst_outbox.moc"
