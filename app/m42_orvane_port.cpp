// The serial port itself going away under the line (a USB adapter unplugged)
// and coming back. It is one fault of the line, not one per doser: the
// dosers are not asked while it lasts, the batch is held as after a lost
// doser, and the port is opened again by the operator's name for it every
// PortRetryMs without any action. Once it opens, discharges left open are
// settled by the net weight and the batch is offered back.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "core/trace.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "windows/rs232settings.h"

#include <QLabel>
#include <QMessageBox>

QString M42_Orvane::portGoneText() const
{
    return QStringLiteral("Порт %1 недоступен: адаптер отключён?").arg(chosenPort);
}

void M42_Orvane::portLostActions()
{
    // Reported from an exchange on a port already closed or opened again since.
    if (portGone || !link->port().isGone())
        return;
    portGone = true;
    trace(QStringLiteral("\nserial port %1 gone\n").arg(chosenPort));
    // Its descriptor will pass nothing more; what waits for it is dropped.
    link->closePort();
    journal(ProductionRecords::EventKind::PortLost, 0, portGoneText());
    faults.setPortLost(chosenPort, true);
    // Not heard, though not blamed: each panel, and the plant, as the strip says.
    for (int i = 0; i < deviceCount; ++i) {
        if (!devices[i]->isDeviceActive())
            continue;
        if (QLabel* label = panel(i).label(DoserPanel::StateLabel))
            paintStateLabel(label, QStringLiteral("НЕТ СВЯЗИ"), true);
        publishDoserState(i, QStringLiteral("НЕТ СВЯЗИ"));
    }
    // As for a lost doser: a restore question already open stays.
    if (!restoring)
        questionBox->hide();
    stopButtonActions();
    showLineStatus();
    portRetryTimer.start(PortRetryMs);
}

// The port chosen last is not there at start: the same state as once it went
// away, with no batch to hold yet. The batch left unfinished is offered once
// the port opens.
void M42_Orvane::waitForMissingPort(const QString& name)
{
    chosenPort = name;
    portGone = true;
    trace(QStringLiteral("\nserial port %1 not there at start: waited for\n").arg(chosenPort));
    journal(ProductionRecords::EventKind::PortLost, 0, portGoneText());
    faults.setPortLost(chosenPort, true);
    markAllDisconnected();
    showLineStatus();
    portRetryTimer.start(PortRetryMs);
}

void M42_Orvane::stopWaitingForPort()
{
    trace(QStringLiteral("\nserial port %1 no longer waited for\n").arg(chosenPort));
    portGone = false;
    portRetryTimer.stop();
    faults.setPortLost(chosenPort, false);
    showLineStatus();
}

void M42_Orvane::retryPort()
{
    if (!portGone) {
        portRetryTimer.stop();
        return;
    }
    if (link->openPort(chosenPort) != LinkStatus::Ok)
        return;
    link->setReadTimeout(M42Link::ReplyTimeoutMs);
    setCOMPortRate(rs232->getCurrentCOMPortRate());
    portBackActions();
}

void M42_Orvane::portBackActions()
{
    portGone = false;
    portRetryTimer.stop();
    trace(QStringLiteral("\nserial port %1 open again\n").arg(chosenPort));
    journal(ProductionRecords::EventKind::PortBack, 0, QStringLiteral("Порт %1 снова доступен").arg(chosenPort));
    faults.setPortLost(chosenPort, false);
    showLineStatus();
    resumeAfterPort();
}

void M42_Orvane::resumeAfterPort()
{
    // A discharge whose reply went with the port is settled first.
    for (int i = 0; i < deviceCount; ++i) {
        if (isWorking(i) && work[i].intentOpen()) {
            work[i].resolve();
            doDownloadUploadCycle(i + 1);
        }
    }
    restoreLastSession();
}
