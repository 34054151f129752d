#pragma once

#include "core/controlchart.h"
#include "db/productionrecords.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

class DbConnection;

// The doses of a doser and product for the quality chart, the quality
// command and the batch report, read from data.db's production record in the
// order they were dosed (batch by batch, dose by dose). Only counted doses
// are returned (by the doser's reply or recovered from its net weight); the
// hopper's content and doses not counted are only counted as left out.
// Read only: nothing is written.
class DoseQuery
{
public:
    struct Filter
    {
        int doser = 0;
        QString product;
        // Local "yyyy-MM-dd hh:mm:ss" of the dose's discharge: from is in, to
        // is out; empty for no bound.
        QString fromLocal;
        QString toLocal;
    };

    struct Dose
    {
        qint64 idButch = 0;
        int number = 0;
        QString startLocal;
        QString endLocal;
        double target = 0.0;
        double ordered = 0.0;
        double discharged = 0.0;
        ProductionRecords::DoseCounting how = ProductionRecords::DoseCounting::Reply;
        ControlChart::Band band; // the task's tolerances
        double deviation() const { return discharged - ordered; }
        // Of the ordered weight; 0 for a dose ordered as nothing.
        double deviationPercent() const { return ordered > 0.0 ? 100.0 * deviation() / ordered : 0.0; }
    };

    struct Result
    {
        bool ok = false;       // false: the file refused the read
        QList<Dose> doses;
        int leftOut = 0;       // hopper contents and doses not counted
        QString unit;          // of the last task read
        int decimals = 0;
        QList<double> deviations() const;
        QList<double> deviationPercents() const;
        QList<ControlChart::Band> bands() const;
    };

    // The doses of one doser and product over a period.
    static Result doses(DbConnection& file, const Filter& filter);
    // The doses of one doser in one batch, whatever its product.
    static Result batchDoses(DbConnection& file, qint64 idButch, int doser);
    // The products a doser has dosed, in name order.
    static QStringList products(DbConnection& file, int doser);
};
