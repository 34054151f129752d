#pragma once

#include "db/productionrecords.h"
#include "db/recordqueue.h"

#include <QElapsedTimer>
#include <QString>

#include <array>
#include <optional>

// What a batch adds to the production record beside the batch record: its
// plant-wide id and line, each task's lot and settings, one row per
// discharge, numbered per doser, its end and how long it ran (timed on the
// monotonic clock, so a wall clock set mid-batch does not bend it). It builds
// the statements; the console writes them through its record, in the groups
// of the batch's own.
class ProductionLog
{
public:
    static constexpr int Dosers = 5;

    // What a task started with.
    struct TaskStart
    {
        int doser = 0;
        QString doseWeight;
        QString plusTolerance;
        QString minusTolerance;
        QString unit;
        int decimals = 0;
        QString capacity;
    };

    // line: the line's name in the plant.
    explicit ProductionLog(const QString& line);

    const QString& line() const { return lineName; }
    // The batch's plant-wide id, made at start(); empty before.
    const QString& uuid() const { return batchUuid; }

    // Lots are typed before the start; kept per doser until the next start.
    void setLot(int doser, const QString& lot);
    QString lot(int doser) const;

    // A new batch: a fresh uuid, numbering from 1, its duration from 0.
    RecordQueue::Group start(qint64 idButch, const QList<TaskStart>& tasks,
                             const ProductionRecords::RecordTime& when);
    // A batch taken up after a restart: its uuid is read back elsewhere, the
    // numbering goes on from the last dose recorded.
    void resume(int doser, int lastDoseNumber);
    // The batch's duration goes on from what earlier runs recorded; a batch
    // with none recorded (an older console's) gets none.
    void resumeDuration(qint64 idButch, std::optional<qint64> recordedSeconds);

    // A fill ordered: the dose's start. target: what the dose is meant to
    // weigh; weight: what the doser was told (the target less the correction).
    void doseOrdered(int doser, const QString& target, const QString& weight,
                     const ProductionRecords::RecordTime& when);
    // A discharge counted (or found not countable): its row and the duration so far.
    RecordQueue::Group doseDischarged(qint64 idButch, int doser, const QString& weight,
                                      ProductionRecords::DoseCounting how, const ProductionRecords::RecordTime& when);
    // The end as read and the duration as timed.
    RecordQueue::Group finish(qint64 idButch, const char* endKind, const ProductionRecords::RecordTime& when) const;

private:
    struct Dose
    {
        int number = 0;
        QString ordered;
        QString target;
        ProductionRecords::RecordTime start;
    };

    static bool isDoser(int doser) { return doser >= 1 && doser <= Dosers; }
    // Seconds the batch has run, in this run and those before; none when this
    // run does not time it.
    std::optional<qint64> durationSeconds(qint64 idButch) const;
    void durationRow(RecordQueue::Group& group, qint64 idButch) const;

    QString lineName;
    QString batchUuid;
    std::array<QString, Dosers> lots;
    std::array<Dose, Dosers> doses;
    // The batch timed, the running span of this run and the spans before it.
    qint64 timedButch = 0;
    QElapsedTimer running;
    qint64 earlierMs = 0;
};
