/*
 * Runs the quality window against dose files written by each test and compares its labels, chart
 * series and figures with the doses put in. The file is filled first, then the window is opened
 * under a fixed clock and asked for a doser, product and period. Reading may end after the request
 * returns, so shownAfter() makes the request and waits for the answer before anything is compared.
 * Expected statistics come from ControlChart over the same deviations, which ties the window to
 * that calculation instead of to copied numbers.
 */
#include "core/controlchart.h"
#include "input/touchsize.h"
#include "windows/qualitychart.h"
#include "windows/qualitywindow.h"
#include "dosefile.h"
#include "testmain.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalSpy>
#include <QValueAxis>

#include <cmath>
#include <functional>

using Counting = ProductionRecords::DoseCounting;
using Period = QualityWindow::Period;

namespace {

const QDateTime fixedNow(QDate(2026, 3, 10), QTime(12, 0));
const QString sugar = QStringLiteral("Сахар");
constexpr double Ordered = 20.0;

// Replaces the clock so that the edges of a shift, day or week do not move with the time of the
// run. Calls made while the base constructor runs would not reach this override.
class FixedQualityWindow : public QualityWindow
{
public:
    FixedQualityWindow()
        : QualityWindow(QStringLiteral("data.db"))
    {
    }

protected:
    QDateTime now() const override { return fixedNow; }
};

// Turns deviations into pairs of ordered and discharged weight: 0.3 at the default order becomes
// 20.0 and 20.3. Other fields keep the defaults of DoseFile::Dose.
QList<DoseFile::Dose> replies(const QList<double>& deviations, double ordered = Ordered)
{
    QList<DoseFile::Dose> doses;
    for (const double d : deviations)
        doses.append({ordered, ordered + d});
    return doses;
}

// Tolerances stay at their defaults, which tests below count on as 0.5 to either side.
DoseFile::Task task(int doser, const QString& product)
{
    DoseFile::Task t;
    t.doser = doser;
    t.product = product;
    return t;
}

// A missing label yields a marker text with its name, so a comparison fails readably instead of
// following a null pointer.
QString text(QObject& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Looks up by object name, which is separate from the name() shown to the user. Returns null when
// there is no such series or it is not made of points, as with the band.
QXYSeries* series(QChart* chart, const QString& name)
{
    for (QAbstractSeries* s : chart->series())
        if (s->objectName() == name)
            return qobject_cast<QXYSeries*>(s);
    return nullptr;
}

// A null series counts as no points, so a rule that nothing breaks may have an empty series or
// none at all.
QList<double> xs(QXYSeries* s)
{
    QList<double> values;
    if (s)
        for (const QPointF& p : s->points())
            values.append(p.x());
    return values;
}

// Waits till the window shows what it was last asked for.
bool shownAfter(QualityWindow& window, const std::function<void()>& ask)
{
    // The spy is set before the request, or an answer given during the call itself would be
    // missed.
    QSignalSpy shown(&window, &QualityWindow::shownChoice);
    ask();
    // Both conditions are needed: one request may start several reads, and an early answer can
    // arrive while a later read is still running. Gives up after 20 seconds and returns false.
    return QTest::qWaitFor([&] { return shown.count() > 0 && !window.isReading(); }, 20000);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

class tst_QualityWindow : public QObject
{
    Q_OBJECT

private slots:
    void periodsTakeTheirDoses_data();
    void periodsTakeTheirDoses();
    void summaryIsTheChartsFigures();
    void fewDosesShowDashes_data();
    void fewDosesShowDashes();
    void brokenRulesAreMarked();
    void tapShowsTheDose_data();
    void tapShowsTheDose();
    void percentScale();
    void anotherDoserItsProducts();
    void longPeriodsAreThinnedNotCut();
    void olderFileWithoutTarget();
    void fitsThePanel();
};

void tst_QualityWindow::periodsTakeTheirDoses_data()
{
    // The counts build up as the period grows: 6 in the last batch, then 4 more for each older
    // batch reached, giving 10, 14, 18 and 22. The enum travels as an int and is cast back in the
    // test.
    QTest::addColumn<int>("period");
    QTest::addColumn<int>("n");
    QTest::newRow("shift: the last 8 hours") << int(Period::Shift) << 6;
    QTest::newRow("day: the last 24 hours") << int(Period::Day) << 10;
    QTest::newRow("week") << int(Period::Week) << 14;
    QTest::newRow("month") << int(Period::Month) << 18;
    QTest::newRow("everything") << int(Period::All) << 22;
    // The chosen day is 7 March, which holds one batch of four and none of the later ones.
    QTest::newRow("days chosen") << int(Period::Days) << 4;
}

// Other products and other dosers at the same times never come in; the
// hopper's and uncounted doses are counted as left out.
void tst_QualityWindow::periodsTakeTheirDoses()
{
    QFETCH(int, period);
    QFETCH(int, n);
    // Batches in the order they ran, as the console numbers them.
    DoseFile file;
    file.addBatch(task(2, sugar), fixedNow.addDays(-200), replies({0.4, 0.4, 0.4, 0.4}));
    file.addBatch(task(2, sugar), fixedNow.addDays(-20), replies({0.3, 0.3, 0.3, 0.3}));
    file.addBatch(task(2, sugar), fixedNow.addDays(-3), replies({0.2, 0.2, 0.2, 0.2}));
    file.addBatch(task(2, sugar), fixedNow.addSecs(-20 * 3600), replies({0.1, 0.1, 0.1, 0.1}));
    QList<DoseFile::Dose> last = replies({0.1, -0.1, 0.2, 0.0, -0.2, 0.1});
    // The hopper's dose goes in front and the uncounted one at the end, so the batch holds eight
    // doses of which six count.
    last.insert(0, {Ordered, 3.0, Counting::Hopper});
    last.append({Ordered, 0.01, Counting::NotCounted});
    file.addBatch(task(2, sugar), fixedNow.addSecs(-2 * 3600), last);
    // This batch and the next fall inside the shift, one with another product and one with another
    // doser. Letting either in would raise the shift's count from 6 to 9.
    file.addBatch(task(2, QStringLiteral("Соль")), fixedNow.addSecs(-3600), replies({1.0, 1.0, 1.0}));
    file.addBatch(task(3, sugar), fixedNow.addSecs(-3600), replies({1.0, 1.0, 1.0}));

    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] {
        // First and last day are the same, which makes the range one whole day.
        if (Period(period) == Period::Days)
            window.chooseDays(fixedNow.addDays(-3).date(), fixedNow.addDays(-3).date());
        window.choose(2, sugar, Period(period));
        if (Period(period) == Period::Days)
            window.chooseDays(fixedNow.addDays(-3).date(), fixedNow.addDays(-3).date());
    }));
    QCOMPARE(window.result().doses.size(), n);
    QCOMPARE(text(window, "summaryCount"), QString::number(n));
    // The two doses left out belong to the batch of two hours ago, which lies in every period of
    // the table except the chosen day.
    const bool shiftLeavesOut = Period(period) != Period::Days;
    QCOMPARE(text(window, "summaryLeftOut"), shiftLeavesOut ? QStringLiteral("Не вошли: 2 (содержимое бункера, не учтённые)")
                                                            : QStringLiteral("Не вошли: 0"));
    // The chart has to hold one point for each counted dose, the same number as the summary.
    QCOMPARE(xs(series(window.chart(), QStringLiteral("deviations"))).size(), n);
}

// The figures beside the chart are ControlChart's over the same doses, in
// the doser's decimals and in percent.
void tst_QualityWindow::summaryIsTheChartsFigures()
{
    // The sum is 0.76, so the mean is 0.076 kg and shows as +0.08, and in percent of 20 kg it is
    // 0.38, shown as +0.4. The plus signs expected below rely on the mean being positive.
    const QList<double> deviations{0.12, -0.05, 0.31, 0.08, -0.22, 0.15, 0.02, 0.4, -0.1, 0.05};
    DoseFile file;
    DoseFile::Task t = task(1, sugar);
    // Unequal tolerances reveal a swap of the two sides. Above lie 0.31 and 0.4, below lies -0.22,
    // which leaves seven of ten within.
    t.plus = 0.3;
    t.minus = 0.2;
    file.addBatch(t, fixedNow.addSecs(-3600), replies(deviations));
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Shift); }));

    const ControlChart::Summary s = ControlChart::summarise(deviations, {ControlChart::Band{0.3, 0.2}});
    QList<double> percents;
    for (const double d : deviations)
        percents.append(100.0 * d / Ordered);
    // No band is given, because just the mean is taken from the percent figures.
    const ControlChart::Summary p = ControlChart::summarise(percents);
    QCOMPARE(text(window, "summaryCount"), QStringLiteral("10"));
    QCOMPARE(text(window, "summaryMean"), QStringLiteral("+%1 кг").arg(fixed(*s.mean, 2)));
    QCOMPARE(text(window, "summaryMeanPercent"), QStringLiteral("+%1 %").arg(fixed(*p.mean, 1)));
    QCOMPARE(text(window, "summarySpread"), QStringLiteral("%1 кг").arg(fixed(*s.standardDeviation, 2)));
    QCOMPARE(text(window, "summaryCp"), fixed(*s.cp, 2));
    QCOMPARE(text(window, "summaryCpk"), fixed(*s.cpk, 2));
    // Three of ten outside +0.3 / −0.2.
    QCOMPARE(text(window, "summaryWithin"), QStringLiteral("70.0 %"));

    // The chart's lines are the same figures; the band is the task's.
    QChart* chart = window.chart();
    QCOMPARE(series(chart, QStringLiteral("centre"))->at(0).y(), *s.mean);
    QCOMPARE(series(chart, QStringLiteral("upperLimit"))->at(0).y(), *s.upperLimit);
    QCOMPARE(series(chart, QStringLiteral("lowerLimit"))->at(0).y(), *s.lowerLimit);
    // series() cannot serve here: the band is an area series, which the cast to QXYSeries would
    // turn into null.
    auto* band = qobject_cast<QAreaSeries*>([chart] {
        for (QAbstractSeries* s : chart->series())
            if (s->objectName() == QLatin1String("band"))
                return s;
        return static_cast<QAbstractSeries*>(nullptr);
    }());
    QVERIFY(band);
    QCOMPARE(band->upperSeries()->at(0).y(), 0.3);
    QCOMPARE(band->lowerSeries()->at(0).y(), -0.2);
    auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    QVERIFY(axis);
    QCOMPARE(axis->titleText(), QStringLiteral("Отклонение, кг"));
    // The axis must reach down to the lowest dose and up to the upper control limit, so that
    // neither is cut off.
    QVERIFY(axis->min() <= -0.22 && axis->max() >= *s.upperLimit);
}

void tst_QualityWindow::fewDosesShowDashes_data()
{
    QTest::addColumn<QList<double>>("deviations");
    QTest::addColumn<QStringList>("shown"); // count, mean, spread, Cp, within
    const QString dash = QStringLiteral("—");
    // With no counted dose there is nothing to average, so each figure but the count is a dash and
    // not a zero.
    QTest::newRow("none, only the hopper's") << QList<double>{} << QStringList{"0", dash, dash, dash, dash};
    // One dose has a mean and a share within the band, but a spread needs at least two.
    QTest::newRow("one") << QList<double>{-0.04} << QStringList{"1", "-0.04 кг", dash, dash, "100.0 %"};
    // Two equal doses have a spread of zero. Cp divides by the spread, so it has no value here and
    // shows a dash.
    QTest::newRow("two alike: no spread") << QList<double>{0.1, 0.1} << QStringList{"2", "+0.10 кг", "0.00 кг", dash, "100.0 %"};
}

void tst_QualityWindow::fewDosesShowDashes()
{
    QFETCH(QList<double>, deviations);
    QFETCH(QStringList, shown);
    DoseFile file;
    QList<DoseFile::Dose> doses = replies(deviations);
    // Keeps the batch from being empty in the first row, and must be left out of the figures in
    // all three.
    doses.append({Ordered, 2.0, Counting::Hopper});
    file.addBatch(task(1, sugar), fixedNow.addSecs(-3600), doses);
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Shift); }));
    QCOMPARE((QStringList{text(window, "summaryCount"), text(window, "summaryMean"), text(window, "summarySpread"),
                          text(window, "summaryCp"), text(window, "summaryWithin")}),
             shown);
    QCOMPARE(text(window, "summaryCpk"), QStringLiteral("—"));
    QCOMPARE(xs(series(window.chart(), QStringLiteral("deviations"))).size(), deviations.size());
    // Nothing to tap is no dose.
    window.tapChart(window.findChild<QChartView*>(QStringLiteral("chartView"))->rect().center());
    // A single point may lie under the middle of the chart, so for that row the result of the tap
    // is not judged.
    QVERIFY(deviations.size() == 1 || text(window, "doseInfo").isEmpty());
}

// Each rule's marks are the doses ControlChart finds breaking it, a dose
// breaking several marked once, for the first of markedRules().
void tst_QualityWindow::brokenRulesAreMarked()
{
    // Builds 44 deviations: 20 of noise, a rise of 6, 9 equal ones, 8 of noise and an outlier
    // last. The rules are then worked out with ControlChart and compared with the marks series by
    // series.
    QList<double> deviations;
    // Noise, then a rise of six, nine above the centre, and a dose far off.
    for (int i = 0; i < 20; ++i)
        deviations.append(i % 2 ? 0.05 : -0.05);
    // Runs from -0.04 to 0.035 in equal steps, each dose above the one before.
    for (int i = 0; i < 6; ++i)
        deviations.append(-0.04 + 0.015 * i);
    for (int i = 0; i < 9; ++i)
        deviations.append(0.06);
    for (int i = 0; i < 8; ++i)
        deviations.append(i % 2 ? 0.05 : -0.05);
    deviations.append(0.9);
    DoseFile file;
    file.addBatch(task(1, sugar), fixedNow.addSecs(-3600), replies(deviations));
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Shift); }));

    const QList<ControlChart::Rules> rules = ControlChart::broken(deviations, ControlChart::summarise(deviations));
    // One list of positions for each marked rule, in the order of markedRules(), which is also the
    // order of precedence.
    QList<QList<double>> expected(QualityChart::markedRules().size());
    for (int i = 0; i < rules.size(); ++i) {
        for (int r = 0; r < expected.size(); ++r) {
            if (rules.at(i).testFlag(QualityChart::markedRules().at(r))) {
                // Chart positions start at 1 while the list starts at 0. The break leaves a dose
                // with its first matching rule.
                expected[r].append(i + 1);
                break;
            }
        }
    }
    // These object names must stand in the same order as markedRules(), since one index serves
    // both.
    const QStringList names{"beyondThreeSigma", "twoOfThreeBeyondTwoSigma", "nineOnOneSide", "sixInTrend"};
    int marked = 0;
    for (int r = 0; r < names.size(); ++r) {
        QXYSeries* marks = series(window.chart(), names.at(r));
        QCOMPARE(xs(marks), expected.at(r));
        if (marks) {
            // Counts the series that exist; rules without one are accepted as long as no marks
            // were expected for them.
            ++marked;
            QCOMPARE(marks->name(), QualityChart::ruleName(QualityChart::markedRules().at(r)));
        }
    }
    // The fixture breaks these three at least.
    QVERIFY(xs(series(window.chart(), "beyondThreeSigma")).contains(deviations.size()));
    // Index 2 is nine on one side and index 3 is six in trend. Without this check the comparison
    // above could pass with both empty.
    QVERIFY(!expected.at(2).isEmpty() && !expected.at(3).isEmpty());
    QVERIFY(marked >= 3);
}

void tst_QualityWindow::tapShowsTheDose_data()
{
    // The index counts doses over both batches from 0. The first batch has four, so index 5 is
    // dose 2 of batch 2. Expected times lie one minute per dose after the batch's start: 11:00 and
    // dose 3 give 11:03.
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("by the reply") << 2
                                  << QStringList{"Замес 1, доза 3", "10.03.2026 11:03:00", "Заказано: 20.00 кг",
                                                 "Отпущено: 20.30 кг", "Отклонение: +0.30 кг (+1.5 %)",
                                                 "Учтена: ответ дозатора"};
    // The target of 20.00 differs from the 19.80 ordered, so it gets a line of its own. The
    // deviation is taken from the ordered weight: 19.70 - 19.80 = -0.10, and not -0.30 from the
    // target.
    QTest::newRow("from the net weight, corrected") << 5
                                                    << QStringList{"Замес 2, доза 2", "10.03.2026 11:32:00",
                                                                   "Заказано: 19.80 кг", "Задано: 20.00 кг",
                                                                   "Отпущено: 19.70 кг", "Отклонение: -0.10 кг (-0.5 %)",
                                                                   "Учтена: по весу нетто"};
}

void tst_QualityWindow::tapShowsTheDose()
{
    QFETCH(int, index);
    QFETCH(QStringList, lines);
    DoseFile file;
    file.addBatch(task(1, sugar), fixedNow.addSecs(-3600), replies({0.0, -0.3, 0.3, 0.1}));
    // The fourth value is the target, set apart from the ordered weight in the first.
    file.addBatch(task(1, sugar), fixedNow.addSecs(-1800),
                  {{19.8, 19.9, Counting::Reply, 20.0}, {19.8, 19.7, Counting::NetWeight, 20.0}});
    FixedQualityWindow window;
    window.show();
    // Positions on the chart mean something only after the window has been laid out, so exposure
    // comes before any mapping.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Shift); }));

    auto* view = window.findChild<QChartView*>(QStringLiteral("chartView"));
    QChart* chart = window.chart();
    // Goes from the dose's values to chart coordinates, then through the scene to the viewport,
    // which is the widget that receives mouse events in a graphics view.
    const QPointF at = chart->mapToPosition(QPointF(index + 1, window.figures().values.at(index)),
                                            series(chart, QStringLiteral("deviations")));
    // A finger lands a little off the point.
    const QPoint tap = view->mapFromScene(chart->mapToScene(at)) + QPoint(5, -4);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, tap);
    QCOMPARE(text(window, "doseInfo").split(QLatin1Char('\n')), lines);
    QCOMPARE(xs(series(chart, QStringLiteral("chosen"))), QList<double>{double(index + 1)});

    // Far from every dose: nothing is shown.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(3, 3));
    // The text of the dose tapped before must be gone, not left standing.
    QCOMPARE(text(window, "doseInfo"), QString());
}

// Uses two ordered weights, so that dividing by a common one would show. 0.2 kg is 2 % of 10 kg
// but 0.5 % of 40 kg, while the mean beside the chart stays in kilograms: 0.7 / 4 = 0.175.
void tst_QualityWindow::percentScale()
{
    DoseFile file;
    file.addBatch(task(1, sugar), fixedNow.addSecs(-3600), replies({0.2, -0.1, 0.4}, 10.0));
    file.addBatch(task(1, sugar), fixedNow.addSecs(-1800), replies({0.2}, 40.0));
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Shift); }));
    window.findChild<QPushButton*>(QStringLiteral("percentButton"))->click();

    QChart* chart = window.chart();
    QList<double> ys;
    // Rounding to thousandths removes binary noise, because the lists are compared value by value
    // for equality.
    for (const QPointF& p : series(chart, QStringLiteral("deviations"))->points())
        ys.append(std::round(p.y() * 1000.0) / 1000.0);
    // Each dose against its own ordered weight.
    QCOMPARE(ys, (QList<double>{2.0, -1.0, 4.0, 0.5}));
    QCOMPARE(qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0))->titleText(), QStringLiteral("Отклонение, %"));
    // The task's band of ±0.5 kg is 1.25 % of the last dose.
    QCOMPARE(window.figures().band.plus, 1.25);
    // The figures beside stay in the doser's unit.
    QCOMPARE(text(window, "summaryMean"), QStringLiteral("+0.18 кг"));
}

// The doser chosen by a finger brings its own products, the product kept
// where it has it; a doser that never dosed shows nothing.
void tst_QualityWindow::anotherDoserItsProducts()
{
    DoseFile file;
    file.addBatch(task(1, sugar), fixedNow.addSecs(-3600), replies({0.1, 0.2}));
    file.addBatch(task(2, QStringLiteral("Соль")), fixedNow.addSecs(-3000), replies({0.3}));
    file.addBatch(task(2, sugar), fixedNow.addSecs(-2400), replies({0.1, 0.1, 0.1}));
    file.addBatch(task(2, QStringLiteral("Мука")), fixedNow.addSecs(-1800), replies({0.3}));
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::Day); }));
    auto* doser = window.findChild<QComboBox*>(QStringLiteral("doserChoice"));
    auto* product = window.findChild<QComboBox*>(QStringLiteral("productChoice"));
    QCOMPARE(product->count(), 1);

    // The item data holds the doser's number, so the lookup does not depend on its row in the
    // list.
    QVERIFY(shownAfter(window, [&] { doser->setCurrentIndex(doser->findData(2)); }));
    QStringList names;
    for (int i = 0; i < product->count(); ++i)
        names << product->itemText(i);
    // The products come in alphabetical order, not in the order of their batches, and each appears
    // once.
    QCOMPARE(names, (QStringList{"Мука", "Сахар", "Соль"}));
    // Doser 2 has sugar too, so the product chosen under doser 1 stays, now with the three doses
    // of doser 2.
    QCOMPARE(product->currentText(), sugar);
    QCOMPARE(text(window, "summaryCount"), QStringLiteral("3"));

    // Asked again before the read ends: the last choice is what is shown.
    QVERIFY(shownAfter(window, [&] {
        // Both changes are made without returning to the event loop, so the second request follows
        // directly on the first.
        product->setCurrentIndex(product->findText(QStringLiteral("Соль")));
        product->setCurrentIndex(product->findText(QStringLiteral("Мука")));
    }));
    QCOMPARE(window.result().doses.size(), 1);
    QCOMPARE(window.result().doses.first().discharged, Ordered + 0.3);
    QCOMPARE(product->currentText(), QStringLiteral("Мука"));

    // No batch names doser 3, yet the list has to offer it. The old product cannot be kept, and
    // the status line explains the empty chart.
    QVERIFY(shownAfter(window, [&] { doser->setCurrentIndex(doser->findData(3)); }));
    QCOMPARE(product->count(), 0);
    QCOMPARE(text(window, "summaryCount"), QStringLiteral("0"));
    QCOMPARE(text(window, "summaryMean"), QStringLiteral("—"));
    QCOMPARE(text(window, "status"), QStringLiteral("Дозатор 3 ещё не дозировал ни одного продукта."));
}

// Ten thousand doses are drawn as at most 2,000 points; every figure and mark
// is still over all of them.
void tst_QualityWindow::longPeriodsAreThinnedNotCut()
{
    constexpr int Batches = 100;
    constexpr int DosesEach = 100;
    // Counted from 0, so on the chart this dose stands at 4322.
    constexpr int Spike = 4321;
    DoseFile file;
    file.begin();
    QList<double> all;
    for (int b = 0; b < Batches; ++b) {
        QList<double> deviations;
        // The remainder runs from 0 to 10, which gives deviations from -0.05 to +0.05 that repeat
        // exactly on each run. Dose 1 gives 37 % 11 = 4, so -0.01.
        for (int d = 0; d < DosesEach; ++d)
            deviations.append(((b * DosesEach + d) * 37 % 11 - 5) * 0.01);
        // 4321 falls into batch 43 at place 21, and its deviation is replaced by one far off the
        // rest.
        if (b == Spike / DosesEach)
            deviations[Spike % DosesEach] = 2.0;
        all += deviations;
        // Batches start two hours apart, 300 days back, which puts the first dose in 2025, the
        // year expected at the end.
        file.addBatch(task(1, sugar), fixedNow.addDays(-300).addSecs(b * 7200), replies(deviations));
    }
    file.commit();
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(1, sugar, Period::All); }));

    QCOMPARE(text(window, "summaryCount"), QString::number(Batches * DosesEach));
    const QList<double> drawn = xs(series(window.chart(), QStringLiteral("deviations")));
    QVERIFY2(drawn.size() <= QualityChart::DrawnPointLimit, qPrintable(QString::number(drawn.size())));
    // Thinning has to keep both ends, or the line would no longer span the whole period.
    QCOMPARE(drawn.first(), 1.0);
    QCOMPARE(drawn.last(), double(Batches * DosesEach));
    // The outlier must survive among the points drawn, and its mark as well; taking every fifth
    // dose or so could drop it.
    QVERIFY(drawn.contains(Spike + 1));
    QVERIFY(xs(series(window.chart(), QStringLiteral("beyondThreeSigma"))).contains(Spike + 1));
    // Calculated over all ten thousand deviations, so a Cpk taken from the thinned points would
    // not match.
    const ControlChart::Summary s = ControlChart::summarise(all, {ControlChart::Band{0.5, 0.5}});
    QCOMPARE(text(window, "summaryCpk"), fixed(*s.cpk, 2));
    // "Всё" shows from the first dose's day.
    QCOMPARE(window.findChild<QComboBox*>(QStringLiteral("fromYear"))->currentText(), QStringLiteral("2025"));
}

// A file of a console before doses kept a target: what was ordered was the target.
void tst_QualityWindow::olderFileWithoutTarget()
{
    DoseFile file(QStringLiteral("data.db"), DoseFile::Form::NoTarget);
    file.addBatch(task(4, sugar), fixedNow.addSecs(-3600), replies({0.1, 0.3}));
    FixedQualityWindow window;
    window.show();
    QVERIFY(shownAfter(window, [&] { window.choose(4, sugar, Period::Day); }));
    QCOMPARE(window.result().doses.size(), 2);
    // With no target stored, the ordered 20 kg has to appear in its place, not zero.
    QCOMPARE(window.result().doses.at(1).target, Ordered);
    QCOMPARE(text(window, "summaryMean"), QStringLiteral("+0.20 кг"));
}

void tst_QualityWindow::fitsThePanel()
{
    DoseFile file;
    // The long product name tries to widen the list and with it the window.
    file.addBatch(task(1, QStringLiteral("Сахар-рафинад высшей категории, мешки")), fixedNow.addSecs(-60), replies({0.1}));
    FixedQualityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize panel(800, 600);
    // The allowance for the frame is added on all four sides, since width() and height() leave out
    // the title bar and borders.
    QVERIFY2(window.width() + TouchSize::FrameAllowance.left() + TouchSize::FrameAllowance.right() <= panel.width()
                 && window.height() + TouchSize::FrameAllowance.top() + TouchSize::FrameAllowance.bottom() <= panel.height(),
             qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
    for (QWidget* control : window.findChildren<QWidget*>()) {
        // Hidden buttons and lists are passed over, as their height need not have been laid out.
        if ((qobject_cast<QPushButton*>(control) || qobject_cast<QComboBox*>(control)) && control->isVisible())
            QVERIFY2(control->height() >= TouchSize::Least, qPrintable(control->objectName()));
    }
}

M42_TEST_MAIN(tst_QualityWindow)
#include "tst_qualitywindow.moc"
