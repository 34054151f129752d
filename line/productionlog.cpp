/*
 * Turns the events of a batch into groups of SQL statements with their values and returns them;
 * nothing is executed here. The state between calls is one lot and one open dose per doser, held
 * at doser number minus one, plus a monotonic timer for the duration. A batch begins with start(),
 * or is taken up again with resume() per doser and resumeDuration(); doseOrdered() then opens a
 * dose and doseDischarged() closes it.
 */
#include "line/productionlog.h"

#include "db/productionstatements.h"

#include <QUuid>

namespace {

constexpr qint64 MsPerSecond = 1000;

} // namespace

ProductionLog::ProductionLog(const QString& line)
    : lineName(line)
{
}

void ProductionLog::setLot(int doser, const QString& lot)
{
    if (isDoser(doser))
        lots[std::size_t(doser - 1)] = lot.trimmed();
}

QString ProductionLog::lot(int doser) const
{
    return isDoser(doser) ? lots[std::size_t(doser - 1)] : QString();
}

RecordQueue::Group ProductionLog::start(qint64 idButch, const QList<TaskStart>& tasks,
                                        const ProductionRecords::RecordTime& when)
{
    batchUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Dose numbers go back to 0, so the first discharge is number 1. The lots stay: they were
    // typed before the start and go into the task rows below.
    doses = {};
    RecordQueue::Group group = {{QString::fromUtf8(ProductionStatements::insertButchRecord),
                                 {idButch, batchUuid, lineName, when.local, when.utc}}};
    for (const TaskStart& t : tasks) {
        group.append({QString::fromUtf8(ProductionStatements::insertTaskRecord),
                      {idButch, t.doser, lot(t.doser), t.doseWeight, t.plusTolerance, t.minusTolerance, t.unit,
                       t.decimals, t.capacity}});
    }
    // Set before durationRow(), which adds nothing for a batch that is not the one timed.
    timedButch = idButch;
    earlierMs = 0;
    running.start();
    durationRow(group, idButch);
    return group;
}

void ProductionLog::resume(int doser, int lastDoseNumber)
{
    if (!isDoser(doser))
        return;
    Dose& d = doses[std::size_t(doser - 1)];
    // Drops any order held in memory; only the number carries on, so 7 recorded makes the next
    // discharge 8.
    d = Dose();
    d.number = lastDoseNumber;
}

void ProductionLog::resumeDuration(qint64 idButch, std::optional<qint64> recordedSeconds)
{
    // Id 0 stands for "not timed": durationSeconds() then returns nothing and no duration row is
    // written.
    timedButch = recordedSeconds ? idButch : 0;
    earlierMs = recordedSeconds.value_or(0) * MsPerSecond;
    running.start();
}

std::optional<qint64> ProductionLog::durationSeconds(qint64 idButch) const
{
    if (idButch == 0 || idButch != timedButch || !running.isValid())
        return std::nullopt;
    // Half a second is added to round to the nearest second: 1499 ms gives 1, 1500 ms gives 2.
    return (earlierMs + running.elapsed() + MsPerSecond / 2) / MsPerSecond;
}

void ProductionLog::durationRow(RecordQueue::Group& group, qint64 idButch) const
{
    if (const std::optional<qint64> seconds = durationSeconds(idButch))
        group.append({QString::fromUtf8(ProductionStatements::setButchDuration), {idButch, *seconds}});
}

void ProductionLog::doseOrdered(int doser, const QString& target, const QString& weight,
                                const ProductionRecords::RecordTime& when)
{
    if (!isDoser(doser))
        return;
    Dose& d = doses[std::size_t(doser - 1)];
    d.ordered = weight;
    d.target = target;
    d.start = when;
}

RecordQueue::Group ProductionLog::doseDischarged(qint64 idButch, int doser, const QString& weight,
                                                 ProductionRecords::DoseCounting how,
                                                 const ProductionRecords::RecordTime& when)
{
    // A doser number out of range is counted on this throwaway dose: its row is still built, as
    // number 1, and no doser's state changes.
    Dose none;
    Dose& d = isDoser(doser) ? doses[std::size_t(doser - 1)] : none;
    d.number += 1;
    // A hopper found full at a start or a restart was filled before this
    // console ordered it: its start is unknown, its content is what it held.
    const QString ordered = d.ordered.isEmpty() ? weight : d.ordered;
    const QString target = d.target.isEmpty() ? ordered : d.target;
    const ProductionRecords::RecordTime start = d.start.local.isEmpty() ? when : d.start;
    RecordQueue::Group rows = {{QString::fromUtf8(ProductionStatements::insertTargetedDoseRecord),
                                {idButch, doser, d.number, ordered, weight, ProductionRecords::doseCountingCode(how),
                                 start.local, start.utc, when.local, when.utc, target}}};
    // The number stays, the order goes: otherwise a discharge without an order would inherit this
    // dose's target and start.
    d.ordered.clear();
    d.target.clear();
    d.start = {};
    durationRow(rows, idButch);
    return rows;
}

RecordQueue::Group ProductionLog::finish(qint64 idButch, const char* endKind,
                                         const ProductionRecords::RecordTime& when) const
{
    RecordQueue::Group rows = {{QString::fromUtf8(ProductionStatements::finishButchRecord),
                                {when.local, when.utc, QString::fromUtf8(endKind), idButch}}};
    durationRow(rows, idButch);
    return rows;
}
