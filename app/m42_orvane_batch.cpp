// Batch control from the window's side: the buttons hand the operator's
// actions to the batch controller, the controls follow what it allows, and the
// cycle's slots forward to it and to the line.
#include "m42_orvane.h"

#include "device/m42device.h"
#include "line/linesupervisor.h"
#include "recipes/receiptbutton.h"
#include "windows/m42settings.h"
#include "ui_m42_orvane.h"

#include <QGroupBox>
#include <QPushButton>

void M42_Orvane::startButton() { batch->start(); }
void M42_Orvane::continueButton() { batch->resume(); }
void M42_Orvane::prepareButton() { batch->prepare(); }
// Hands over closeUnfinished() and nothing else; within this class, start() is called on the
// controller from startButton().
void M42_Orvane::newButch() { batch->closeUnfinished(); }
void M42_Orvane::restoreLastSession() { batch->restore(); }
void M42_Orvane::stopButtonActions() { batch->stopActions(); }
bool M42_Orvane::canDoReceipt() { return batch->lineReady(); }

// Preparation is ended on each call, but stop() is reached only while the Stop button is enabled.
// The button's state thus doubles as the guard: a call made by code, not by a click, with the
// button disabled ends the preparation and leaves the batch alone.
void M42_Orvane::stopButton()
{
    batch->endPreparing();
    if (ui->stopButton->isEnabled())
        batch->stop();
}

void M42_Orvane::pauseButton()
{
    batch->endPreparing();
    // Read after endPreparing() has returned, so the test sees the button as that call left it.
    if (ui->pauseButton->isEnabled())
        batch->pause();
}

// The actions without their questions.
void M42_Orvane::startButtonActions() { batch->startActions(); }
void M42_Orvane::pauseButtonActions() { batch->pauseActions(); }
void M42_Orvane::continueButtonActions() { batch->continueActions(); }

void M42_Orvane::prepareDevicesForStart(int index)
{
    batch->prepareDevicesForStart(index);
}

// Turns the controller's state into button states. The switch has no default, so a new Controls
// value without a case leaves the window unchanged.
void M42_Orvane::showControls(BatchController::Controls controls)
{
    switch (controls) {
    case BatchController::Controls::Running:
        disableControlElementsWhenButchStars();
        break;
    case BatchController::Controls::Halted:
        // Continue is not touched here and keeps the state it had; HaltedResumable is the case
        // that switches it on.
        setBatchControlsEnabled(true);
        break;
    case BatchController::Controls::HaltedResumable:
        setBatchControlsEnabled(true);
        ui->continueButton->setEnabled(true);
        break;
    case BatchController::Controls::Done:
        enableControlElementsWhenButchIsDone();
        break;
    }
}

// True means the operator may set up and start a batch, false that one is running. Stop and Pause
// therefore take the opposite value. Continue is left out because it depends on more than this
// flag, so callers set it themselves.
void M42_Orvane::setBatchControlsEnabled(bool enabled)
{
    ui->startButton->setEnabled(enabled);
    ui->stopButton->setEnabled(!enabled);
    ui->pauseButton->setEnabled(!enabled);
    ui->rs232SettingsButton->setEnabled(enabled);
    ui->prepareButton->setEnabled(enabled);
    ui->receiptButton->setEnabled(enabled);
    // Both calls take a "disable" flag, hence the inversion: enabled == true passes false and
    // unlocks the product types and panels.
    m42->disableProductType(!enabled);
    disableM42Containers(!enabled);
}

void M42_Orvane::disableControlElementsWhenButchStars()
{
    setBatchControlsEnabled(false);
    ui->continueButton->setEnabled(false);
}

void M42_Orvane::enableControlElementsWhenStopAction()
{
    setBatchControlsEnabled(true);
    // Only ever switches Continue on; when no batch is running, the button keeps its earlier
    // state.
    if (batch->isRunning())
        ui->continueButton->setEnabled(true);
}

void M42_Orvane::enableControlElementsWhenButchIsDone()
{
    setBatchControlsEnabled(true);
    // Unlike a halt, a finished batch has nothing to resume, so Continue must go off explicitly.
    ui->continueButton->setEnabled(false);
}

void M42_Orvane::disableM42Containers(bool disable)
{
    for (int i = 0; i < deviceCount; ++i) {
        // panelBox() may return null for an index; such a doser is skipped.
        if (QGroupBox* box = panelBox(i))
            box->setDisabled(disable);
    }
}

// The cycle's slots.
void M42_Orvane::stopWork(int index) { line->forWorking(index, &M42Device::stopWork); }
// M42Device::downloadDose also has a form taking a weight and decimals, so the parameter type of
// forWorking() has to select the overload; a plain deduced template parameter would not compile
// here.
void M42_Orvane::downloadDose(int index) { line->forWorking(index, &M42Device::downloadDose); }
void M42_Orvane::doFullCycle(int index) { line->forWorking(index, &M42Device::doFullCycle); }
void M42_Orvane::requestDoseCount(int index) { line->forWorking(index, &M42Device::requestDoseCount); }
void M42_Orvane::requestTotalWeight(int index) { line->forWorking(index, &M42Device::requestTotalWeight); }
void M42_Orvane::requestTotalCommonWeight(int index) { line->forWorking(index, &M42Device::requestTotalCommonWeight); }
// Unlike the overload without a weight, this one goes through the cycle, not straight to the line.
void M42_Orvane::downloadDose(int index, qreal weight, quint8 decimals) { batch->cycle().downloadDose(index, weight, decimals); }
void M42_Orvane::uploadDose(int index) { batch->cycle().uploadDose(index); }
void M42_Orvane::stopAllWork() { line->stopAllWork(); }
void M42_Orvane::stopTimers() { line->stopTimers(); }
void M42_Orvane::startTimers() { line->startTimers(); }
void M42_Orvane::checkDoseDownload() { line->checkDoseDownload(); }
void M42_Orvane::requestWeightNETTO() { line->requestWeightNETTO(); }
void M42_Orvane::checkDeviceActivity() { line->checkDeviceActivity(); }
void M42_Orvane::feedLine() { line->feedLine(); }
// Here number counts from 1, while index in the slots above counts from 0: doser 1 is index 0.
// Mixing them addresses the neighbouring doser.
void M42_Orvane::doDownloadUploadCycle(int number) { batch->cycle().doDownloadUploadCycle(number); }
bool M42_Orvane::checkTheEndOfTheParty(int number) { return batch->cycle().checkTheEndOfTheParty(number); }
void M42_Orvane::prepareDoserForWork(int number) { batch->cycle().prepareDoserForWork(number); }
qreal M42_Orvane::calculateDoseWeight(int number, qreal remaining) { return batch->cycle().calculateDoseWeight(number, remaining); }
void M42_Orvane::hasGetDoseCount(int number, const QString& count) { batch->cycle().hasGetDoseCount(number, count); }
void M42_Orvane::hasGetDoseUploadSignal(int number, const QString& weight) { batch->cycle().hasGetDoseUploadSignal(number, weight); }
void M42_Orvane::hasGetTotalCommonWeight(int number, const QString& total) { batch->cycle().hasGetTotalCommonWeight(number, total); }

void M42_Orvane::netWeightReported(int number, double weight, quint8 decimals, bool working)
{
    batch->cycle().netWeightReported(number, weight, decimals, working);
}

void M42_Orvane::dischargeReported(int number, double weight, quint8 decimals)
{
    batch->cycle().dischargeReported(number, weight, decimals);
}
