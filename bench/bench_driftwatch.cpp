// How often the drift watch speaks on the simulator's doser.
//
// For doses of 100 to 5,000 display steps, the simulator's doser with its
// ordinary miss (a few steps, one fill in ten up to 20) fills runs of doses:
// on target, the share of runs of a shift's doses in which a notice is raised
// (and which rule's words); 2 % and 5 % off target, after how many doses the
// notice comes (median, 90th percentile, worst).
//
//   cmake --build build --target bench_driftwatch && build/bench/bench_driftwatch [runs, 300]

#include "line/driftwatch.h"
#include "simfills.h"

#include <QCoreApplication>
#include <QMap>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int DefaultRuns = 300;
constexpr int ShiftDoses = 200;
constexpr int DriftDoses = 60;

struct Resolution
{
    quint8 decimals;
    double target;
};
constexpr Resolution Resolutions[] = { { 1, 10.0 }, { 2, 5.0 }, { 2, 10.0 }, { 3, 2.0 }, { 3, 5.0 } };

// The words that name the rule, as the notice says them.
QString ruleOf(const QString& text)
{
    if (text.contains(QStringLiteral("последняя доза")))
        return QStringLiteral("far");
    if (text.contains(QStringLiteral("9 доз")))
        return QStringLiteral("nine");
    if (text.contains(QStringLiteral("2 из 3")))
        return QStringLiteral("2 of 3");
    return QStringLiteral("trend");
}

// The 1-based dose that raised the first notice, 0 for none, and its text.
std::pair<int, QString> firstNotice(const Resolution& r, double overfill, quint32 seed, int doses)
{
    SimDoser::Config config = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    config.decimals = r.decimals;
    config.overfillPercent = overfill;
    SimDoser doser(1, config, seed);
    DriftWatch watch;
    const QList<double> weights = SimFills::discharged(doser, r.target, doses);
    for (int i = 0; i < weights.size(); ++i) {
        CountedDose dose;
        dose.doser = 1;
        dose.product = QStringLiteral("Сахар");
        dose.decimals = r.decimals;
        dose.target = dose.ordered = r.target;
        dose.discharged = weights.at(i);
        dose.fillOrdered = dose.running = true;
        if (const auto notice = watch.add(dose))
            return { i + 1, notice->text };
    }
    return { 0, QString() };
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : DefaultRuns;
    QTextStream out(stdout);
    out << "runs " << runs << ", " << ShiftDoses << " doses each on target, " << DriftDoses << " off target\n";
    for (const Resolution& r : Resolutions) {
        const int steps = qRound(r.target * std::pow(10.0, r.decimals));
        QMap<QString, int> rules;
        int spoken = 0;
        for (int seed = 1; seed <= runs; ++seed) {
            const auto [at, text] = firstNotice(r, 0.0, quint32(seed), ShiftDoses);
            if (at > 0) {
                ++spoken;
                ++rules[ruleOf(text)];
            }
        }
        out << steps << " steps: on target, a notice in " << spoken << " of " << runs << " runs";
        for (auto it = rules.cbegin(); it != rules.cend(); ++it)
            out << (it == rules.cbegin() ? " (" : ", ") << it.key() << " " << it.value();
        out << (rules.isEmpty() ? "" : ")") << "\n";
        for (const double overfill : { 2.0, -2.0, 5.0 }) {
            std::vector<int> after;
            for (int seed = 1; seed <= runs; ++seed) {
                const int at = firstNotice(r, overfill, quint32(seed), DriftDoses).first;
                after.push_back(at > 0 ? at : DriftDoses + 1);
            }
            std::sort(after.begin(), after.end());
            out << "  " << (overfill > 0 ? "+" : "") << overfill << " %: named after median "
                << after[after.size() / 2] << ", 90 % " << after[after.size() * 9 / 10] << ", worst "
                << after.back() << (after.back() > DriftDoses ? " (not named)" : "") << " doses\n";
        }
    }
    return 0;
}
