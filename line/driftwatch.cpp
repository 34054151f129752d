/*
 * Files each plain dose's percent error under its doser and product, lets the control chart rules
 * judge the recent run, and holds at most one worded notice per pair. add() is the way in: it
 * appends to the history and hands the run to judge(), whose text is both stored and returned.
 * While a notice stands its history takes no more doses, until acknowledge() empties it. The
 * reading methods build their answers from the same map and change nothing.
 */
#include "line/driftwatch.h"

#include "db/weighttext.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Hundred = 100.0;
constexpr double TwoSigma = 2.0;
constexpr int PercentDecimals = 1;
// The last three doses the rule of two of three looks at.
constexpr int TwoOfThreeDoses = 3;

const QString CheckDoser = QStringLiteral(" — проверьте дозатор");

QString side(double error, const char* above, const char* below)
{
    return QString::fromUtf8(error > 0.0 ? above : below);
}

} // namespace

QString DriftWatch::signedPercent(double percent)
{
    // The sign is decided from the formatted text, not the number: -0.04 formatted as "0.0" gets
    // none, while -0.8 becomes "-0.8 %".
    const QString magnitude = WeightText::format(std::abs(percent), PercentDecimals);
    // A mean that rounds to nothing has no sign.
    const bool nothing = std::all_of(magnitude.begin(), magnitude.end(),
                                     [](QChar c) { return c == QLatin1Char('0') || c == QLatin1Char('.'); });
    const QString sign = nothing ? QString() : QString(percent < 0.0 ? QLatin1Char('-') : QLatin1Char('+'));
    return sign + magnitude + QStringLiteral(" %");
}

std::optional<DriftWatch::Notice> DriftWatch::add(const CountedDose& dose)
{
    // Checked before the map is touched, so a rejected dose creates no history. The positive
    // target is also what the divisions here and in ordinaryMiss() rely on.
    if (!dose.isPlain() || dose.target <= 0.0)
        return std::nullopt;
    History& history = histories[Key(dose.doser, dose.product)];
    // Said and not yet seen: the doses meanwhile are no fresh run.
    if (history.notice)
        return std::nullopt;
    // An error of -0.4 on a target of 50 enters as -0.8.
    history.errors.append(Hundred * dose.error() / dose.target);
    // One removal is enough, since a call adds one error: the 21st pushes out the oldest.
    if (history.errors.size() > RecentDoses)
        history.errors.removeFirst();
    history.notice = judge(dose, history.errors);
    if (!history.notice)
        return std::nullopt;
    return Notice{ dose.doser, dose.product, *history.notice };
}

void DriftWatch::acknowledge()
{
    for (auto& [key, history] : histories) {
        if (history.notice) {
            // The errors go with the notice; left in place, the next dose would be judged together
            // with the old run and could raise the same notice again. Histories without a notice
            // keep their run.
            history.notice.reset();
            history.errors.clear();
        }
    }
}

QList<DriftWatch::Notice> DriftWatch::notices() const
{
    QList<Notice> standing;
    for (const auto& [key, history] : histories) {
        if (history.notice)
            standing.append(Notice{ key.first, key.second, *history.notice });
    }
    return standing;
}

QStringList DriftWatch::texts() const
{
    QStringList standing;
    for (const Notice& notice : notices())
        standing.append(notice.text);
    return standing;
}

bool DriftWatch::isEmpty() const
{
    // A history with errors but no notice does not count, so an empty map is not the test.
    return std::none_of(histories.begin(), histories.end(), [](const auto& h) { return h.second.notice.has_value(); });
}

double DriftWatch::ordinaryMiss(const CountedDose& dose)
{
    // With one decimal and a target of 5 a step is 2 %, so two steps give 4 %. With two decimals
    // they give 0.4 % and the 1 % floor wins.
    const double stepPercent = Hundred * std::pow(10.0, -int(dose.decimals)) / dose.target;
    return std::max(SmallestSigmaPercent, SmallestSigmaSteps * stepPercent);
}

double DriftWatch::meanOfLast(const QList<double>& errors, int count)
{
    // A run shorter than count is averaged whole, and an empty one gives 0.0.
    const int n = std::min(count, int(errors.size()));
    double sum = 0.0;
    for (int i = int(errors.size()) - n; i < errors.size(); ++i)
        sum += errors.at(i);
    return n > 0 ? sum / n : 0.0;
}

QString DriftWatch::named(const CountedDose& dose)
{
    const QString doser = QStringLiteral("Дозатор %1").arg(dose.doser);
    return dose.product.isEmpty() ? doser : doser + QStringLiteral(" (%1)").arg(dose.product);
}

// The rules on the newest dose; the one that says most about the doser is told.
// A run on one side or a trend is told only once it has carried the doses
// further off than a doser ordinarily misses.
std::optional<QString> DriftWatch::judge(const CountedDose& dose, const QList<double>& errors)
{
    using Rule = ControlChart::Rule;
    // The spread the recent doses show, never finer than a doser ordinarily misses.
    const double least = ordinaryMiss(dose);
    // A missing sigma counts as 0.0, so the floor takes over and s stays at 1.0 or more.
    const double s = std::max(ControlChart::summarise(errors).sigma.value_or(0.0), least);
    // constLast() needs a non-empty run; add() appends the dose before it calls here.
    const ControlChart::Rules rules = ControlChart::broken(errors, 0.0, s).constLast();
    const double last = errors.constLast();
    const double nineMean = meanOfLast(errors, ControlChart::NineInRow);
    const double rising = errors.size() > 1 ? last - errors.at(errors.size() - 2) : 0.0;
    QString what;
    // The order is the priority. A nine-dose run averaging +0.6 % against a floor of 1 % fails its
    // second condition and falls through to the rules below.
    if (rules.testFlag(Rule::BeyondThreeSigma)) {
        what = side(last, "последняя доза намного выше заказанного: ", "последняя доза намного ниже заказанного: ")
               + signedPercent(last);
    } else if (rules.testFlag(Rule::NineOnOneSide) && std::abs(nineMean) >= least) {
        what = QStringLiteral("последние %1 доз ").arg(ControlChart::NineInRow)
               + side(nineMean, "выше заказанного", "ниже заказанного") + QStringLiteral(", в среднем ")
               + signedPercent(nineMean);
    } else if (rules.testFlag(Rule::TwoOfThreeBeyondTwoSigma)) {
        what = side(last, "2 из 3 последних доз заметно выше заказанного", "2 из 3 последних доз заметно ниже заказанного")
               + QStringLiteral(", в среднем ") + signedPercent(meanOfLast(errors, TwoOfThreeDoses));
    } else if (rules.testFlag(Rule::SixInTrend) && (rising > 0.0 ? last : -last) > TwoSigma * s) {
        what = QStringLiteral("последние %1 доз ").arg(ControlChart::SixInRow)
               + side(rising, "растут одна за другой", "уменьшаются одна за другой") + QStringLiteral(", в среднем ")
               + signedPercent(meanOfLast(errors, ControlChart::SixInRow));
    }
    if (what.isEmpty())
        return std::nullopt;
    return named(dose) + QStringLiteral(": ") + what + CheckDoser;
}
