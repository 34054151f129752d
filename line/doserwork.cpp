#include "doserwork.h"

#include "db/weighttext.h"

#include <algorithm>
#include <cmath>

namespace {

// A hopper found at a start is counted only from a quarter of the plus
// tolerance on: less is what sticks to an empty hopper.
constexpr double HopperShareOfTolerance = 0.25;
// How far a discharge may exceed what the hopper held, as a share of the
// capacity: a fill overshoots by some steps, never by a quarter of a hopper.
constexpr double CapacityMargin = 0.25;

} // namespace

QString DoserWork::weightText(double weight) const
{
    return WeightText::format(weight, scale);
}

// Sums kept on the doser's grid of decimals: added up in binary fractions they
// drift, and the end of a part compares the remainder with the plus tolerance
// exactly at that grid.
double DoserWork::onGrid(double weight) const
{
    const double steps = std::pow(10.0, scale);
    return std::round(weight * steps) / steps;
}

double DoserWork::orderedDose() const
{
    if (!(doseWeight > 0.0) || correction == 0.0)
        return doseWeight;
    const double step = 1.0 / std::pow(10.0, scale);
    const double ordered = onGrid(doseWeight - correction);
    return std::clamp(ordered, step, npd > 0.0 ? npd : std::max(step, ordered));
}

double DoserWork::splitDose(double remaining, double capacity)
{
    return remaining / (remaining / capacity + 1.0);
}

double DoserWork::nextDose(double remaining) const
{
    if (!(npd > 0.0))
        return 0.0; // no dose before the capacity is known
    return remaining < npd ? remaining : splitDose(remaining, npd);
}

void DoserWork::startPart()
{
    haveDoneWeight = 0.0;
    partDone = false;
    mustToBeDoneWeight = taskWeight;
    doseWeight = nextDose(taskWeight);
}

void DoserWork::resumePart()
{
    mustToBeDoneWeight = onGrid(taskWeight - haveDoneWeight);
    doseWeight = nextDose(mustToBeDoneWeight);
}

void DoserWork::restorePart(double task, double done, double remaining)
{
    taskWeight = task;
    haveDoneWeight = done;
    mustToBeDoneWeight = remaining;
    doseWeight = nextDose(remaining);
    partDone = false;
}

void DoserWork::dropOrders()
{
    downloadPending = false;
    uploadPending = false;
    // Nothing was ordered yet: the content stays for the hopper discharge of
    // the next start or continue.
    if (step == Step::Weighing) {
        step = Step::Idle;
        netAsked = false;
    }
}

void DoserWork::closePart()
{
    partDone = true;
    dropOrders();
}

void DoserWork::forget()
{
    *this = DoserWork();
}

bool DoserWork::takesTask(double weight) const
{
    return partDone || weight > haveDoneWeight;
}

bool DoserWork::acceptsTask(double weight) const
{
    return std::isfinite(weight) && weight > 0.0 && npd > 0.0 && weight <= MaxDosesPerTask * npd;
}

bool DoserWork::remembersHopper(int doseCount)
{
    if (doseCount != 0 && partDone)
        return false;
    rememberHopperWeight = true;
    return true;
}

bool DoserWork::reachedEndOfPart()
{
    if (!(doseFaultPlus > mustToBeDoneWeight))
        return false;
    closePart();
    return true;
}

DoserWork::Counter DoserWork::readCounter(quint32 counter)
{
    if (totalResyncPending) {
        totalResyncPending = false;
        lastTotalCommonWeight = counter;
        return Counter::Resynced;
    }
    if (counter == lastTotalCommonWeight)
        return Counter::Unchanged;
    lastTotalCommonWeight = counter;
    uploadPending = true;
    return Counter::DoseReady;
}

DoserWork::Order DoserWork::takeOrder(bool running)
{
    if (step == Step::Weighing || step == Step::Resolving) {
        if (netAsked)
            return Order::None;
        netAsked = true;
        return Order::Weigh;
    }
    if (step == Step::Discharging)
        return Order::None;
    if (uploadPending) {
        uploadPending = false;
        step = Step::Weighing;
        netAsked = true;
        return Order::Weigh;
    }
    // A fill before the counter's new base is read would be taken into the
    // base, and its dose never seen ready.
    if (downloadPending && running && doseWeight > 0.0 && !totalResyncPending) {
        downloadPending = false;
        return Order::Fill;
    }
    return Order::None;
}

DoserWork::Report DoserWork::takeScale(quint8 decimals)
{
    const bool confirmed = scaleHeld && heldScale == decimals;
    scaleHeld = false;
    if (scaleKnown && decimals != scale) {
        if (!confirmed) {
            scaleHeld = true;
            heldScale = decimals;
            return Report::Held;
        }
        if (!partDone)
            return Report::Refused;
    }
    scale = decimals;
    scaleKnown = true;
    return Report::Taken;
}

DoserWork::Report DoserWork::takeUnit(const QString& unit)
{
    if (!partDone && !weightScale.isEmpty() && unit != weightScale)
        return Report::Refused;
    weightScale = unit;
    return Report::Taken;
}

DoserWork::Report DoserWork::takeCapacity(double capacity)
{
    if (!(capacity > 0.0) || (!partDone && npd > 0.0 && capacity != npd))
        return Report::Refused;
    npd = capacity;
    return Report::Taken;
}

double DoserWork::dischargeLimit() const
{
    const double expected = std::max(netBefore, step == Step::Idle ? 0.0 : doseWeight);
    return std::min(expected + CapacityMargin * npd, (1.0 + CapacityMargin) * npd);
}

bool DoserWork::isPlausibleWeight(double weight, quint8 decimals, double limit) const
{
    return scaleKnown && decimals == scale && std::isfinite(weight) && weight >= 0.0 && weight <= limit;
}

DoserWork::Net DoserWork::readNet(double weight, quint8 decimals, bool working)
{
    if (step != Step::Weighing && step != Step::Resolving)
        return Net::Ignored;
    netAsked = false;
    // A net reading a step below zero is an empty hopper on a scale that drifts.
    const double content = std::max(0.0, weight);
    const bool plausible = isPlausibleWeight(content, decimals, (1.0 + CapacityMargin) * npd)
                           && weight > -CapacityMargin * npd;
    if (!plausible)
        ++implausibleRun;
    if (working || !plausible)
        return Net::Again;
    implausibleRun = 0;
    if (step == Step::Weighing) {
        netBefore = content;
        step = Step::Discharging;
        return Net::Discharge;
    }
    recoveredWeight = onGrid(std::max(0.0, netBefore - content));
    residue = content;
    step = Step::Idle;
    return Net::Recovered;
}

DoserWork::Reply DoserWork::readDischarge(double weight, quint8 decimals)
{
    if (step != Step::Discharging)
        return Reply::NotAwaited;
    if (!isPlausibleWeight(weight, decimals, dischargeLimit())) {
        ++implausibleRun;
        step = Step::Resolving;
        netAsked = false;
        return Reply::Implausible;
    }
    implausibleRun = 0;
    step = Step::Idle;
    return Reply::Plausible;
}

DoserWork::Discharge DoserWork::countResolved()
{
    const Discharge how = discharge(recoveredWeight);
    if (residue > 0.0)
        uploadPending = true;
    return how;
}

void DoserWork::resolve()
{
    if (step == Step::Discharging)
        step = Step::Resolving;
    if (step == Step::Resolving)
        netAsked = false;
}

void DoserWork::reopenIntent(double before)
{
    netBefore = before;
    step = Step::Resolving;
    netAsked = false;
}

DoserWork::Discharge DoserWork::discharge(double weight)
{
    if (rememberHopperWeight) {
        rememberHopperWeight = false;
        hopperWeight = weight;
        totalResyncPending = true;
        if (HopperShareOfTolerance * doseFaultPlus > hopperWeight)
            return Discharge::HopperTooLight;
        count(hopperWeight);
        return Discharge::HopperCounted;
    }
    lastDoseWeight = weight;
    downloadPending = true;
    if (lastDoseWeight < 0.0)
        return Discharge::Negative;
    count(lastDoseWeight);
    return Discharge::Counted;
}

void DoserWork::count(double weight)
{
    haveDoneWeight = onGrid(haveDoneWeight + weight);
    mustToBeDoneWeight = onGrid(taskWeight - haveDoneWeight);
    doseWeight = nextDose(mustToBeDoneWeight);
}
