/*
 * Owns the link, the dosers and the timers, and keeps the line polled and its faults told. In the
 * dosers' pace ticks and ended exchanges lead to feedLine(), which asks the pacer and starts at
 * most one poll; in the design's pace each timer drives its own poll. Replies return as device
 * signals, whose handlers move a doser's index between the answering and lost lists, update
 * lineFaults and notify listeners. Losing the port sets portGone, which mutes the dosers'
 * connection errors until the port is open again or no longer waited for.
 */
#include "linesupervisor.h"

#include "core/trace.h"
#include "device/m42device.h"
#include "device/m42link.h"

#include <algorithm>

LineSupervisor::LineSupervisor(LinePacer::Pace pace, QObject* parent)
    : QObject(parent)
    , lineLink(std::make_unique<M42Link>(QString()))
    , pacer(pace)
{
    // Index i stands for doser number i + 1, which leaves 0 free for events of the port. Every
    // doser starts in the answering list.
    for (int i = 0; i < DoserCount; ++i) {
        devices[i] = std::make_unique<M42Device>(lineLink.get());
        devices[i]->setDeviceID(i + 1);
        onDeviceArray.append(i);
    }
    // Queued from the link's worker, ahead of the failed exchange's substitute reply.
    connect(lineLink.get(), &M42Link::portLost, this, &LineSupervisor::portLostActions);
    connect(&portRetryTimer, &QTimer::timeout, this, &LineSupervisor::retryPort);
    connectDevices();
    connectPolls();
}

// The dosers go before the link they talk through.
LineSupervisor::~LineSupervisor()
{
    for (auto& device : devices)
        device.reset();
    lineLink.reset();
}

void LineSupervisor::start()
{
    deviceActivityTimer.start(LostDoserPollMs);
    weightNettoTimer.start(NetWeightPollMs);
}

void LineSupervisor::connectDevices()
{
    for (const auto& owned : devices) {
        M42Device* d = owned.get();
        connect(d, &M42Device::hasCurrentStateSignal, this, &LineSupervisor::hasCurrentStateActions);
        connect(d, &M42Device::hasConnectionErrorSignal, this, &LineSupervisor::connectionErrorActions);
        connect(d, &M42Device::hasErrorSignal, this, &LineSupervisor::workErrorActions);
    }
}

void LineSupervisor::connectPolls()
{
    trace(QStringLiteral("Line pace: %1\n").arg(LinePacer::paceText(pacer.pace())));
    // The pace is read once, while constructing, and fixes which slots the timers drive. The
    // return leaves the clock and the feed timer unused in the design's pace.
    if (pacer.pace() == LinePacer::Pace::Design) {
        connect(&deviceActivityTimer, &QTimer::timeout, this, &LineSupervisor::checkDeviceActivity);
        connect(&weightNettoTimer, &QTimer::timeout, this, &LineSupervisor::requestWeightNETTO);
        connect(&doseDownloadTimer, &QTimer::timeout, this, &LineSupervisor::checkDoseDownload);
        return;
    }
    paceClock.start();
    lineFeedTimer.setSingleShot(true);
    lineFeedTimer.setTimerType(Qt::PreciseTimer);
    connect(&lineFeedTimer, &QTimer::timeout, this, &LineSupervisor::feedLine);
    connect(&deviceActivityTimer, &QTimer::timeout, this, [this] {
        pacer.makeProbeDue();
        feedLine();
    });
    connect(&weightNettoTimer, &QTimer::timeout, this, [this] {
        pacer.makeNetWeightDue();
        feedLine();
    });
    connect(&doseDownloadTimer, &QTimer::timeout, this, &LineSupervisor::feedLine);
    // Queued from the link's worker, after the exchange's replies.
    connect(lineLink.get(), &M42Link::exchangeEnded, this, &LineSupervisor::feedLine);
}

// Gives -1 for an unknown number. isActive() and the checks built on it refuse -1, so a result may
// be passed to them untested.
int LineSupervisor::indexOfDevice(int number) const
{
    for (int i = 0; i < DoserCount; ++i) {
        if (devices[i]->getDeviceID() == number)
            return i;
    }
    return -1;
}

bool LineSupervisor::isActive(int index) const
{
    // The range test must stand first: it keeps a bad index from reaching the array.
    return index >= 0 && index < DoserCount && devices[index]->isDeviceActive();
}

bool LineSupervisor::isWorking(int index) const
{
    return isActive(index) && !devices[index]->isDeviceNeedToBeChecked();
}

bool LineSupervisor::isLost(int index) const
{
    return isActive(index) && devices[index]->isDeviceNeedToBeChecked();
}

void LineSupervisor::deviceConnectionTest(int index)
{
    if (index < 0)
        return;
    // The requests go out in list order, and forWorking() checks the doser again before each, so
    // an inactive or lost doser is asked nothing.
    for (const auto command : {&M42Device::requestTotalCommonWeight, &M42Device::requestScale,
                               &M42Device::requestWeightScale, &M42Device::requestNPD, &M42Device::requestDoseFaultPlus,
                               &M42Device::requestDoseFaultMinus, &M42Device::requestPOVersion})
        forWorking(index, command);
}

void LineSupervisor::forWorking(int index, void (M42Device::*command)())
{
    if (isWorking(index))
        (devices[index].get()->*command)();
}

void LineSupervisor::stopAllWork()
{
    // Lost and inactive dosers are passed over and get no stop command.
    for (int i = 0; i < DoserCount; ++i)
        forWorking(i, &M42Device::stopWork);
    trace("APPLICATION IS CLOSED, ALL WORKS IS STOPPED\n");
}

void LineSupervisor::stopTimers()
{
    deviceActivityTimer.stop();
    weightNettoTimer.stop();
}

void LineSupervisor::startTimers()
{
    // A running timer is left alone, because start() would begin its interval anew and put off the
    // next tick.
    if (!deviceActivityTimer.isActive())
        deviceActivityTimer.start(LostDoserPollMs);
    restartNetWeightPoll();
}

void LineSupervisor::restartNetWeightPoll()
{
    if (!weightNettoTimer.isActive())
        weightNettoTimer.start(NetWeightPollMs);
}

void LineSupervisor::holdNetWeightPoll()
{
    // In the dosers' pace the tick merely marks a read as due and feedLine() fits it in, so the
    // timer keeps running there.
    if (pacer.pace() == LinePacer::Pace::Design)
        weightNettoTimer.stop();
}

void LineSupervisor::holdProbes()
{
    deviceActivityTimer.stop();
}

void LineSupervisor::resumeProbes()
{
    deviceActivityTimer.start(LostDoserPollMs);
}

void LineSupervisor::startCycle()
{
    // The running timer is also the sign that a cycle is on: feedLine() offers counters just while
    // it is active, so stopCycle() ends them in both paces.
    if (!doseDownloadTimer.isActive())
        doseDownloadTimer.start(CyclePollMs);
}

void LineSupervisor::stopCycle()
{
    doseDownloadTimer.stop();
}

// One step of a poll: the first qualifying entry from the cursor on, wrapping
// to the start once; -1 (and the cursor at the end) when none qualifies.
int LineSupervisor::nextPolled(const QList<int>& list, int& cursor, Qualifies qualifies) const
{
    if (list.isEmpty())
        return -1;
    // The cursor stands past the end after the last entry was served, or when the list has shrunk
    // since the previous step.
    if (cursor >= list.size())
        cursor = 0;
    // Starting at 0, one pass sees the whole list, so reaching the end is final. Starting later,
    // the end is passed once and the search goes on from 0.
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
            // With entries 0, 1, 2, the cursor at 2 and just entry 0 qualifying, position 2 fails,
            // the search wraps, entry 0 is returned and the cursor becomes 1.
            cursor = pos + 1;
            return list.at(pos);
        }
    }
}

bool LineSupervisor::anyQualifies(const QList<int>& list, Qualifies qualifies) const
{
    return std::any_of(list.begin(), list.end(), [this, qualifies](int index) { return (this->*qualifies)(index); });
}

void LineSupervisor::requestWeightNETTO()
{
    const bool designPace = pacer.pace() == LinePacer::Pace::Design;
    // In the dosers' pace this must be the same test feedLine() uses for candidates.answering;
    // otherwise the pacer could grant a read for which no doser is found here.
    const int index = nextPolled(onDeviceArray, onDeviceCursor,
                                 designPace ? &LineSupervisor::isWorking : &LineSupervisor::isNetReadable);
    if (index >= 0)
        devices[index]->requestWeightNETTO();
}

void LineSupervisor::checkDeviceActivity()
{
    // The probe is an ordinary net weight request. The doser leaves this list when its state
    // arrives in hasCurrentStateActions().
    const int index = nextPolled(offDeviceArray, offDeviceCursor, &LineSupervisor::isLost);
    if (index >= 0)
        devices[index]->requestWeightNETTO();
}

void LineSupervisor::checkDoseDownload()
{
    const int index = nextPolled(onDeviceArray, downloadCursor, &LineSupervisor::hasUnfinishedPart);
    if (index >= 0)
        devices[index]->requestTotalCommonWeight();
}

void LineSupervisor::feedLine()
{
    // While exchanges are pending nothing is added; the link's exchangeEnded signal calls this
    // again.
    if (pacer.pace() != LinePacer::Pace::Dosers || lineLink->pendingExchanges() > 0)
        return;
    LinePacer::Candidates candidates;
    candidates.lost = anyQualifies(offDeviceArray, &LineSupervisor::isLost);
    candidates.answering = anyQualifies(onDeviceArray, &LineSupervisor::isNetReadable);
    candidates.counters = doseDownloadTimer.isActive() && anyQualifies(onDeviceArray, &LineSupervisor::hasUnfinishedPart);
    // One time reading serves both the pacer and the wait below. Wait is returned for a remaining
    // time above zero, so the timer gets a positive interval: 5 ms if the last counter went out 2
    // ms ago at 38400 baud.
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
        // A wait already running is kept; when it ends, feedLine() weighs all the candidates
        // again, and a probe or net weight that has become due goes first.
        if (!lineFeedTimer.isActive())
            lineFeedTimer.start(int(pacer.msUntilCounter(now)));
        break;
    case LinePacer::Read::None:
        break;
    }
}

void LineSupervisor::moveToLostList(int i)
{
    // The flag and the lists must change together: isLost() and isWorking() read the flag, while
    // the polls walk the lists. The cursors are not adjusted, as nextPolled() copes with a list
    // that changed under it.
    devices[i]->setDeviceNeedToBeChecked(true);
    offDeviceArray.append(i);
    trace(QStringLiteral("Has append Off Device Array Index = %1\n").arg(i));
    onDeviceArray.removeOne(i);
    trace(QStringLiteral("Has removed On Device Array Index = %1\n").arg(i));
}

void LineSupervisor::moveToAnsweringList(int i)
{
    devices[i]->setDeviceNeedToBeChecked(false);
    offDeviceArray.removeOne(i);
    trace(QStringLiteral("Has removed Off Device Array Index = %1\n").arg(i));
    // Joins at the end, so the polling order follows the order of return, not the doser numbers.
    onDeviceArray.append(i);
    trace(QStringLiteral("Has appended On Device Array Index = %1\n").arg(i));
}

void LineSupervisor::connectionErrorActions(int number)
{
    // The port is gone, not the doser: that is told once, as the port's fault.
    if (portGone)
        return;
    const int i = indexOfDevice(number);
    if (!isActive(i))
        return;
    // A count above zero is what later tells hasCurrentStateActions() that there is a link to
    // report as restored. It stops growing once the loss has been shown.
    LinkWatch& watch = linkWatch[i];
    if (!watch.offlineShown)
        watch.connectionErrorCount += 1;
    // Sent for every failed exchange of an active doser, while the steps below the next check run
    // just on the change from answering to lost.
    emit doserSilent(i);
    if (devices[i]->isDeviceNeedToBeChecked())
        return;
    moveToLostList(i);
    watch.offlineShown = true;
    emit event(ProductionRecords::EventKind::LinkLost, number, QStringLiteral("Дозатор %1: нет связи").arg(number));
    lineFaults.setLost(number, true);
    emit faultsChanged();
    emit doserLost(i);
}

void LineSupervisor::hasCurrentStateActions(int number, const QString& state)
{
    const int i = indexOfDevice(number);
    if (!isActive(i))
        return;
    const bool alarm = state == QStringLiteral("АВАРИЯ");
    // Goes out before the journaled alarm is cleared, so a doser still in alarm is shown with its
    // known message and not just the bare state.
    emit doserState(i, state, alarm ? journaledAlarm[i] : QString());
    // Forgetting the message lets the same alarm be journaled again if it returns after a normal
    // state.
    if (!alarm)
        journaledAlarm[i].clear();
    // Compares before setting, so a specific message stored by workErrorActions() is not replaced
    // by the general AlarmCause when the alarm state follows it.
    if (alarm != lineFaults.inAlarm(number)) {
        lineFaults.setAlarm(number, alarm ? LineFaults::AlarmCause : QString());
        emit faultsChanged();
    }
    LinkWatch& watch = linkWatch[i];
    // No failed exchange since the last reset means the link never faltered, and an ordinary reply
    // ends here.
    if (watch.connectionErrorCount == 0)
        return;
    lineFaults.setLost(number, false);
    emit faultsChanged();
    emit event(ProductionRecords::EventKind::LinkBack, number,
               QStringLiteral("Дозатор %1: связь восстановлена").arg(number));
    if (work && work->partOpen(i))
        trace(QStringLiteral("\ndevice %1 is online\n\n").arg(number));
    // Resets the count and the shown mark together, so the next reply stops at the check above and
    // the next loss is told afresh.
    watch = LinkWatch();
    // A doser may have failed without being in the lost list; moving it regardless would put its
    // index in the answering list twice.
    if (devices[i]->isDeviceNeedToBeChecked())
        moveToAnsweringList(i);
    // Must follow the move: forWorking() skips a doser still flagged as lost.
    deviceConnectionTest(i);
    emit doserAnswering(i);
}

void LineSupervisor::workErrorActions(int number, const QString& message)
{
    const int index = indexOfDevice(number);
    if (isActive(index)) {
        lineFaults.setAlarm(number, message);
        emit faultsChanged();
        emit doserAlarm(index, message);
        // The fault and the doserAlarm signal are renewed on every report, but the journal gets an
        // entry just when the message differs from the last one journaled.
        if (journaledAlarm[index] != message) {
            journaledAlarm[index] = message;
            emit event(ProductionRecords::EventKind::Alarm, number,
                       QStringLiteral("Дозатор %1: %2").arg(number).arg(message));
        }
    }
    // Sent for inactive and unknown dosers too, so a receiver must be ready for an index of -1.
    emit alarmTold(index, message);
}

void LineSupervisor::forgetFaults(int number)
{
    lineFaults.forget(number);
    emit faultsChanged();
}

void LineSupervisor::acknowledgeFaults()
{
    lineFaults.acknowledge();
    emit faultsChanged();
}

// The serial port itself going away under the line (a USB adapter unplugged)
// and coming back. It is one fault of the line, not one per doser: the
// dosers are not asked while it lasts, and the port is opened again by the
// operator's name for it every PortRetryMs without any action.
QString LineSupervisor::portGoneText() const
{
    return QStringLiteral("Порт %1 недоступен: адаптер отключён?").arg(chosenPort);
}

void LineSupervisor::openPort(const QString& name, const QString& rate)
{
    chosenRate = rate;
    // A port gone is tried again under the name chosen last; another name
    // chosen meanwhile ends the wait for it.
    const bool wasGone = portGone;
    // Has to run before chosenPort changes, since it writes the old name to the trace and
    // withdraws that port's fault.
    if (portGone && name != chosenPort)
        stopWaitingForPort();
    chosenPort = name;
    if (name.isEmpty()) {
        emit allSilent();
        return;
    }
    const int opened = lineLink->openPort(name);
    lineLink->setReadTimeout(M42Link::ReplyTimeoutMs);
    emit event(ProductionRecords::EventKind::PortChosen, 0,
               (opened == 1 ? QStringLiteral("Порт %1 открыт") : QStringLiteral("Порт %1 не открыт")).arg(name));
    // If the port was gone and the same name was tried, portGone and the retry timer stay as they
    // are, so the waiting goes on.
    if (opened != 1) {
        emit allSilent();
        return;
    }
    applyRate();
    if (portGone)
        portBackActions();
    else if (wasGone)
        emit portOpenAgain();
}

void LineSupervisor::setRate(const QString& rate)
{
    chosenRate = rate;
    applyRate();
}

void LineSupervisor::applyRate()
{
    // Text that is not a number converts to 0.
    lineLink->setBaudRate(chosenRate.toInt(nullptr, 10));
    // The pacer takes the rate the port reports, not the text chosen, so the counter spacing
    // follows the port's own setting. A rate of 0 or less gives no spacing.
    pacer.setBaudRate(lineLink->port().baudRate());
}

void LineSupervisor::portLostActions()
{
    // Reported from an exchange on a port already closed or opened again since.
    if (portGone || !lineLink->port().isGone())
        return;
    // Set before anything is sent out, so connection errors arriving from here on are not blamed
    // on the dosers, and a second report of the same loss is ignored.
    portGone = true;
    trace(QStringLiteral("\nserial port %1 gone\n").arg(chosenPort));
    // Its descriptor will pass nothing more; what waits for it is dropped.
    lineLink->closePort();
    emit event(ProductionRecords::EventKind::PortLost, 0, portGoneText());
    lineFaults.setPortLost(chosenPort, true);
    emit portLost();
    emit faultsChanged();
    portRetryTimer.start(PortRetryMs);
}

// Enters the same waiting state as portLostActions(), but there is no open port to close, and
// listeners get allSilent instead of portLost.
void LineSupervisor::waitForMissingPort(const QString& name, const QString& rate)
{
    chosenPort = name;
    chosenRate = rate;
    portGone = true;
    trace(QStringLiteral("\nserial port %1 not there at start: waited for\n").arg(chosenPort));
    emit event(ProductionRecords::EventKind::PortLost, 0, portGoneText());
    lineFaults.setPortLost(chosenPort, true);
    emit allSilent();
    emit faultsChanged();
    portRetryTimer.start(PortRetryMs);
}

// Ends the wait without a PortBack event or portOpenAgain, because the port has not returned;
// openPort() reports what follows.
void LineSupervisor::stopWaitingForPort()
{
    trace(QStringLiteral("\nserial port %1 no longer waited for\n").arg(chosenPort));
    portGone = false;
    portRetryTimer.stop();
    lineFaults.setPortLost(chosenPort, false);
    emit faultsChanged();
}

void LineSupervisor::retryPort()
{
    if (!portGone) {
        portRetryTimer.stop();
        return;
    }
    // A failed try is silent, so a long absence does not fill the journal with an entry per tick.
    if (lineLink->openPort(chosenPort) != LinkStatus::Ok)
        return;
    lineLink->setReadTimeout(M42Link::ReplyTimeoutMs);
    applyRate();
    portBackActions();
}

void LineSupervisor::portBackActions()
{
    // Cleared before the signals, so listeners and later connection errors find the line in its
    // normal state. Faults the dosers had of their own are separate entries and remain.
    portGone = false;
    portRetryTimer.stop();
    trace(QStringLiteral("\nserial port %1 open again\n").arg(chosenPort));
    emit event(ProductionRecords::EventKind::PortBack, 0, QStringLiteral("Порт %1 снова доступен").arg(chosenPort));
    lineFaults.setPortLost(chosenPort, false);
    emit faultsChanged();
    emit portOpenAgain();
}
