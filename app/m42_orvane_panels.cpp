// The doser panels: switching dosers on and off, their state words and colours,
// losing and regaining a doser's connection, and the two polls that keep the
// connection watched.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "app/linestatusstrip.h"
#include "core/trace.h"
#include "db/weighttext.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "recipes/receiptbutton.h"
#include "windows/m42settings.h"
#include "ui_m42_orvane.h"

#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace {

struct StateColour
{
    const char* text;
    QColor colour;
};

const StateColour stateColours[] = {
    // Dark enough to read on the panel's grey also when it is locked (above 4.5:1).
    { "НЕТ СВЯЗИ", QColor(190, 30, 30) },
    { "АВАРИЯ", QColor(190, 30, 30) },
    { "РАБОТА", QColor(20, 115, 20) },
    { "ОСТАНОВ", QColor(0, 0, 0) },
};

} // namespace

void M42_Orvane::setDeviceActive0(bool on) { setDeviceActive(0, on); }
void M42_Orvane::setDeviceActive1(bool on) { setDeviceActive(1, on); }
void M42_Orvane::setDeviceActive2(bool on) { setDeviceActive(2, on); }
void M42_Orvane::setDeviceActive3(bool on) { setDeviceActive(3, on); }
void M42_Orvane::setDeviceActive4(bool on) { setDeviceActive(4, on); }

void M42_Orvane::setDeviceActive(int index, bool on)
{
    if (!work[index].partDone && !on && !askToStopUnfinishedPart(index))
        return;
    devices[index]->setDeviceActive(on);
    if (on) {
        deviceConnectionTest(index);
        return;
    }
    work[index].forget();
    panel(index).clear();
    setDispensed(index + 1, 0.0);
    faults.forget(index + 1);
    showLineStatus();
}

void M42_Orvane::putOnPanel(int index, const QString& product, const QString& task, const QString& dispensed)
{
    changeM42Product(index, product);
    panel(index).showSwitchedOn(task);
    setDispensed(index + 1, dispensed.toDouble());
    setDeviceActive(index, true);
}

// The doser has an unfinished part: switching it off closes the batch. Returns
// true when the operator agrees; otherwise the panel is ticked again.
bool M42_Orvane::askToStopUnfinishedPart(int index)
{
    if (!ask(QStringLiteral(
            "ВНИМАНИЕ!!! При отключении дозатора текущий набор рецепта будет остановлен. Продолжить?"))) {
        const DoserPanel shown = panel(index);
        shown.box()->setChecked(true);
        shown.enableEntries();
        return false;
    }
    ui->startButton->setEnabled(true);
    ui->stopButton->setEnabled(false);
    ui->pauseButton->setEnabled(false);
    ui->continueButton->setEnabled(false);
    closeCurrentButch();
    endCyclesOfClosedButch();
    for (const auto& device : devices)
        setDispensed(device->getDeviceID(), 0.0);
    return true;
}

void M42_Orvane::deviceConnectionTest(int index)
{
    if (index < 0)
        return;
    requestTotalCommonWeight(index);
    requestScale(index);
    requestWeightScale(index);
    requestNPD(index);
    requestDoseFaultPlus(index);
    requestDoseFaultMinus(index);
    requestPOVersion(index);
}

void M42_Orvane::resetAllCurrentDevicesInformation()
{
    for (int i = 0; i < deviceCount; ++i) {
        work[i].partDone = true;
        changeM42Product(i, QString());
    }
    for (int i = 0; i < deviceCount; ++i) {
        panelBox(i)->setChecked(false);
        setDeviceActive(i, false);
    }
}

void M42_Orvane::connectionErrorActions(int number)
{
    // The port is gone, not the doser: that is told once, as the port's fault.
    if (portGone)
        return;
    const int i = indexOfDevice(number);
    if (i < 0 || !devices[i]->isDeviceActive())
        return;
    LinkWatch& watch = linkWatch[i];
    if (!watch.offlineShown)
        watch.connectionErrorCount += 1;
    if (QLabel* label = panel(i).label(DoserPanel::StateLabel))
        paintStateLabel(label, QStringLiteral("НЕТ СВЯЗИ"), true);
    publishDoserState(i, QStringLiteral("НЕТ СВЯЗИ"));
    if (isShownInSettings(i)) {
        m42->clearInfo();
    }
    if (QLabel* net = panel(i).label(DoserPanel::NetLabel))
        net->clear();
    if (devices[i]->isDeviceNeedToBeChecked())
        return;
    moveToLostList(i);
    watch.offlineShown = true;
    journal(ProductionRecords::EventKind::LinkLost, number, QStringLiteral("Дозатор %1: нет связи").arg(number));
    faults.setLost(number, true);
    showLineStatus();
    if (isShownInSettings(i))
        m42->clearErrorMessage();
    // A hidden question reads as "Нет": the restore question stays, or a
    // doser lost while it is open would close the batch the operator is
    // asked to take up. Its "Да" leaves the batch stopped either way.
    if (!restoring)
        questionBox->hide();
    stopButtonActions();
}

void M42_Orvane::hasCurrentStateActions(int number, const QString& state)
{
    const int i = indexOfDevice(number);
    if (i < 0 || !devices[i]->isDeviceActive())
        return;
    if (isShownInSettings(i) && state != QStringLiteral("АВАРИЯ"))
        m42->clearErrorMessage();
    if (QLabel* label = panel(i).label(DoserPanel::StateLabel))
        paintStateLabel(label, state, true);
    const bool alarm = state == QStringLiteral("АВАРИЯ");
    publishDoserState(i, state, alarm ? journaledAlarm[i] : QString());
    if (!alarm)
        journaledAlarm[i].clear();
    if (alarm != faults.inAlarm(number)) {
        faults.setAlarm(number, alarm ? LineFaults::AlarmCause : QString());
        showLineStatus();
    }
    LinkWatch& watch = linkWatch[i];
    if (watch.connectionErrorCount == 0)
        return;
    faults.setLost(number, false);
    showLineStatus();
    journal(ProductionRecords::EventKind::LinkBack, number,
            QStringLiteral("Дозатор %1: связь восстановлена").arg(number));
    if (!work[i].partDone)
        trace(QStringLiteral("\ndevice %1 is online\n\n").arg(number));
    watch = LinkWatch();
    if (devices[i]->isDeviceNeedToBeChecked())
        moveToAnsweringList(i);
    deviceConnectionTest(i);
    // A discharge whose reply was lost with the line is settled first.
    if (work[i].intentOpen()) {
        work[i].resolve();
        doDownloadUploadCycle(number);
    }
    restoreLastSession();
}

void M42_Orvane::moveToLostList(int i)
{
    devices[i]->setDeviceNeedToBeChecked(true);
    offDeviceArray.append(i);
    trace(QStringLiteral("Has append Off Device Array Index = %1\n").arg(i));
    onDeviceArray.removeOne(i);
    trace(QStringLiteral("Has removed On Device Array Index = %1\n").arg(i));
}

void M42_Orvane::moveToAnsweringList(int i)
{
    devices[i]->setDeviceNeedToBeChecked(false);
    offDeviceArray.removeOne(i);
    trace(QStringLiteral("Has removed Off Device Array Index = %1\n").arg(i));
    onDeviceArray.append(i);
    trace(QStringLiteral("Has appended On Device Array Index = %1\n").arg(i));
}

void M42_Orvane::workErrorActions(int number, const QString& message)
{
    const int index = indexOfDevice(number);
    if (index >= 0 && devices[index]->isDeviceActive()) {
        faults.setAlarm(number, message);
        showLineStatus();
        publishDoserState(index, QStringLiteral("АВАРИЯ"), message);
        if (journaledAlarm[index] != message) {
            journaledAlarm[index] = message;
            journal(ProductionRecords::EventKind::Alarm, number,
                    QStringLiteral("Дозатор %1: %2").arg(number).arg(message));
        }
    }
    if (isShownInSettings(index))
        m42->setErrorMessage(message);
}

bool M42_Orvane::canDoReceipt()
{
    if (portGone) {
        ui->receiptButton->closeAllForms();
        tell(portGoneText() + QStringLiteral("\nПодключите адаптер: программа откроет порт сама."));
        return false;
    }
    int ready = 0;
    int lost = 0;
    for (const auto& device : devices) {
        if (!device->isDeviceActive())
            continue;
        if (device->isDeviceNeedToBeChecked())
            ++lost;
        else
            ++ready;
    }
    if (ready > 0 && lost == 0)
        return true;
    ui->receiptButton->closeAllForms();
    return !MessageBoxes::ask(infoBox, messageTitle(),
                              ready == 0 ? QStringLiteral("Отсутствует связь со всеми выбранными дозаторами, либо не "
                                                          "выбран ни один дозатор.")
                                         : QStringLiteral("Отсутствует связь с одним или несколькими дозаторами."));
}

QLabel* M42_Orvane::getLabel(int number, int kind) const
{
    return panel(number - 1).label(DoserPanel::Kind(kind));
}

// In the doser's own number format, as its task and the record have it.
void M42_Orvane::setDispensed(int number, double value)
{
    const int index = number - 1;
    if (index < 0 || index >= deviceCount)
        return;
    shownDispensed[index] = value;
    // Until the doser has told its format, the figure as it is.
    const DoserWork& w = work[index];
    if (QLabel* label = panel(index).label(DoserPanel::DispensedLabel))
        label->setText(w.scaleKnown ? w.weightText(value) : QString::number(value));
}

void M42_Orvane::showNetWeight(int index, double weight, quint8 decimals)
{
    QLabel* label = panel(index).label(DoserPanel::NetLabel);
    if (!label)
        return;
    publishNetWeight(index, weight, decimals);
    const QString unit = work[index].weightScale;
    label->setText(QStringLiteral("нетто ") + WeightText::format(weight, decimals)
                   + (unit.isEmpty() ? QString() : QStringLiteral(" ") + unit));
}

LineFaults::Batch M42_Orvane::batchState() const
{
    if (workStarted || workContinued)
        return LineFaults::Batch::Running;
    // The halt flags outlive a batch; a part still open says one is held.
    const bool partOpen = std::any_of(work.begin(), work.end(), [](const DoserWork& w) { return !w.partDone; });
    if (workPaused && partOpen)
        return LineFaults::Batch::Paused;
    if (workStopped && partOpen)
        return LineFaults::Batch::Stopped;
    return LineFaults::Batch::None;
}

void M42_Orvane::showLineStatus()
{
    if (statusStrip)
        statusStrip->showFaults(faults, batchState());
}

void M42_Orvane::acknowledgeFaults()
{
    faults.acknowledge();
    showLineStatus();
}

void M42_Orvane::paintStateLabel(QLabel* label, const QString& text, bool bold)
{
    QPalette palette = label->palette();
    QFont font = label->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    label->setText(text);
    for (const StateColour& state : stateColours) {
        if (text == QString::fromUtf8(state.text)) {
            palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(state.colour, Qt::SolidPattern));
            break;
        }
    }
    label->setPalette(palette);
    label->setFont(font);
}

void M42_Orvane::markAllDisconnected()
{
    for (int i = 0; i < deviceCount; ++i) {
        QLabel* label = panel(i).label(DoserPanel::StateLabel);
        if (!label)
            return;
        paintStateLabel(label, QStringLiteral("НЕТ СВЯЗИ"), true);
    }
}

bool M42_Orvane::isWorking(int index) const
{
    return index >= 0 && index < deviceCount && devices[index]->isDeviceActive()
        && !devices[index]->isDeviceNeedToBeChecked();
}

bool M42_Orvane::isLost(int index) const
{
    return index >= 0 && index < deviceCount && devices[index]->isDeviceActive()
        && devices[index]->isDeviceNeedToBeChecked();
}

bool M42_Orvane::isShownInSettings(int index) const
{
    return index >= 0 && m42 && m42->currentDeviceIndex() == index;
}

DoserPanel M42_Orvane::panel(int index) const
{
    return DoserPanel(this, index + 1);
}

QGroupBox* M42_Orvane::panelBox(int index) const
{
    return panel(index).box();
}

// One step of a poll: the first qualifying entry from the cursor on, wrapping
// to the start once; -1 (and the cursor at the end) when none qualifies.
int M42_Orvane::nextPolled(const QList<int>& list, int& cursor, bool (M42_Orvane::*qualifies)(int) const) const
{
    if (list.isEmpty())
        return -1;
    if (cursor >= list.size())
        cursor = 0;
    bool passedStart = cursor == 0;
    for (int pos = cursor;; ++pos) {
        if (pos >= list.size()) {
            if (passedStart) {
                cursor = list.size();
                return -1;
            }
            pos = 0;
            passedStart = true;
        }
        if ((this->*qualifies)(list.at(pos))) {
            cursor = pos + 1;
            return list.at(pos);
        }
    }
}

// At the dosers' pace a doser in the middle of a discharge is weighed by its
// own cycle; a second reading would only crowd the line.
bool M42_Orvane::isNetReadable(int index) const
{
    return isWorking(index) && work[index].step == DoserWork::Step::Idle;
}

bool M42_Orvane::anyQualifies(const QList<int>& list, bool (M42_Orvane::*qualifies)(int) const) const
{
    return std::any_of(list.begin(), list.end(), [this, qualifies](int index) { return (this->*qualifies)(index); });
}

void M42_Orvane::requestWeightNETTO()
{
    const bool designPace = pacer.pace() == LinePacer::Pace::Design;
    const int index = nextPolled(onDeviceArray, onDeviceCursor,
                                 designPace ? &M42_Orvane::isWorking : &M42_Orvane::isNetReadable);
    if (index >= 0)
        devices[index]->requestWeightNETTO();
}

void M42_Orvane::checkDeviceActivity()
{
    const int index = nextPolled(offDeviceArray, offDeviceCursor, &M42_Orvane::isLost);
    if (index >= 0)
        devices[index]->requestWeightNETTO();
}

void M42_Orvane::feedLine()
{
    if (pacer.pace() != LinePacer::Pace::Dosers || link->pendingExchanges() > 0)
        return;
    LinePacer::Candidates candidates;
    candidates.lost = anyQualifies(offDeviceArray, &M42_Orvane::isLost);
    candidates.answering = anyQualifies(onDeviceArray, &M42_Orvane::isNetReadable);
    candidates.counters = doseDownloadTimer.isActive() && anyQualifies(onDeviceArray, &M42_Orvane::hasUnfinishedPart);
    const qint64 now = paceClock.elapsed();
    switch (pacer.next(candidates, now)) {
    case LinePacer::Read::Probe:
        checkDeviceActivity();
        break;
    case LinePacer::Read::NetWeight:
        requestWeightNETTO();
        break;
    case LinePacer::Read::Counter:
        checkDoseDownload();
        break;
    case LinePacer::Read::Wait:
        if (!lineFeedTimer.isActive())
            lineFeedTimer.start(int(pacer.msUntilCounter(now)));
        break;
    case LinePacer::Read::None:
        break;
    }
}
