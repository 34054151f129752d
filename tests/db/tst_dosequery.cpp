/*
 * Checks what DoseQuery reads back from a production file: one doser's doses of a product within a
 * period, one batch's doses, and the names of a doser's products. The tests write batches, then
 * tasks, then doses through DoseFile, and query the same connection; only the last one feeds in a
 * file that is no database. Period, batch and product tests each build a fresh Fixture, whose
 * batch letters turn result rows into short labels such as "B3". The remaining tests use small
 * files of their own, some in older table layouts.
 */
#include "db/dosequery.h"
#include "dosefile.h"
#include "testmain.h"

#include <QFile>

namespace {

using Counting = DoseFile::Counting;

// Doser 1 doses "Сахар" in three batches around 10.03.2026, and "Мука" in
// another; doser 2 doses "Сахар" beside it.
//   A begun 09.03 23:50: A1 23:55, A2 at midnight, A3 00:05
//   B begun 10.03 08:00: B1 08:01, B2 the hopper's 08:02, B3 08:03 (net)
//   D begun 10.03 12:00, "Мука": D1 12:01
//   C begun 10.03 23:58: C1 23:59:59, C2 at the next midnight
struct Fixture
{
    DoseFile file;
    QMap<qint64, QString> letters;

    // The expected labels and leftOut counts in the tests below depend on these rows, so a dose
    // added here can change several expectations at once. A batch comes before its tasks and doses
    // because they need the id it returns.
    Fixture()
    {
        const qint64 a = batch("A", "2026-03-09 23:50:00");
        file.addTask(a, 1, "Сахар");
        file.addDose(a, 1, "2026-03-09 23:55:00", "5.00", "5.02");
        file.addDose(a, 1, "2026-03-10 00:00:00", "5.00", "4.97");
        file.addDose(a, 1, "2026-03-10 00:05:00", "5.00", "5.01");
        const qint64 b = batch("B", "2026-03-10 08:00:00");
        file.addTask(b, 1, "Сахар");
        file.addTask(b, 2, "Сахар");
        file.addDose(b, 1, "2026-03-10 08:01:00", "5.00", "5.03");
        // Ends within every tested window that also holds B1, so a query that forgot the doser
        // would show an extra label. It also shows that doses are numbered per doser: the row at
        // 08:03 is the batch's fourth, yet its label is B3.
        file.addDose(b, 2, "2026-03-10 08:01:30", "5.00", "5.10");
        file.addDose(b, 1, "2026-03-10 08:02:00", "1.20", "1.20", Counting::Hopper);
        file.addDose(b, 1, "2026-03-10 08:03:00", "3.80", "3.79", Counting::NetWeight);
        const qint64 d = batch("D", "2026-03-10 12:00:00");
        file.addTask(d, 1, "Мука");
        file.addDose(d, 1, "2026-03-10 12:01:00", "5.00", "5.00");
        const qint64 c = batch("C", "2026-03-10 23:58:00");
        file.addTask(c, 1, "Сахар");
        file.addDose(c, 1, "2026-03-10 23:59:59", "5.00", "4.99");
        file.addDose(c, 1, "2026-03-11 00:00:00", "5.00", "5.00");
    }

    qint64 batch(const char* letter, const QString& start)
    {
        const qint64 id = file.addBatch(start);
        letters[id] = QString::fromLatin1(letter);
        return id;
    }

    // Joins the batch letter and the dose number, in result order, so a comparison checks both the
    // selection and the sorting. A batch id missing from letters gives a bare number, since
    // value() then returns an empty string.
    QStringList labels(const DoseQuery::Result& result) const
    {
        QStringList out;
        for (const DoseQuery::Dose& dose : result.doses)
            out.append(letters.value(dose.idButch) + QString::number(dose.number));
        return out;
    }
};

} // namespace

// QtTest runs the private slots as tests and takes the rows for period and products from the slots
// of the same name ending in _data, so each pair must be renamed together.
class tst_DoseQuery : public QObject
{
    Q_OBJECT

private slots:
    // The bounds apply to the time a dose ended: from is included, to is not, and an empty string
    // leaves that side open. leftOut counts the doses in the window that are withheld from the
    // list, here only B2.
    void period_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("leftOut");
        QTest::newRow("everything") << "" << "" << QStringList{"A1", "A2", "A3", "B1", "B3", "C1", "C2"} << 1;
        QTest::newRow("a day: its midnight in, the next one out")
            << "2026-03-10 00:00:00" << "2026-03-11 00:00:00" << QStringList{"A2", "A3", "B1", "B3", "C1"} << 1;
        QTest::newRow("from only") << "2026-03-10 08:00:00" << "" << QStringList{"B1", "B3", "C1", "C2"} << 1;
        // leftOut is 0 because B2 ended at 08:02, after this window closes.
        QTest::newRow("to only") << "" << "2026-03-10 00:00:00" << QStringList{"A1"} << 0;
        // A2 at 00:00 is too early and B3 at 08:03 too late. A3 belongs to a batch begun the
        // evening before and still counts, as the batch's own start plays no part.
        QTest::newRow("a batch begun before, the hopper's dose inside")
            << "2026-03-10 00:02:00" << "2026-03-10 08:02:30" << QStringList{"A3", "B1"} << 1;
        // D1 at 12:01 lies inside this window, but its product is another one.
        QTest::newRow("nothing of the product") << "2026-03-10 09:00:00" << "2026-03-10 20:00:00" << QStringList{}
                                                << 0;
    }

    void period()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, expected);
        QFETCH(int, leftOut);
        Fixture f;
        const DoseQuery::Result result
            = DoseQuery::doses(f.file.connection(), {1, QStringLiteral("Сахар"), from, to});
        QVERIFY(result.ok);
        QCOMPARE(f.labels(result), expected);
        QCOMPARE(result.leftOut, leftOut);
    }

    // What a dose carries: the target before the correction, what was
    // ordered, the task's band, unit and decimals, how it was counted; the
    // rows come in dose order whatever order they were written in.
    void doseAsWritten()
    {
        DoseFile file;
        const qint64 id = file.addBatch("2026-03-10 08:00:00");
        file.addTask(id, 3, "Соль", "г", "5", "3", 0);
        QCOMPARE(file.addDose(id, 3, "2026-03-10 08:01:00", "496", "500", Counting::Reply, "500"), 1);
        file.addDose(id, 3, "2026-03-10 08:02:00", "250", "245", Counting::NetWeight);
        file.addDose(id, 3, "2026-03-10 08:03:00", "20", "0", Counting::NotCounted);
        // Renumbers the dose that was written first, so that it has to come last. It ended before
        // dose 2, which makes the result order follow the number and not the time.
        QCOMPARE(file.connection().exec(QStringLiteral("UPDATE doseRecord SET doseNumber = 9 WHERE doseNumber = 1")),
                 0);

        const DoseQuery::Result result = DoseQuery::doses(file.connection(), {3, QStringLiteral("Соль"), {}, {}});
        QVERIFY(result.ok);
        QCOMPARE(result.unit, QStringLiteral("г"));
        QCOMPARE(result.decimals, 0);
        QCOMPARE(result.leftOut, 1);
        // A failed QCOMPARE leaves the test function, so the at() calls below are reached only
        // with two rows present.
        QCOMPARE(result.doses.size(), 2);
        const DoseQuery::Dose& net = result.doses.at(0);
        QCOMPARE(net.number, 2);
        QCOMPARE(net.how, Counting::NetWeight);
        QCOMPARE(net.target, 250.0);
        // Deviation is discharged minus ordered: 245 - 250 = -5, which is -2 % of 250.
        QCOMPARE(net.deviation(), -5.0);
        QCOMPARE(net.deviationPercent(), -2.0);
        const DoseQuery::Dose& corrected = result.doses.at(1);
        QCOMPARE(corrected.number, 9);
        QCOMPARE(corrected.startLocal, QStringLiteral("2026-03-10 08:00:00"));
        QCOMPARE(corrected.endLocal, QStringLiteral("2026-03-10 08:01:00"));
        QCOMPARE(corrected.target, 500.0);
        QCOMPARE(corrected.ordered, 496.0);
        QCOMPARE(corrected.discharged, 500.0);
        // Measured against the ordered 496, not the target 500, which would have given 0.
        QCOMPARE(corrected.deviation(), 4.0);
        QCOMPARE(corrected.band.plus, 5.0);
        QCOMPARE(corrected.band.minus, 3.0);
        QCOMPARE(result.deviations(), (QList<double>{-5.0, 4.0}));
    }

    // One batch's doses of one doser, whatever its product, counted or not.
    void batchDoses()
    {
        Fixture f;
        // Looks the id up backwards from the letter.
        const qint64 b = f.letters.key(QStringLiteral("B"));
        const DoseQuery::Result one = DoseQuery::batchDoses(f.file.connection(), b, 1);
        QVERIFY(one.ok);
        QCOMPARE(f.labels(one), (QStringList{"B1", "B3"}));
        QCOMPARE(one.leftOut, 1);
        QCOMPARE(one.unit, QStringLiteral("кг"));
        QCOMPARE(one.decimals, 2);
        const DoseQuery::Result two = DoseQuery::batchDoses(f.file.connection(), b, 2);
        QCOMPARE(two.doses.size(), 1);
        QCOMPARE(two.doses.first().discharged, 5.10);
        // Doser 4 has no task in this batch, which is an empty result and not a failure.
        const DoseQuery::Result none = DoseQuery::batchDoses(f.file.connection(), b, 4);
        QVERIFY(none.ok);
        QVERIFY(none.doses.isEmpty());
        QCOMPARE(none.leftOut, 0);
    }

    // Each name once, in order, only the doser's; a task without a product is no product.
    // The same list on a file the console has opened (its doser index made)
    // and on one it has not.
    void products_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::newRow("the console's indexes") << true;
        QTest::newRow("a file not opened yet") << false;
    }

    void products()
    {
        QFETCH(bool, indexed);
        Fixture f;
        // This batch gets tasks but no doses, so finding "Ячмень" below shows that the names come
        // from the tasks.
        const qint64 e = f.file.addBatch("2026-03-12 08:00:00");
        f.file.addTask(e, 1, "");
        f.file.addTask(e, 3, "Ячмень");
        if (indexed)
            QCOMPARE(f.file.connection().exec(QString::fromUtf8(Statements::createTaskDoserIndex)), 0);
        // "Сахар" was added first and in three batches, yet it is listed once and after "Мука".
        QCOMPARE(DoseQuery::products(f.file.connection(), 1), (QStringList{"Мука", "Сахар"}));
        QCOMPARE(DoseQuery::products(f.file.connection(), 2), (QStringList{"Сахар"}));
        QCOMPARE(DoseQuery::products(f.file.connection(), 3), (QStringList{"Ячмень"}));
        QCOMPARE(DoseQuery::products(f.file.connection(), 5), QStringList());
    }

    // A file of an older console: no target column (what was ordered was the
    // target), or no dose record at all (nothing to chart, yet no failure).
    void olderFiles()
    {
        {
            // The inner block destroys this DoseFile before the next one is made under the same
            // name.
            DoseFile old(QStringLiteral("data.db"), DoseFile::Form::NoTarget);
            const qint64 id = old.addBatch("2026-03-10 08:00:00");
            old.addTask(id, 1, "Сахар");
            old.addDose(id, 1, "2026-03-10 08:01:00", "5.00", "5.04");
            const DoseQuery::Result result = DoseQuery::doses(old.connection(), {1, QStringLiteral("Сахар"), {}, {}});
            QVERIFY(result.ok);
            QCOMPARE(result.doses.size(), 1);
            QCOMPARE(result.doses.first().target, 5.0);
            QCOMPARE(result.doses.first().ordered, 5.0);
            QCOMPARE(DoseQuery::batchDoses(old.connection(), id, 1).doses.size(), 1);
        }
        DoseFile design(QStringLiteral("data.db"), DoseFile::Form::NoDoseRecord);
        const qint64 id = design.addBatch("2026-03-10 08:00:00");
        design.addTask(id, 1, "Сахар");
        const DoseQuery::Result result = DoseQuery::doses(design.connection(), {1, QStringLiteral("Сахар"), {}, {}});
        QVERIFY(result.ok);
        QVERIFY(result.doses.isEmpty());
        QCOMPARE(result.leftOut, 0);
        QVERIFY(DoseQuery::batchDoses(design.connection(), id, 1).ok);
        QCOMPARE(DoseQuery::products(design.connection(), 1), QStringList{"Сахар"});
    }

    // The console opening an older file adds the column; the old rows read
    // as target = ordered, the rows written from then on keep their own.
    void targetAddedToAnOlderFile()
    {
        DoseFile old(QStringLiteral("data.db"), DoseFile::Form::NoTarget);
        const qint64 id = old.addBatch("2026-03-10 08:00:00");
        old.addTask(id, 1, "Сахар");
        old.addDose(id, 1, "2026-03-10 08:01:00", "5.00", "5.04");
        DbConnection& db = old.connection();
        QVERIFY(!ProductionRecords::hasDoseTarget(db));
        QVERIFY(ProductionRecords::createTables(db));
        QVERIFY(ProductionRecords::hasDoseTarget(db));
        QVERIFY(ProductionRecords::createTables(db)); // once only: a second start adds nothing
        // The values are bound by position and end with the target. This must follow createTables,
        // which adds the column that the target goes into.
        QCOMPARE(db.exec(QString::fromUtf8(ProductionStatements::insertTargetedDoseRecord),
                         {id, 1, 2, "4.90", "5.01", "reply", "2026-03-10 08:02:00", "2026-03-10T05:02:00Z",
                          "2026-03-10 08:03:00", "2026-03-10T05:03:00Z", "5.00"}),
                 0);
        const DoseQuery::Result result = DoseQuery::doses(db, {1, QStringLiteral("Сахар"), {}, {}});
        QVERIFY(result.ok);
        QCOMPARE(result.doses.size(), 2);
        QCOMPARE(result.doses.at(0).target, 5.0);
        QCOMPARE(result.doses.at(0).ordered, 5.0);
        QCOMPARE(result.doses.at(1).target, 5.0);
        QCOMPARE(result.doses.at(1).ordered, 4.9);
    }

    void unreadableFile()
    {
        {
            // The block closes the file, which flushes the bytes to disk before the connection
            // opens it.
            QFile junk(QStringLiteral("junk.db"));
            QVERIFY(junk.open(QIODevice::WriteOnly));
            junk.write(QByteArray(4096, 'x'));
        }
        DbConnection file(QStringLiteral("junk.db"), DbConnection::Access::ReadOnlySnapshot);
        QVERIFY(!DoseQuery::doses(file, {1, QStringLiteral("Сахар"), {}, {}}).ok);
        QVERIFY(!DoseQuery::batchDoses(file, 1, 1).ok);
        // products returns a plain list without an ok flag, so an unreadable file looks the same
        // as a doser without products.
        QVERIFY(DoseQuery::products(file, 1).isEmpty());
    }
};

// The class is defined in a .cpp file, so its moc output has to be included here, after the
// definition.
M42_TEST_CORE_MAIN(tst_DoseQuery)
#include "tst_dosequery.moc"
