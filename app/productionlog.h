#pragma once

#include "db/productionrecords.h"
#include "db/recordqueue.h"

#include <QString>

#include <array>

// What a batch adds to the production record beside the batch record: its
// plant-wide id and line, each task's lot and settings, one row per
// discharge, numbered per doser, and its end. It builds the statements; the
// console writes them through its record, in the groups of the batch's own.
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

    // A new batch: a fresh uuid, numbering from 1.
    RecordQueue::Group start(qint64 idButch, const QList<TaskStart>& tasks,
                             const ProductionRecords::RecordTime& when);
    // A batch taken up after a restart: its uuid is read back elsewhere, the
    // numbering goes on from the last dose recorded.
    void resume(int doser, int lastDoseNumber);

    // A fill ordered: the dose's start.
    void doseOrdered(int doser, const QString& weight, const ProductionRecords::RecordTime& when);
    // A discharge counted (or found not countable): its row.
    RecordQueue::Statement doseDischarged(qint64 idButch, int doser, const QString& weight,
                                          ProductionRecords::DoseCounting how,
                                          const ProductionRecords::RecordTime& when);
    RecordQueue::Statement finish(qint64 idButch, const char* endKind, const ProductionRecords::RecordTime& when) const;

private:
    struct Dose
    {
        int number = 0;
        QString ordered;
        ProductionRecords::RecordTime start;
    };

    static bool isDoser(int doser) { return doser >= 1 && doser <= Dosers; }

    QString lineName;
    QString batchUuid;
    std::array<QString, Dosers> lots;
    std::array<Dose, Dosers> doses;
};
