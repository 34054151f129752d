#pragma once

#include "db/dosequery.h"
#include "db/qualityfigures.h"

#include <QString>

class QIODevice;

// The doses of a doser and product as the console's CSV, for a spreadsheet:
// the summary row under its headers (the figures first, then what was
// asked), an empty line, then one row per counted dose in dose order. Deviations are discharged − ordered, in the
// doser's unit and in percent of what was ordered; the figures are the
// control chart's over every dose.
class QualityCsv
{
public:
    static QString summaryHead();
    static QString summaryLine(const QualityFigures::Heading& heading, const DoseQuery::Result& result);
    static QString doseHead();
    static QString doseLine(const DoseQuery::Result& result, const DoseQuery::Dose& dose);

    // False when the device refused a piece.
    static bool write(const QualityFigures::Heading& heading, const DoseQuery::Result& result, QIODevice& out);
};
