/*
 * Carries one doser's part from its task to its end, recomputing after each counted discharge what
 * is done, what remains and the next dose. readCounter and discharge raise the pending flags;
 * takeOrder turns one flag per call into an order and clears it. An ordinary discharge asks for
 * the next fill, a moved counter for the next discharge, until reachedEndOfPart closes the part
 * and drops both.
 */
#include "doserwork.h"

#include "db/weighttext.h"

#include <cmath>

namespace {

// A hopper found at a start is counted only from a quarter of the plus
// tolerance on: less is what sticks to an empty hopper.
constexpr double HopperShareOfTolerance = 0.25;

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

// Equal to remaining * capacity / (remaining + capacity), so for positive inputs the dose is below
// both. With 250 remaining and a capacity of 100 it is 250 / 3.5, about 71.4; count() then works
// out the following dose from the new remainder.
double DoserWork::splitDose(double remaining, double capacity)
{
    return remaining / (remaining / capacity + 1.0);
}

double DoserWork::nextDose(double remaining) const
{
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
    // Strict: with a tolerance of 0.5 a remainder of 0.5 still gets a dose, and 0.49 ends the
    // part.
    if (!(doseFaultPlus > mustToBeDoneWeight))
        return false;
    closePart();
    return true;
}

DoserWork::Counter DoserWork::readCounter(quint32 counter)
{
    // After a hopper reading the first reply only sets the base; compared with the old total it
    // could pass for a filled dose.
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

DoserWork::Order DoserWork::takeOrder()
{
    if (downloadPending) {
        downloadPending = false;
        return Order::Fill;
    }
    if (uploadPending) {
        uploadPending = false;
        return Order::Discharge;
    }
    return Order::None;
}

DoserWork::Discharge DoserWork::discharge(double weight)
{
    if (rememberHopperWeight) {
        rememberHopperWeight = false;
        hopperWeight = weight;
        totalResyncPending = true;
        // With a plus tolerance of 2.0 the limit is 0.5: 0.4 is left out of the sums, 0.5 is
        // counted. The resync is pending in both cases.
        if (HopperShareOfTolerance * doseFaultPlus > hopperWeight)
            return Discharge::HopperTooLight;
        count(hopperWeight);
        return Discharge::HopperCounted;
    }
    lastDoseWeight = weight;
    // Set before the sign is tested, so a negative reading leaves the sums alone but the cycle
    // still goes on to a fill.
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
