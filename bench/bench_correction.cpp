// Correction benchmark: a doser that fills 5 % over what it is told (material
// in flight, the simulator's overfill), twenty batches of one task each on the
// line's core (no window) over a real pseudo-terminal to the simulator's fast
// profile (capacity 10 kg, one decimal, plus tolerance 0.1 kg), once with
// [dosing] correction=on (the defaults: gain 0.5, window 10, dead band one
// step, largest step 5 %) and once off. Each pair runs on exact fills (only
// the systematic over-fill) and with the simulator's usual random miss (±3
// steps, and ±20 steps in one fill of ten).
//
// - Doses 11–30: the mean absolute deviation of the plain doses (discharged −
//   target, in % of the target) from the 11th to the 30th of the run, the
//   same by weight (the sum of the misses over the sum of the targets: a
//   part's last step of 0.1 kg off by 0.3 kg counts as 0.3 kg, not 300 %),
//   and their mean. Target with correction: at most 0.5 % on exact fills.
// - Oscillation: moves of the correction, and pairs of successive moves of
//   opposite sign both larger than the dead band (target: none); beside it
//   such pairs of any size.
// - Totals: each batch's dispensed weight less its task, over the twenty: the
//   mean, the largest, and how many lie outside the tolerance.
//
//   cmake --build build --target bench_correction && build/bench/bench_correction [batches, 20] [task kg, 50] 2>/dev/null
//
// Nothing is asserted: the figures are printed. M42_BENCH_DOSES=1 prints each
// dose too: its number, plain or not, target, ordered, discharged, correction.

#include "core/consolesettings.h"
#include "device/m42device.h"
#include "line/batchcontroller.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "line/operatorprompts.h"
#include "line/signinsession.h"
#include "sim/dosersimulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int DefaultBatches = 20;
constexpr double DefaultTask = 50.0;
constexpr double OverfillPercent = 5.0;
constexpr int FirstCounted = 11;
constexpr int LastCounted = 30;
constexpr int WaitMs = 120000;
constexpr double Percent = 100.0;
const QString Product = QStringLiteral("Сахар");

// The operator answers "Да" and "Ok"; nothing else is asked of him.
class Operator : public OperatorPrompts
{
public:
    int ended = 0;
    bool ask(const QString&, const QString&) override { return true; }
    void tell(const QString&, const QString&) override {}
    bool warnLine(const QString&, const QString&) override { return true; }
    std::optional<QList<QString>> lots(const QList<LotAsked>&) override { return QList<QString>(); }
    Ending batchDone(const QString&) override
    {
        ++ended;
        return Ending::Ok;
    }
    void notice(const QString&) override {}
    void refusal(const QString&) override {}
    bool questionOpen() const override { return false; }
    void dropQuestion() override {}
    bool permit(AuditAction) override { return true; }
    std::optional<QString> reason(AuditAction, const QString&) override { return QString(); }
};

struct Figures
{
    int doses = 0;
    double meanAbsolute = 0.0; // doses 11–30, % of target
    double mean = 0.0;
    double weighted = 0.0; // doses 11–30: Σ |discharged − target| / Σ target, %
    int moves = 0;
    int reversals = 0;    // both moves beyond the dead band
    int anyReversals = 0; // of any size
    double correction = 0.0;
    std::vector<double> totals; // per batch, done − task
    double plus = 0.0;
    double minus = 0.0;
    bool ok = false;
};

// Each run in a fresh working directory, left on any return.
struct WorkDir
{
    WorkDir() { QDir::setCurrent(dir.path()); }
    ~WorkDir() { QDir::setCurrent(home); }
    QTemporaryDir dir;
    QString home = QDir::currentPath();
};

Figures run(bool corrected, bool exact, int batches, double task)
{
    Figures f;
    const WorkDir work;
    {
        QSettings ini(ConsoleSettings::fileName(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("dosing/correction"), corrected ? "on" : "off");
        ini.sync();
    }
    DoserSimulator::Options options;
    options.exact = exact;
    options.addresses = {1};
    SimDoser::Config config = SimDoser::Config::forProfile(options.profile);
    if (exact)
        config.makeExact();
    config.overfillPercent = OverfillPercent;
    options.configs.insert(1, config);
    DoserSimulator sim(options);
    Operator prompts;
    std::vector<double> errors;
    std::vector<double> misses;  // discharged − target
    std::vector<double> targets;
    std::vector<double> moves;
    double learnt = 0.0;
    {
        LineSupervisor line(LinePacer::Pace::Dosers);
        BatchRecord record(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), QStringLiteral("line-1"),
                           QStringLiteral("backup"), 0);
        SignInSession people(record, QStringLiteral("line-1"));
        BatchController batch(line, record, people, prompts);
        line.openPort(sim.slavePath(), QStringLiteral("38400"));
        line.start();
        record.check();
        if (!QTest::qWaitFor([&] { return !record.isChecking(); }, WaitMs))
            return f;

        // Connected after the correction's own: it has taken the dose.
        QObject::connect(&batch.cycle(), &DoseCycle::doseCounted, &batch, [&](const CountedDose& d) {
            if (d.isPlain() && d.target > 0.0) {
                errors.push_back((d.discharged - d.target) / d.target * Percent);
                misses.push_back(d.discharged - d.target);
                targets.push_back(d.target);
            }
            const double now = batch.correction().learnt(1, Product);
            if (qEnvironmentVariableIsSet("M42_BENCH_DOSES"))
                fprintf(stdout, "%d %s %.1f %.1f %.1f %.2f\n", int(errors.size()), d.isPlain() ? "plain" : "other",
                        d.target, d.ordered, d.discharged, now);
            if (now != learnt)
                moves.push_back(now - learnt);
            learnt = now;
        });

        line.device(0).setProductName(Product);
        batch.switchDoser(0, true);
        if (!QTest::qWaitFor([&] { return batch.work(0).formatKnown(); }, WaitMs))
            return f;
        f.plus = batch.work(0).doseFaultPlus;
        f.minus = batch.work(0).doseFaultMinus;
        for (int b = 0; b < batches; ++b) {
            if (!batch.enterTask(0, QString::number(task, 'f', 1)).taken && b == 0)
                return f;
            const int before = prompts.ended;
            batch.start();
            if (!QTest::qWaitFor([&] { return prompts.ended > before && !batch.isRunning(); }, WaitMs))
                return f;
            f.totals.push_back(batch.work(0).haveDoneWeight - task);
        }
        f.doses = int(errors.size());
        double absolute = 0.0;
        double signedSum = 0.0;
        double missed = 0.0;
        double meant = 0.0;
        int counted = 0;
        for (int n = FirstCounted; n <= LastCounted && n <= int(errors.size()); ++n) {
            const size_t i = size_t(n - 1);
            absolute += std::abs(errors[i]);
            signedSum += errors[i];
            missed += std::abs(misses[i]);
            meant += targets[i];
            ++counted;
        }
        f.weighted = meant > 0.0 ? missed / meant * Percent : 0.0;
        f.meanAbsolute = counted > 0 ? absolute / counted : 0.0;
        f.mean = counted > 0 ? signedSum / counted : 0.0;
        const double deadBand = ConsoleSettings().dosing().deadBand * std::pow(10.0, -batch.work(0).scale);
        f.moves = int(moves.size());
        for (size_t i = 1; i < moves.size(); ++i) {
            if (moves[i] * moves[i - 1] < 0.0)
                ++f.anyReversals;
            if (moves[i] * moves[i - 1] < 0.0 && std::abs(moves[i]) > deadBand + 1e-9
                && std::abs(moves[i - 1]) > deadBand + 1e-9)
                ++f.reversals;
        }
        f.correction = learnt;
        f.ok = true;
    }
    return f;
}

void print(QTextStream& out, const char* name, const Figures& f)
{
    if (!f.ok) {
        out << name << ": the run did not finish\n";
        return;
    }
    double sum = 0.0;
    double largest = 0.0;
    int outside = 0;
    for (const double t : f.totals) {
        sum += t;
        largest = std::max(largest, std::abs(t));
        if (t > f.plus + 1e-9 || t < -f.minus - 1e-9)
            ++outside;
    }
    out << QString::asprintf("%-30s doses %4d  |dev| 11-30 %6.2f %% (by weight %5.2f %%)  mean %+6.2f %%  moves %3d  reversals %d (any size %d)  "
                             "correction %5.2f kg  totals: mean %+6.2f kg  largest %5.2f kg  outside %d of %d\n",
                             name, f.doses, f.meanAbsolute, f.weighted, f.mean, f.moves, f.reversals, f.anyReversals, f.correction,
                             f.totals.empty() ? 0.0 : sum / double(f.totals.size()), largest, outside,
                             int(f.totals.size()));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int batches = args.size() > 1 ? std::max(1, args.at(1).toInt()) : DefaultBatches;
    const double task = args.size() > 2 ? std::max(1.0, args.at(2).toDouble()) : DefaultTask;
    QTextStream out(stdout);
    out << QString::asprintf("%d batches of %.1f kg, the doser %.0f %% over\n", batches, task, OverfillPercent);
    out.flush();
    print(out, "exact fills, correction on", run(true, true, batches, task));
    print(out, "exact fills, correction off", run(false, true, batches, task));
    print(out, "random miss, correction on", run(true, false, batches, task));
    print(out, "random miss, correction off", run(false, false, batches, task));
    return 0;
}
