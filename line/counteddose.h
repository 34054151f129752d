#pragma once

#include "db/productionrecords.h"

#include <QMetaType>
#include <QString>

// A discharge as the dosing cycle has just recorded it, for those who learn
// from the doses: the drift watch and the correction.
struct CountedDose
{
    int doser = 0;          // 1 to 5
    QString product;
    QString unit;
    quint8 decimals = 0;
    double capacity = 0.0;
    double plusTolerance = 0.0;
    double minusTolerance = 0.0;
    // What the dose was meant to weigh, what the doser was told (the target
    // less the correction) and what it discharged.
    double target = 0.0;
    double ordered = 0.0;
    double discharged = 0.0;
    ProductionRecords::DoseCounting how = ProductionRecords::DoseCounting::Reply;
    // The cycle ordered this fill in the batch's present run; a hopper found
    // full, or one filled before a halt or a restart, was not.
    bool fillOrdered = false;
    // The batch was running when it was discharged (a stop discharges too).
    bool running = false;

    // Discharged less ordered, and less the target.
    double deviation() const { return discharged - ordered; }
    double error() const { return discharged - target; }
    // A dose the doser filled as told and reported itself.
    bool isPlain() const
    {
        return fillOrdered && running && how == ProductionRecords::DoseCounting::Reply;
    }
};

Q_DECLARE_METATYPE(CountedDose)
