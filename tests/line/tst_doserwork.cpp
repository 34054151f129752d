#include "line/doserwork.h"

#include <QtTest>

namespace {

// A kilogram doser with one decimal, 10 kg capacity and a 0.5 kg plus tolerance.
DoserWork kilogramDoser(double task)
{
    DoserWork w;
    w.scale = 1;
    w.weightScale = QStringLiteral("кг");
    w.npd = 10.0;
    w.scaleKnown = true;
    w.doseFaultPlus = 0.5;
    w.taskWeight = task;
    return w;
}

using Steps = QList<double>;

} // namespace

Q_DECLARE_METATYPE(DoserWork::Discharge)
Q_DECLARE_METATYPE(DoserWork::Counter)
Q_DECLARE_METATYPE(DoserWork::Order)
Q_DECLARE_METATYPE(DoserWork::Net)
Q_DECLARE_METATYPE(DoserWork::Reply)

class TestDoserWork : public QObject
{
    Q_OBJECT

private slots:
    // Equal doses below the capacity, or the remainder itself when it fits.
    void nextDose_data()
    {
        QTest::addColumn<double>("capacity");
        QTest::addColumn<double>("remaining");
        QTest::addColumn<double>("dose");
        QTest::newRow("fits at once") << 10.0 << 7.5 << 7.5;
        QTest::newRow("just below the capacity") << 10.0 << 9.9 << 9.9;
        QTest::newRow("at the capacity: two doses") << 10.0 << 10.0 << 5.0;
        QTest::newRow("25 in 10s: three doses") << 10.0 << 25.0 << 25.0 / 3.5;
        QTest::newRow("nothing left") << 10.0 << 0.0 << 0.0;
    }
    void nextDose()
    {
        QFETCH(double, capacity);
        QFETCH(double, remaining);
        QFETCH(double, dose);
        DoserWork w;
        w.npd = capacity;
        QCOMPARE(w.nextDose(remaining), dose);
        QVERIFY(w.nextDose(remaining) < capacity || remaining == 0.0);
    }

    void grid_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("onGrid");
        QTest::addColumn<QString>("text");
        QTest::newRow("tenths") << 1 << 0.1 + 0.2 << 0.3 << "0.3";
        QTest::newRow("hundredths round half up") << 2 << 2.345000001 << 2.35 << "2.35";
        QTest::newRow("whole grams") << 0 << 1499.6 << 1500.0 << "1500";
        QTest::newRow("three decimals") << 3 << 12.0 << 12.0 << "12.000";
    }
    void grid()
    {
        QFETCH(int, scale);
        QFETCH(double, weight);
        QFETCH(double, onGrid);
        QFETCH(QString, text);
        DoserWork w;
        w.scale = quint8(scale);
        QCOMPARE(w.onGrid(weight), onGrid);
        QCOMPARE(w.weightText(w.onGrid(weight)), text);
    }

    // Discharges of a part summed on the doser's grid: ten 0.1 kg discharges
    // are 1.0 kg exactly, and the part ends once the remainder is below the plus
    // tolerance, not before.
    void countedDischargesEndThePart_data()
    {
        QTest::addColumn<double>("task");
        QTest::addColumn<Steps>("discharges");
        QTest::addColumn<double>("done");
        QTest::addColumn<double>("remaining");
        QTest::addColumn<bool>("ended");
        QTest::newRow("tenths add up exactly") << 1.5 << Steps(10, 0.1) << 1.0 << 0.5 << false;
        QTest::newRow("one tenth more ends it") << 1.5 << Steps(11, 0.1) << 1.1 << 0.4 << true;
        QTest::newRow("overshoot leaves a negative remainder") << 20.0 << Steps{ 10.0, 10.3 } << 20.3 << -0.3 << true;
        QTest::newRow("at the tolerance goes on") << 20.0 << Steps{ 9.5, 10.0 } << 19.5 << 0.5 << false;
    }
    void countedDischargesEndThePart()
    {
        QFETCH(double, task);
        QFETCH(Steps, discharges);
        QFETCH(double, done);
        QFETCH(double, remaining);
        QFETCH(bool, ended);
        DoserWork w = kilogramDoser(task);
        w.startPart();
        QCOMPARE(w.mustToBeDoneWeight, task);
        for (double weight : discharges) {
            QCOMPARE(w.discharge(weight), DoserWork::Discharge::Counted);
            // Every discharge orders the next dose, none below zero.
            QCOMPARE(w.takeOrder(), w.mustToBeDoneWeight > 0.0 ? DoserWork::Order::Fill : DoserWork::Order::None);
        }
        QCOMPARE(w.haveDoneWeight, done);
        QCOMPARE(w.mustToBeDoneWeight, remaining);
        QCOMPARE(w.doseWeight, w.nextDose(remaining));
        QCOMPARE(w.reachedEndOfPart(), ended);
        QCOMPARE(w.partDone, ended);
    }

    // The first discharge after a start or a continue is what the hopper held.
    void hopperAtStart_data()
    {
        QTest::addColumn<double>("hopper");
        QTest::addColumn<DoserWork::Discharge>("counted");
        QTest::addColumn<double>("done");
        QTest::newRow("empty") << 0.0 << DoserWork::Discharge::HopperTooLight << 0.0;
        QTest::newRow("below a quarter of the tolerance") << 0.1 << DoserWork::Discharge::HopperTooLight << 0.0;
        QTest::newRow("a quarter of the tolerance") << 0.125 << DoserWork::Discharge::HopperCounted << 0.1;
        QTest::newRow("a dose left from a stop") << 4.2 << DoserWork::Discharge::HopperCounted << 4.2;
    }
    void hopperAtStart()
    {
        QFETCH(double, hopper);
        QFETCH(DoserWork::Discharge, counted);
        QFETCH(double, done);
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        QVERIFY(w.remembersHopper(0));
        QCOMPARE(w.discharge(hopper), counted);
        QCOMPARE(w.hopperWeight, hopper);
        QCOMPARE(w.haveDoneWeight, done);
        // No dose is ordered on the hopper's discharge; the next counter reply
        // is the new base, and only a change after it is a ready dose.
        w.downloadPending = true;
        QCOMPARE(w.takeOrder(), DoserWork::Order::None); // not before the new base
        QCOMPARE(w.readCounter(7), DoserWork::Counter::Resynced);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Fill);
        QCOMPARE(w.readCounter(7), DoserWork::Counter::Unchanged);
        QCOMPARE(w.readCounter(8), DoserWork::Counter::DoseReady);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
    }

    // A doser that has dosed in a running part keeps its hopper; one with no
    // doses yet, or no part, has it counted.
    void doseCountAtStart_data()
    {
        QTest::addColumn<int>("doseCount");
        QTest::addColumn<bool>("partRuns");
        QTest::addColumn<bool>("remembers");
        QTest::newRow("part runs, doses done") << 3 << true << true;
        QTest::newRow("part runs, none yet") << 0 << true << true;
        QTest::newRow("no part, none yet") << 0 << false << true;
        QTest::newRow("no part, doses done") << 3 << false << false;
    }
    void doseCountAtStart()
    {
        QFETCH(int, doseCount);
        QFETCH(bool, partRuns);
        QFETCH(bool, remembers);
        DoserWork w = kilogramDoser(20.0);
        if (partRuns)
            w.startPart();
        QCOMPARE(w.remembersHopper(doseCount), remembers);
        QCOMPARE(w.rememberHopperWeight, remembers);
    }

    void negativeDischargeIsNeverCountedAsSuch()
    {
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        QCOMPARE(w.discharge(-0.2), DoserWork::Discharge::Negative);
        QCOMPARE(w.lastDoseWeight, -0.2);
        QCOMPARE(w.haveDoneWeight, 0.0);
        QCOMPARE(w.mustToBeDoneWeight, 20.0);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Fill);
    }

    // A hopper to empty goes before a fill; nothing is ordered while a
    // discharge is being weighed, made or resolved; a halt keeps an open one.
    void ordersComeOneAtATime()
    {
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        w.downloadPending = true;
        QCOMPARE(w.readCounter(1), DoserWork::Counter::DoseReady);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        QCOMPARE(w.readNet(4.0, 1, false), DoserWork::Net::Discharge);
        QVERIFY(w.intentOpen());
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        w.dropOrders();
        QVERIFY(w.intentOpen());
        QCOMPARE(w.readDischarge(4.0, 1), DoserWork::Reply::Plausible);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None); // the halt dropped the fill
        w.downloadPending = true;
        QCOMPARE(w.takeOrder(false), DoserWork::Order::None); // no fill while halted
        QCOMPARE(w.takeOrder(), DoserWork::Order::Fill);
        w.uploadPending = true;
        QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
        w.dropOrders(); // not ordered yet: forgotten
        QVERIFY(!w.intentOpen());
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        w.downloadPending = true;
        w.closePart();
        QVERIFY(w.partDone);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
    }

    // A discharge reply is counted only in the doser's decimals and within
    // what the hopper can have held; anything else is resolved by weighing.
    void dischargeReplies_data()
    {
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("reply");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("plausible");
        QTest::newRow("as weighed") << 7.1 << 7.1 << 1 << true;
        QTest::newRow("a few steps over") << 7.1 << 7.4 << 1 << true;
        QTest::newRow("empty") << 0.0 << 0.0 << 1 << true;
        QTest::newRow("a quarter capacity over") << 7.1 << 9.7 << 1 << false;
        QTest::newRow("millions") << 7.1 << 1677721.5 << 1 << false;
        QTest::newRow("negative") << 7.1 << -0.2 << 1 << false;
        QTest::newRow("other decimals") << 7.1 << 0.71 << 2 << false;
        QTest::newRow("above 1.25 capacities") << 12.0 << 12.6 << 1 << false;
    }
    void dischargeReplies()
    {
        QFETCH(double, before);
        QFETCH(double, reply);
        QFETCH(int, decimals);
        QFETCH(bool, plausible);
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        w.doseWeight = 5.0;
        w.uploadPending = true;
        QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
        QCOMPARE(w.readNet(before, 1, false), DoserWork::Net::Discharge);
        QCOMPARE(w.readDischarge(reply, quint8(decimals)),
                 plausible ? DoserWork::Reply::Plausible : DoserWork::Reply::Implausible);
        QCOMPARE(w.intentOpen(), !plausible);
        QCOMPARE(w.readDischarge(reply, quint8(decimals)), DoserWork::Reply::NotAwaited); // never twice
    }

    // A discharge without its reply: the net weight after it tells what left
    // the hopper; a doser still moving, or a reading off the scale, is asked
    // again; what the hopper still holds is discharged next.
    void resolvedFromNetWeight_data()
    {
        QTest::addColumn<Steps>("after"); // net readings; the last settles it
        QTest::addColumn<bool>("stillMoving");
        QTest::addColumn<double>("counted");
        QTest::addColumn<bool>("dischargeAgain");
        QTest::newRow("discharged") << Steps{0.0} << false << 6.4 << false;
        QTest::newRow("never heard") << Steps{6.4} << false << 0.0 << true;
        QTest::newRow("gate still open") << Steps{3.0, 0.0} << true << 6.4 << false;
        QTest::newRow("an implausible reading first") << Steps{900.0, 0.0} << false << 6.4 << false;
        QTest::newRow("scale drift below zero") << Steps{-0.1} << false << 6.4 << false;
    }
    void resolvedFromNetWeight()
    {
        QFETCH(Steps, after);
        QFETCH(bool, stillMoving);
        QFETCH(double, counted);
        QFETCH(bool, dischargeAgain);
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        w.uploadPending = true;
        QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
        QCOMPARE(w.readNet(6.4, 1, false), DoserWork::Net::Discharge);
        w.resolve(); // the reply was lost
        for (int k = 0; k < after.size(); ++k) {
            QCOMPARE(w.takeOrder(), DoserWork::Order::Weigh);
            const bool last = k == after.size() - 1;
            QCOMPARE(w.readNet(after[k], 1, !last && stillMoving), last ? DoserWork::Net::Recovered : DoserWork::Net::Again);
        }
        QCOMPARE(w.recovered(), counted);
        QVERIFY(!w.intentOpen());
        w.countResolved();
        QCOMPARE(w.haveDoneWeight, counted);
        QCOMPARE(w.takeOrder(), dischargeAgain ? DoserWork::Order::Weigh : DoserWork::Order::Fill);
    }

    // An intent read back after a restart is resolved the same way.
    void intentAfterARestart()
    {
        DoserWork w = kilogramDoser(0.0);
        w.restorePart(20.0, 5.0, 15.0);
        w.reopenIntent(6.1);
        QCOMPARE(w.takeOrder(false), DoserWork::Order::Weigh);
        QCOMPARE(w.readNet(0.0, 1, false), DoserWork::Net::Recovered);
        QCOMPARE(w.countResolved(), DoserWork::Discharge::Counted);
        QCOMPARE(w.haveDoneWeight, 11.1);
        QCOMPARE(w.mustToBeDoneWeight, 8.9);
    }

    // While a part is unfinished its unit, decimals and capacity stay.
    void formatFrozenDuringAPart()
    {
        DoserWork w = kilogramDoser(20.0);
        QCOMPARE(w.takeCapacity(0.0), DoserWork::Report::Refused);
        QCOMPARE(w.npd, 10.0);
        w.startPart();
        QCOMPARE(w.takeScale(0), DoserWork::Report::Held);
        QCOMPARE(w.takeScale(0), DoserWork::Report::Refused);
        QCOMPARE(w.takeUnit(QStringLiteral("г")), DoserWork::Report::Refused);
        QCOMPARE(w.takeCapacity(20.0), DoserWork::Report::Refused);
        QCOMPARE(w.takeScale(1), DoserWork::Report::Taken);
        QCOMPARE(w.scale, quint8(1));
        QCOMPARE(w.weightScale, QStringLiteral("кг"));
        QVERIFY(w.formatKnown());
        QVERIFY(!DoserWork().formatKnown());
    }

    // A garbled reply may pass the checksum: a changed number format is taken
    // (or, during a part, refused) only when two readings in a row agree.
    void numberFormatReadTwice_data()
    {
        QTest::addColumn<bool>("inPart");
        QTest::addColumn<QList<int>>("readings");
        QTest::addColumn<QList<int>>("reports"); // DoserWork::Report
        QTest::addColumn<int>("scale");
        const int taken = int(DoserWork::Report::Taken);
        const int held = int(DoserWork::Report::Held);
        const int refused = int(DoserWork::Report::Refused);
        QTest::newRow("one garbled reading") << false << QList<int>{3, 1} << QList<int>{held, taken} << 1;
        QTest::newRow("a change read twice") << false << QList<int>{2, 2} << QList<int>{held, taken} << 2;
        QTest::newRow("two garbled readings that differ")
            << false << QList<int>{3, 0, 1} << QList<int>{held, held, taken} << 1;
        QTest::newRow("a held reading is not kept for later")
            << false << QList<int>{2, 1, 2} << QList<int>{held, taken, held} << 1;
        QTest::newRow("during a part, one garbled reading") << true << QList<int>{3, 1} << QList<int>{held, taken} << 1;
        QTest::newRow("during a part, a change read twice")
            << true << QList<int>{2, 2} << QList<int>{held, refused} << 1;
    }

    void numberFormatReadTwice()
    {
        QFETCH(bool, inPart);
        QFETCH(QList<int>, readings);
        QFETCH(QList<int>, reports);
        QFETCH(int, scale);
        DoserWork w = kilogramDoser(20.0);
        if (inPart)
            w.startPart();
        for (int i = 0; i < readings.size(); ++i)
            QCOMPARE(int(w.takeScale(quint8(readings.at(i)))), reports.at(i));
        QCOMPARE(int(w.scale), scale);
        // The first reading of a doser just switched on is its format.
        w.forget();
        QCOMPARE(w.takeScale(3), DoserWork::Report::Taken);
        QCOMPARE(int(w.scale), 3);
    }

    void sensibleTasks_data()
    {
        QTest::addColumn<double>("task");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a task") << 25.0 << true;
        QTest::newRow("a thousand capacities") << 10000.0 << true;
        QTest::newRow("more") << 10000.1 << false;
        QTest::newRow("zero") << 0.0 << false;
        QTest::newRow("negative") << -5.0 << false;
        QTest::newRow("nan") << qQNaN() << false;
        QTest::newRow("inf") << qInf() << false;
    }
    void sensibleTasks()
    {
        QFETCH(double, task);
        QFETCH(bool, accepted);
        QCOMPARE(kilogramDoser(0.0).acceptsTask(task), accepted);
        QVERIFY(!DoserWork().acceptsTask(25.0)); // capacity not known
    }

    // Continue recomputes the remainder on the grid from what is done; a
    // restore takes the record's figures as they are.
    void resumeAndRestore()
    {
        DoserWork w = kilogramDoser(25.0);
        w.haveDoneWeight = 0.1 + 0.2 + 7.0;
        w.resumePart();
        QCOMPARE(w.mustToBeDoneWeight, 17.7);
        QCOMPARE(w.doseWeight, w.nextDose(17.7));

        DoserWork restored = kilogramDoser(0.0);
        restored.restorePart(30.0, 12.5, 17.5);
        QVERIFY(!restored.partDone);
        QCOMPARE(restored.taskWeight, 30.0);
        QCOMPARE(restored.haveDoneWeight, 12.5);
        QCOMPARE(restored.mustToBeDoneWeight, 17.5);
        QCOMPARE(restored.doseWeight, 17.5 / 2.75);
    }

    // A task typed while the part runs must stay above what is done.
    void taskDuringAPart_data()
    {
        QTest::addColumn<bool>("partRuns");
        QTest::addColumn<double>("task");
        QTest::addColumn<bool>("taken");
        QTest::newRow("idle, any") << false << 0.0 << true;
        QTest::newRow("running, above done") << true << 12.6 << true;
        QTest::newRow("running, equal to done") << true << 12.5 << false;
        QTest::newRow("running, below done") << true << 3.0 << false;
    }
    void taskDuringAPart()
    {
        QFETCH(bool, partRuns);
        QFETCH(double, task);
        QFETCH(bool, taken);
        DoserWork w = kilogramDoser(20.0);
        if (partRuns)
            w.restorePart(20.0, 12.5, 7.5);
        QCOMPARE(w.takesTask(task), taken);
    }

    void forgetResetsEverything()
    {
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        w.remembersHopper(0);
        w.discharge(3.0);
        w.readCounter(4);
        w.forget();
        const DoserWork fresh;
        QCOMPARE(w.scale, fresh.scale);
        QCOMPARE(w.weightScale, fresh.weightScale);
        QCOMPARE(w.npd, 0.0);
        QCOMPARE(w.doseFaultPlus, 0.0);
        QCOMPARE(w.taskWeight, 0.0);
        QCOMPARE(w.haveDoneWeight, 0.0);
        QCOMPARE(w.hopperWeight, 0.0);
        QCOMPARE(w.lastTotalCommonWeight, quint32(0));
        QVERIFY(w.partDone);
        QVERIFY(!w.totalResyncPending && !w.rememberHopperWeight);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
    }
};

QTEST_GUILESS_MAIN(TestDoserWork)
#include "tst_doserwork.moc"
