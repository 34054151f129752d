/*
 * Turns the doses of a query into a control chart of their deviations. figures() converts them to
 * one scale and works out the limits and broken rules; chart() builds series and axes from those
 * figures; render() and image() paint the result through a temporary scene. doseAt() goes the
 * other way, from a point on the chart to a dose, and legendText() puts the same figures into a
 * caption. The dose at 0-based index i stands at x = i + 1, in drawing as in hit testing.
 */
#include "qualitychart.h"

#include "core/thinning.h"

#include <QAreaSeries>
#include <QChart>
#include <QGraphicsScene>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PercentDecimals = 1;
// Room above and below the highest and lowest thing drawn, of their span.
constexpr double RangeMargin = 0.08;
// Stands in for the span when everything drawn is 0, so the axis runs from -0.08 to 0.08 instead
// of having no height.
constexpr double EmptySpan = 1.0;
constexpr qreal MarkSize = 11.0;
constexpr qreal CompactMarkSize = 6.0;
constexpr qreal LineWidth = 1.5;
constexpr qreal LimitWidth = 1.5;
constexpr int BandAlpha = 60;
constexpr int FullTicks = 6;
constexpr int CompactTicks = 3;
constexpr int CompactFontPx = 9;
constexpr int FullFontPx = 12;

// legendText uses these four colours as well, so a change here keeps chart and caption alike.
const QColor DeviationColor(0x1f, 0x4e, 0x9a);
const QColor CentreColor(0x2e, 0x7d, 0x32);
const QColor LimitColor(0xc6, 0x28, 0x28);
const QColor BandColor(0x66, 0xbb, 0x6a);

enum class Shape { Circle, Square, Triangle, Diamond };

// Ties a rule to its mark. name becomes the series' object name and is read as Latin-1; text is
// shown to the operator and is read as UTF-8.
struct RuleLook
{
    ControlChart::Rule rule;
    const char* name;
    const char* text;
    QColor color;
    Shape shape;
};

// The order matters: a dose that breaks several rules gets the mark of the first one listed here,
// and the signs in legendText follow the same order.
const RuleLook ruleLooks[] = {
    {ControlChart::Rule::BeyondThreeSigma, "beyondThreeSigma", "за границей 3σ", QColor(0xd5, 0x00, 0x00),
     Shape::Circle},
    {ControlChart::Rule::TwoOfThreeBeyondTwoSigma, "twoOfThreeBeyondTwoSigma", "2 из 3 за 2σ", QColor(0xff, 0x6f, 0x00),
     Shape::Square},
    {ControlChart::Rule::NineOnOneSide, "nineOnOneSide", "9 подряд по одну сторону", QColor(0x8e, 0x24, 0xaa),
     Shape::Triangle},
    {ControlChart::Rule::SixInTrend, "sixInTrend", "6 подряд растут или падают", QColor(0x00, 0x83, 0x8f),
     Shape::Diamond},
};

// In percent, a deviation of 2 on an ordered 50 gives 4. An ordered weight of 0 or less gives 0,
// which avoids the division.
double inScale(double weight, double ordered, QualityChart::Scale scale)
{
    if (scale == QualityChart::Scale::Unit)
        return weight;
    return ordered > 0.0 ? 100.0 * weight / ordered : 0.0;
}

// Both sides are widths measured from zero; minus gets its sign where it is drawn, so 3 there
// means a lower edge at -3.
ControlChart::Band bandInScale(const ControlChart::Band& band, double ordered, QualityChart::Scale scale)
{
    return {inScale(band.plus, ordered, scale), inScale(band.minus, ordered, scale)};
}

// Adds a horizontal line from the first dose to the last. With n = 0 or 1 both ends fall on x = 1.
QLineSeries* level(QChart& chart, const char* name, const QString& text, double y, int n, const QPen& pen)
{
    auto* series = new QLineSeries(&chart);
    series->setObjectName(QString::fromLatin1(name));
    series->setName(text);
    series->setPen(pen);
    series->replace(QList<QPointF>{{1.0, y}, {double(std::max(n, 1)), y}});
    chart.addSeries(series);
    return series;
}

// Legend markers exist once a series has been added to the chart, so this must come after
// addSeries.
void hideFromLegend(QChart& chart, QAbstractSeries* series)
{
    for (QLegendMarker* marker : chart.legend()->markers(series))
        marker->setVisible(false);
}

// The lowest and highest of what is drawn, with a margin.
std::pair<double, double> valueRange(const QualityChart::Figures& figures)
{
    // Starting from 0 keeps the zero line in view. Values from 2 to 5 with no band or limits span
    // 0 to 5, and the margin of 0.4 makes that -0.4 to 5.4.
    double low = 0.0;
    double high = 0.0;
    const auto take = [&low, &high](double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    };
    // This goes through the full list of values, not the thinned one, so the range does not depend
    // on which points are drawn.
    for (const double v : figures.values)
        take(v);
    take(figures.band.plus);
    take(-figures.band.minus);
    for (const std::optional<double>& limit : {figures.summary.upperLimit, figures.summary.lowerLimit})
        if (limit)
            take(*limit);
    const double span = high - low > 0.0 ? high - low : EmptySpan;
    return {low - span * RangeMargin, high + span * RangeMargin};
}

void addBand(QChart& chart, const QualityChart::Figures& figures)
{
    const int n = std::max(int(figures.values.size()), 1);
    auto* upper = new QLineSeries(&chart);
    auto* lower = new QLineSeries(&chart);
    upper->replace(QList<QPointF>{{1.0, figures.band.plus}, {double(n), figures.band.plus}});
    lower->replace(QList<QPointF>{{1.0, -figures.band.minus}, {double(n), -figures.band.minus}});
    // The two edges are not added to the chart themselves and so get no legend entry. Their
    // parent, the chart, keeps them alive for as long as the area needs them.
    auto* band = new QAreaSeries(upper, lower);
    band->setParent(&chart);
    band->setObjectName(QStringLiteral("band"));
    band->setName(QStringLiteral("допуск"));
    // The fill is a translucent copy; BandColor itself stays opaque for the outline.
    QColor fill = BandColor;
    fill.setAlpha(BandAlpha);
    band->setBrush(fill);
    band->setPen(QPen(BandColor, 1.0, Qt::DashLine));
    chart.addSeries(band);
}

// Larger than both mark sizes, so the image is scaled down when shown.
constexpr int MarkImagePx = 32;

// A mark's look, drawn at each of its points.
QImage markImage(const RuleLook& look)
{
    QImage image(MarkImagePx, MarkImagePx, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(look.color.darker(), MarkImagePx / 10.0));
    painter.setBrush(look.color);
    // The inset leaves room for the outline: m is 3.2, so r runs from 3.2 to 28.8 and the half of
    // the pen that falls outside it, 1.6, still fits in the image.
    const qreal m = MarkImagePx / 10.0;
    const QRectF r(m, m, MarkImagePx - 2 * m, MarkImagePx - 2 * m);
    switch (look.shape) {
    case Shape::Circle:
        painter.drawEllipse(r);
        break;
    case Shape::Square:
        // The second inset gives a side of 19.2. Its corners lie about 13.6 from the centre, close
        // to the circle's radius of 12.8.
        painter.drawRect(r.adjusted(m, m, -m, -m));
        break;
    case Shape::Triangle:
        painter.drawPolygon(QPolygonF{QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()});
        break;
    case Shape::Diamond:
        painter.drawPolygon(QPolygonF{QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                      QPointF(r.center().x(), r.bottom()), QPointF(r.left(), r.center().y())});
        break;
    }
    return image;
}

void addMarks(QChart& chart, const QualityChart::Figures& figures, QualityChart::Look look)
{
    QList<QList<QPointF>> marks(std::size(ruleLooks));
    // rules and values run in parallel: entry i of both belongs to the same dose.
    for (qsizetype i = 0; i < figures.rules.size(); ++i) {
        for (std::size_t r = 0; r < std::size(ruleLooks); ++r) {
            if (figures.rules.at(i).testFlag(ruleLooks[r].rule)) {
                marks[r].append({double(i + 1), figures.values.at(i)});
                // One mark per dose, or marks of different shapes would cover each other at the
                // same point.
                break;
            }
        }
    }
    for (std::size_t r = 0; r < std::size(ruleLooks); ++r) {
        // A rule nobody broke gets no series, and with it no legend entry.
        if (marks.at(r).isEmpty())
            continue;
        // A line series of points only: a scatter series makes an item of
        // each mark, which takes minutes for the marks of ten years.
        auto* series = new QLineSeries(&chart);
        series->setObjectName(QString::fromLatin1(ruleLooks[r].name));
        series->setName(QString::fromUtf8(ruleLooks[r].text));
        // Without a pen the marks are not joined by a line.
        series->setPen(Qt::NoPen);
        series->setColor(ruleLooks[r].color);
        series->setPointsVisible(true);
        series->setLightMarker(markImage(ruleLooks[r]));
        series->setMarkerSize(look == QualityChart::Look::Compact ? CompactMarkSize : MarkSize);
        series->replace(marks.at(r));
        chart.addSeries(series);
    }
}

// A step of 1, 2 or 5 times a power of ten that gives about as many ticks
// as wanted over span.
double niceStep(double span, int ticks)
{
    // The step is rounded up, so there are rarely more ticks than wanted. A span of 10.8 with 6
    // ticks gives raw 2.16, magnitude 1, residual 2.16 and a step of 5; a span of 0.16 with 3
    // ticks gives raw 0.08, residual 8 and a step of 0.1. The span must be above 0 for the
    // logarithm.
    const double raw = span / std::max(ticks - 1, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double residual = raw / magnitude;
    const double factor = residual <= 1.0 ? 1.0 : residual <= 2.0 ? 2.0 : residual <= 5.0 ? 5.0 : 10.0;
    return factor * magnitude;
}

// Ticks on round numbers, one of them on 0.
void roundTicks(QValueAxis& axis, int ticks)
{
    // Interval and anchor take effect with dynamic ticks. The step is worked out from the axis's
    // current range, so setRange must come before this call.
    axis.setTickType(QValueAxis::TicksDynamic);
    axis.setTickAnchor(0.0);
    axis.setTickInterval(niceStep(axis.max() - axis.min(), ticks));
}

void setAxes(QChart& chart, const QualityChart::Figures& figures, QualityChart::Look look)
{
    const bool compact = look == QualityChart::Look::Compact;
    QFont font = chart.font();
    font.setPixelSize(compact ? CompactFontPx : FullFontPx);
    auto* x = new QValueAxis(&chart);
    x->setObjectName(QStringLiteral("doseAxis"));
    x->setLabelFormat(QStringLiteral("%.0f"));
    x->setLabelsFont(font);
    const int n = int(figures.values.size());
    // Fewer than two doses would leave the axis without width; 0 to 2 puts a single dose in the
    // middle.
    x->setRange(n > 1 ? 1.0 : 0.0, n > 1 ? double(n) : 2.0);
    roundTicks(*x, compact ? CompactTicks : FullTicks);
    // Whole doses: a step below one would repeat a label.
    x->setTickInterval(std::max(x->tickInterval(), 1.0));
    auto* y = new QValueAxis(&chart);
    y->setObjectName(QStringLiteral("deviationAxis"));
    y->setLabelsFont(font);
    const auto [low, high] = valueRange(figures);
    y->setRange(low, high);
    roundTicks(*y, compact ? CompactTicks : FullTicks);
    // As many decimals as the doser shows, more where the step is finer.
    const int stepDecimals = std::max(0, -int(std::floor(std::log10(y->tickInterval()))));
    y->setLabelFormat(QStringLiteral("%.") + QString::number(std::max(figures.decimals, stepDecimals)) + QStringLiteral("f"));
    if (!compact) {
        x->setTitleText(QStringLiteral("Дозы по порядку"));
        y->setTitleText(QStringLiteral("Отклонение, ") + figures.unit);
        x->setTitleFont(font);
        y->setTitleFont(font);
    }
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);
    // Attaching needs both axes in the chart already, and reaches just the series added so far.
    // setAxes therefore comes last in chart().
    for (QAbstractSeries* series : chart.series()) {
        series->attachAxis(x);
        series->attachAxis(y);
    }
}

void lookOf(QChart& chart, QualityChart::Look look)
{
    // render paints the chart as soon as it is built, so an animation would be caught before its
    // end.
    chart.setAnimationOptions(QChart::NoAnimation);
    chart.setBackgroundRoundness(0);
    if (look == QualityChart::Look::Compact) {
        chart.legend()->hide();
        chart.setMargins(QMargins(2, 2, 2, 2));
        return;
    }
    QFont font = chart.font();
    font.setPixelSize(FullFontPx);
    chart.legend()->setFont(font);
    chart.legend()->setAlignment(Qt::AlignBottom);
    chart.setMargins(QMargins(4, 4, 4, 4));
}

} // namespace

QualityChart::Figures QualityChart::figures(const DoseQuery::Result& result, Scale scale)
{
    Figures figures;
    figures.scale = scale;
    // Percent values do not come from the doser's display, so they get a unit and a number of
    // decimals of their own.
    figures.unit = scale == Scale::Unit ? result.unit : QStringLiteral("%");
    figures.decimals = scale == Scale::Unit ? result.decimals : PercentDecimals;
    figures.values.reserve(result.doses.size());
    QList<ControlChart::Band> bands;
    bands.reserve(result.doses.size());
    for (const DoseQuery::Dose& dose : result.doses) {
        figures.values.append(inScale(dose.deviation(), dose.ordered, scale));
        // The band is converted per dose: the same band in weight is a different percentage for
        // another ordered weight.
        bands.append(bandInScale(dose.band, dose.ordered, scale));
    }
    // One band is drawn, that of the last dose. If the doses had 2 and then 3, the chart shows 3,
    // while summarise gets both.
    if (!result.doses.isEmpty())
        figures.band = bands.last();
    // The rules are judged against the summary, so it has to be worked out first.
    figures.summary = ControlChart::summarise(figures.values, bands);
    figures.rules = ControlChart::broken(figures.values, figures.summary);
    return figures;
}

// Builds the chart from ready figures. Series are added from the back to the front: band,
// deviations, mean and limits, marks. The legend follows the same order.
std::unique_ptr<QChart> QualityChart::chart(const Figures& figures, Look look)
{
    auto chart = std::make_unique<QChart>();
    lookOf(*chart, look);
    const int n = int(figures.values.size());
    const bool compact = look == Look::Compact;
    if (n == 0)
        chart->setTitle(QStringLiteral("Доз нет"));
    // A band with no width on either side has no area to show and would just add a legend entry.
    if (figures.band.plus > 0.0 || figures.band.minus > 0.0)
        addBand(*chart, figures);

    auto* deviations = new QLineSeries(chart.get());
    deviations->setObjectName(QStringLiteral("deviations"));
    deviations->setName(QStringLiteral("дозы"));
    deviations->setPen(QPen(DeviationColor, LineWidth));
    QList<QPointF> points;
    // A long series is drawn from a selection of its doses. The indices point into the full list,
    // so each chosen dose keeps its true place on the x axis.
    const QList<int> drawn = drawnIndices(figures.values);
    points.reserve(drawn.size());
    for (const int i : drawn)
        points.append({double(i + 1), figures.values.at(i)});
    deviations->replace(points);
    // A single dose has no line to show it.
    deviations->setPointsVisible(n == 1);
    chart->addSeries(deviations);

    const ControlChart::Summary& s = figures.summary;
    if (s.mean)
        level(*chart, "centre", QStringLiteral("среднее"), *s.mean, n, QPen(CentreColor, LimitWidth));
    if (s.upperLimit && s.lowerLimit) {
        const QPen limitPen(LimitColor, LimitWidth, Qt::DashLine);
        level(*chart, "upperLimit", QStringLiteral("±3σ"), *s.upperLimit, n, limitPen);
        QLineSeries* lower = level(*chart, "lowerLimit", QStringLiteral("±3σ"), *s.lowerLimit, n, limitPen);
        // Both limits bear the same name, so the legend keeps the upper one's entry. The compact
        // look hides the whole legend anyway.
        if (!compact)
            hideFromLegend(*chart, lower);
    }
    // Marks are taken from the full figures, so a dose that breaks a rule is marked even when
    // thinning left it out of the line.
    addMarks(*chart, figures, look);
    setAxes(*chart, figures, look);
    return chart;
}

void QualityChart::render(QPainter& painter, const QRectF& target, const DoseQuery::Result& result,
                          const Options& options)
{
    // The chart is laid out at this size and then stretched onto the target. A layout of 400 by
    // 200 on a target of 800 by 400 doubles everything, fonts and line widths included.
    const QSizeF layout = options.layoutSize.isEmpty() ? target.size() : options.layoutSize;
    QGraphicsScene scene;
    // The scene owns the chart from here on.
    QChart* drawn = chart(figures(result, options.scale), options.look).release();
    scene.addItem(drawn);
    drawn->setGeometry(QRectF(QPointF(0, 0), layout));
    scene.setSceneRect(QRectF(QPointF(0, 0), layout));
    scene.render(&painter, target, scene.sceneRect(), Qt::IgnoreAspectRatio);
}

void QualityChart::render(QPainter& painter, const QRectF& target, const DoseQuery::Result& result)
{
    render(painter, target, result, Options());
}

QImage QualityChart::image(QSize size, const DoseQuery::Result& result)
{
    return image(size, result, Options());
}

QImage QualityChart::image(QSize size, const DoseQuery::Result& result, const Options& options)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    render(painter, QRectF(QPointF(0, 0), QSizeF(size)), result, options);
    return picture;
}

// Returns the 0-based index of the dose nearest to position, or -1 when none lies within radius.
// The chart must have been built by chart() from the same figures: the line is found by its object
// name, and the values are read from figures.
int QualityChart::doseAt(QChart& chart, const Figures& figures, const QPointF& position, qreal radius)
{
    const QList<QAbstractSeries*> all = chart.series();
    const auto found = std::find_if(all.cbegin(), all.cend(), [](const QAbstractSeries* s) {
        return s->objectName() == QLatin1String("deviations");
    });
    const int n = int(figures.values.size());
    if (found == all.cend() || n == 0)
        return -1;
    QAbstractSeries* series = *found;
    // Every dose within the radius across, drawn or thinned away, is a candidate.
    const double left = chart.mapToValue(position - QPointF(radius, 0), series).x();
    const double right = chart.mapToValue(position + QPointF(radius, 0), series).x();
    // Rounded outwards, then turned from x into an index: 11.4 to 13.6 gives indices 10 to 13, the
    // doses at x = 11 to 14. The clamp keeps a position beside the plot within the list.
    const int first = std::clamp(int(std::floor(std::min(left, right))) - 1, 0, n - 1);
    const int last = std::clamp(int(std::ceil(std::max(left, right))) - 1, 0, n - 1);
    int nearest = -1;
    // Squared distances are compared, which spares the root. A dose exactly at the radius still
    // counts, and of two equally near the later one wins.
    qreal best = radius * radius;
    for (int i = first; i <= last; ++i) {
        const QPointF at = chart.mapToPosition(QPointF(i + 1, figures.values.at(i)), series);
        const QPointF d = at - position;
        const qreal distance = d.x() * d.x() + d.y() * d.y();
        if (distance <= best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

QList<int> QualityChart::drawnIndices(const QList<double>& values, int limit)
{
    QList<double> x;
    x.reserve(values.size());
    // Positions start at 0 here and at 1 on the chart; the spacing is the same, so the choice of
    // points is too.
    for (qsizetype i = 0; i < values.size(); ++i)
        x.append(double(i));
    return Thinning::largestTriangleThreeBuckets(x, values, limit);
}

QString QualityChart::ruleName(ControlChart::Rule rule)
{
    for (const RuleLook& look : ruleLooks)
        if (look.rule == rule)
            return QString::fromUtf8(look.text);
    // A rule without an entry in the table gives an empty text.
    return QString();
}

// Names every listed rule the dose breaks, including those its single mark does not show.
QString QualityChart::rulesText(ControlChart::Rules rules)
{
    QStringList names;
    for (const RuleLook& look : ruleLooks)
        if (rules.testFlag(look.rule))
            names.append(QString::fromUtf8(look.text));
    return names.join(QStringLiteral(", "));
}

QString QualityChart::legendText(const Figures& figures)
{
    // An entry is never broken across lines; the caption wraps between them.
    const auto entry = [](const QColor& color, const QString& sign, QString text) {
        // text is taken by value because replace changes it in place.
        return QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;%3")
            .arg(color.name(), sign, text.replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
    };
    QStringList parts{entry(DeviationColor, QStringLiteral("—"), QStringLiteral("дозы")),
                      entry(CentreColor, QStringLiteral("—"), QStringLiteral("среднее")),
                      entry(LimitColor, QStringLiteral("- -"), QStringLiteral("границы ±3σ")),
                      entry(BandColor, QStringLiteral("▒"), QStringLiteral("допуск"))};
    // One sign for each entry of ruleLooks, matching its shape; a rule added or moved there needs
    // the same change here.
    const char* const signs[] = {"●", "■", "▲", "◆"};
    for (std::size_t r = 0; r < std::size(ruleLooks); ++r) {
        // Counts the doses that break this rule, whichever mark they got. A dose breaking two
        // rules is counted under both, so a count can be higher than the number of marks of that
        // shape.
        const auto count = std::count_if(figures.rules.cbegin(), figures.rules.cend(), [r](ControlChart::Rules rules) {
            return rules.testFlag(ruleLooks[r].rule);
        });
        if (count > 0)
            parts.append(entry(ruleLooks[r].color, QString::fromUtf8(signs[r]),
                               QString::fromUtf8(ruleLooks[r].text) + QStringLiteral(": %1").arg(count)));
    }
    // The ordinary space after the non-breaking one is where the caption may wrap.
    return parts.join(QStringLiteral("&nbsp; "));
}

// The rules come in table order, which is also their precedence when a dose is marked.
QList<ControlChart::Rule> QualityChart::markedRules()
{
    QList<ControlChart::Rule> rules;
    for (const RuleLook& look : ruleLooks)
        rules.append(look.rule);
    return rules;
}
