// The dosing cycle of a running batch: every 160 ms one doser is asked for its
// total-weight counter; a changed counter means a dose is ready and is
// discharged; each discharge reported is counted and written to data.db before
// the doser's next dose is ordered; a doser's part ends when what remains is
// below its plus tolerance, and the batch when every part has ended.
#include "m42_orvane.h"

#include "db/statements.h"
#include "db/weighttext.h"
#include "device/m42device.h"
#include "windows/m42settings.h"

#include <QMessageBox>
#include <QPushButton>

#include <cmath>
#include <iostream>

namespace {

constexpr int DispensedLabel = 5;

} // namespace

QString M42_Orvane::weightText(int index, double weight) const
{
    return WeightText::format(weight, scale[index]);
}

// Sums of the doser's weights kept on its own grid of decimals: added up in
// binary fractions they drift, and the end of a part compares the remainder
// with the plus tolerance exactly at that grid.
double M42_Orvane::onGrid(int index, double weight) const
{
    const double steps = std::pow(10.0, scale[index]);
    return std::round(weight * steps) / steps;
}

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
        d.downloadDose(weightText(index, weight), decimals);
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
    std::cerr << "APPLICATION IS CLOSED, ALL WORKS IS STOPPED\n" << std::flush;
}

void M42_Orvane::stopTimers()
{
    deviceActivityTimer.stop();
    weightNettoTimer.stop();
}

void M42_Orvane::startTimers()
{
    if (!deviceActivityTimer.isActive())
        deviceActivityTimer.start(500);
    if (!weightNettoTimer.isActive())
        weightNettoTimer.start(190);
}

qreal M42_Orvane::calculateDoseWeight(int number, qreal remaining)
{
    return remaining / (remaining / npd[number - 1] + 1.0);
}

// The next dose is the remainder itself when the doser can weigh it at once.
qreal M42_Orvane::nextDose(int index, qreal remaining)
{
    return remaining < npd[index] ? remaining : calculateDoseWeight(index + 1, remaining);
}

void M42_Orvane::prepareDoserForWork(int number)
{
    std::cerr << "Prepareing doser " << number << " for work\n" << std::flush;
    M42Device& d = *devices[number - 1];
    d.resetErrorFlag();
    d.requestDoseCount();
    d.uploadDose();
    downloadPending[number - 1] = true;
}

void M42_Orvane::hasGetDoseCount(int number, const QString& count)
{
    const int i = number - 1;
    if (count.toInt(nullptr, 10) != 0 && partDone[i])
        return;
    rememberHopperWeight[i] = true;
    makeFaultStopLinks();
    std::cerr << "Firs start of controller " << number
              << ", or work has been paused, weight in hopper should be remembered\n"
              << std::flush;
}

void M42_Orvane::checkDoseDownload()
{
    const int index = nextPolled(onDeviceArray, downloadCursor, &M42_Orvane::hasUnfinishedPart);
    if (index >= 0)
        devices[index]->requestTotalCommonWeight();
}

void M42_Orvane::hasGetTotalCommonWeight(int number, const QString& total)
{
    const int i = number - 1;
    const quint32 v = total.toUInt(nullptr, 10);
    if (!workStarted && !workContinued) {
        lastTotalCommonWeight[i] = v;
        std::cerr << "device " << number << " is stopped\n" << std::flush;
        return;
    }
    if (!partDone[i] && checkTheEndOfTheParty(number)) {
        endPart(number);
        return;
    }
    if (totalResyncPending[i]) {
        totalResyncPending[i] = false;
        lastTotalCommonWeight[i] = v;
        std::cerr << "device " << number << " dose has already been uploaded\n" << std::flush;
    }
    if (v != lastTotalCommonWeight[i]) {
        lastTotalCommonWeight[i] = v;
        uploadPending[i] = true;
        std::cerr << "device " << number << " is working, dose can be uploaded\n" << std::flush;
    }
    doDownloadUploadCycle(number);
}

void M42_Orvane::endPart(int number)
{
    const int i = number - 1;
    if (partsLeft > 0)
        partsLeft -= 1;
    execQuery(Statements::finishTask,
              { currentTimeText(), weightText(i, taskWeight[i]), weightText(i, haveDoneWeight[i]),
                weightText(i, mustToBeDoneWeight[i]), devices[i]->productName(), weightScale[i], currentDateText(),
                currentIdButch, number });
    std::cerr << "\ndevice " << number << " has finisheded his part the work, must to do " << partsLeft
              << " part(s)\n"
              << std::flush;
    if (partsLeft == 0)
        endButch();
}

void M42_Orvane::endButch()
{
    execQuery(Statements::finishButch, { currentTimeText(), currentDateText(), currentIdButch });
    std::cerr << "\nhas finisheded all parts\n" << std::flush;
    doseDownloadTimer.stop();
    if (!weightNettoTimer.isActive())
        weightNettoTimer.start(190);
    questionBox->hide();
    tell(QStringLiteral("Задание выполнено"));
    if (infoBox->clickedButton() == okButton)
        enableControlElementsWhenButchIsDone();
}

void M42_Orvane::doDownloadUploadCycle(int number)
{
    const int i = number - 1;
    if (downloadPending[i]) {
        downloadPending[i] = false;
        downloadDose(i, doseWeight[i], scale[i]);
        std::cerr << "device " << number << " is working, dose is being downloaded\n" << std::flush;
    } else if (uploadPending[i]) {
        uploadPending[i] = false;
        uploadDose(i);
        std::cerr << "device " << number << " is working, dose is being uploaded\n" << std::flush;
    }
}

// What happens when a doser reports a discharge.
void M42_Orvane::hasGetDoseUploadSignal(int number, const QString& weight)
{
    if (preparing)
        return;
    const int i = number - 1;
    if (rememberHopperWeight[i]) {
        // The first discharge after a start or continue: what the hopper held.
        rememberHopperWeight[i] = false;
        hopperWeight[i] = weight.toDouble();
        if (0.25 * doseFaultPlus[i] > hopperWeight[i]) {
            std::cerr << "device " << number << " has " << hopperWeight[i]
                      << " in hopper < (doseFaultPlus/4) - can not be counted\n"
                      << std::flush;
        } else {
            countUpload(number, hopperWeight[i]);
        }
        totalResyncPending[i] = true;
        return;
    }
    lastDoseWeight[i] = weight.toDouble();
    if (lastDoseWeight[i] < 0.0) {
        std::cerr << "device " << number << " has " << lastDoseWeight[i]
                  << " in hopper < 0, is antigravitation discovered?\n"
                  << std::flush;
    } else {
        countUpload(number, lastDoseWeight[i]);
    }
    downloadPending[i] = true;
}

// Counted, shown and written to data.db before anything else is sent to the doser.
void M42_Orvane::countUpload(int number, double weight)
{
    const int i = number - 1;
    std::cerr << "device " << number << " weight " << weight
              << " in hopper has been uploaded and added into result butch weight\n"
              << std::flush;
    haveDoneWeight[i] = onGrid(i, haveDoneWeight[i] + weight);
    mustToBeDoneWeight[i] = onGrid(i, taskWeight[i] - haveDoneWeight[i]);
    doseWeight[i] = nextDose(i, mustToBeDoneWeight[i]);
    setLabelValue(number, DispensedLabel, haveDoneWeight[i]);
    execQuery(Statements::countUpload,
              { weightText(i, haveDoneWeight[i]), weightText(i, mustToBeDoneWeight[i]), currentIdButch, number });
}

bool M42_Orvane::checkTheEndOfTheParty(int number)
{
    const int i = number - 1;
    if (!(doseFaultPlus[i] > mustToBeDoneWeight[i]))
        return false;
    partDone[i] = true;
    downloadPending[i] = false;
    uploadPending[i] = false;
    return true;
}
