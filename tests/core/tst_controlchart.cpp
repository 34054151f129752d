#include "core/controlchart.h"
#include "testmain.h"

#include <cmath>
#include <optional>

namespace {

using Rule = ControlChart::Rule;
using Rules = ControlChart::Rules;
using Band = ControlChart::Band;

// Figures computed by hand are compared to 1e-9: near zero a relative
// comparison would refuse what is right.
constexpr double Near = 1e-9;

// A rule flag as a small number for the tables: 0 none, B beyond 3σ, N nine on
// one side, T six in trend, W two of three beyond 2σ.
constexpr int B = int(Rule::BeyondThreeSigma);
constexpr int N = int(Rule::NineOnOneSide);
constexpr int T = int(Rule::SixInTrend);
constexpr int W = int(Rule::TwoOfThreeBeyondTwoSigma);

bool near(const std::optional<double>& figure, double expected)
{
    return figure && std::abs(*figure - expected) < Near;
}

QByteArray shown(const std::optional<double>& figure)
{
    return figure ? QByteArray::number(*figure, 'g', 12) : QByteArray("missing");
}

QList<int> flags(const QList<Rules>& rules)
{
    QList<int> out;
    for (const Rules r : rules)
        out.append(int(r.toInt()));
    return out;
}

} // namespace

#define M42_NEAR(figure, expected) QVERIFY2(near(figure, expected), #figure " = " + shown(figure))
#define M42_MISSING(figure) QVERIFY2(!(figure), #figure " = " + shown(figure))

class tst_ControlChart : public QObject
{
    Q_OBJECT

private slots:
    // Five deviations in grams, in dose order:      -1   1   0   3   2
    //   n = 5, mean = 5 / 5 = 1
    //   moving ranges |1 − −1|, |0 − 1|, |3 − 0|, |2 − 3| = 2, 1, 3, 1; MR̄ = 7 / 4 = 1.75
    //   σ = MR̄ / 1.128 = 1.551418439716…
    //   limits = 1 ± 2.66 × 1.75 = 1 ± 4.655: 5.655 and −3.655
    //   squares about the mean 4, 0, 1, 4, 1 = 10; SD = √(10 / 4) = 1.581138830084…
    //   bands: the first four +1.5/−3, the last (the present task's) +4/−4
    //   Cp  = (4 + 4) / 6σ = 8 × 1.128 / 10.5 = 0.859428571428…
    //   Cpk = min(4 − 1, 1 + 4) / 3σ = 3 × 1.128 / 5.25 = 0.644571428571…
    //   within: −1, 1, 0 in [−3, +1.5]; 3 is not; 2 in [−4, +4]: 4 of 5 = 80 %
    void summaryOfAFixedTable()
    {
        const QList<double> values{-1.0, 1.0, 0.0, 3.0, 2.0};
        const Band early{1.5, 3.0};
        const Band present{4.0, 4.0};
        const ControlChart::Summary s = ControlChart::summarise(values, {early, early, early, early, present});
        QCOMPARE(s.n, 5);
        M42_NEAR(s.mean, 1.0);
        M42_NEAR(s.meanMovingRange, 1.75);
        M42_NEAR(s.sigma, 1.75 / 1.128);
        M42_NEAR(s.upperLimit, 5.655);
        M42_NEAR(s.lowerLimit, -3.655);
        M42_NEAR(s.standardDeviation, std::sqrt(2.5));
        M42_NEAR(s.cp, 8.0 * 1.128 / 10.5);
        M42_NEAR(s.cpk, 3.0 * 1.128 / 5.25);
        M42_NEAR(s.withinPercent, 80.0);
        // The table is in control: no point breaks a rule of its own chart.
        QCOMPARE(flags(ControlChart::broken(values, s)), QList<int>(5, 0));

        // One band for all: every value against it, 3 inside [−3, +1.5] → 60 %,
        // and the capability against it: Cp = 4.5 / 6σ, Cpk = min(1.5 − 1, 1 + 3) / 3σ.
        const ControlChart::Summary one = ControlChart::summarise(values, {early});
        M42_NEAR(one.withinPercent, 60.0);
        M42_NEAR(one.cp, 4.5 * 1.128 / 10.5);
        M42_NEAR(one.cpk, 0.5 * 1.128 / 5.25);
        // No band: no capability and no share inside, the rest as before.
        const ControlChart::Summary none = ControlChart::summarise(values);
        M42_MISSING(none.cp);
        M42_MISSING(none.cpk);
        M42_MISSING(none.withinPercent);
        M42_NEAR(none.sigma, 1.75 / 1.128);
    }

    // A mean off the band's middle toward its minus side: Cpk takes the nearer edge.
    //   values −2, −1, −3: mean −2, MR̄ = (1 + 2) / 2 = 1.5, σ = 1.5 / 1.128
    //   band +3/−3: Cp = 6 / 6σ = 1.128 / 1.5 = 0.752; Cpk = min(3 + 2, −2 + 3) / 3σ = 1.128 / 4.5
    void capabilityTakesTheNearerEdge()
    {
        const ControlChart::Summary s = ControlChart::summarise({-2.0, -1.0, -3.0}, {Band{3.0, 3.0}});
        M42_NEAR(s.cp, 1.128 / 1.5);
        M42_NEAR(s.cpk, 1.128 / 4.5);
        // A mean outside the band: Cpk below zero, not missing.
        const ControlChart::Summary outside = ControlChart::summarise({4.0, 5.0, 6.0}, {Band{3.0, 3.0}});
        //   mean 5, MR̄ 1, σ = 1 / 1.128; Cpk = min(3 − 5, 5 + 3) / 3σ = −2 × 1.128 / 3
        M42_NEAR(outside.cpk, -2.0 * 1.128 / 3.0);
        M42_NEAR(outside.withinPercent, 0.0);
    }

    void fewPoints()
    {
        const ControlChart::Summary empty = ControlChart::summarise({}, {Band{1.0, 1.0}});
        QCOMPARE(empty.n, 0);
        M42_MISSING(empty.mean);
        M42_MISSING(empty.standardDeviation);
        M42_MISSING(empty.sigma);
        M42_MISSING(empty.upperLimit);
        M42_MISSING(empty.withinPercent);
        M42_MISSING(empty.cpk);
        QVERIFY(ControlChart::broken({}, empty).isEmpty());

        // One point: a mean and a share inside, no spread of any kind.
        const ControlChart::Summary one = ControlChart::summarise({1.5}, {Band{1.0, 1.0}});
        QCOMPARE(one.n, 1);
        M42_NEAR(one.mean, 1.5);
        M42_NEAR(one.withinPercent, 0.0);
        M42_MISSING(one.standardDeviation);
        M42_MISSING(one.meanMovingRange);
        M42_MISSING(one.sigma);
        M42_MISSING(one.upperLimit);
        M42_MISSING(one.lowerLimit);
        M42_MISSING(one.cp);
        M42_MISSING(one.cpk);
        QCOMPARE(flags(ControlChart::broken({1.5}, one)), QList<int>{0});

        // Two points 1 and 3: mean 2, one range of 2, SD = √((1 + 1) / 1) = √2,
        // σ = 2 / 1.128, limits 2 ± 5.32; band +4/−4: Cp = 8 / 6σ = 8 × 1.128 / 12.
        const ControlChart::Summary two = ControlChart::summarise({1.0, 3.0}, {Band{4.0, 4.0}});
        QCOMPARE(two.n, 2);
        M42_NEAR(two.mean, 2.0);
        M42_NEAR(two.standardDeviation, std::sqrt(2.0));
        M42_NEAR(two.meanMovingRange, 2.0);
        M42_NEAR(two.sigma, 2.0 / 1.128);
        M42_NEAR(two.upperLimit, 7.32);
        M42_NEAR(two.lowerLimit, -3.32);
        M42_NEAR(two.cp, 8.0 * 1.128 / 12.0);
        M42_NEAR(two.cpk, 2.0 * 1.128 / 6.0);
        M42_NEAR(two.withinPercent, 100.0);
    }

    // Every dose the same: no spread, so no capability (it would be
    // infinite) and no rule that needs a sigma; points on the centre make no
    // run, though the mean of twelve 0.4s misses 0.4 in its last bit.
    void noSpread()
    {
        const QList<double> values(12, 0.4);
        const ControlChart::Summary s = ControlChart::summarise(values, {Band{0.5, 0.5}});
        M42_NEAR(s.mean, 0.4);
        M42_NEAR(s.standardDeviation, 0.0);
        M42_NEAR(s.sigma, 0.0);
        M42_NEAR(s.upperLimit, 0.4);
        M42_NEAR(s.lowerLimit, 0.4);
        M42_MISSING(s.cp);
        M42_MISSING(s.cpk);
        M42_NEAR(s.withinPercent, 100.0);
        QCOMPARE(flags(ControlChart::broken(values, s)), QList<int>(12, 0));
        // Against the target with a sigma of zero (none learnt yet): far off
        // the target, yet only the run on one side may fire.
        QList<int> expected(12, 0);
        for (int i = ControlChart::NineInRow - 1; i < 12; ++i)
            expected[i] = N;
        QCOMPARE(flags(ControlChart::broken(QList<double>(12, 9.0), 0.0, 0.0)), expected);
        QCOMPARE(flags(ControlChart::broken(QList<double>(12, 9.0), 0.0, std::nullopt)), expected);
    }

    // Each rule against a centre of 0 and a sigma of 1 (2σ = 2, 3σ = 3), by a
    // sequence that breaks it alone, and its near miss that breaks nothing.
    void rules_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QList<int>>("expected");

        QTest::newRow("beyond 3σ above") << QList<double>{0.5, -0.5, 3.5} << QList<int>{0, 0, B};
        QTest::newRow("beyond 3σ below") << QList<double>{0.5, -0.5, -3.5} << QList<int>{0, 0, B};
        QTest::newRow("on 3σ is inside") << QList<double>{0.5, -0.5, 3.0} << QList<int>{0, 0, 0};

        QTest::newRow("nine above") << QList<double>{0.5, 0.2, 0.6, 0.3, 0.5, 0.2, 0.6, 0.3, 0.5, 0.2}
                                    << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, N, N};
        QTest::newRow("nine below") << QList<double>{-0.5, -0.2, -0.6, -0.3, -0.5, -0.2, -0.6, -0.3, -0.5}
                                    << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, N};
        QTest::newRow("eight above") << QList<double>{0.5, 0.2, 0.6, 0.3, 0.5, 0.2, 0.6, 0.3, -0.5}
                                     << QList<int>(9, 0);
        QTest::newRow("a point on the centre ends the run")
            << QList<double>{0.5, 0.2, 0.6, 0.3, 0.0, 0.5, 0.2, 0.6, 0.3, 0.5} << QList<int>(10, 0);

        QTest::newRow("six rising") << QList<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}
                                    << QList<int>{0, 0, 0, 0, 0, T, T};
        QTest::newRow("six falling across the centre") << QList<double>{0.3, 0.2, 0.1, -0.1, -0.2, -0.3}
                                                       << QList<int>{0, 0, 0, 0, 0, T};
        QTest::newRow("five rising") << QList<double>{0.5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.1}
                                     << QList<int>(7, 0);
        QTest::newRow("equal neighbours end a trend") << QList<double>{0.1, 0.2, 0.3, 0.3, 0.4, 0.5, 0.6}
                                                      << QList<int>(7, 0);

        QTest::newRow("2 of 3 beyond 2σ above") << QList<double>{2.5, 0.5, 2.5} << QList<int>{0, 0, W};
        QTest::newRow("2 of 3 beyond 2σ below, side by side") << QList<double>{0.5, -2.5, -2.5}
                                                              << QList<int>{0, 0, W};
        QTest::newRow("this point inside ends it") << QList<double>{2.5, 2.5, 0.5} << QList<int>{0, W, 0};
        QTest::newRow("1 of 3 beyond 2σ") << QList<double>{2.5, 0.5, -0.5, 2.5} << QList<int>{0, 0, 0, 0};
        QTest::newRow("2 of 3 on opposite sides") << QList<double>{2.5, 0.5, -2.5} << QList<int>{0, 0, 0};
        QTest::newRow("on 2σ is inside") << QList<double>{2.0, 0.5, 2.5} << QList<int>{0, 0, 0};

        QTest::newRow("beyond 3σ and 2 of 3 at once") << QList<double>{2.5, 0.0, 3.5} << QList<int>{0, 0, B | W};
    }

    void rules()
    {
        QFETCH(QList<double>, values);
        QFETCH(QList<int>, expected);
        QCOMPARE(flags(ControlChart::broken(values, 0.0, 1.0)), expected);
    }

    // The chart's own centre and sigma: one wild dose among steady ones is
    // beyond its limits. Twenty doses alternating 0 and 0.1, then 3:
    //   mean = (10 × 0.1 + 3) / 21 = 4 / 21; ranges 19 × 0.1 and 2.9 → MR̄ = 4.8 / 20 = 0.24
    //   σ = 0.24 / 1.128 = 0.2128; 3 − 0.1905 = 2.81 > 3σ = 0.638
    void ownLimits()
    {
        QList<double> values;
        for (int i = 0; i < 20; ++i)
            values.append(i % 2 == 0 ? 0.0 : 0.1);
        values.append(3.0);
        const ControlChart::Summary s = ControlChart::summarise(values);
        M42_NEAR(s.mean, 4.0 / 21.0);
        M42_NEAR(s.meanMovingRange, 0.24);
        const QList<Rules> rules = ControlChart::broken(values, s);
        QVERIFY(rules.last().testFlag(Rule::BeyondThreeSigma));
        for (int i = 0; i < 20; ++i)
            QVERIFY2(!rules.at(i).testFlag(Rule::BeyondThreeSigma), QByteArray::number(i));
    }
};

M42_TEST_CORE_MAIN(tst_ControlChart)
#include "tst_controlchart.moc"
