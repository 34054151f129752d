// Footprint benchmark: how fast the console starts, how much memory it holds
// and how much CPU it takes while it only waits, on a line of five simulated
// dosers served by a separate m42sim process (--profile real, as
// tools/run-console.sh starts it), so the simulator's CPU is never counted as
// the console's.
//
// 1. Start to window: the real m42console is started (QProcess, -platform
//    offscreen; also on the X display when DISPLAY is set) with M42_PORTS on
//    the simulator's port, and timed from just before the start to the moment
//    its stderr line "Console window shown" arrives. Repeated, min/median/max
//    printed, for a first start (a fresh working directory each run, data.db
//    created) and for the daily one (one directory whose data.db is there).
// 2. Resident memory: VmRSS and VmHWM from /proc/<pid>/status, after the idle
//    window of 3 below.
// 3. Idle CPU share: CPU time (user + sys) over wall time across the idle
//    window, after a few seconds of settling.
//    (a) No doser switched on: the real m42console, utime + stime of
//        /proc/<pid>/stat.
//    (b) Five dosers switched on and polled every 190 ms: another process
//        cannot tick the panels offscreen, so this bench builds the main window itself
//        as app/main.cpp does, ticks the five panels as the operator does,
//        waits until each reads "ОСТАНОВ", and measures itself with
//        getrusage(RUSAGE_SELF) and /proc/self/status. Its memory is thus the
//        window's plus this bench's small share.
//    The simulator's own share over the same window is printed as information,
//    with the commands it heard per second (the poll rate).
//
//   cmake --build build --target bench_footprint m42console m42sim
//   build/bench/bench_footprint [idle window in seconds, default 20] [start runs, default 7] 2>/dev/null
//
// The in-process window traces to this bench's stderr; the real consoles'
// stderr is read (and dropped) by the bench. M42_BINARY_DIR overrides where
// m42console and m42sim are looked for.

#include "app/consolelook.h"
#include "app/doserpanel.h"
#include "app/m42_orvane.h"
#include "bench/cputime.h"
#include "bench/consoleprocess.h"
#include "bench/eventwait.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using BenchConsole::ConsoleProcess;
using BenchConsole::loadAverage;
using BenchConsole::ShownLine;
using BenchConsole::Simulator;

namespace {

constexpr int Dosers = 5;
constexpr int SettleMs = 3000;
constexpr int ShownTimeoutMs = 15000;
constexpr int SwitchOnTimeoutMs = 5000;
constexpr double StartTargetSeconds = 0.5;
constexpr double MemoryTargetMb = 80.0;
constexpr double CpuTargetPercent = 1.0;

// What /proc tells of a process; "self" for this one.
class ProcInfo
{
public:
    explicit ProcInfo(qint64 pid)
        : dir(pid > 0 ? QStringLiteral("/proc/%1/").arg(pid) : QStringLiteral("/proc/self/"))
    {
    }

    // utime + stime in seconds, all threads (ended ones too); empty when unreadable.
    std::optional<double> cpuSeconds() const
    {
        QFile file(dir + QStringLiteral("stat"));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray text = file.readAll();
        // The command name may hold spaces and brackets: fields count from the last ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields 14 and 15 of stat(5); this list starts at field 3.
        if (fields.size() < 13)
            return std::nullopt;
        const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
        return ticks / double(sysconf(_SC_CLK_TCK));
    }

    // A "kB" line of /proc/<pid>/status, in MB (10^6 bytes); negative when absent.
    double statusMb(const QByteArray& key) const
    {
        QFile file(dir + QStringLiteral("status"));
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith(key + ':'))
                return double(line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong()) * 1024 / 1e6;
        }
        return -1;
    }

private:
    QString dir;
};

struct Idle
{
    double consolePercent = 0;
    double simPercent = 0;
    double commandsPerSecond = 0;
    double rssMb = 0;
    double hwmMb = 0;
};

// Lets the event loop run for the window and takes CPU shares across it.
template <typename CpuOf>
std::optional<Idle> idleWindow(CpuOf consoleCpu, const ProcInfo& console, Simulator& sim, int seconds)
{
    const ProcInfo simInfo(sim.pid());
    EventWait::runFor(SettleMs);
    const qint64 heardBefore = sim.commandsHeard();
    const std::optional<double> consoleBefore = consoleCpu();
    const std::optional<double> simBefore = simInfo.cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    EventWait::runFor(seconds * 1000);
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const std::optional<double> consoleAfter = consoleCpu();
    const std::optional<double> simAfter = simInfo.cpuSeconds();
    const qint64 heardAfter = sim.commandsHeard();
    if (!consoleBefore || !consoleAfter || !simBefore || !simAfter)
        return std::nullopt;
    Idle idle;
    idle.consolePercent = 100.0 * (*consoleAfter - *consoleBefore) / wall;
    idle.simPercent = 100.0 * (*simAfter - *simBefore) / wall;
    idle.commandsPerSecond = double(heardAfter - heardBefore) / wall;
    idle.rssMb = console.statusMb("VmRSS");
    idle.hwmMb = console.statusMb("VmHWM");
    return idle;
}

// The main window built here as app/main.cpp builds it, in a working directory of its own.
class InProcessConsole
{
public:
    explicit InProcessConsole(const QString& port)
        : previousDir(QDir::currentPath())
        , previousPorts(qgetenv("M42_PORTS"))
    {
        QDir::setCurrent(work.path());
        qputenv("M42_PORTS", port.toLocal8Bit());
        window = std::make_unique<M42_Orvane>(nullptr);
        ConsoleLook::apply();
        window->setVisible(true);
        window->restoreLastSession();
    }

    ~InProcessConsole()
    {
        window.reset();
        qputenv("M42_PORTS", previousPorts);
        QDir::setCurrent(previousDir);
    }

    InProcessConsole(const InProcessConsole&) = delete;
    InProcessConsole& operator=(const InProcessConsole&) = delete;

    QString state(int number) const
    {
        const QLabel* label = DoserPanel(window.get(), number).label(DoserPanel::StateLabel);
        return label ? label->text() : QString();
    }

    // The operator ticks the panel; the doser is on once it reports its state.
    bool switchOn(int number)
    {
        auto* box = window->findChild<QGroupBox*>(QStringLiteral("containerM42_%1%1").arg(number));
        if (!box)
            return false;
        box->setChecked(true);
        emit box->clicked(true);
        return EventWait::until([&] { return state(number) == QStringLiteral("ОСТАНОВ"); }, SwitchOnTimeoutMs);
    }

private:
    QTemporaryDir work;
    QString previousDir;
    QByteArray previousPorts;
    std::unique_ptr<M42_Orvane> window;
};

struct StartTimes
{
    QString platform;
    bool dbPresent = false;
    std::vector<double> seconds;

    double median() const
    {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        const size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
};

// A first start creates data.db and its tables (each statement synced to
// disk); the daily one finds them there, left by an untimed start before.
bool timeStarts(StartTimes& times, const QString& port, int runs, QTextStream& out)
{
    const QTemporaryDir kept;
    for (int i = times.dbPresent ? -1 : 0; i < runs; ++i) {
        std::optional<QTemporaryDir> fresh;
        if (!times.dbPresent)
            fresh.emplace();
        ConsoleProcess console(port, times.platform, fresh ? fresh->path() : kept.path());
        if (!console.startAndWaitShown(ShownTimeoutMs)) {
            out << "start on " << times.platform << ": no \"" << ShownLine << "\" within " << ShownTimeoutMs
                << " ms: " << console.failure() << "\n";
            return false;
        }
        if (i >= 0)
            times.seconds.push_back(console.shownSeconds());
    }
    return true;
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

void printRow(QTextStream& out, const QString& what, const QString& figure, const QString& target, bool met)
{
    out << QString::asprintf("%-50s %-38s %-9s %s\n", qPrintable(what), qPrintable(figure), qPrintable(target),
                             qPrintable(verdict(met)));
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(images);
    QApplication app(argc, argv);
    QTextStream out(stdout);

    const QStringList args = QCoreApplication::arguments();
    const int seconds = args.size() > 1 ? std::max(1, args.at(1).toInt()) : 20;
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 7;

    Simulator sim;
    if (!sim.start(out))
        return 1;

    QStringList platforms { QStringLiteral("offscreen") };
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms << QStringLiteral("xcb");
    std::vector<StartTimes> starts;
    for (const QString& platform : platforms) {
        for (const bool dbPresent : { false, true })
            starts.push_back({ platform, dbPresent, {} });
    }
    out << "M42 console footprint: five dosers on m42sim --profile real (" << sim.portPath() << "), "
        << runs << " timed starts a row, " << seconds << " s idle windows after " << SettleMs / 1000
        << " s settling; load average " << loadAverage() << "\n";
    out.flush();
    for (StartTimes& times : starts) {
        if (!timeStarts(times, sim.portPath(), runs, out))
            return 1;
    }

    std::optional<Idle> noDoser;
    {
        const QTemporaryDir workDir;
        ConsoleProcess console(sim.portPath(), QStringLiteral("offscreen"), workDir.path());
        if (!console.startAndWaitShown(ShownTimeoutMs)) {
            out << "idle console did not show its window: " << console.failure() << "\n";
            return 1;
        }
        const ProcInfo info(console.pid());
        noDoser = idleWindow([&info] { return info.cpuSeconds(); }, info, sim, seconds);
        if (!noDoser || !console.running()) {
            out << "idle console: its /proc figures could not be read; " << console.failure() << "\n";
            return 1;
        }
    }

    std::optional<Idle> fiveDosers;
    {
        InProcessConsole console(sim.portPath());
        for (int number = 1; number <= Dosers; ++number) {
            if (!console.switchOn(number)) {
                out << "doser " << number << " did not come on (state \"" << console.state(number) << "\")\n";
                return 1;
            }
        }
        fiveDosers = idleWindow([] { return std::optional<double>(CpuTime::secondsOf(RUSAGE_SELF)); }, ProcInfo(0), sim, seconds);
        if (!fiveDosers) {
            out << "in-process console: the simulator's /proc figures could not be read\n";
            return 1;
        }
    }

    out << "\nload average at the end " << loadAverage() << "\n"
        << QString::asprintf("%-50s %-38s %-9s %s\n", "figure", "measured", "target", "verdict");
    for (const StartTimes& t : starts) {
        const auto [min, max] = std::minmax_element(t.seconds.begin(), t.seconds.end());
        const QString db = t.dbPresent ? QStringLiteral("data.db present") : QStringLiteral("new data.db");
        printRow(out, QStringLiteral("start to window, %1, %2").arg(t.platform, db),
                 QString::asprintf("min %.3f  median %.3f  max %.3f s", *min, t.median(), *max),
                 QStringLiteral("< 0.5 s"), t.median() < StartTargetSeconds);
    }
    const auto memory = [&](const QString& what, const Idle& idle) {
        printRow(out, what, QString::asprintf("VmRSS %.1f  VmHWM %.1f MB", idle.rssMb, idle.hwmMb),
                 QStringLiteral("< 80 MB"), idle.rssMb >= 0 && idle.hwmMb < MemoryTargetMb);
    };
    memory(QStringLiteral("memory, real m42console, no doser on"), *noDoser);
    memory(QStringLiteral("memory, in-process window, five dosers polled"), *fiveDosers);
    const auto cpu = [&](const QString& what, const Idle& idle) {
        printRow(out, what,
                 QString::asprintf("%.2f %%  (m42sim %.2f %%, %.1f cmd/s)", idle.consolePercent, idle.simPercent,
                                   idle.commandsPerSecond),
                 QStringLiteral("< 1 %"), idle.consolePercent < CpuTargetPercent);
    };
    cpu(QStringLiteral("idle CPU, real m42console, no doser on"), *noDoser);
    cpu(QStringLiteral("idle CPU, in-process window, five dosers polled"), *fiveDosers);
    out << "\nStart: the real m42console, from just before QProcess::start to the arrival of \"" << ShownLine
        << "\" on its stderr;\n  new data.db: each run in a fresh working directory; data.db present: one directory, after an\n"
        << "  untimed first start; verdict on the median.\n"
        << "Memory: /proc/<pid>/status after the idle window; the in-process row is this bench's own process,\n"
        << "  the window's plus the bench's small share; verdict on VmHWM (peak).\n"
        << "CPU: user + sys over wall time across the idle window, from /proc/<pid>/stat for the real console,\n"
        << "  getrusage(RUSAGE_SELF) for the in-process window; m42sim's share (/proc) and the commands its\n"
        << "  dosers heard per second (\"status\") over the same window are information.\n";
    out.flush();
    return 0;
}
