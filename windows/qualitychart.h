#pragma once

#include "core/controlchart.h"
#include "db/dosequery.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

class QChart;
class QPainter;

// The individuals chart of a doser's deviations, drawn with Qt Charts: each
// dose in dose order (at most DrawnPointLimit of them drawn, thinned so that
// spikes stay), the centre line, the control limits, the present task's
// tolerance band, and every dose that breaks a rule marked, never thinned.
// Every figure is over all doses. The window shows the chart; the batch
// report and the quality command draw it without one (render, image).
//
// Series by object name: deviations, centre, upperLimit, lowerLimit, band,
// and one per rule broken: beyondThreeSigma, nineOnOneSide, sixInTrend,
// twoOfThreeBeyondTwoSigma (a dose that breaks several is marked for the
// first of these).
class QualityChart
{
public:
    static constexpr int DrawnPointLimit = 2000;

    // The doser's unit, or percent of the weight ordered.
    enum class Scale { Unit, Percent };
    // Compact: a small chart in a report, without legend or axis titles.
    enum class Look { Full, Compact };

    struct Options
    {
        Scale scale = Scale::Unit;
        Look look = Look::Full;
        // The size the chart is laid out at, its fonts and lines in proportion,
        // then scaled onto the target; empty: the target's own size.
        QSizeF layoutSize;
    };

    // What the chart draws, worked out once over every dose.
    struct Figures
    {
        Scale scale = Scale::Unit;
        QList<double> values; // each dose's deviation in the scale
        ControlChart::Summary summary;
        QList<ControlChart::Rules> rules;
        ControlChart::Band band; // the present (last) task's, in the scale
        QString unit;            // the doser's, or "%"
        int decimals = 0;        // of the values in the scale
    };

    static Figures figures(const DoseQuery::Result& result, Scale scale);
    static std::unique_ptr<QChart> chart(const Figures& figures, Look look = Look::Full);

    // The chart of the doses into target, without a window.
    static void render(QPainter& painter, const QRectF& target, const DoseQuery::Result& result,
                       const Options& options);
    static void render(QPainter& painter, const QRectF& target, const DoseQuery::Result& result);
    static QImage image(QSize size, const DoseQuery::Result& result, const Options& options);
    static QImage image(QSize size, const DoseQuery::Result& result);

    // The dose drawn nearest a point of the chart (in the chart's own
    // coordinates) within radius; -1 when none is that close.
    static int doseAt(QChart& chart, const Figures& figures, const QPointF& position, qreal radius);

    // The indices of the values drawn as the line.
    static QList<int> drawnIndices(const QList<double>& values, int limit = DrawnPointLimit);
    // The rules in the operator's words, as the legend names them.
    static QString ruleName(ControlChart::Rule rule);
    static QString rulesText(ControlChart::Rules rules);
    // What the lines, the band and each rule's marks are, with how many doses
    // break each rule: rich text for a caption that wraps (the window's).
    static QString legendText(const Figures& figures);
    // The rules a mark is drawn for, first first.
    static QList<ControlChart::Rule> markedRules();
};
