#pragma once

#include <QString>
#include <QtGlobal>

// One doser's part of a batch: what the doser reported of itself, the work
// values of its task, and the flags of its dosing cycle. The decisions of the
// cycle are made here, without widgets or a line; the window sends the orders
// and writes the record they lead to.
struct DoserWork
{
    // What the doser's total-weight counter reply means to the cycle.
    enum class Counter {
        Unchanged,
        Resynced,  // the first reply after a counted hopper: the new base
        DoseReady, // the counter moved: a dose is filled and may be discharged
    };

    // The order the cycle gives the doser next.
    enum class Order { None, Fill, Discharge };

    // How a reported discharge was counted.
    enum class Discharge {
        HopperTooLight, // what the hopper held at a start: below a quarter of the plus tolerance
        HopperCounted,  // what the hopper held at a start, counted
        Negative,       // a discharge below zero: never counted
        Counted,
    };

    // Reported by the doser.
    quint8 scale = 0;    // number format: decimals of its weights
    QString weightScale; // unit
    double doseFaultPlus = 0.0;
    double doseFaultMinus = 0.0;
    double npd = 1.0; // capacity: the largest dose it weighs at once

    // Work values of the running batch.
    double taskWeight = 0.0;
    double haveDoneWeight = 0.0;
    double mustToBeDoneWeight = 0.0;
    double doseWeight = 0.0;
    double hopperWeight = 0.0;
    double lastDoseWeight = 0.0;
    quint32 lastTotalCommonWeight = 0;
    bool partDone = true;
    bool downloadPending = false;
    bool uploadPending = false;
    bool totalResyncPending = false;
    bool rememberHopperWeight = false;

    // Weights as the doser's text, and on its grid of decimals.
    QString weightText(double weight) const;
    double onGrid(double weight) const;

    // A dose below the capacity: the remainder split into equal doses.
    static double splitDose(double remaining, double capacity);
    // The next dose is the remainder itself when the doser can weigh it at once.
    double nextDose(double remaining) const;

    // A new part of the whole task, a part taken up again after a stop, and
    // one read back from the record after a restart.
    void startPart();
    void resumePart();
    void restorePart(double task, double done, double remaining);
    // A halted batch gives no orders; a closed one has no part left.
    void dropOrders();
    void closePart();
    // A doser switched off or not known yet.
    void forget();

    // A task typed while the part runs must stay above what is already done.
    bool takesTask(double weight) const;
    // A task a batch may be started with: a finite weight above zero, at most
    // MaxDosesPerTask of the doser's largest doses (a known capacity).
    static constexpr double MaxDosesPerTask = 1000.0;
    bool acceptsTask(double weight) const;
    // The dose count at a start: a doser that has dosed before in this part
    // keeps its hopper; otherwise what the hopper holds is counted first.
    bool remembersHopper(int doseCount);
    // The end of the part: what remains is below the plus tolerance.
    bool reachedEndOfPart();
    Counter readCounter(quint32 counter);
    Order takeOrder();
    Discharge discharge(double weight);

private:
    void count(double weight);
};
