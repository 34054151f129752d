/*
 * Checks which indices Thinning::largestTriangleThreeBuckets keeps of a series. Short series must
 * come back whole, limits below two still give both ends, and a lone spike must survive a cut from
 * 100000 points to 2000. The last test looks at the order, number and spacing of the kept indices
 * on unevenly spaced x. The helpers supply x equal to the index and noise that is repeatable for a
 * given seed.
 */
#include "core/thinning.h"
#include "testmain.h"

#include <QRandomGenerator>

#include <cmath>

namespace {

QList<double> counting(int n)
{
    QList<double> x;
    for (int i = 0; i < n; ++i)
        x.append(i);
    return x;
}

// Values lie from -0.5 up to but not including 0.5, and the fixed seed makes a failure repeatable.
QList<double> noise(int n, quint32 seed)
{
    QRandomGenerator random(seed);
    QList<double> y;
    for (int i = 0; i < n; ++i)
        y.append(random.bounded(1.0) - 0.5);
    return y;
}

} // namespace

class tst_Thinning : public QObject
{
    Q_OBJECT

private slots:
    void fewPointsAreAllKept_data();
    void fewPointsAreAllKept();
    void smallestLimits_data();
    void smallestLimits();
    void spikesSurvive_data();
    void spikesSurvive();
    void keptInOrderOnePerBucket();
};

void tst_Thinning::fewPointsAreAllKept_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("limit");
    QTest::newRow("none") << 0 << 2000;
    QTest::newRow("one") << 1 << 2000;
    // Both ends stay although the limit allows one, so a result can be longer than its limit.
    QTest::newRow("two, limit below the ends") << 2 << 1;
    QTest::newRow("as many as the limit") << 2000 << 2000;
}

void tst_Thinning::fewPointsAreAllKept()
{
    QFETCH(int, n);
    QFETCH(int, limit);
    QList<int> all;
    for (int i = 0; i < n; ++i)
        all.append(i);
    QCOMPARE(Thinning::largestTriangleThreeBuckets(counting(n), noise(n, 1), limit), all);
}

void tst_Thinning::smallestLimits_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QList<int>>("kept");
    // One bucket between the ends keeps its farthest point: the spike at 37.
    QTest::newRow("below the ends") << 0 << QList<int>{0, 99};
    QTest::newRow("the ends") << 2 << QList<int>{0, 99};
    QTest::newRow("one bucket") << 3 << QList<int>{0, 37, 99};
}

void tst_Thinning::smallestLimits()
{
    QFETCH(int, limit);
    QFETCH(QList<int>, kept);
    // On a flat line each other point makes a triangle of no area with the ends; only the one at
    // 37 has any, 99 * 5 / 2 = 247.5.
    QList<double> y(100, 0.0);
    y[37] = 5.0;
    QCOMPARE(Thinning::largestTriangleThreeBuckets(counting(100), y, limit), kept);
}

void tst_Thinning::spikesSurvive_data()
{
    QTest::addColumn<int>("spike");
    QTest::addColumn<double>("height");
    QTest::newRow("up") << 43210 << 9.0;
    QTest::newRow("down") << 77777 << -9.0;
    // Index 1 and index 99998 are the first and last points that may be dropped at all, where a
    // bucket bound off by one would miss them.
    QTest::newRow("next to the first") << 1 << 9.0;
    QTest::newRow("next to the last") << 99998 << -9.0;
}

// A dose far off in ten years of small misses must still be seen on the chart.
void tst_Thinning::spikesSurvive()
{
    QFETCH(int, spike);
    QFETCH(double, height);
    constexpr int N = 100000;
    QList<double> y = noise(N, 7);
    y[spike] = height;
    const QList<int> kept = Thinning::largestTriangleThreeBuckets(counting(N), y, 2000);
    QVERIFY2(kept.contains(spike), qPrintable(QString::number(spike)));
}

void tst_Thinning::keptInOrderOnePerBucket()
{
    // Uneven x (doses of some days and none of others) still keeps each bucket's own point.
    constexpr int N = 10007;
    constexpr int Limit = 500;
    // x grows by 0.5 and jumps a further 300 at each thousandth point: 499.5 at index 999, then
    // 800 at 1000.
    QList<double> x;
    for (int i = 0; i < N; ++i)
        x.append(i * 0.5 + std::floor(i / 1000.0) * 300.0);
    const QList<int> kept = Thinning::largestTriangleThreeBuckets(x, noise(N, 3), Limit);
    QCOMPARE(kept.size(), Limit);
    QCOMPARE(kept.first(), 0);
    QCOMPARE(kept.last(), N - 1);
    for (int i = 1; i < kept.size(); ++i)
        QVERIFY2(kept.at(i) > kept.at(i - 1), qPrintable(QString::number(i)));
    // No two points from one bucket: the gaps stay below two buckets' width.
    const double width = double(N - 2) / (Limit - 2);
    // A bucket is 10005 / 498 = 20.09 points wide, so a gap must stay below 41.18; the added one
    // leaves room for bounds rounded to whole indices.
    for (int i = 1; i < kept.size(); ++i)
        QVERIFY(kept.at(i) - kept.at(i - 1) < 2 * width + 1);
}

M42_TEST_CORE_MAIN(tst_Thinning)
#include "tst_thinning.moc"
