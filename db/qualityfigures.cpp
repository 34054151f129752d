/*
 * Turns a dose query's result into control chart figures and those into display texts, with
 * figure() deciding how an absent value looks.
 */
#include "db/qualityfigures.h"

#include "db/batchreport.h"
#include "db/weighttext.h"

ControlChart::Summary QualityFigures::summary(const DoseQuery::Result& result)
{
    return ControlChart::summarise(result.deviations(), result.bands());
}

QualityFigures::Texts QualityFigures::texts(const DoseQuery::Result& result)
{
    const ControlChart::Summary s = summary(result);
    // Doses kept to 2 decimals give a mean and deviation to 3.
    const int decimals = result.decimals + FigureExtraDecimals;
    // Filled by position: the fields are all QString, so a swapped pair would still compile.
    return {QString::number(s.n),
            figure(s.mean, decimals, true),
            figure(s.standardDeviation, decimals),
            figure(s.cp, CapabilityDecimals),
            figure(s.cpk, CapabilityDecimals),
            figure(s.withinPercent, PercentDecimals),
            QString::number(result.leftOut),
            result.unit};
}

QString QualityFigures::figure(const std::optional<double>& value, int decimals, bool withSign)
{
    // Only an absent value is missing; 0.0 is formatted as a number.
    if (!value)
        return QString::fromUtf8(BatchReport::Missing);
    const quint8 scale = quint8(decimals);
    return withSign ? WeightText::formatSigned(*value, scale) : WeightText::format(*value, scale);
}
