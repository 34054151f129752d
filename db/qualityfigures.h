#pragma once

#include "db/dosequery.h"

#include <QString>

// The control chart's figures of a doser's doses as the console shows them
// ("." decimals, a sign on a deviation, Missing where a figure is not
// defined): the quality command's CSV and PDF say the same.
class QualityFigures
{
public:
    // A mean or a spread of many doses shows one place more than a single dose.
    static constexpr int FigureExtraDecimals = 1;
    static constexpr int CapabilityDecimals = 2;
    static constexpr int PercentDecimals = 1;

    // What was asked: the command line's doser, product and period.
    struct Heading
    {
        int doser = 0;
        QString product;
        QString period; // as shown, e.g. "01.03.2026 — 31.03.2026"
    };

    struct Texts
    {
        QString n;
        QString mean;              // signed, in the unit
        QString standardDeviation; // in the unit
        QString cp;
        QString cpk;
        QString withinPercent;
        QString leftOut;
        QString unit;
    };

    // Over every dose, deviations discharged − ordered against each task's band.
    static ControlChart::Summary summary(const DoseQuery::Result& result);
    static Texts texts(const DoseQuery::Result& result);
    static QString figure(const std::optional<double>& value, int decimals, bool withSign = false);
};
