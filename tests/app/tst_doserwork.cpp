/*
 * Checks the dosing arithmetic and the order flags of DoserWork on bare objects, with no device
 * involved. A part is begun by startPart(), resumePart() or restorePart(); discharge() then books
 * each weight, readCounter() reports a ready dose, and takeOrder() hands out one pending order and
 * clears it. These calls share the object's weights and flags, so their sequence within a test
 * matters, and a comparison that calls takeOrder() changes the state for the next one.
 */
#include "app/doserwork.h"

#include <QtTest>

namespace {

// A kilogram doser with one decimal, 10 kg capacity and a 0.5 kg plus tolerance.
DoserWork kilogramDoser(double task)
{
    // These figures set the limits used below: a part ends once less than 0.5 remains, and a
    // hopper weight counts from 0.5 / 4 = 0.125 upwards.
    DoserWork w;
    w.scale = 1;
    w.weightScale = QStringLiteral("кг");
    w.npd = 10.0;
    w.doseFaultPlus = 0.5;
    w.taskWeight = task;
    return w;
}

using Steps = QList<double>;

} // namespace

// QTest table columns store their values through the meta-type system, so the types used with
// addColumn() and QFETCH are declared to it. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(DoserWork::Discharge)
Q_DECLARE_METATYPE(DoserWork::Counter)
Q_DECLARE_METATYPE(DoserWork::Order)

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
        // A remainder equal to the capacity is already split, so a dose stays strictly below it.
        // The expected figures follow remaining / (remaining / capacity + 1): 10 / (1 + 1) = 5,
        // and 25 / (2.5 + 1), about 7.14.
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
        // In binary 0.1 + 0.2 is slightly more than 0.3; rounding to the grid takes that excess
        // away.
        QTest::newRow("tenths") << 1 << 0.1 + 0.2 << 0.3 << "0.3";
        // The input lies just above the half, because 2.345 itself has no exact binary form and
        // could fall on either side.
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
        // 1.5 - 1.0 leaves 0.5, which is not below the tolerance of 0.5, so the part goes on; one
        // more 0.1 leaves 0.4 and ends it. A sum with binary drift could land on the wrong side of
        // that limit.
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
            QCOMPARE(w.takeOrder(), DoserWork::Order::Fill); // every discharge orders the next dose
        }
        QCOMPARE(w.haveDoneWeight, done);
        QCOMPARE(w.mustToBeDoneWeight, remaining);
        QCOMPARE(w.doseWeight, w.nextDose(remaining));
        // Even the last discharge has left a fill order, so the end of the part is learnt from
        // this call and not from a missing order.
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
        // 0.125 is exactly 0.5 / 4 and already counts. hopperWeight keeps the raw 0.125, while the
        // weight done takes it on the one-decimal grid, as 0.1.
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
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        QCOMPARE(w.readCounter(7), DoserWork::Counter::Resynced);
        QCOMPARE(w.readCounter(7), DoserWork::Counter::Unchanged);
        QCOMPARE(w.readCounter(8), DoserWork::Counter::DoseReady);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Discharge);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
    }

    // A doser that has dosed in a running part keeps its hopper; one with no
    // doses yet, or no part, has it counted.
    void doseCountAtStart_data()
    {
        QTest::addColumn<int>("doseCount");
        QTest::addColumn<bool>("partRuns");
        QTest::addColumn<bool>("remembers");
        // A running part or a dose count of zero is enough to remember the hopper; the last row
        // has neither and gives false.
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

    void negativeDischargeIsNeverCounted()
    {
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        // The reading stays visible in lastDoseWeight, but neither sum moves and a fill is
        // ordered, so the part goes on with its full 20 to do.
        QCOMPARE(w.discharge(-0.2), DoserWork::Discharge::Negative);
        QCOMPARE(w.lastDoseWeight, -0.2);
        QCOMPARE(w.haveDoneWeight, 0.0);
        QCOMPARE(w.mustToBeDoneWeight, 20.0);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Fill);
    }

    // A fill ordered before a discharge: both wait, the fill goes first.
    void ordersComeOneAtATime()
    {
        DoserWork w = kilogramDoser(20.0);
        w.startPart();
        w.downloadPending = true;
        // The counter base starts at 0 and no hopper is being remembered, so a first reading of 1
        // is a change and orders a discharge behind the waiting fill.
        QCOMPARE(w.readCounter(1), DoserWork::Counter::DoseReady);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Fill);
        QCOMPARE(w.takeOrder(), DoserWork::Order::Discharge);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        w.downloadPending = true;
        w.uploadPending = true;
        // dropOrders() clears both orders and leaves the part open; closePart() below clears a
        // waiting order and ends the part as well.
        w.dropOrders();
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
        QVERIFY(!w.partDone);
        w.downloadPending = true;
        w.closePart();
        QVERIFY(w.partDone);
        QCOMPARE(w.takeOrder(), DoserWork::Order::None);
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
        // The task of 0 is overwritten by the record's 30. The next dose comes from the restored
        // remainder: 17.5 / (17.5 / 10 + 1) = 17.5 / 2.75, about 6.36.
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
        // With 12.5 done, a task of 12.5 is refused too: the new task has to be strictly greater.
        // When idle, even 0 is taken.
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
        // These calls leave something behind to reset: an open part, 3.0 counted from the hopper
        // and a counter base of 4.
        w.startPart();
        w.remembersHopper(0);
        w.discharge(3.0);
        w.readCounter(4);
        w.forget();
        const DoserWork fresh;
        QCOMPARE(w.scale, fresh.scale);
        QCOMPARE(w.weightScale, fresh.weightScale);
        QCOMPARE(w.npd, 1.0);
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

// Runs with a QCoreApplication and no GUI, so neither a display nor a platform plugin is needed.
QTEST_GUILESS_MAIN(TestDoserWork)
#include "tst_doserwork.moc"
