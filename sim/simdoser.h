#pragma once

#include "device/m42datapacket.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// One simulated M42 doser: its parameters, hopper, counters and alarm, driven
// by command packets. It does no I/O and keeps no clock of its own: every call
// takes the current time in microseconds, so a test can step time exactly and
// a paced line's fractions of a millisecond are kept.
// Not thread-safe; DoserSimulator serialises all access.
//
// Weights are kept as integers in the doser's resolution (10^-decimals), the
// way the doser counts, so counters never drift.
class SimDoser
{
public:
    enum class Profile { Real, Fast };

    struct Config
    {
        quint8 decimals = 1;         // number format
        quint8 unit = 1;             // 0 "г", 1 "кг", 2 "т"
        double npd = 10.0;           // weighing capacity
        double plusTolerance = 0.1;
        double minusTolerance = 0.1;
        double version = 1.07;       // sent with two decimals
        double fillRate = 2.0;       // units per second
        int dischargeMs = 1500;      // how long the gate stays open; the net weight falls to 0 meanwhile
        // A filled dose misses its target by up to deviationSteps steps of the
        // resolution, and in largeDeviationPercent of the fills by up to
        // largeDeviationSteps: product does not fall in exact doses.
        int deviationSteps = 3;
        int largeDeviationSteps = 20;
        int largeDeviationPercent = 10;
        // In-flight material: every fill lands this share of its target above
        // (below, when negative) it, before the random miss.
        double overfillPercent = 0.0;
        // The total weight counters at power-on, in the doser's resolution:
        // a doser that has worked for years is far from zero.
        quint32 totalStart = 0;

        static Config forProfile(Profile profile);
        // Every dose lands on its target.
        void makeExact();
    };

    enum class Phase { Stopped, Filling, Discharging };

    // The alarm of a fill ordered above the weighing capacity: the dose is
    // outside what the doser can control.
    static constexpr quint8 OverCapacityError = 16;
    // The alarm of a fill ordered onto a hopper that is not empty.
    static constexpr quint8 HopperNotEmptyError = 9;

    // A change of phase, at the moment it happened: a fill's end is when its
    // last step fell in (or it was stopped), however late advance() noticed it.
    struct PhaseEvent
    {
        enum Kind { FillStarted, FillEnded, DischargeStarted, DischargeEnded } kind = FillStarted;
        qint64 atUs = 0;
    };
    // The changes a doser keeps; older ones are dropped, so a simulator left
    // running for days does not grow.
    static constexpr int PhaseHistoryLimit = 4096;

    // A snapshot for inspection; weights in the doser's unit.
    struct State
    {
        int address = 0;
        Phase phase = Phase::Stopped;
        quint8 status = 0;
        bool alarm = false;
        quint8 error = 0;
        bool testMode = false;
        bool interrupted = false;    // a stopped fill that code 17 can resume
        double hopper = 0.0;         // runs down to 0 while the gate is open
        double fillTarget = 0.0;     // target of the current or interrupted fill
        double doseWeight = 0.0;     // last set by code 8
        double lastFill = 0.0;       // weight of the last completed fill
        double lastDischarge = 0.0;  // weight the last discharge reported
        double discharged = 0.0;     // sum of every discharge reported, the doser's own record
        quint32 dischargeCount = 0;
        quint32 totalRaw = 0;        // total common weight, in the doser's resolution
        quint32 doseCount = 0;       // completed fills
        quint8 decimals = 1;
        quint8 unit = 1;
        double plusTolerance = 0.0;
        double minusTolerance = 0.0;
    };

    SimDoser(int address, const Config& config, quint32 seed);

    int address() const { return addr; }
    const Config& config() const { return cfg; }

    // Applies a command addressed to this doser and returns the reply.
    M42DataPacket handle(const M42DataPacket& command, qint64 nowUs);

    // Brings fills and discharges up to nowUs (completions happen here).
    void advance(qint64 nowUs);
    State state() const;
    quint8 statusBits() const;
    // Oldest first; what advance() has not reached yet is not in it.
    const QList<PhaseEvent>& phaseHistory() const { return phases; }

    // Faults injected from outside.
    void raiseAlarm(quint8 error, qint64 nowUs);
    void clearAlarm();
    // The next discharge reports -weight; weight <= 0 reports minus the hopper's
    // content (at least one step of resolution).
    void armNegativeDischarge(double weight);
    // The systematic share of each fill's target it lands above (negative: below).
    void setOverfill(double percent) { cfg.overfillPercent = percent; }
    double overfill() const { return cfg.overfillPercent; }
    void preload(double weight, qint64 nowUs);
    // Sets the total weight counters (codes 18 and 20), in the doser's resolution.
    void setTotal(quint32 raw);
    // The doser set to another number format while it stands (false while it
    // fills or discharges): its weights keep their value, rounded to the new
    // resolution; the total counters count on in steps.
    static constexpr quint8 MaxDecimals = 4;
    // A doser that misses by half its dose is broken, not drifting.
    static constexpr double MaxOverfillPercent = 50.0;
    bool setDecimals(quint8 decimals, qint64 nowUs);

private:
    // Time never runs backwards for the doser, whatever order callers read their clocks in.
    qint64 monotonic(qint64 nowUs);
    qint64 toRaw(double value) const;
    double fromRaw(qint64 raw) const;
    qint64 commandRaw(const M42DataPacket& command) const;
    qint64 fillDeviationRaw();

    void startFill(qint64 targetRaw, bool thenDischarge, qint64 nowUs);
    void resumeFill(qint64 nowUs);
    void interruptFill(qint64 nowUs);
    void completeFill(qint64 endUs);
    qint64 discharge(qint64 nowUs);
    void closeGate(qint64 nowUs);
    qint64 dischargeUs() const;
    qint64 contentWhileDischarging(qint64 nowUs) const;
    qint64 fillEndUs() const;
    qint64 contentAt(qint64 nowUs) const;
    bool tryStartFill(qint64 targetRaw, bool thenDischarge, qint64 nowUs);
    // A fill ordered while the gate is open starts when it has closed.
    bool startQueuedFill(qint64 nowUs);
    void record(PhaseEvent::Kind kind, qint64 atUs);

    void applyCommand(const M42DataPacket& command, qint64 nowUs, M42DataPacket& reply);
    void applyCounterRequest(quint8 param, M42DataPacket& reply) const;
    void applyFormatRequest(quint8 param, M42DataPacket& reply) const;
    void putScaled(M42DataPacket& reply, qint64 raw, quint8 decimals) const;
    static void putRaw(M42DataPacket& reply, quint32 raw);

    int addr;
    Config cfg;
    QRandomGenerator random;
    qint64 scaleFactor;          // 10^decimals

    Phase phase = Phase::Stopped;
    qint64 hopperRaw = 0;
    qint64 fillStartRaw = 0;     // content when the current fill (re)started
    qint64 fillFinalRaw = 0;     // target plus this fill's deviation
    qint64 fillTargetRaw = 0;
    qint64 fillStartUs = 0;
    qint64 dischargeEndUs = 0;
    qint64 dischargeFromRaw = 0;  // content when the gate opened
    bool dischargeAfterFill = false;
    bool fillQueued = false;
    qint64 queuedTargetRaw = 0;
    bool queuedThenDischarge = false;
    bool interrupted = false;

    qint64 doseWeightRaw = 0;
    qint64 plusRaw;
    qint64 minusRaw;
    qint64 lastFillRaw = 0;
    qint64 lastDischargeRaw = 0;
    qint64 dischargedRaw = 0;
    quint32 dischargeCount = 0;
    quint32 totalRaw = 0;
    quint32 doseCount = 0;

    bool alarm = false;
    quint8 error = 0;
    bool testMode = false;
    bool negativeArmed = false;
    qint64 negativeRaw = 0;
    qint64 latestUs = 0;
    QList<PhaseEvent> phases;
};
