/*
 * Drives each doser from one device reply to the next. A changed total counter marks a dose as
 * ready; its net weight is read, the intent to discharge is recorded, the discharge is ordered,
 * and its reply is counted and recorded before the next fill goes out. The decisions are made in
 * the shared DoserWork entries, whose pending flags and step say what comes next; the code here
 * turns them into device orders, record writes and signals. A discharge reply that cannot be
 * believed is replaced by the difference of the net weights before and after.
 */
#include "dosecycle.h"

#include "core/trace.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "line/batchrecord.h"
#include "line/dosecorrection.h"
#include "line/recordstamp.h"

#include <QTimer>

// The line, record, works and batch are kept as references, so they must outlive the cycle. The
// works are shared with their owner: sums and flags changed here are seen there at once.
DoseCycle::DoseCycle(LineSupervisor& supervisor, BatchRecord& batchRecord, Works& doserWorks, const Batch& served,
                     QObject* parent)
    : QObject(parent)
    , line(supervisor)
    , record(batchRecord)
    , works(doserWorks)
    , batch(served)
{
    // Indexes run from 0, doser numbers from 1: works and fills are reached by number − 1, or by
    // the line's own lookup.
    for (int i = 0; i < DoserCount; ++i) {
        M42Device* d = &device(i);
        connect(d, &M42Device::hasGetTotalCommonWeightSignal, this, &DoseCycle::hasGetTotalCommonWeight);
        connect(d, &M42Device::hasGetDoseCountSignal, this, &DoseCycle::hasGetDoseCount);
        connect(d, &M42Device::dischargeReported, this, &DoseCycle::dischargeReported);
        connect(d, &M42Device::netWeightReported, this, &DoseCycle::netWeightReported);
    }
}

void DoseCycle::downloadDose(int index, qreal weight, quint8 decimals)
{
    if (!line.isWorking(index))
        return;
    DoserWork& w = works[index];
    // weight is the dose's target; the doser is told it less what it adds of
    // itself, as learnt for the product it doses now.
    if (corrections)
        w.correction = corrections->correctionFor(index + 1, device(index).productName(), w.weightScale, weight);
    // The exact comparison holds when the cycle passes doseWeight itself; another weight is
    // ordered as it is, without the correction. With two decimals, a target of 25.00 and a
    // correction of 0.12 give an order of 24.88.
    const double ordered = weight == w.doseWeight ? w.orderedDose() : weight;
    M42Device& d = device(index);
    d.resetErrorFlag();
    d.downloadDose(w.weightText(ordered), decimals);
    // Kept until the discharge is recorded, since counting it moves doseWeight on to the next dose
    // and the target would be lost.
    fills[std::size_t(index)] = {true, weight, ordered};
    record.production().doseOrdered(index + 1, w.weightText(weight), w.weightText(ordered),
                                    ProductionRecords::RecordTime::now());
}

void DoseCycle::uploadDose(int index)
{
    if (!line.isWorking(index))
        return;
    M42Device& d = device(index);
    d.resetErrorFlag();
    d.uploadDose();
}

qreal DoseCycle::calculateDoseWeight(int number, qreal remaining)
{
    // Splits even a remainder the doser could weigh at once, unlike nextDose(): with a capacity of
    // 30, a remainder of 100 gives about 23.08, and one of 20 gives 12.
    return DoserWork::splitDose(remaining, works[number - 1].npd);
}

void DoseCycle::prepareDoserForWork(int number)
{
    trace(QStringLiteral("Prepareing doser %1 for work\n").arg(number));
    M42Device& d = device(number - 1);
    d.resetErrorFlag();
    // The reply arrives in hasGetDoseCount(), which decides whether the coming discharge is
    // counted as hopper content or as a dose.
    d.requestDoseCount();
    // The hopper is emptied first, its content weighed and recorded like any
    // discharge; a discharge left open by a lost reply is resolved before it.
    DoserWork& w = works[number - 1];
    // An open discharge becomes Resolving and may ask its net weight again. takeOrder() looks at
    // the step before the pending flags, so it is finished before the hopper is touched.
    w.resolve();
    // Both flags may be set together, because takeOrder() tests the discharge first. After a
    // hopper discharge the fill also waits until the counter's new base has been read.
    w.uploadPending = true;
    w.downloadPending = true;
    doDownloadUploadCycle(number);
}

void DoseCycle::hasGetDoseCount(int number, const QString& count)
{
    // Passed over only when the doser has dosed before and its part is closed. A count of 0, or a
    // part still unfinished, has the next discharge taken as hopper content.
    if (!works[number - 1].remembersHopper(count.toInt(nullptr, 10)))
        return;
    emit hopperRemembered(number);
    trace(QStringLiteral("Firs start of controller %1, or work has been paused, weight in hopper should be remembered\n")
              .arg(number));
}

void DoseCycle::hasGetTotalCommonWeight(int number, const QString& total)
{
    DoserWork& w = works[number - 1];
    const quint32 v = total.toUInt(nullptr, 10);
    // The base follows the counter while the batch stands still. If it moves from 500 to 520
    // meanwhile, the first 520 read after the restart is no new dose.
    if (!isRunning()) {
        w.lastTotalCommonWeight = v;
        trace(QStringLiteral("device %1 is stopped\n").arg(number));
        return;
    }
    // A true check has already closed the part, so partDone keeps partEnded from being emitted at
    // each later counter reply.
    if (!w.partDone && checkTheEndOfTheParty(number)) {
        emit partEnded(number);
        return;
    }
    switch (w.readCounter(v)) {
    case DoserWork::Counter::Resynced:
        trace(QStringLiteral("device %1 dose has already been uploaded\n").arg(number));
        break;
    case DoserWork::Counter::DoseReady:
        trace(QStringLiteral("device %1 is working, dose can be uploaded\n").arg(number));
        break;
    case DoserWork::Counter::Unchanged:
        break;
    }
    // Run for an unchanged counter too: a fill or a net weight question may still be pending, and
    // at the design's pace this is what sends the next fill.
    doDownloadUploadCycle(number);
}

void DoseCycle::doDownloadUploadCycle(int number)
{
    const int i = number - 1;
    // takeOrder() clears the flag or moves the step as it answers, so an order it returns must be
    // carried out: asking again will not repeat it.
    switch (works[i].takeOrder(isRunning())) {
    case DoserWork::Order::Fill:
        downloadDose(i, works[i].doseWeight, works[i].scale);
        trace(QStringLiteral("device %1 is working, dose is being downloaded\n").arg(number));
        break;
    case DoserWork::Order::Weigh:
        line.forWorking(i, &M42Device::requestWeightNETTO);
        break;
    case DoserWork::Order::None:
        break;
    }
}

void DoseCycle::netWeightReported(int number, double weight, quint8 decimals, bool working)
{
    const int i = line.indexOfDevice(number);
    if (i < 0)
        return;
    emit netWeightShown(i, weight, decimals);
    DoserWork& w = works[i];
    switch (w.readNet(weight, decimals, working)) {
    case DoserWork::Net::Ignored:
        break;
    case DoserWork::Net::Again:
        // An implausible discharge reply adds to the same run, so after one of those four
        // implausible net weights reach the limit of 5. Starting again from 0 repeats the signal
        // after five more, not at each reading.
        if (w.implausibleRun >= DoserWork::ImplausibleRunLimit) {
            w.implausibleRun = 0;
            emit dischargeUnclear(number);
        }
        // readNet() has cleared netAsked, so the cycle asks again. If a counter reply gets there
        // first, netAsked is set once more and this call orders nothing.
        QTimer::singleShot(NetAgainMs, this, [this, number] { doDownloadUploadCycle(number); });
        break;
    case DoserWork::Net::Discharge:
        orderDischarge(number);
        break;
    case DoserWork::Net::Recovered:
        trace(QStringLiteral("device %1 discharge without its reply: %2 left the hopper by its net weight\n")
                  .arg(number)
                  .arg(QString::number(w.recovered())));
        // With 25.00 before and 5.00 after, 20.00 is counted, and the 5.00 left marks another
        // discharge, which takeOrder() puts before the next fill.
        countDischarge(number, w.countResolved(), ProductionRecords::DoseCounting::NetWeight);
        doDownloadUploadCycle(number);
        break;
    }
}

// The intent goes to the record before the discharge goes to the doser: a
// reply lost now, or a restart, finds it open and resolves it.
void DoseCycle::orderDischarge(int number)
{
    const int i = number - 1;
    DoserWork& w = works[i];
    const RecordStamp now = RecordStamp::now();
    const RecordQueue::Outcome outcome = record.write(
        {{QString::fromUtf8(Statements::openIntent), {batch.butchId(), number, w.weightText(w.netBefore), now.date, now.time}}});
    // A write still waiting in the queue will do only if the record is durable; otherwise a
    // restart could find no trace of the discharge.
    if (outcome == RecordQueue::Outcome::Failed || (outcome == RecordQueue::Outcome::Waiting && !record.isDurable())) {
        // Not discharged unrecorded: the content stays for a later discharge.
        w.step = DoserWork::Step::Idle;
        // Back at Idle with the flag set, the next cycle weighs the hopper afresh instead of
        // waiting for the reply to a discharge never sent.
        w.uploadPending = true;
        emit recordHeld();
        return;
    }
    uploadDose(i);
    trace(QStringLiteral("device %1 is working, dose is being uploaded\n").arg(number));
}

void DoseCycle::dischargeReported(int number, double weight, quint8 decimals)
{
    const int i = line.indexOfDevice(number);
    if (i < 0 || preparing)
        return;
    DoserWork& w = works[i];
    // The limit depends on the discharge in hand: with a capacity of 30, a net weight of 20 before
    // it and a dose of 25, a reply up to 32.5 is believed.
    switch (w.readDischarge(weight, decimals)) {
    case DoserWork::Reply::NotAwaited:
        trace(QStringLiteral("device %1 discharge reply %2 with no discharge open: not counted\n")
                  .arg(number)
                  .arg(QString::number(weight)));
        break;
    case DoserWork::Reply::Implausible:
        if (weight < 0.0)
            trace(QStringLiteral("device %1 has %2 in hopper < 0, is antigravitation discovered?\n")
                      .arg(number)
                      .arg(QString::number(weight)));
        trace(QStringLiteral("device %1 discharge reply %2 (%3 decimals) implausible: resolved by net weight\n")
                  .arg(number)
                  .arg(QString::number(weight))
                  .arg(decimals));
        // The step is now Resolving, so this asks for the net weight at once; nothing is counted
        // until it answers.
        doDownloadUploadCycle(number);
        break;
    case DoserWork::Reply::Plausible:
        // Counting comes first: the end-of-part check that follows needs the remainder this
        // discharge leaves.
        hasGetDoseUploadSignal(number, w.weightText(weight));
        followCountedDischarge(number);
        break;
    }
}

// At the dosers' pace the next dose is ordered as soon as the last is
// counted (the doser starts it once its gate has closed); the design's pace
// waits for the doser's next counter read. The counter moves only when a
// fill completes, so an early order changes nothing it tells.
void DoseCycle::followCountedDischarge(int number)
{
    if (line.pace() != LinePacer::Pace::Dosers || !isRunning())
        return;
    // Counting a dose has already marked the next fill as pending. With 0.2 remaining and a plus
    // tolerance of 0.5 the part ends here, and that fill is dropped.
    if (!works[number - 1].partDone && checkTheEndOfTheParty(number)) {
        emit partEnded(number);
        return;
    }
    doDownloadUploadCycle(number);
}

void DoseCycle::hasGetDoseUploadSignal(int number, const QString& weight)
{
    if (preparing)
        return;
    // discharge() has already moved the sums when countDischarge() runs, which only reports and
    // records them; a second call would count the weight twice.
    countDischarge(number, works[number - 1].discharge(weight.toDouble()), ProductionRecords::DoseCounting::Reply);
}

// source: how a discharge counted at all was learnt.
void DoseCycle::countDischarge(int number, DoserWork::Discharge how, ProductionRecords::DoseCounting source)
{
    using Counting = ProductionRecords::DoseCounting;
    const DoserWork& w = works[number - 1];
    switch (how) {
    case DoserWork::Discharge::HopperTooLight:
        trace(QStringLiteral("device %1 has %2 in hopper < (doseFaultPlus/4) - can not be counted\n")
                  .arg(number)
                  .arg(QString::number(w.hopperWeight)));
        recordUpload(number, w.hopperWeight, Counting::NotCounted);
        break;
    case DoserWork::Discharge::HopperCounted:
        // Recorded as Hopper even when the weight was found from the net weight: source applies to
        // plain doses only.
        recordUpload(number, w.hopperWeight, Counting::Hopper);
        break;
    case DoserWork::Discharge::Negative:
        trace(QStringLiteral("device %1 has %2 in hopper < 0, is antigravitation discovered?\n")
                  .arg(number)
                  .arg(QString::number(w.lastDoseWeight)));
        recordUpload(number, w.lastDoseWeight, Counting::NotCounted);
        break;
    case DoserWork::Discharge::Counted:
        recordUpload(number, w.lastDoseWeight, source);
        break;
    }
}

// Counted, shown and written to data.db, with the discharge's row and its
// intent closed in the same transaction, before anything else is sent to the
// doser.
void DoseCycle::recordUpload(int number, double weight, ProductionRecords::DoseCounting how)
{
    const DoserWork& w = works[number - 1];
    const bool counted = how != ProductionRecords::DoseCounting::NotCounted;
    RecordQueue::Group group;
    if (counted) {
        trace(QStringLiteral("device %1 weight %2 in hopper has been uploaded and added into result butch weight\n")
                  .arg(number)
                  .arg(QString::number(weight)));
        emit dispensedChanged(number - 1, w.haveDoneWeight);
        group.append({QString::fromUtf8(Statements::countUpload),
                      {w.weightText(w.haveDoneWeight), w.weightText(w.mustToBeDoneWeight), batch.butchId(), number}});
    }
    // An empty hopper emptied at a start discharged nothing: no row.
    if (counted || weight != 0.0)
        group.append(record.production().doseDischarged(qint64(batch.butchId()), number, w.weightText(weight), how,
                                                        ProductionRecords::RecordTime::now()));
    // Closed for an uncounted discharge as well, or a restart would find the intent open and
    // resolve it again.
    group.append({QString::fromUtf8(Statements::closeIntent), {batch.butchId(), number}});
    record.write(group);
    // Built before the fill is cleared, because it reads the target and order from there. Clearing
    // comes before the signal, so a fill ordered by a receiver is not wiped.
    const CountedDose dose = countedDose(number, weight, how);
    fills[std::size_t(number - 1)] = {};
    if (counted || weight != 0.0)
        emit doseCounted(dose);
}

CountedDose DoseCycle::countedDose(int number, double weight, ProductionRecords::DoseCounting how) const
{
    const DoserWork& w = works[number - 1];
    const OrderedFill& fill = fills[std::size_t(number - 1)];
    CountedDose dose;
    dose.doser = number;
    dose.product = device(number - 1).productName();
    dose.unit = w.weightScale;
    dose.decimals = w.scale;
    dose.capacity = w.npd;
    dose.plusTolerance = w.doseFaultPlus;
    dose.minusTolerance = w.doseFaultMinus;
    // Without an open fill the weight stands for its own target and order, so the deviation is 0.
    // With one, a target of 25.00 ordered as 24.88 and discharged as 25.03 shows the doser adding
    // 0.15.
    dose.target = fill.open ? fill.target : weight;
    dose.ordered = fill.open ? fill.ordered : weight;
    dose.discharged = weight;
    dose.how = how;
    dose.fillOrdered = fill.open;
    dose.running = isRunning();
    return dose;
}

// More than a question: when true, the part is closed and its pending orders are dropped. The
// remainder must be strictly below the plus tolerance; one equal to it is still dosed.
bool DoseCycle::checkTheEndOfTheParty(int number)
{
    return works[number - 1].reachedEndOfPart();
}
