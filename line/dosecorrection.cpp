#include "line/dosecorrection.h"

#include "core/controlchart.h"
#include "core/trace.h"
#include "db/productionstatements.h"
#include "db/weighttext.h"
#include "line/batchrecord.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Percent = 100.0;
constexpr double HalfStep = 0.5;
constexpr double GridSlack = 1e-6;

double stepOf(quint8 decimals)
{
    return 1.0 / std::pow(10.0, decimals);
}

double onGrid(double weight, quint8 decimals)
{
    const double steps = std::pow(10.0, decimals);
    return std::round(weight * steps) / steps;
}

// Down to the grid, towards zero: a limit never exceeded by its rounding.
double withinGrid(double weight, quint8 decimals)
{
    const double steps = std::pow(10.0, decimals);
    return std::trunc(weight * steps + std::copysign(GridSlack, weight)) / steps;
}

} // namespace

DoseCorrection::DoseCorrection(BatchRecord& batchRecord)
    : record(batchRecord)
{
}

void DoseCorrection::setSettings(const Settings& settings)
{
    taken = settings;
    if (taken.correction && !loaded)
        load();
}

void DoseCorrection::load()
{
    const BatchRecord::Rows rows = record.read(ProductionStatements::selectDoseCorrections);
    if (!rows.done()) {
        trace(QStringLiteral("The dose corrections learnt cannot be read: they start from 0\n"));
        return;
    }
    loaded = true;
    for (int r = 0; r < rows.rows; ++r) {
        Learning l;
        l.correction = rows.cell(r, 2).toDouble();
        l.doseWeight = rows.cell(r, 3).toDouble();
        l.unit = rows.cell(r, 4);
        l.decimals = quint8(std::clamp(rows.cell(r, 5).toInt(), 0, 9));
        if (std::isfinite(l.correction) && std::isfinite(l.doseWeight))
            learnings.insert({rows.cell(r, 0).toInt(), rows.cell(r, 1)}, l);
    }
}

double DoseCorrection::share(const Learning& l, double target)
{
    if (!(l.doseWeight > 0.0) || target >= l.doseWeight)
        return l.correction;
    return l.correction * target / l.doseWeight;
}

double DoseCorrection::correctionFor(int doser, const QString& product, const QString& unit, double target) const
{
    if (!taken.correction)
        return 0.0;
    const auto found = learnings.constFind({doser, product});
    if (found == learnings.cend() || found->unit != unit)
        return 0.0;
    return onGrid(share(*found, target), found->decimals);
}

double DoseCorrection::learnt(int doser, const QString& product) const
{
    return learnings.value({doser, product}).correction;
}

// A doser whose unit or number format changed starts afresh: a value learnt
// in grams is no correction in kilograms.
DoseCorrection::Learning& DoseCorrection::learning(const CountedDose& dose)
{
    Learning& l = learnings[{dose.doser, dose.product}];
    if (l.unit != dose.unit || l.decimals != dose.decimals) {
        l = Learning();
        l.unit = dose.unit;
        l.decimals = dose.decimals;
    }
    return l;
}

int DoseCorrection::outlierSide(const Learning& l, double deviation) const
{
    if (l.recent.size() < OutlierSample)
        return 0;
    QList<double> deviations;
    for (const Taught& t : l.recent)
        deviations.append(t.deviation);
    const ControlChart::Summary s = ControlChart::summarise(deviations);
    if (!s.sigma || !(*s.sigma > 0.0) || std::abs(deviation - *s.mean) <= OutlierSigmas * *s.sigma)
        return 0;
    return deviation > *s.mean ? 1 : -1;
}

bool DoseCorrection::teach(Learning& l, const Taught& dose) const
{
    const int side = outlierSide(l, dose.deviation);
    if (side != 0) {
        if (side != l.outlierSide)
            l.outliers.clear();
        l.outlierSide = side;
        l.outliers.append(dose);
        if (l.outliers.size() < NewLevelRun)
            return false;
        // Not outliers: the doser adds this now.
        l.recent = l.outliers;
    } else {
        l.recent.append(dose);
    }
    l.outliers.clear();
    l.outlierSide = 0;
    while (l.recent.size() > taken.window)
        l.recent.removeFirst();
    return true;
}

// Each recent dose's error is taken as it would be under the present
// correction: a dose ordered before the last move has that move in it
// already, and counting it again would overshoot.
double DoseCorrection::move(const Learning& l, const CountedDose& dose) const
{
    double error = 0.0;
    for (const Taught& t : l.recent)
        error += t.deviation - share(l, t.target);
    error /= double(l.recent.size());
    // In steps, with room for the binary fractions of weights on a grid.
    const double step = stepOf(l.decimals);
    const double steps = std::abs(error) / step;
    if (steps < taken.deadBand - GridSlack || steps <= HalfStep + GridSlack)
        return 0.0;
    double wanted = onGrid(taken.gain * error, l.decimals);
    // A move the grid rounds away would leave the doses a step off for good.
    if (wanted == 0.0)
        wanted = std::copysign(step, error);
    const double largest = withinGrid(taken.largestStepPercent / Percent * dose.target, l.decimals);
    return std::clamp(wanted, -largest, largest);
}

DoseCorrection::Lesson DoseCorrection::learn(const CountedDose& dose, qint64 idButch)
{
    if (!taken.correction)
        return Lesson::Off;
    if (!dose.isPlain() || !(dose.ordered > 0.0) || !(dose.target > 0.0))
        return Lesson::NotTaught;
    Learning& l = learning(dose);
    if (!teach(l, {dose.target, onGrid(dose.deviation(), l.decimals)}))
        return Lesson::Outlier;
    const double step = stepOf(l.decimals);
    const double before = l.correction;
    double targets = 0.0;
    for (const Taught& t : l.recent)
        targets += t.target;
    const double learntOn = onGrid(targets / double(l.recent.size()), l.decimals);
    // Never so far that the doses it is learnt on would be ordered below one
    // step or above the capacity (a smaller dose gets its share: within them too).
    const double most = std::max(learntOn - step, 0.0);
    const double least = std::min(dose.capacity > 0.0 ? learntOn - dose.capacity : -most, 0.0);
    const double after = std::clamp(onGrid(before + move(l, dose), l.decimals), least, most);
    if (after == before)
        return Lesson::Kept;
    l.correction = after;
    l.doseWeight = learntOn;
    store(l, before, dose, idButch);
    return Lesson::Moved;
}

void DoseCorrection::store(const Learning& l, double before, const CountedDose& dose, qint64 idButch)
{
    const ProductionRecords::RecordTime now = ProductionRecords::RecordTime::now();
    const QString text = QStringLiteral("Дозатор %1 (%2): поправка дозы %3 → %4 %5")
                             .arg(dose.doser)
                             .arg(dose.product, WeightText::format(before, l.decimals),
                                  WeightText::format(l.correction, l.decimals), l.unit);
    RecordQueue::Group group = {{QString::fromUtf8(ProductionStatements::setDoseCorrection),
                                 {dose.doser, dose.product, WeightText::format(l.correction, l.decimals),
                                  WeightText::format(l.doseWeight, l.decimals), l.unit, int(l.decimals), now.local,
                                  now.utc}}};
    group.append(record.journalRows(now, idButch, dose.doser, ProductionRecords::EventKind::CorrectionChanged, text));
    record.write(group);
}
