/*
 * Computes the figures of an individuals chart and marks the points that break its rules.
 * summarise() goes over the values for the mean, the share inside the bands, the spread, the
 * limits and the capability, stopping early when there are too few points. broken() then looks
 * back from each point with three helpers and collects flags, one set per value in the same order.
 * Nothing is kept between calls.
 */
#include "core/controlchart.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double TwoSigma = 2.0;
constexpr double ThreeSigma = 3.0;
constexpr double CapabilitySpan = 6.0;
// A mean summed from steps of 0.1 misses the step it should sit on by the
// last bits: a point that close counts as on it, far below any display step.
constexpr double SameWithin = 1e-9;

int sideOf(double value, double centre)
{
    // The tolerance is absolute up to 1 and grows with the values above it: near 5000 it is 5e-6,
    // since the rounding error of a double grows too.
    const double tolerance = SameWithin * std::max({1.0, std::abs(value), std::abs(centre)});
    if (std::abs(value - centre) <= tolerance)
        return 0;
    return value > centre ? 1 : -1;
}

} // namespace

ControlChart::Summary ControlChart::summarise(const QList<double>& values, const QList<Band>& bands)
{
    Summary s;
    s.n = int(values.size());
    if (s.n == 0)
        return s;
    double sum = 0.0;
    for (const double v : values)
        sum += v;
    const double mean = sum / s.n;
    s.mean = mean;
    if (!bands.isEmpty()) {
        int inside = 0;
        for (int i = 0; i < s.n; ++i) {
            // Bands are paired with values only when the counts match; with any other count the
            // last band serves for all.
            const Band& band = bands.size() == values.size() ? bands.at(i) : bands.last();
            inside += band.contains(values.at(i)) ? 1 : 0;
        }
        s.withinPercent = 100.0 * inside / s.n;
    }
    if (s.n < 2)
        return s;
    double squares = 0.0;
    double ranges = 0.0;
    for (int i = 0; i < s.n; ++i) {
        squares += (values.at(i) - mean) * (values.at(i) - mean);
        if (i > 0)
            ranges += std::abs(values.at(i) - values.at(i - 1));
    }
    s.standardDeviation = std::sqrt(squares / (s.n - 1));
    const double mr = ranges / (s.n - 1);
    s.meanMovingRange = mr;
    // For 1, 3, 2 the moving ranges are 2 and 1, so their mean is 1.5, sigma is about 1.33 and the
    // limits are 2 ± 3.99.
    s.sigma = mr / D2;
    s.upperLimit = mean + E2 * mr;
    s.lowerLimit = mean - E2 * mr;
    // Equal values give a sigma of 0, which would be divided by here, so cp and cpk stay missing.
    // With 1, 3, 2 and a band of ±4, cp is about 1.0 but cpk only 0.5, as the mean lies 2 from the
    // upper edge.
    if (!bands.isEmpty() && *s.sigma > 0.0) {
        const Band& band = bands.last();
        s.cp = (band.plus + band.minus) / (CapabilitySpan * *s.sigma);
        s.cpk = std::min(band.plus - mean, mean + band.minus) / (ThreeSigma * *s.sigma);
    }
    return s;
}

QList<ControlChart::Rules> ControlChart::broken(const QList<double>& values, double centre,
                                                std::optional<double> sigma)
{
    const bool spread = sigma && *sigma > 0.0;
    QList<Rules> rules;
    rules.reserve(values.size());
    for (int i = 0; i < values.size(); ++i) {
        Rules r;
        if (spread && std::abs(values.at(i) - centre) > ThreeSigma * *sigma)
            r |= Rule::BeyondThreeSigma;
        // The run is counted back from each point, so the ninth point is flagged and so is every
        // later one that continues the run.
        if (runOnOneSide(values, i, centre) >= NineInRow)
            r |= Rule::NineOnOneSide;
        if (runInTrend(values, i) >= SixInRow)
            r |= Rule::SixInTrend;
        if (spread && twoOfThree(values, i, centre, *sigma))
            r |= Rule::TwoOfThreeBeyondTwoSigma;
        rules.append(r);
    }
    return rules;
}

QList<ControlChart::Rules> ControlChart::broken(const QList<double>& values, const Summary& summary)
{
    // The mean is missing only in a summary of no values; 0.0 then merely fills the argument.
    return broken(values, summary.mean.value_or(0.0), summary.sigma);
}

// Points on the centre belong to neither side: they end a run.
int ControlChart::runOnOneSide(const QList<double>& values, int index, double centre)
{
    const int side = sideOf(values.at(index), centre);
    if (side == 0)
        return 0;
    int run = 0;
    for (int i = index; i >= 0 && sideOf(values.at(i), centre) == side; --i)
        ++run;
    return run;
}

// Points in a row each above the one before (or each below): equal neighbours end it.
int ControlChart::runInTrend(const QList<double>& values, int index)
{
    if (index == 0)
        return 1;
    const int direction = sideOf(values.at(index), values.at(index - 1));
    if (direction == 0)
        return 1;
    // The point and its neighbour already make two, so six in a trend means five steps the same
    // way.
    int run = 2;
    for (int i = index - 1; i > 0 && sideOf(values.at(i), values.at(i - 1)) == direction; --i)
        ++run;
    return run;
}

bool ControlChart::twoOfThree(const QList<double>& values, int index, double centre, double sigma)
{
    const double offset = values.at(index) - centre;
    // The point itself must be beyond, so a point back near the centre isn't flagged for the two
    // before it. With sigma 1 around 0, the series 2.5, 0.3, 2.1 flags the third point.
    if (std::abs(offset) <= TwoSigma * sigma)
        return false;
    const int side = offset > 0 ? 1 : -1;
    int beyond = 0;
    for (int i = std::max(0, index - 2); i <= index; ++i) {
        const double o = values.at(i) - centre;
        beyond += (side * o > TwoSigma * sigma) ? 1 : 0;
    }
    return beyond >= 2;
}
