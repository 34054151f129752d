// Poll benchmark: how long the GUI thread's event loop is held while the main
// window polls five simulated dosers between batches (fast profile, the line
// paced at 38400 baud: each frame takes its wire time each way). Answering
// dosers' net weight is read one per 190 ms tick, a lost doser is probed one
// per 500 ms tick; the window hands each command to the link's queue and never
// waits for the line, while a silent doser keeps the line for its 150 ms reply
// timeout. Scenarios, each on a fresh window whose five panels are ticked as
// the operator does, at both paces ([line] pace in m42console.ini: dosers,
// design): "all answering"; "doser 3 silent" (measured once its panel reads
// "НЕТ СВЯЗИ").
//
// Each scenario runs two passes of the given length. The probe pass runs a
// zero-interval timer on the GUI thread and prints the gaps between its firings
// (count, median, p99, p99.9, max, gaps over 50 and 200 ms), each gap over 50 ms
// told apart by the GUI thread's rusage over it: waiting (slept, e.g. on the
// link), preempted (other load on the machine) or busy (on the CPU half the gap
// or more). The CPU pass has no probe, which spins a core: CPU time over wall
// time of the process (simulator included) and of the GUI thread; the probe
// pass's share is printed beside it. Also printed: the net-weight and all
// commands each doser heard per second. Target in every scenario: no gap
// longer than one frame at 60 Hz (16.7 ms) and under 1 % CPU.
//
//   cmake -S . -B build && cmake --build build -j2 --target bench_poll
//   build/bench/bench_poll [seconds per pass, default 20] 2>/dev/null
//
// The window's trace goes to stderr. Runs offscreen unless QT_QPA_PLATFORM says
// otherwise, in a temporary working directory (for the window's data.db).

#include "app/consolelook.h"
#include "app/doserpanel.h"
#include "app/m42_orvane.h"
#include "bench/cputime.h"
#include "bench/eventwait.h"
#include "device/m42protocol.h"
#include "sim/dosersimulator.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextStream>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int Dosers = 5;
constexpr int SilentDoser = 3;
constexpr int LineBaud = 38400;
constexpr double FrameMs = 1000.0 / 60.0;
constexpr int SwitchOnTimeoutMs = 5000;

constexpr qint64 LongGapNs = 50'000'000;
constexpr qint64 StallNs = 200'000'000;


enum class GapKind { Waiting, Preempted, Busy };

// What the GUI thread did over one gap, from its rusage at both ends.
GapKind kindOf(qint64 gapNs, const rusage& start, const rusage& end)
{
    const double cpuNs = (CpuTime::seconds(end) - CpuTime::seconds(start)) * 1e9;
    if (cpuNs * 2 >= double(gapNs))
        return GapKind::Busy;
    return end.ru_nvcsw > start.ru_nvcsw ? GapKind::Waiting : GapKind::Preempted;
}

// Gaps binned by the microsecond up to one second; longer ones are kept as they are.
class GapHistogram
{
public:
    void add(qint64 ns, const rusage& start, const rusage& end)
    {
        ++total;
        maxNs = std::max(maxNs, ns);
        if (ns > LongGapNs)
            ++longByKind[size_t(kindOf(ns, start, end))];
        over200 += ns > StallNs ? 1 : 0;
        const qint64 bin = ns / BinNs;
        if (bin < Bins)
            ++bins[size_t(bin)];
        else
            longGaps.push_back(ns);
    }

    qint64 count() const { return total; }
    qint64 overMs50() const { return longByKind[0] + longByKind[1] + longByKind[2]; }
    qint64 overMs50(GapKind kind) const { return longByKind[size_t(kind)]; }
    qint64 overMs200() const { return over200; }
    double maxMs() const { return double(maxNs) / 1e6; }

    // Upper edge of the bin holding the gap at this rank.
    double quantileMs(double fraction) const
    {
        if (total == 0)
            return 0.0;
        const qint64 rank = std::max<qint64>(1, qint64(double(total) * fraction + 0.999999));
        qint64 seen = 0;
        for (size_t i = 0; i < bins.size(); ++i) {
            seen += bins[i];
            if (seen >= rank)
                return double(qint64(i + 1) * BinNs) / 1e6;
        }
        std::vector<qint64> sorted = longGaps;
        std::sort(sorted.begin(), sorted.end());
        const size_t at = std::min(sorted.size() - 1, size_t(rank - seen - 1));
        return double(sorted[at]) / 1e6;
    }

private:
    static constexpr qint64 BinNs = 1000;
    static constexpr qint64 Bins = 1'000'000;
    std::vector<quint32> bins = std::vector<quint32>(size_t(Bins));
    std::vector<qint64> longGaps;
    qint64 total = 0;
    qint64 maxNs = 0;
    std::array<qint64, 3> longByKind {};
    qint64 over200 = 0;
};

struct CpuTimes
{
    double process = 0;
    double guiThread = 0;

    // Call on the GUI thread.
    static CpuTimes now() { return { CpuTime::secondsOf(RUSAGE_SELF), CpuTime::secondsOf(RUSAGE_THREAD) }; }
};

struct Counts
{
    std::array<int, Dosers> netWeight {};
    std::array<int, Dosers> all {};

    static Counts of(const DoserSimulator& sim)
    {
        Counts c;
        for (int i = 0; i < Dosers; ++i) {
            c.netWeight[size_t(i)] = sim.commandCount(i + 1, M42Protocol::ReadNetWeight);
            c.all[size_t(i)] = sim.commandCount(i + 1);
        }
        return c;
    }
};

struct Pass
{
    double wallSeconds = 0;
    double processShare = 0;
    double guiThreadShare = 0;
    Counts served;
};

// The dosers answer at a real line's pace.
DoserSimulator::Options pacedLine()
{
    DoserSimulator::Options options;
    options.baud = LineBaud;
    return options;
}

// The main window on a simulated line, reached only through its widget tree.
class ConsoleLine
{
public:
    // pace: the word of [line] pace in the working directory's m42console.ini.
    explicit ConsoleLine(const QString& pace)
        : previousPorts(qgetenv("M42_PORTS"))
        , sim(std::make_unique<DoserSimulator>(pacedLine()))
    {
        qputenv("M42_PORTS", sim->slavePath().toLocal8Bit());
        QSettings settings(QStringLiteral("m42console.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("line/pace"), pace);
        settings.setValue(QStringLiteral("line/rate"), QString::number(LineBaud));
        settings.sync();
        window = std::make_unique<M42_Orvane>();
        window->setVisible(true);
    }

    ~ConsoleLine()
    {
        window.reset();
        sim.reset();
        qputenv("M42_PORTS", previousPorts);
    }

    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    DoserSimulator& simulator() { return *sim; }

    QString state(int number) const
    {
        const QLabel* label = DoserPanel(window.get(), number).label(DoserPanel::StateLabel);
        return label ? label->text() : QString();
    }

    bool waitForState(int number, const QString& word) const
    {
        return EventWait::until([&] { return state(number) == word; }, SwitchOnTimeoutMs);
    }

    // The operator ticks the panel; the doser is on once it reports its state.
    bool switchOn(int number)
    {
        auto* box = window->findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(number));
        if (!box)
            return false;
        box->setChecked(true);
        emit box->clicked(true);
        return waitForState(number, QStringLiteral("ОСТАНОВ"));
    }

private:
    QByteArray previousPorts;
    std::unique_ptr<DoserSimulator> sim;
    std::unique_ptr<M42_Orvane> window;
};

// Runs the event loop for the given time; with a histogram, a zero-interval
// timer records into it the gaps between its firings.
Pass measure(DoserSimulator& sim, int seconds, GapHistogram* gaps)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 last = -1;
    rusage lastUsage {};
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        const rusage usage = CpuTime::usageOf(RUSAGE_THREAD);
        if (last >= 0)
            gaps->add(now - last, lastUsage, usage);
        last = now;
        lastUsage = usage;
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);

    const Counts before = Counts::of(sim);
    const CpuTimes cpuBefore = CpuTimes::now();
    clock.start();
    if (gaps)
        probe.start();
    loop.exec();
    probe.stop();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const CpuTimes cpuAfter = CpuTimes::now();
    const Counts after = Counts::of(sim);

    Pass pass;
    pass.wallSeconds = wall;
    pass.processShare = (cpuAfter.process - cpuBefore.process) / wall;
    pass.guiThreadShare = (cpuAfter.guiThread - cpuBefore.guiThread) / wall;
    for (size_t i = 0; i < size_t(Dosers); ++i) {
        pass.served.netWeight[i] = after.netWeight[i] - before.netWeight[i];
        pass.served.all[i] = after.all[i] - before.all[i];
    }
    return pass;
}

struct Scenario
{
    QString name;
    QString pace;
    bool silent = false;
    GapHistogram gaps;
    Pass probed;
    Pass plain;
};

bool runScenario(Scenario& s, int seconds, QTextStream& out)
{
    const bool silent = s.silent;
    ConsoleLine line(s.pace);
    if (!line.simulator().isValid()) {
        out << "simulator: " << line.simulator().errorString() << "\n";
        return false;
    }
    for (int number = 1; number <= Dosers; ++number) {
        if (!line.switchOn(number)) {
            out << s.name << ": doser " << number << " did not come on (state \"" << line.state(number)
                << "\")\n";
            return false;
        }
    }
    if (silent) {
        line.simulator().setSilent(SilentDoser, true);
        if (!line.waitForState(SilentDoser, QStringLiteral("НЕТ СВЯЗИ"))) {
            out << s.name << ": doser " << SilentDoser << " was not marked lost\n";
            return false;
        }
    }
    EventWait::runFor(1000); // past the switch-on reads
    s.probed = measure(line.simulator(), seconds, &s.gaps);
    s.plain = measure(line.simulator(), seconds, nullptr);
    return true;
}

QString percent(double share)
{
    return QString::asprintf("%5.1f %%", 100.0 * share);
}

void printGaps(const std::vector<Scenario>& scenarios, QTextStream& out)
{
    out << "\nEvent-loop gaps on the GUI thread (probe pass), ms:\n";
    out << QString::asprintf("%-26s %10s %8s %8s %8s %8s %7s %7s   %s\n", "scenario", "gaps", "median", "p99",
                             "p99.9", "max", ">50ms", ">200ms", ">50ms waiting/preempted/busy");
    for (const Scenario& s : scenarios) {
        const GapHistogram& g = s.gaps;
        out << QString::asprintf("%-26s %10lld %8.3f %8.3f %8.3f %8.1f %7lld %7lld   %lld/%lld/%lld\n",
                                 qPrintable(s.name), g.count(), g.quantileMs(0.5), g.quantileMs(0.99),
                                 g.quantileMs(0.999), g.maxMs(), g.overMs50(), g.overMs200(),
                                 g.overMs50(GapKind::Waiting), g.overMs50(GapKind::Preempted),
                                 g.overMs50(GapKind::Busy));
    }
}

void printCpu(const std::vector<Scenario>& scenarios, QTextStream& out)
{
    out << "\nCPU time over wall time (user + sys):\n";
    out << QString::asprintf("%-26s %22s %22s\n", "", "no probe", "with probe");
    out << QString::asprintf("%-26s %11s %10s %11s %10s\n", "scenario", "process", "GUI thread", "process",
                             "GUI thread");
    for (const Scenario& s : scenarios) {
        out << QString::asprintf("%-26s %11s %10s %11s %10s\n", qPrintable(s.name),
                                 qPrintable(percent(s.plain.processShare)),
                                 qPrintable(percent(s.plain.guiThreadShare)),
                                 qPrintable(percent(s.probed.processShare)),
                                 qPrintable(percent(s.probed.guiThreadShare)));
    }
}

void printCommands(const std::vector<Scenario>& scenarios, QTextStream& out)
{
    out << "\nCommands each doser heard per second, net weight / all (both passes):\n";
    out << QString::asprintf("%-26s", "scenario");
    for (int number = 1; number <= Dosers; ++number)
        out << QString::asprintf(" %13s", qPrintable(QStringLiteral("doser %1").arg(number)));
    out << "\n";
    for (const Scenario& s : scenarios) {
        const double wall = s.probed.wallSeconds + s.plain.wallSeconds;
        out << QString::asprintf("%-26s", qPrintable(s.name));
        for (size_t i = 0; i < size_t(Dosers); ++i) {
            const int net = s.probed.served.netWeight[i] + s.plain.served.netWeight[i];
            const int all = s.probed.served.all[i] + s.plain.served.all[i];
            out << QString::asprintf(" %6.2f/%6.2f", double(net) / wall, double(all) / wall);
        }
        out << "\n";
    }
    out << "(a silent doser hears nothing, so it counts no command)\n";
}

// Every scenario: no gap longer than one frame at 60 Hz, and the process
// under 1 % of a core without the probe.
void printVerdict(const std::vector<Scenario>& scenarios, QTextStream& out)
{
    out << QString::asprintf("\nTarget: max gap < %.1f ms and CPU < 1 %%:\n", FrameMs);
    for (const Scenario& s : scenarios) {
        const bool met = s.gaps.maxMs() < FrameMs && s.plain.processShare < 0.01;
        out << QString::asprintf("  %-26s %s (max %.1f ms, CPU %.2f %%)\n", qPrintable(s.name),
                                 met ? "met" : "NOT met", s.gaps.maxMs(), 100.0 * s.plain.processShare);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    ConsoleLook::apply();

    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 20;
    QTextStream out(stdout);

    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path())) {
        out << "no temporary working directory\n";
        return 1;
    }

    out << "Five simulated dosers (fast profile, line paced at " << LineBaud << " baud), platform "
        << QGuiApplication::platformName() << ", " << seconds << " s per pass, two passes per scenario\n";
    out.flush();

    std::vector<Scenario> scenarios;
    for (const char* pace : {"dosers", "design"}) {
        for (const bool silent : {false, true}) {
            Scenario s;
            s.pace = QString::fromLatin1(pace);
            s.silent = silent;
            s.name = QStringLiteral("%1, %2").arg(s.pace, silent ? QStringLiteral("doser 3 silent")
                                                                  : QStringLiteral("all answering"));
            scenarios.push_back(std::move(s));
        }
    }
    for (Scenario& s : scenarios) {
        if (!runScenario(s, seconds, out))
            return 1;
    }

    printGaps(scenarios, out);
    printCpu(scenarios, out);
    printCommands(scenarios, out);
    printVerdict(scenarios, out);
    out.flush();
    return 0;
}
