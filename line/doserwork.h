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

    // The order the cycle gives the doser next. A discharge is never ordered
    // blind: the net weight is read first (Weigh), the intent to discharge is
    // recorded, and only then is the discharge sent.
    enum class Order { None, Fill, Weigh };

    // Where the doser's discharge stands. From Discharging on, an intent is
    // open in the record: the discharge may have happened and is not counted yet.
    enum class Step {
        Idle,
        Weighing,    // the net weight before the discharge is asked
        Discharging, // the discharge is ordered; its reply counts it
        Resolving,   // its reply was lost or implausible: the net weight after tells
    };

    // What a net weight reply means to the discharge in hand.
    enum class Net {
        Ignored,   // no discharge waits for it
        Again,     // the doser is still moving or the reading is implausible: ask again
        Discharge, // the content is known: record the intent, then order the discharge
        Recovered, // the discharge is resolved: recovered() left the hopper
    };

    // What a discharge reply means.
    enum class Reply {
        NotAwaited,  // no discharge is open: a stray or repeated reply counts nothing
        Plausible,   // count it
        Implausible, // treated as lost: resolved from the net weight
    };

    // How a number format, unit or capacity report is taken. Held: a number
    // format other than the doser's, read once; the next reading confirms it
    // or, equal to the doser's, cancels it.
    enum class Report { Taken, Held, Refused };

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
    double npd = 0.0; // capacity: the largest dose it weighs at once; 0 until reported
    bool scaleKnown = false;
    // A changed number format read once: a garbled reply may pass the checksum.
    bool scaleHeld = false;
    quint8 heldScale = 0;

    // Work values of the running batch.
    double taskWeight = 0.0;
    double haveDoneWeight = 0.0;
    double mustToBeDoneWeight = 0.0;
    double doseWeight = 0.0;
    double hopperWeight = 0.0;
    double lastDoseWeight = 0.0;
    // Taken off each dose's target when it is ordered: what the doser is
    // known to add of itself (material in flight). 0 unless learnt.
    double correction = 0.0;
    quint32 lastTotalCommonWeight = 0;
    bool partDone = true;
    bool downloadPending = false;
    bool uploadPending = false;
    bool totalResyncPending = false;
    bool rememberHopperWeight = false;

    // The discharge in hand.
    Step step = Step::Idle;
    bool netAsked = false;
    double netBefore = 0.0;
    double recoveredWeight = 0.0;
    double residue = 0.0;
    int implausibleRun = 0;

    // What the doser is told to fill for the dose in hand: its target less the
    // correction, on the grid, never below one step nor above the capacity.
    double orderedDose() const;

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
    // Fills are ordered only while the batch runs; a discharge under way is
    // taken to its end either way.
    Order takeOrder(bool running = true);
    Discharge discharge(double weight);

    // Number format, unit and capacity: while a part is unfinished they are
    // those the part started with, and a report that differs is refused. A
    // changed number format counts only when two readings in a row agree:
    // the first is Held, the second is Taken, or Refused during a part.
    bool formatKnown() const { return scaleKnown && !weightScale.isEmpty() && npd > 0.0; }
    Report takeScale(quint8 decimals);
    Report takeUnit(const QString& unit);
    Report takeCapacity(double capacity);

    // The discharge in hand, step by step.
    bool intentOpen() const { return step == Step::Discharging || step == Step::Resolving; }
    Net readNet(double weight, quint8 decimals, bool working);
    Reply readDischarge(double weight, quint8 decimals);
    // The discharge's reply will not come (lost on the line, a restart): the
    // net weight after it decides.
    void resolve();
    // An intent read back from the record after a restart.
    void reopenIntent(double before);
    double recovered() const { return recoveredWeight; }
    // Counts what a resolved discharge took out of the hopper, by the rules of
    // a reported one; a hopper that still holds product is discharged again.
    Discharge countResolved();
    // A discharge reply is believed only within this: the content before it,
    // or the dose ordered, plus a quarter of the capacity, never above
    // 1.25 capacities; and in the doser's own decimals.
    double dischargeLimit() const;
    bool isPlausibleWeight(double weight, quint8 decimals, double limit) const;
    // Readings implausible in a row before the operator is told.
    static constexpr int ImplausibleRunLimit = 5;

private:
    void count(double weight);
};
