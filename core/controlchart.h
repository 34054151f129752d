#pragma once

#include <QFlags>
#include <QList>

#include <optional>

// An individuals chart over values in time order (a doser's deviations): its
// centre, the spread the moving ranges show, the limits, the capability
// against a tolerance band, and which points break a rule. Plain numbers in,
// plain numbers out: the window, the report and the drift watch use the same.
class ControlChart
{
public:
    // The moving range's factor for ranges of two (d2), and the limits' factor
    // (3 / d2): limits at the centre ± 2.66 × the mean moving range.
    static constexpr double D2 = 1.128;
    static constexpr double E2 = 2.66;

    enum class Rule {
        BeyondThreeSigma = 0x1,         // a point outside the control limits
        NineOnOneSide = 0x2,            // the 9th point in a row on one side of the centre
        SixInTrend = 0x4,               // the 6th point in a row rising, or falling
        TwoOfThreeBeyondTwoSigma = 0x8, // 2 of the last 3 beyond 2σ on one side, this one among them
    };
    Q_DECLARE_FLAGS(Rules, Rule)

    static constexpr int NineInRow = 9;
    static constexpr int SixInRow = 6;

    // A task's tolerance band around its dose: from −minus to +plus.
    struct Band
    {
        double plus = 0.0;
        double minus = 0.0;
        bool contains(double deviation) const { return deviation <= plus && deviation >= -minus; }
    };

    // Every figure is missing where too few points define it: a mean needs
    // one, a spread two, the capability a spread above zero and a band.
    struct Summary
    {
        int n = 0;
        std::optional<double> mean;
        std::optional<double> standardDeviation; // of the points, n − 1
        std::optional<double> meanMovingRange;
        std::optional<double> sigma;             // within: mean moving range / d2
        std::optional<double> upperLimit;
        std::optional<double> lowerLimit;
        std::optional<double> cp;
        std::optional<double> cpk;
        std::optional<double> withinPercent;     // of the points inside their band
    };

    // bands: one per value, one for all, or none. Cp and Cpk are against the
    // last band (the present task's); the share inside counts each value
    // against its own.
    static Summary summarise(const QList<double>& values, const QList<Band>& bands = {});

    // The rules each point breaks, against a centre and a sigma: the chart's
    // own, or the target (0) and a sigma known before. A sigma of zero or
    // none breaks only the rules of sequences.
    static QList<Rules> broken(const QList<double>& values, double centre, std::optional<double> sigma);
    // Against the chart's own centre and sigma.
    static QList<Rules> broken(const QList<double>& values, const Summary& summary);

private:
    static int runOnOneSide(const QList<double>& values, int index, double centre);
    static int runInTrend(const QList<double>& values, int index);
    static bool twoOfThree(const QList<double>& values, int index, double centre, double sigma);
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ControlChart::Rules)
