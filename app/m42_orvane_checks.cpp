// What the window checks before it acts for the operator: whether a batch is
// still unfinished, and whether a weight may become a doser's task or dose.
// A task is checked against the doser's own capacity, so it waits for the
// doser to report it.
#include "m42_orvane.h"

#include "input/messageboxes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>

#include <cmath>

// A halted batch waiting for Continue is as unfinished as a running one.
bool M42_Orvane::isButchUnfinished() const
{
    if (workStarted || workContinued || workStopped || workPaused)
        return true;
    for (const DoserWork& w : work) {
        if (!w.partDone)
            return true;
    }
    return false;
}

bool M42_Orvane::capacityKnown(int index) const
{
    const double capacity = work[index].npd;
    return std::isfinite(capacity) && capacity > 0.0;
}

// "больше 0 и не больше 10000.0 кг": the unit comes from the line, and the
// boxes render rich text.
QString M42_Orvane::taskLimitText(int index) const
{
    const DoserWork& w = work[index];
    QString limit = QStringLiteral("больше 0 и не больше ") + w.weightText(DoserWork::MaxDosesPerTask * w.npd);
    if (!w.weightScale.isEmpty())
        limit += QLatin1Char(' ') + w.weightScale.toHtmlEscaped();
    return limit;
}

QString M42_Orvane::padTaskRefusal(int index, double weight) const
{
    if (!capacityKnown(index))
        return QStringLiteral("Дозатор %1 ещё не сообщил свою наибольшую дозу, и вес задания пока нельзя проверить. "
                              "Дождитесь, пока дозатор будет на связи, и введите вес снова.")
            .arg(index + 1);
    if (!work[index].acceptsTask(weight))
        return QStringLiteral("Вес задания должен быть числом %1. Введите вес ещё раз.").arg(taskLimitText(index));
    return QString();
}

QString M42_Orvane::receiptTaskRefusal(int index, double weight) const
{
    const QString doser = QStringLiteral("Дозатор %1: ").arg(index + 1);
    if (!capacityKnown(index)) {
        return doser
            + (isLost(index) ? QStringLiteral("нет связи, наибольшая доза дозатора неизвестна.")
                             : QStringLiteral("дозатор не сообщил свою наибольшую дозу."));
    }
    if (!work[index].acceptsTask(weight))
        return doser + QStringLiteral("вес в рецепте не подходит, нужен вес %1.").arg(taskLimitText(index));
    return QString();
}

// One dose is weighed at once: above the capacity the doser cannot control it.
bool M42_Orvane::takesDoseWeight(int index, const QString& text) const
{
    bool ok = false;
    const double typed = text.toDouble(&ok);
    if (!ok || !capacityKnown(index))
        return false;
    const double dose = work[index].onGrid(typed);
    return std::isfinite(dose) && dose > 0.0 && dose <= work[index].npd;
}

// Replies come through the event loop; user input waits, as in the other
// waits of recipe work. A doser found silent is not waited for.
void M42_Orvane::waitForCapacities(const QList<int>& indices)
{
    const auto waiting = [this, &indices] {
        for (const int index : indices) {
            if (isWorking(index) && !capacityKnown(index))
                return true;
        }
        return false;
    };
    QTimer wake;
    wake.start(CapacityWaitSliceMs);
    QElapsedTimer clock;
    clock.start();
    while (waiting() && clock.elapsed() < CapacityWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

// The refusals quote the doser's unit escaped: rich text whatever they hold.
void M42_Orvane::showTaskRefusal(const QString& text)
{
    if (!taskBox) {
        taskBox = MessageBoxes::notice(this, messageTitle());
        taskBox->setTextFormat(Qt::RichText);
    }
    taskBox->setText(text);
    taskBox->show();
    taskBox->raise();
}
