/*
 * Checks what BatchReport reads back from a data.db filled with the console's own SQL: the report
 * of one batch, its CSV, and the list of a day's batches. ReportFile recreates the database and
 * adds rows; addButch() comes first, as it returns the id that the other rows are keyed by.
 * fillKnownBatch() builds three batches that most tests share, and other tests add just the rows
 * they need. A test then loads a report by number or uuid through the same connection and compares
 * the finished texts. Much of the checking is about absence: what a file does not record must read
 * as missing, not as zero.
 */
#include "db/auditstatements.h"
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "dosefile.h"
#include "reportpeople.h"
#include "textcodec.h"
#include "testmain.h"

#include <QDir>
#include <QFile>

#include <memory>

namespace {

using ProductionRecords::EventKind;

// KnownUuid belongs to batch 1 of fillKnownBatch(), OtherUuid to batch 2; batch 3 has none.
const QString KnownUuid = QStringLiteral("6f1c2a3e-9b4d-4e21-8c7a-0d5e3f9a1b27");
const QString OtherUuid = QStringLiteral("0a9b8c7d-1111-4222-8333-944455566677");

// A data.db in the working directory, written with the console's own statements.
class ReportFile
{
public:
    // With production false just the batch and task tables exist, as in the file of an older
    // console. Each fixture starts from a new file, so ids begin at 1, and some tests rely on
    // that.
    explicit ReportFile(bool production = true)
    {
        QFile::remove(QStringLiteral("data.db"));
        db = std::make_unique<DbConnection>(QStringLiteral("data.db"));
        for (const char* sql : {Statements::createButch, Statements::createTask, Statements::createTaskButchIndex,
                                Statements::createButchDateIndex})
            run(QString::fromUtf8(sql));
        // Ends the whole run: with tables missing, each later result would be misleading.
        if (production && !ProductionRecords::createTables(*db))
            qFatal("production tables not created");
    }

    // Returns the new row's id, read before another insert can replace it. An empty end leaves the
    // end date null as well, which makes the batch an open one.
    qint64 addButch(const QString& date, const QString& start, const QString& end)
    {
        run(Statements::insertButch, {date, start, end, end.isEmpty() ? QString() : date});
        return db->lastInsertId();
    }

    // Weights are passed as text because their decimals count: "12.5" and "12.50" are written
    // differently in the report. An empty done stands for nothing dispensed yet.
    void addTask(qint64 id, int doser, const QString& product, const QString& unit, const QString& task,
                 const QString& done)
    {
        run(Statements::insertTask, {id, doser, "08:00", "09:10", task, done, "0", product, unit, "", ""});
    }

    // Local and UTC start are separate arguments, neither derived from the other, so a test states
    // both exactly and the result does not depend on the machine's time zone.
    void addRecord(qint64 id, const QString& uuid, const QString& start, const QString& startUtc)
    {
        run(ProductionStatements::insertButchRecord, {id, uuid, "Линия 2", start, startUtc});
    }

    void finish(qint64 id, const QString& end, const QString& endUtc, const char* kind)
    {
        run(ProductionStatements::finishButchRecord, {end, endUtc, kind, id});
    }

    // The duration has a table of its own and is not worked out from start and end, so a test can
    // set it against a clock that was moved.
    void setDuration(qint64 id, qint64 seconds) { run(ProductionStatements::setButchDuration, {id, seconds}); }

    // Gives a file that has the production record but not the duration table.
    void dropDurations() { run(QStringLiteral("DROP TABLE butchDuration")); }

    // plus and minus are the tolerances above and below the task. A task without this row has no
    // tolerance to be judged by, and its flag stays empty.
    void addTaskRecord(qint64 id, int doser, const QString& lot, const QString& plus, const QString& minus,
                       const QString& unit, int decimals)
    {
        run(ProductionStatements::insertTaskRecord, {id, doser, lot, "5.00", plus, minus, unit, decimals, "50"});
    }

    // Adds one row for each entry, all with the same weights and times, so that just the way of
    // counting differs. Numbers start from 1 on each call, so a doser's doses go in with a single
    // call.
    void addDoses(qint64 id, int doser, const QList<ProductionRecords::DoseCounting>& doses)
    {
        int number = 0;
        for (const ProductionRecords::DoseCounting how : doses) {
            run(ProductionStatements::insertDoseRecord,
                {id, doser, ++number, "5.00", "5.01", ProductionRecords::doseCountingCode(how), "2026-03-10 08:01:00",
                 "2026-03-10T05:01:00Z", "2026-03-10 08:02:00", "2026-03-10T05:02:00Z"});
        }
    }

    // An id of 0 makes the event the line's own, and a doser of 0 one that concerns no doser.
    // local is read in the machine's time zone and the UTC text follows from it, so expected UTC
    // texts must be worked out the same way.
    void addEvent(const QString& local, qint64 id, int doser, EventKind kind, const QString& text)
    {
        const QDateTime moment = QDateTime::fromString(local, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        const RecordQueue::Statement event
            = ProductionRecords::event(ProductionRecords::RecordTime::of(moment), id, doser, kind, text);
        // exec() returns 0 on success. A failure here marks the test as failed but leaves just
        // this helper.
        QCOMPARE(db->exec(event.sql, event.params), 0);
    }

    DbConnection& connection() { return *db; }

private:
    // Fixture statements have to work before anything can be tested, so a failing one stops the
    // program and prints its SQL.
    void run(const QString& sql, const QList<DbValue>& params = {})
    {
        if (db->exec(sql, params) != 0)
            qFatal("fixture statement failed: %s", qPrintable(sql));
    }
    void run(const char* sql, const QList<DbValue>& params) { run(QString::fromUtf8(sql), params); }

    // Held by pointer because the connection may be opened only after the constructor has removed
    // the old file.
    std::unique_ptr<DbConnection> db;
};

using Counting = ProductionRecords::DoseCounting;

// Batch 1 (10.03.2026) with a production record: doser 1 over its tolerance,
// doser 2 under it, doser 3 within, doser 4 right on its plus tolerance.
// Batch 2 (11.03.2026) is another, with events of its own; batch 3 on the
// same day as 1 was made before the production record existed.
qint64 fillKnownBatch(ReportFile& file)
{
    const qint64 id = file.addButch("10.03.2026", "08:00", "09:10");
    file.addRecord(id, KnownUuid, "2026-03-10 08:00:05", "2026-03-10T05:00:05Z");
    file.finish(id, "2026-03-10 09:10:30", "2026-03-10T06:10:30Z", ProductionRecords::EndDone);
    // 4225 s is 3600 + 600 + 25, that is 1 h 10 min 25 s, the same as between 08:00:05 and
    // 09:10:30.
    file.setDuration(id, 4225);
    // Against the tolerances below: doser 1 is 0.40 over with 0.20 allowed, doser 2 is 0.3 under
    // with 0.2 allowed, doser 3 is 2 over with 5 allowed, and doser 4 is 0.050 over with exactly
    // 0.050 allowed.
    file.addTask(id, 1, "Мука", "кг", "25.00", "25.40");
    file.addTask(id, 2, "Сахар", "кг", "10.0", "9.7");
    file.addTask(id, 3, "Соль", "г", "500", "502");
    file.addTask(id, 4, "Дрожжи", "кг", "2.000", "2.050");
    file.addTaskRecord(id, 1, "L-0310/1", "0.20", "0.20", "кг", 2);
    file.addTaskRecord(id, 2, "S-77", "0.2", "0.2", "кг", 1);
    file.addTaskRecord(id, 3, "", "5", "5", "г", 0);
    file.addTaskRecord(id, 4, "Д-1", "0.050", "0.050", "кг", 3);
    // The report counts all the rows as doses and the NetWeight ones as recovered: 5 and 1 here, 3
    // and 1 for doser 2, 2 and 0 for doser 3. Doser 4 gets no rows, to show a recorded zero.
    file.addDoses(id, 1, {Counting::Reply, Counting::NetWeight, Counting::Reply, Counting::Reply, Counting::Reply});
    file.addDoses(id, 2, {Counting::Reply, Counting::NotCounted, Counting::NetWeight});
    file.addDoses(id, 3, {Counting::Hopper, Counting::Reply});

    // Uses doser 1 again with another lot, so a query that forgot the batch id would mix the two.
    const qint64 other = file.addButch("11.03.2026", "10:00", "10:30");
    file.addRecord(other, OtherUuid, "2026-03-11 10:00:00", "2026-03-11T07:00:00Z");
    file.addTask(other, 1, "Мука", "кг", "5.00", "5.00");
    file.addTaskRecord(other, 1, "L-0311", "0.20", "0.20", "кг", 2);

    // Written in this order; the clock was set back between the first two.
    file.addEvent("2026-03-10 08:00:05", id, 0, EventKind::BatchStart, "Пуск партии");
    file.addEvent("2026-03-10 07:59:00", id, 2, EventKind::Alarm, "Перегрузка");
    file.addEvent("2026-03-10 08:30:00", 0, 0, EventKind::PortChosen, "/dev/ttyS0");
    file.addEvent("2026-03-11 10:00:00", other, 0, EventKind::BatchStart, "Пуск другой партии");
    file.addEvent("2026-03-10 08:40:00", id, 1, EventKind::LinkLost, "Дозатор 1 не отвечает");
    file.addEvent("2026-03-10 09:10:30", id, 0, EventKind::BatchEnd, "Партия завершена");

    // Gets no addRecord() and no addTaskRecord(), so its report has just the batch and task rows
    // to draw on.
    const qint64 older = file.addButch("10.03.2026", "11:00", "11:20");
    file.addTask(older, 1, "Мука", "кг", "3.00", "3.10");
    return id;
}

using TextCodec::windows1251;

// The text that shown() and flagText() give where there is no value.
const QString Missing = QString::fromUtf8(BatchReport::Missing);

} // namespace

class tst_BatchReport : public QObject
{
    Q_OBJECT

private slots:
    void knownBatch();
    void dosers_data();
    void dosers();
    void meanDoseDeviation_data();
    void meanDoseDeviation();
    void eventsOfTheBatchInTheOrderWritten();
    void byUuid();
    void unknownBatch_data();
    void unknownBatch();
    void batchBeforeTheProductionRecord();
    void olderFile();
    void duration_data();
    void duration();
    void openBatch();
    void unreadableFile();
    void csv();
    void peopleChangesAndSignatures();
    void batchesOfADay();
    void batchesOfAnOlderFile();
};

void tst_BatchReport::knownBatch()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QCOMPARE(report.failure(), QString());
    QCOMPARE(report.idButch(), id);
    QCOMPARE(report.uuid(), KnownUuid);
    QCOMPARE(report.line(), QStringLiteral("Линия 2"));
    // The seconds tell the source: the production record has 08:00:05, the batch row just 08:00.
    // The record wins when there is one, and its date is turned round for display.
    QCOMPARE(report.startLocal(), QStringLiteral("10.03.2026 08:00:05"));
    QCOMPARE(report.startUtc(), QStringLiteral("2026-03-10T05:00:05Z"));
    QCOMPARE(report.endLocal(), QStringLiteral("10.03.2026 09:10:30"));
    QCOMPARE(report.endUtc(), QStringLiteral("2026-03-10T06:10:30Z"));
    QCOMPARE(report.endKind(), QStringLiteral("завершена"));
    QCOMPARE(report.duration(), QStringLiteral("1 ч 10 мин 25 с"));
    QCOMPARE(report.dosers().size(), 4);
}

void tst_BatchReport::dosers_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("texts"); // product, lot, unit, task, dispensed, deviation, %, plus, minus
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("doses");
    QTest::addColumn<QString>("recovered");
    // The deviation has the doser's own decimals and the percentage has two: 25.40 - 25.00 =
    // +0.40, and 0.40 / 25.00 = +1.60 %.
    QTest::newRow("over")
        << 0 << QStringList{"Мука", "L-0310/1", "кг", "25.00", "25.40", "+0.40", "+1.60", "0.20", "0.20"}
        << "ВЫШЕ ДОПУСКА" << "5" << "1";
    QTest::newRow("under, doser's one decimal")
        << 1 << QStringList{"Сахар", "S-77", "кг", "10.0", "9.7", "-0.3", "-3.00", "0.2", "0.2"} << "НИЖЕ ДОПУСКА"
        << "3" << "1";
    QTest::newRow("within, grams, no lot")
        << 2 << QStringList{"Соль", "", "г", "500", "502", "+2", "+0.40", "5", "5"} << "в допуске" << "2" << "0";
    // A deviation equal to the tolerance is still within it, so the limit must be compared
    // exactly: a rounding error in 2.050 - 2.000 would turn this row into an excess.
    QTest::newRow("right on the tolerance, no doses")
        << 3 << QStringList{"Дрожжи", "Д-1", "кг", "2.000", "2.050", "+0.050", "+2.50", "0.050", "0.050"}
        << "в допуске" << "0" << "0";
}

void tst_BatchReport::dosers()
{
    QFETCH(int, index);
    QFETCH(QStringList, texts);
    QFETCH(QString, flag);
    QFETCH(QString, doses);
    QFETCH(QString, recovered);
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    const BatchReport::Doser& d = report.dosers().at(index);
    // Dosers come sorted by number, so in a batch with dosers 1 to 4 index 0 is doser 1.
    QCOMPARE(d.number, index + 1);
    QCOMPARE((QStringList{d.product, d.lot, d.unit, d.task, d.dispensed, d.deviation, d.deviationPercent,
                          d.plusTolerance, d.minusTolerance}),
             texts);
    QCOMPARE(BatchReport::flagText(d.flag), flag);
    QCOMPARE(d.doses, doses);
    QCOMPARE(d.recovered, recovered);
}

void tst_BatchReport::meanDoseDeviation_data()
{
    // counted is how many doses enter the mean; the mean is a signed weight, and percent is the
    // same deviation as a share.
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("counted");
    QTest::addColumn<QString>("mean");
    QTest::addColumn<QString>("percent");
    QTest::newRow("hopper and uncounted left out") << 0 << 3 << "+0.017" << "+0.3";
    // With no counted dose there is nothing to average, so both texts are empty; a zero would
    // claim perfect dosing.
    QTest::newRow("no counted dose") << 1 << 0 << "" << "";
    // A correcting dose is measured against the weight ordered for it, which need not be the
    // doser's usual dose.
    QTest::newRow("corrected: of what was ordered") << 2 << 1 << "+1.0" << "+0.2";
}

void tst_BatchReport::meanDoseDeviation()
{
    QFETCH(int, index);
    QFETCH(int, counted);
    QFETCH(QString, mean);
    QFETCH(QString, percent);
    DoseFile file;
    const qint64 id = file.addAccuracyBatch();
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QCOMPARE(report.failure(), QString());
    const BatchReport::Doser& d = report.dosers().at(index);
    // Checked before the mean, so that a wrong choice of doses is told apart from wrong
    // arithmetic.
    QCOMPARE(d.countedDoses.doses.size(), counted);
    QCOMPARE(d.meanDoseDeviation, mean);
    QCOMPARE(d.meanDoseDeviationPercent, percent);
}

// The line's own events and another batch's are not this batch's; a clock
// set back does not reorder what happened.
void tst_BatchReport::eventsOfTheBatchInTheOrderWritten()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QStringList events;
    // Each event becomes one string, its fields joined by bars, so that an event without a doser
    // shows as two bars in a row.
    for (const BatchReport::Event& e : report.events())
        events << QStringList{e.local, e.utc, e.doser, e.kind, e.text}.join(QLatin1Char('|'));
    // Converts in the machine's own time zone, as addEvent() did when it wrote the event, so the
    // test holds in any zone.
    const auto utc = [](const char* local) {
        return QDateTime::fromString(QString::fromLatin1(local), QStringLiteral("yyyy-MM-dd hh:mm:ss"))
            .toUTC()
            .toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
    };
    // Four of the six events written: the port choice belongs to no batch and one start belongs to
    // batch 2. The alarm at 07:59:00 stays second although its time is the earliest; sorting by
    // time would put it before the start.
    QCOMPARE(events, (QStringList{"10.03.2026 08:00:05|" + utc("2026-03-10 08:00:05") + "||Пуск|Пуск партии",
                                  "10.03.2026 07:59:00|" + utc("2026-03-10 07:59:00") + "|2|Авария|Перегрузка",
                                  "10.03.2026 08:40:00|" + utc("2026-03-10 08:40:00")
                                      + "|1|Нет связи|Дозатор 1 не отвечает",
                                  "10.03.2026 09:10:30|" + utc("2026-03-10 09:10:30")
                                      + "||Завершение|Партия завершена"}));
}

// A uuid must lead to the same batch as the number does, with its dosers and events and not just
// its heading.
void tst_BatchReport::byUuid()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    const BatchReport report = BatchReport::load(file.connection(), KnownUuid);
    QCOMPARE(report.failure(), QString());
    QCOMPARE(report.idButch(), id);
    QCOMPARE(report.dosers().size(), 4);
    QCOMPARE(report.events().size(), 4);
    // Blanks around a pasted uuid do not matter.
    QCOMPARE(BatchReport::load(file.connection(), QStringLiteral(" %1\n").arg(OtherUuid)).idButch(), id + 1);
}

void tst_BatchReport::unknownBatch_data()
{
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QString>("failure");
    // The message repeats the input unchanged, so the operator sees what was looked for.
    const auto notFound = [](const char* batch) {
        return QStringLiteral("Партия %1 не найдена в базе data.db.").arg(QString::fromUtf8(batch));
    };
    QTest::newRow("number") << "99" << notFound("99");
    QTest::newRow("zero") << "0" << notFound("0");
    // Twenty digits, while the largest 64-bit number has nineteen. It must be reported as not
    // found, not wrapped round or cut to the id of another batch.
    QTest::newRow("beyond 64 bits") << "99999999999999999999" << notFound("99999999999999999999");
    QTest::newRow("uuid") << "6f1c2a3e-0000-0000-0000-000000000000" << notFound("6f1c2a3e-0000-0000-0000-000000000000");
    QTest::newRow("negative") << "-1" << notFound("-1");
    // The quotes must stay part of a value. Pasted into the SQL text, the condition would be true
    // for each row and some batch would be found.
    QTest::newRow("statement text") << "1' OR '1'='1" << notFound("1' OR '1'='1");
    // Blanks are trimmed first, and what is left is empty; that gets a message of its own, since
    // nothing was looked for.
    QTest::newRow("empty") << "  " << "Не указан номер или идентификатор партии.";
}

void tst_BatchReport::unknownBatch()
{
    QFETCH(QString, batch);
    QFETCH(QString, failure);
    ReportFile file;
    fillKnownBatch(file);
    const BatchReport report = BatchReport::load(file.connection(), batch);
    QCOMPARE(report.failure(), failure);
    // A failed report carries no dosers, so nothing of another batch can be shown beside the
    // message.
    QVERIFY(report.dosers().isEmpty());
}

// A batch of the design's tables only, in a file that has the production
// record: what only the record knows is missing, the rest is there.
void tst_BatchReport::batchBeforeTheProductionRecord()
{
    ReportFile file;
    fillKnownBatch(file);
    // Batch 3, the last one fillKnownBatch() adds.
    const BatchReport report = BatchReport::load(file.connection(), QStringLiteral("3"));
    QCOMPARE(report.failure(), QString());
    // With no record to read, date and time come from the batch row, which has no seconds.
    QCOMPARE(report.startLocal(), QStringLiteral("10.03.2026 11:00"));
    QCOMPARE(report.endLocal(), QStringLiteral("10.03.2026 11:20"));
    QCOMPARE(report.uuid(), QString());
    QCOMPARE(report.startUtc(), QString());
    QCOMPARE(report.dosers().size(), 1);
    const BatchReport::Doser& d = report.dosers().first();
    // The deviation needs just the two weights, 3.10 - 3.00, so it is there although the verdict
    // below is not.
    QCOMPARE(d.deviation, QStringLiteral("+0.10"));
    QCOMPARE(d.flag, std::nullopt);
    // Empty rather than "0": no doses were recorded for this batch, while doser 4 of batch 1 has a
    // record and really counts none.
    QCOMPARE(d.doses, QString());
    QVERIFY(report.events().isEmpty());
}

// An older console's data.db: no production tables at all.
void tst_BatchReport::olderFile()
{
    ReportFile file(false);
    const qint64 id = file.addButch("05.02.2025", "07:30", "07:55");
    // Doser 2 is added before doser 1 on purpose: the order in the report must come from the
    // doser's number.
    file.addTask(id, 2, "Мука", "кг", "12.5", "12.55");
    file.addTask(id, 1, "Вода", "т", "1", "");

    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QCOMPARE(report.failure(), QString());
    QCOMPARE(BatchReport::shown(report.uuid()), Missing);
    QCOMPARE(BatchReport::shown(report.line()), Missing);
    QCOMPARE(BatchReport::shown(report.startUtc()), Missing);
    QCOMPARE(report.startLocal(), QStringLiteral("05.02.2025 07:30"));
    QCOMPARE(BatchReport::shown(report.endKind()), Missing);
    QCOMPARE(report.dosers().size(), 2);
    // In doser order; decimals as the weights were written, nothing counted is 0.
    const BatchReport::Doser& water = report.dosers().at(0);
    // The empty dispensed weight counts as 0: 0 - 1 = -1, which is -100.00 % of the task.
    QCOMPARE((QStringList{QString::number(water.number), water.task, water.dispensed, water.deviation,
                          water.deviationPercent}),
             (QStringList{"1", "1", "0", "-1", "-100.00"}));
    const BatchReport::Doser& flour = report.dosers().at(1);
    // With no stored decimals the more precise of the two weights decides: 12.55 has two, so 12.5
    // is shown as 12.50. The deviation is 0.05 / 12.5 = 0.40 %.
    QCOMPARE((QStringList{flour.task, flour.dispensed, flour.deviation, flour.deviationPercent}),
             (QStringList{"12.50", "12.55", "+0.05", "+0.40"}));
    QCOMPARE(BatchReport::flagText(flour.flag), Missing);
    QCOMPARE(BatchReport::shown(flour.lot), Missing);
    QCOMPARE(BatchReport::shown(flour.doses), Missing);
    QVERIFY(report.events().isEmpty());

    // The uuid is kept in a table this file lacks. The answer must still be that the batch was not
    // found, not a database error.
    QCOMPARE(BatchReport::load(file.connection(), KnownUuid).failure(),
             QStringLiteral("Партия %1 не найдена в базе data.db.").arg(KnownUuid));
    const QList<QByteArray> lines = report.csv().split('\n');
    QCOMPARE(lines.value(1), windows1251(QStringLiteral("Партия;\"%1\";").arg(id)));
    QCOMPARE(lines.value(2), windows1251(QStringLiteral("Идентификатор;\"—\";")));
    QCOMPARE(lines.value(7), windows1251(QStringLiteral("Длительность;\"—\";")));
    QCOMPARE(lines.value(11), windows1251(QStringLiteral(
                                  "\"2\";\"Мука\";\"—\";\"кг\";\"12,50\";\"12,55\";\"+0,05\";\"+0,40\";\"—\";\"—\";"
                                  "\"—\";\"—\";\"—\";")));
}

// The duration as the monotonic clock timed it, whatever the start and end
// read; none from a console that did not time it, with or without its table.
void tst_BatchReport::duration_data()
{
    QTest::addColumn<qint64>("seconds"); // -1: no row; -2: no table
    QTest::addColumn<QString>("shown");
    QTest::newRow("seconds") << qint64(59) << "59 с";
    // A duration of zero was timed and is shown as such, unlike the rows below that have none.
    QTest::newRow("none yet") << qint64(0) << "0 с";
    QTest::newRow("minutes") << qint64(61) << "1 мин 1 с";
    // Below the largest unit shown, the smaller ones appear even when they are zero.
    QTest::newRow("round hour") << qint64(3600) << "1 ч 0 мин 0 с";
    // 90061 = 25 * 3600 + 60 + 1. Hours run past 24 and are not turned into days.
    QTest::newRow("a day and more") << qint64(90061) << "25 ч 1 мин 1 с";
    QTest::newRow("no row") << qint64(-1) << "—";
    QTest::newRow("file without the table") << qint64(-2) << "—";
}

void tst_BatchReport::duration()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, shown);
    ReportFile file;
    const qint64 id = file.addButch("10.03.2026", "08:00", "07:10");
    // Ended "before" it began: the clock was set back an hour mid-batch.
    file.addRecord(id, KnownUuid, "2026-03-10 08:00:05", "2026-03-10T05:00:05Z");
    file.finish(id, "2026-03-10 07:10:30", "2026-03-10T04:10:30Z", ProductionRecords::EndDone);
    // A value of -1 takes neither branch: the table is there but has no row for this batch.
    if (seconds >= 0)
        file.setDuration(id, seconds);
    else if (seconds == -2)
        file.dropDurations();
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QCOMPARE(report.failure(), QString());
    QCOMPARE(BatchReport::shown(report.duration()), shown);
    // The end is shown as the clock gave it, earlier than the start; the report does not correct
    // it.
    QCOMPARE(report.endLocal(), QStringLiteral("10.03.2026 07:10:30"));
    QCOMPARE(report.csv().split('\n').value(7), windows1251(QStringLiteral("Длительность;\"%1\";").arg(shown)));
}

void tst_BatchReport::openBatch()
{
    ReportFile file;
    const qint64 id = file.addButch("12.03.2026", "08:00", "");
    file.addRecord(id, KnownUuid, "2026-03-12 08:00:00", "2026-03-12T05:00:00Z");
    // Nothing dispensed and no end: the state of a batch that has just been started.
    file.addTask(id, 1, "Мука", "кг", "5.00", "");
    file.addTaskRecord(id, 1, "", "0.10", "0.10", "кг", 2);
    const BatchReport report = BatchReport::load(file.connection(), QString::number(id));
    QCOMPARE(report.endKind(), QStringLiteral("не завершена"));
    QCOMPARE(report.endLocal(), QString());
    // The record's two decimals apply to the missing weight too. Judged as 0.00 it is 5.00 short
    // with 0.10 allowed, so an open batch can already read as under its tolerance.
    QCOMPARE(report.dosers().first().dispensed, QStringLiteral("0.00"));
    QCOMPARE(BatchReport::flagText(report.dosers().first().flag), QStringLiteral("НИЖЕ ДОПУСКА"));

    // Made after the last use of file, because its constructor removes data.db and creates a new
    // one under the same name.
    ReportFile older(false);
    const qint64 olderId = older.addButch("12.03.2026", "08:00", "");
    // Without a production record the missing end alone tells that a batch is open. For one that
    // has ended, the same file gives no kind of ending, as olderFile() shows.
    QCOMPARE(BatchReport::load(older.connection(), QString::number(olderId)).endKind(),
             QStringLiteral("не завершена"));
}

void tst_BatchReport::unreadableFile()
{
    QFile::remove(QStringLiteral("data.db"));
    {
        // The inner block closes the file, so the junk is on disk before SQLite opens it. Bytes
        // that do not start with SQLite's header make the first query fail, not the opening.
        QFile junk(QStringLiteral("data.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'x'));
    }
    DbConnection file(QStringLiteral("data.db"));
    const BatchReport report = BatchReport::load(file, QStringLiteral("1"));
    QVERIFY2(report.failure().contains(QStringLiteral("data.db")), qPrintable(report.failure()));
    // A file that cannot be read must not be reported as a batch that does not exist.
    QVERIFY(!report.failure().contains(QStringLiteral("не найдена")));
    QString failure;
    // An empty list also means a day without batches; just the failure text tells the two apart.
    QVERIFY(BatchReport::batchesOf(file, QDate(2026, 3, 10), &failure).isEmpty());
    QVERIFY(!failure.isEmpty());
}

// The console's CSV: quoted, decimal comma, formula-like names as text.
void tst_BatchReport::csv()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    // Becomes the batch's fifth event and is the last one written, so its line comes last among
    // the events.
    file.addEvent("2026-03-10 09:11:00", id, 3, EventKind::TaskChanged, "=HYPERLINK(\"x\")");
    const QList<QByteArray> lines = BatchReport::load(file.connection(), QString::number(id)).csv().split('\n');
    // These lines hold no text that depends on the time zone: the start and end times, UTC
    // included, were given to the fixture as text. A missing lot appears as a dash and weights
    // have a decimal comma.
    const QStringList expected = {
        "Отчёт о партии;",
        "Партия;\"1\";",
        "Идентификатор;\"" + KnownUuid + "\";",
        "Линия;\"Линия 2\";",
        "Начало;\"10.03.2026 08:00:05\";\"2026-03-10T05:00:05Z\";",
        "Окончание;\"10.03.2026 09:10:30\";\"2026-03-10T06:10:30Z\";",
        "Завершение;\"завершена\";",
        "Длительность;\"1 ч 10 мин 25 с\";",
        "",
        "Дозатор;Продукт;Лот;Ед.;Задание;Выполнено;Отклонение;Отклонение, %;Допуск +;Допуск -;Оценка;Доз;"
        "Восстановлено;",
        "\"1\";\"Мука\";\"L-0310/1\";\"кг\";\"25,00\";\"25,40\";\"+0,40\";\"+1,60\";\"0,20\";\"0,20\";\"ВЫШЕ ДОПУСКА\";"
        "\"5\";\"1\";",
        "\"2\";\"Сахар\";\"S-77\";\"кг\";\"10,0\";\"9,7\";\"-0,3\";\"-3,00\";\"0,2\";\"0,2\";\"НИЖЕ ДОПУСКА\";\"3\";"
        "\"1\";",
        "\"3\";\"Соль\";\"—\";\"г\";\"500\";\"502\";\"+2\";\"+0,40\";\"5\";\"5\";\"в допуске\";\"2\";\"0\";",
        "\"4\";\"Дрожжи\";\"Д-1\";\"кг\";\"2,000\";\"2,050\";\"+0,050\";\"+2,50\";\"0,050\";\"0,050\";\"в допуске\";"
        "\"0\";\"0\";",
        "",
        "Время;UTC;Дозатор;Событие;Текст;",
    };
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(lines.value(i), windows1251(expected.at(i)));
    // Four events from fillKnownBatch() and the one added above.
    constexpr int Events = 5;
    // Just the end of the line is compared, as its UTC column depends on the machine's zone. The
    // apostrophe in front keeps a spreadsheet from running the text as a formula, and the quotes
    // inside are doubled.
    QVERIFY2(lines.value(expected.size() + 4).endsWith(windows1251("\"3\";\"Задание\";\"'=HYPERLINK(\"\"x\"\")\";")),
             lines.value(expected.size() + 4).constData());
    // The trail's part follows the design's lines; a batch without rows says so.
    const QStringList trail = {"", "Журнал изменений: записей о партии нет.;", "", "Подписи;",
                               "Подпись;Кто;Время;UTC;", ""};
    // 16 lines checked above, 5 events and 6 for the trail. The last of the six is empty because
    // the CSV ends with a line break, after which split() gives one more part.
    QCOMPARE(lines.size(), expected.size() + Events + trail.size());
    for (int i = 0; i < trail.size(); ++i)
        QCOMPARE(lines.value(expected.size() + Events + i), windows1251(trail.at(i)));
}

// Who ran the batch, what changed during it and the signatures, from the
// trail's rows of this batch only.
void tst_BatchReport::peopleChangesAndSignatures()
{
    using namespace ReportPeople;
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    DbConnection& db = file.connection();
    addAll(db);
    // row() makes an entry of the given person, action, batch and time; AuditTrail::rows() turns
    // it into the statements that write() stores.
    AuditEntry start = row("op", AuditAction::BatchStart, id, QTime(8, 0, 5));
    write(db, AuditTrail::rows(start));
    AuditEntry weight = row("tech", AuditAction::TaskWeight, id, QTime(8, 20, 0));
    weight.object = QStringLiteral("Дозатор 2");
    weight.field = QStringLiteral("Вес задания");
    weight.oldValue = QStringLiteral("12.0");
    weight.newValue = QStringLiteral("10.0");
    weight.reason = QStringLiteral("Ошибка ввода; по заявке №7");
    write(db, AuditTrail::rows(weight));
    // A lot entered for the first time is no change; another batch's row is not this one's.
    AuditEntry lot = row("op", AuditAction::EnterLots, id, QTime(8, 0, 1));
    lot.newValue = QStringLiteral("L-0310/1");
    write(db, AuditTrail::rows(lot));
    // Differs in its batch id, one higher, and must appear nowhere in this report.
    AuditEntry other = row("op", AuditAction::BatchStop, id + 1, QTime(10, 0, 0));
    write(db, AuditTrail::rows(other));
    AuditEntry close = row("op", AuditAction::CloseUnfinished, id, QTime(9, 10, 30));
    // The second person, who allowed the action. The report names both in one text, first the one
    // who acted, then the one who gave permission.
    close.authLogin = QStringLiteral("m1");
    close.authName = person("m1").fullName;
    close.reason = QStringLiteral("Сбой питания");
    write(db, AuditTrail::rows(close));
    AuditEntry signature = row("m2", AuditAction::SignReport, id, QTime(9, 30, 0));
    signature.newValue = QStringLiteral("Выполнил");
    // The trail's entry and the signature itself go into one group. The report's list of
    // signatures is read from what these statements store.
    RecordQueue::Group signing = AuditTrail::rows(signature);
    signing.append({QString::fromUtf8(AuditStatements::insertSignature),
                    {id, QStringLiteral("m2"), person("m2").fullName, signature.newValue,
                     AuditTrail::utcText(signature.when), AuditTrail::localText(signature.when)}});
    write(db, signing);

    const BatchReport report = BatchReport::load(db, QString::number(id));
    QVERIFY2(report.failure().isEmpty(), qPrintable(report.failure()));
    // Five entries of the trail belong to this batch, but just the start and the closing are acts:
    // the weight is a change, the first lot is neither, and the signature has a list of its own.
    QCOMPARE(report.acts().size(), 2);
    QCOMPARE(report.acts().at(0).action, AuditActions::title(AuditAction::BatchStart));
    QCOMPARE(report.acts().at(0).who, QStringLiteral("Операторова Ольга (op)"));
    QCOMPARE(report.acts().at(1).who, QStringLiteral("Операторова Ольга (op), разрешил Мастеров Михаил (m1)"));
    QCOMPARE(report.acts().at(1).reason, QStringLiteral("Сбой питания"));
    QCOMPARE(report.changes().size(), 1);
    const BatchReport::Change& change = report.changes().first();
    QCOMPARE(change.local, shown(QTime(8, 20, 0)));
    // The old and new values are kept as entered, with the decimals they were typed with.
    QCOMPARE(change.oldValue + "→" + change.newValue, QStringLiteral("12.0→10.0"));
    QCOMPARE(change.who, QStringLiteral("Технологов Тимур (tech)"));
    QCOMPARE(report.signatures().size(), 1);
    QCOMPARE(report.signatures().first().meaning, QStringLiteral("Выполнил"));
    QCOMPARE(report.signatures().first().local, shown(QTime(9, 30, 0)));
    QCOMPARE(report.signatures().first().utc, QStringLiteral("2026-03-10T06:30:00.000Z"));

    const QByteArray csv = report.csv();
    // Values in the list of changes are text as it was entered, so 12.0 keeps its point while the
    // doser table has commas. The semicolon inside the reason must not split the column, which is
    // what the quotes are for.
    for (const QString& line :
         {QStringLiteral("\"%1\";\"Вес задания\";\"Дозатор 2\";\"Вес задания\";\"12.0\";\"10.0\";"
                         "\"Технологов Тимур (tech)\";\"Ошибка ввода; по заявке №7\";").arg(shown(QTime(8, 20, 0))),
          QStringLiteral("\"Выполнил\";\"Мастерова Мария (m2)\";\"%1\";\"2026-03-10T06:30:00.000Z\";")
              .arg(shown(QTime(9, 30, 0)))})
        QVERIFY2(csv.contains(windows1251(line)), csv.constData());
    // The line saying that there are no entries must give way to the entries.
    QVERIFY(!csv.contains(windows1251(QStringLiteral("записей о партии нет"))));
    // The lot alone would match the doser table, where the unit follows it. With the start of the
    // person's name after it, the text could come just from a list of changes, where the first
    // entry of a lot does not belong.
    QVERIFY(!csv.contains(windows1251(QStringLiteral("L-0310/1\";\"Опер"))));
}

void tst_BatchReport::batchesOfADay()
{
    ReportFile file;
    const qint64 id = fillKnownBatch(file);
    // A batch of the first consoles, its year in two digits; an empty batch.
    const qint64 firstConsoles = file.addButch("10.03.26", "12:00", "12:05");
    file.addTask(firstConsoles, 1, "Соль", "кг", "1", "1");
    // Neither an end nor tasks: the batch must still be listed, with empty products and weights.
    const qint64 empty = file.addButch("10.03.2026", "13:00", "");

    const QList<BatchReport::DayBatch> batches = BatchReport::batchesOf(file.connection(), QDate(2026, 3, 10));
    QStringList rows;
    for (const BatchReport::DayBatch& b : batches) {
        // Three states: out of tolerance, within it, or not known because no tolerance was
        // recorded.
        const QString flag = b.outOfTolerance ? (*b.outOfTolerance ? "out" : "in") : "?";
        rows << QStringList{QString::number(b.idButch), b.start, b.end, b.products.join(QLatin1Char(',')), b.task,
                            b.dispensed, flag}
                    .join(QLatin1Char('|'));
    }
    // Weights are added up for each unit apart and shown with the most decimals among them: 25.40
    // + 9.7 + 2.050 = 37.150 kg, with the 502 g beside it. One doser outside its tolerance is
    // enough to mark the batch as out.
    QCOMPARE(rows, (QStringList{
                       QString::number(id) + "|08:00|09:10|Мука,Сахар,Соль,Дрожжи|37.000 кг + 500 г|37.150 кг + 502 г|out",
                       "3|11:00|11:20|Мука|3.00 кг|3.10 кг|?",
                       QString::number(firstConsoles) + "|12:00|12:05|Соль|1 кг|1 кг|?",
                       QString::number(empty) + "|13:00|||||?",
                   }));

    const QList<BatchReport::DayBatch> next = BatchReport::batchesOf(file.connection(), QDate(2026, 3, 11));
    QCOMPARE(next.size(), 1);
    // False and not empty: this batch has a tolerance recorded and hit its task of 5.00 exactly.
    QCOMPARE(next.first().outOfTolerance, std::optional<bool>(false));
    QVERIFY(BatchReport::batchesOf(file.connection(), QDate(2026, 3, 9)).isEmpty());
    // An invalid date matches no batch, not even one with blank fields.
    QVERIFY(BatchReport::batchesOf(file.connection(), QDate()).isEmpty());
}

void tst_BatchReport::batchesOfAnOlderFile()
{
    ReportFile file(false);
    file.addTask(file.addButch("05.02.2025", "07:30", "07:55"), 1, "Мука", "кг", "12.5", "12.55");
    // Starts with a text in it, so the check below shows that a successful call clears the message
    // left by an earlier one.
    QString failure = QStringLiteral("stale");
    const QList<BatchReport::DayBatch> batches = BatchReport::batchesOf(file.connection(), QDate(2025, 2, 5), &failure);
    QCOMPARE(failure, QString());
    QCOMPARE(batches.size(), 1);
    QCOMPARE(batches.first().dispensed, QStringLiteral("12.55 кг"));
    // An older file holds no tolerances, so the answer is unknown, which must not be read as
    // within tolerance.
    QCOMPARE(batches.first().outOfTolerance, std::nullopt);
}

M42_TEST_MAIN(tst_BatchReport)
#include "tst_batchreport.moc"
