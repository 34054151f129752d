// The dosing cycle of a running batch: the working dosers are asked for their
// total-weight counters in turn (at the dosers' pace whenever the line is
// free, at the design's on a 160 ms tick); a changed counter means a dose is ready and is
// discharged; each discharge reported is counted and written to data.db before
// the doser's next dose is ordered; a doser's part ends when what remains is
// below its plus tolerance, and the batch when every part has ended.
#include "m42_orvane.h"

#include "core/trace.h"
#include "db/statements.h"
#include "db/tolerancecheck.h"
#include "db/weighttext.h"
#include "device/m42device.h"

#include <QMessageBox>
#include <QPushButton>

#include <cmath>

void M42_Orvane::stopWork(int index) { forWorking(index, [](M42Device& d) { d.stopWork(); }); }
void M42_Orvane::downloadDose(int index) { forWorking(index, [](M42Device& d) { d.downloadDose(); }); }
void M42_Orvane::doFullCycle(int index) { forWorking(index, [](M42Device& d) { d.doFullCycle(); }); }
void M42_Orvane::requestDoseCount(int index) { forWorking(index, [](M42Device& d) { d.requestDoseCount(); }); }
void M42_Orvane::requestTotalWeight(int index) { forWorking(index, [](M42Device& d) { d.requestTotalWeight(); }); }

void M42_Orvane::requestTotalCommonWeight(int index)
{
    forWorking(index, [](M42Device& d) { d.requestTotalCommonWeight(); });
}

void M42_Orvane::downloadDose(int index, qreal weight, quint8 decimals)
{
    forWorking(index, [&](M42Device& d) {
        d.resetErrorFlag();
        d.downloadDose(work[index].weightText(weight), decimals);
        production.doseOrdered(index + 1, work[index].weightText(weight), ProductionRecords::RecordTime::now());
    });
}

void M42_Orvane::uploadDose(int index)
{
    forWorking(index, [](M42Device& d) {
        d.resetErrorFlag();
        d.uploadDose();
    });
}

void M42_Orvane::stopAllWork()
{
    for (int i = 0; i < deviceCount; ++i)
        stopWork(i);
    trace("APPLICATION IS CLOSED, ALL WORKS IS STOPPED\n");
}

void M42_Orvane::stopTimers()
{
    deviceActivityTimer.stop();
    weightNettoTimer.stop();
}

void M42_Orvane::startTimers()
{
    if (!deviceActivityTimer.isActive())
        deviceActivityTimer.start(LostDoserPollMs);
    restartNetWeightPoll();
}

void M42_Orvane::restartNetWeightPoll()
{
    if (!weightNettoTimer.isActive())
        weightNettoTimer.start(NetWeightPollMs);
}

void M42_Orvane::holdNetWeightPoll()
{
    if (pacer.pace() == LinePacer::Pace::Design)
        weightNettoTimer.stop();
}

qreal M42_Orvane::calculateDoseWeight(int number, qreal remaining)
{
    return DoserWork::splitDose(remaining, work[number - 1].npd);
}

void M42_Orvane::prepareDoserForWork(int number)
{
    trace(QStringLiteral("Prepareing doser %1 for work\n").arg(number));
    M42Device& d = *devices[number - 1];
    d.resetErrorFlag();
    d.requestDoseCount();
    // The hopper is emptied first, its content weighed and recorded like any
    // discharge; a discharge left open by a lost reply is resolved before it.
    DoserWork& w = work[number - 1];
    w.resolve();
    w.uploadPending = true;
    w.downloadPending = true;
    doDownloadUploadCycle(number);
}

void M42_Orvane::hasGetDoseCount(int number, const QString& count)
{
    if (!work[number - 1].remembersHopper(count.toInt(nullptr, 10)))
        return;
    makeFaultStopLinks();
    trace(QStringLiteral("Firs start of controller %1, or work has been paused, weight in hopper should be remembered\n")
              .arg(number));
}

void M42_Orvane::checkDoseDownload()
{
    const int index = nextPolled(onDeviceArray, downloadCursor, &M42_Orvane::hasUnfinishedPart);
    if (index >= 0)
        devices[index]->requestTotalCommonWeight();
}

void M42_Orvane::hasGetTotalCommonWeight(int number, const QString& total)
{
    DoserWork& w = work[number - 1];
    const quint32 v = total.toUInt(nullptr, 10);
    if (!workStarted && !workContinued) {
        w.lastTotalCommonWeight = v;
        trace(QStringLiteral("device %1 is stopped\n").arg(number));
        return;
    }
    if (!w.partDone && checkTheEndOfTheParty(number)) {
        endPart(number);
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
    doDownloadUploadCycle(number);
}

void M42_Orvane::endPart(int number)
{
    const int i = number - 1;
    const DoserWork& w = work[i];
    if (partsLeft > 0)
        partsLeft -= 1;
    partResults[i] = {true, devices[i]->productName(), w.weightScale, w.taskWeight, w.haveDoneWeight,
                      w.doseFaultPlus, w.doseFaultMinus, w.scale};
    const Stamp now = stampNow();
    RecordQueue::Group end = {
        {QString::fromUtf8(Statements::finishTask),
         {now.time, w.weightText(w.taskWeight), w.weightText(w.haveDoneWeight), w.weightText(w.mustToBeDoneWeight),
          devices[i]->productName(), w.weightScale, now.date, currentIdButch, number}}};
    // The batch's end goes with its last part's.
    if (partsLeft == 0) {
        const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
        end.append({QString::fromUtf8(Statements::finishButch), {now.time, now.date, currentIdButch}});
        end.append(production.finish(qint64(currentIdButch), ProductionRecords::EndDone, when));
        appendBatchEntry(end, qint64(currentIdButch));
        end.append(journalRows(when, qint64(currentIdButch), 0, ProductionRecords::EventKind::BatchEnd,
                                            QStringLiteral("Партия %1 выполнена").arg(currentIdButch)));
    }
    recordGroup(end);
    trace(QStringLiteral("\ndevice %1 has finisheded his part the work, must to do %2 part(s)\n")
              .arg(number)
              .arg(partsLeft));
    if (partsLeft == 0)
        endButch();
}

void M42_Orvane::endButch()
{
    trace("\nhas finisheded all parts\n");
    doseDownloadTimer.stop();
    restartNetWeightPoll();
    questionBox->hide();
    // The figures go under the designed words, which stay as they are; the
    // batch's report is one tap away.
    infoBox->setInformativeText(partsSummary());
    QPushButton* report = infoBox->addButton(QStringLiteral("Отчёт"), QMessageBox::ActionRole);
    tell(QStringLiteral("Задание выполнено"), QStringLiteral("Партия выполнена"));
    const bool reportAsked = infoBox->clickedButton() == report;
    infoBox->removeButton(report);
    report->deleteLater();
    infoBox->setInformativeText(QString());
    if (infoBox->clickedButton() == okButton || reportAsked)
        enableControlElementsWhenButchIsDone();
    if (reportAsked)
        showReport(qint64(currentIdButch));
    showLineStatus();
}

// One line per doser of the batch: its task, what it dispensed and how far
// off that is, with a part outside its tolerances named so.
QString M42_Orvane::partsSummary() const
{
    QList<QString> lines;
    for (int i = 0; i < deviceCount; ++i) {
        const PartResult& r = partResults[i];
        if (!r.ended)
            continue;
        const auto weight = [&r](double value) {
            return WeightText::format(value, r.scale) + (r.unit.isEmpty() ? QString() : QStringLiteral(" ") + r.unit);
        };
        const double deviation = r.done - r.task;
        const QString sign = deviation > 0.0 ? QStringLiteral("+") : (deviation < 0.0 ? QStringLiteral("−") : QString());
        QString line = QStringLiteral("Дозатор %1").arg(i + 1)
            + (r.product.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.product))
            + QStringLiteral(": задание %1, выполнено %2, отклонение %3%4")
                  .arg(weight(r.task), weight(r.done), sign, weight(std::abs(deviation)));
        switch (ToleranceCheck::flag(r.task, r.done, r.plus, r.minus, int(r.scale))) {
        case ToleranceCheck::Flag::Over:
            line += QStringLiteral(" — ВЫШЕ ДОПУСКА (+%1)").arg(weight(r.plus));
            break;
        case ToleranceCheck::Flag::Under:
            line += QStringLiteral(" — НИЖЕ ДОПУСКА (−%1)").arg(weight(r.minus));
            break;
        case ToleranceCheck::Flag::Within:
            break;
        }
        lines.append(line);
    }
    return lines.join(QLatin1Char('\n'));
}

void M42_Orvane::doDownloadUploadCycle(int number)
{
    const int i = number - 1;
    switch (work[i].takeOrder(workStarted || workContinued)) {
    case DoserWork::Order::Fill:
        downloadDose(i, work[i].doseWeight, work[i].scale);
        trace(QStringLiteral("device %1 is working, dose is being downloaded\n").arg(number));
        break;
    case DoserWork::Order::Weigh:
        forWorking(i, [](M42Device& d) { d.requestWeightNETTO(); });
        break;
    case DoserWork::Order::None:
        break;
    }
}

void M42_Orvane::netWeightReported(int number, double weight, quint8 decimals, bool working)
{
    const int i = indexOfDevice(number);
    if (i < 0)
        return;
    showNetWeight(i, weight, decimals);
    DoserWork& w = work[i];
    switch (w.readNet(weight, decimals, working)) {
    case DoserWork::Net::Ignored:
        break;
    case DoserWork::Net::Again:
        if (w.implausibleRun >= DoserWork::ImplausibleRunLimit) {
            w.implausibleRun = 0;
            dischargeUnclear(number);
        }
        QTimer::singleShot(NetAgainMs, this, [this, number] { doDownloadUploadCycle(number); });
        break;
    case DoserWork::Net::Discharge:
        orderDischarge(number);
        break;
    case DoserWork::Net::Recovered:
        trace(QStringLiteral("device %1 discharge without its reply: %2 left the hopper by its net weight\n")
                  .arg(number)
                  .arg(QString::number(w.recovered())));
        countDischarge(number, w.countResolved(), ProductionRecords::DoseCounting::NetWeight);
        doDownloadUploadCycle(number);
        break;
    }
}

// The intent goes to the record before the discharge goes to the doser: a
// reply lost now, or a restart, finds it open and resolves it.
void M42_Orvane::orderDischarge(int number)
{
    const int i = number - 1;
    DoserWork& w = work[i];
    const Stamp now = stampNow();
    const RecordQueue::Outcome outcome = recordGroup(
        {{QString::fromUtf8(Statements::openIntent), {currentIdButch, number, w.weightText(w.netBefore), now.date, now.time}}});
    if (outcome == RecordQueue::Outcome::Failed
        || (outcome == RecordQueue::Outcome::Waiting && !record->isDurable())) {
        // Not discharged unrecorded: the content stays for a later discharge.
        w.step = DoserWork::Step::Idle;
        w.uploadPending = true;
        holdForRecord();
        return;
    }
    uploadDose(i);
    trace(QStringLiteral("device %1 is working, dose is being uploaded\n").arg(number));
}

// What happens when a doser reports a discharge.
void M42_Orvane::dischargeReported(int number, double weight, quint8 decimals)
{
    const int i = indexOfDevice(number);
    if (i < 0 || preparing)
        return;
    DoserWork& w = work[i];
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
        doDownloadUploadCycle(number);
        break;
    case DoserWork::Reply::Plausible:
        hasGetDoseUploadSignal(number, w.weightText(weight));
        followCountedDischarge(number);
        break;
    }
}

// At the dosers' pace the next dose is ordered as soon as the last is
// counted (the doser starts it once its gate has closed); the design's pace
// waits for the doser's next counter read. The counter moves only when a
// fill completes, so an early order changes nothing it tells.
void M42_Orvane::followCountedDischarge(int number)
{
    if (pacer.pace() != LinePacer::Pace::Dosers || !(workStarted || workContinued))
        return;
    if (!work[number - 1].partDone && checkTheEndOfTheParty(number)) {
        endPart(number);
        return;
    }
    doDownloadUploadCycle(number);
}

void M42_Orvane::hasGetDoseUploadSignal(int number, const QString& weight)
{
    if (preparing)
        return;
    countDischarge(number, work[number - 1].discharge(weight.toDouble()), ProductionRecords::DoseCounting::Reply);
}

// source: how a discharge counted at all was learnt.
void M42_Orvane::countDischarge(int number, DoserWork::Discharge how, ProductionRecords::DoseCounting source)
{
    using Counting = ProductionRecords::DoseCounting;
    const DoserWork& w = work[number - 1];
    switch (how) {
    case DoserWork::Discharge::HopperTooLight:
        trace(QStringLiteral("device %1 has %2 in hopper < (doseFaultPlus/4) - can not be counted\n")
                  .arg(number)
                  .arg(QString::number(w.hopperWeight)));
        recordUpload(number, w.hopperWeight, Counting::NotCounted);
        break;
    case DoserWork::Discharge::HopperCounted:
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
void M42_Orvane::recordUpload(int number, double weight, ProductionRecords::DoseCounting how)
{
    const DoserWork& w = work[number - 1];
    const bool counted = how != ProductionRecords::DoseCounting::NotCounted;
    RecordQueue::Group group;
    if (counted) {
        trace(QStringLiteral("device %1 weight %2 in hopper has been uploaded and added into result butch weight\n")
                  .arg(number)
                  .arg(QString::number(weight)));
        setDispensed(number, w.haveDoneWeight);
        group.append({QString::fromUtf8(Statements::countUpload),
                      {w.weightText(w.haveDoneWeight), w.weightText(w.mustToBeDoneWeight), currentIdButch, number}});
    }
    // An empty hopper emptied at a start discharged nothing: no row.
    if (counted || weight != 0.0)
        group.append(production.doseDischarged(qint64(currentIdButch), number, w.weightText(weight), how,
                                               ProductionRecords::RecordTime::now()));
    group.append({QString::fromUtf8(Statements::closeIntent), {currentIdButch, number}});
    recordGroup(group);
}

bool M42_Orvane::checkTheEndOfTheParty(int number)
{
    return work[number - 1].reachedEndOfPart();
}
