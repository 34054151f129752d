// Cold-start benchmark: how long the real m42console takes from its start to
// its window on a data.db of ten years (about 1.3 GB: 180,090 batches, 900 k
// tasks, 7.2 M doses, 720 k events), with the page cache dropped before each
// start as after a power cut, and warm; and how long its check of the file
// takes to pass behind the window.
//
// The file is built once into the directory given (it takes minutes) and kept
// there for the next runs; the console works in that directory, so its daily
// backup goes to <dir>/backup. An untimed first start makes that day's copy,
// which later starts then find and leave alone.
//
//   cmake --build build --target bench_coldstart
//   build/bench/bench_coldstart DIR [timed starts, default 3] 2>/dev/null
//
// Caches are dropped by writing 3 to /proc/sys/vm/drop_caches (root); where
// that is not writable the "cold" rows say so and are warm ones.
// M42_BINARY_DIR runs another m42console (an older build, to compare).

#include "bench/consoleprocess.h"
#include "bench/tenyearsfile.h"
#include "db/dbconnection.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

#include <algorithm>
#include <vector>

using BenchConsole::ConsoleProcess;
using BenchConsole::ShownLine;

namespace {

// Eight doses a task make ten years' 7.2 M dose rows, as a line that doses finely writes.
constexpr int DosesPerTask = 8;
constexpr int ShownTimeoutMs = 120000;
constexpr int CheckTimeoutMs = 600000;
constexpr int BackupTimeoutMs = 900000;
constexpr double TargetSeconds = 1.0;
const QByteArray PassedLine = "data.db passed its check";
const QByteArray CheckingLine = "Checking data.db";
const QByteArray FailedLine = "data.db fails its check";

qint64 count(DbConnection& db, const char* table)
{
    db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table)));
    return db.cell(0, 0).toLongLong();
}

// Written under another name and renamed, so that a killed build is never taken for the file.
bool buildFile(const QString& path, QTextStream& out)
{
    const QString building = path + QStringLiteral(".building");
    QFile::remove(building);
    QElapsedTimer clock;
    clock.start();
    {
        DbConnection db(building);
        db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        const int batches = TenYearsFile::build(db);
        if (!TenYearsFile::addProductionRecord(db, DosesPerTask)) {
            out << "the production record could not be added to " << building << "\n";
            return false;
        }
        TenYearsFile::addIndexes(db);
        out << "built " << batches << " batches in " << clock.elapsed() / 1000 << " s\n";
    }
    return QFile::rename(building, path);
}

void describe(const QString& path, QTextStream& out)
{
    DbConnection db(path, DbConnection::Access::ReadOnlySnapshot);
    out << QString::asprintf("data.db: %.2f GB; ", double(QFileInfo(path).size()) / 1e9) << count(db, "butch")
        << " batches, " << count(db, "task") << " tasks, " << count(db, "doseRecord") << " doses, "
        << count(db, "eventRecord") << " events\n";
}

qint64 bytesUnder(const QString& dir)
{
    qint64 total = 0;
    QDirIterator files(dir, QDir::Files);
    while (files.hasNext())
        total += QFileInfo(files.next()).size();
    return total;
}

bool dropCaches()
{
    sync();
    QFile control(QStringLiteral("/proc/sys/vm/drop_caches"));
    return control.open(QIODevice::WriteOnly) && control.write("3\n") == 2;
}

struct Run
{
    double shown = -1;
    double checked = -1;
};

struct Row
{
    bool cold = false;
    std::vector<Run> runs;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString figures(const std::vector<Run>& runs, double Run::*field)
{
    std::vector<double> values;
    for (const Run& run : runs) {
        if (run.*field >= 0)
            values.push_back(run.*field);
    }
    if (values.empty())
        return QStringLiteral("not seen");
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf("min %.2f  median %.2f  max %.2f s", *min, median(values), *max);
}

// The first start after the file is there: the console makes its tables and
// the day's backup, which the timed starts should not redo.
bool prepare(const QString& dir, const QString& port, QTextStream& out)
{
    ConsoleProcess console(port, QStringLiteral("offscreen"), dir, { PassedLine, FailedLine });
    if (!console.startAndWaitShown(ShownTimeoutMs)) {
        out << "first start: " << console.failure() << "\n";
        return false;
    }
    const QString copy = QDir(dir).filePath(QStringLiteral("backup/data-%1.db")
                                                .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))));
    out << "first start: window after " << QString::asprintf("%.2f", console.shownSeconds())
        << " s; waiting for the day's backup " << copy << "\n";
    out.flush();
    if (!EventWait::until([&] { return QFileInfo::exists(copy) || !console.running(); }, BackupTimeoutMs)) {
        out << "no backup within " << BackupTimeoutMs / 1000 << " s\n";
        return false;
    }
    return true;
}

bool timeStarts(Row& row, const QString& dir, const QString& port, int runs, QTextStream& out)
{
    for (int i = 0; i < runs; ++i) {
        if (row.cold && !dropCaches())
            row.cold = false;
        ConsoleProcess console(port, QStringLiteral("offscreen"), dir, { PassedLine, FailedLine });
        if (!console.startAndWaitShown(ShownTimeoutMs)) {
            out << "start: no \"" << ShownLine << "\" within " << ShownTimeoutMs << " ms: " << console.failure() << "\n";
            return false;
        }
        // An older console checks before its window and says nothing once the file is sound.
        if (console.stderrText().contains(CheckingLine))
            console.waitFor(PassedLine, CheckTimeoutMs);
        row.runs.push_back({ console.shownSeconds(), console.secondsTo(PassedLine) });
        out << (row.cold ? "cold" : "warm") << QString::asprintf(" start: window %.2f s", console.shownSeconds());
        if (console.secondsTo(PassedLine) >= 0)
            out << QString::asprintf(", check passed %.2f s", console.secondsTo(PassedLine));
        if (console.secondsTo(FailedLine) >= 0)
            out << ", check FAILED";
        out << "\n";
        out.flush();
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        out << "usage: bench_coldstart DIR [timed starts, default 3]\n";
        return 2;
    }
    const QString dir = QDir(args.at(1)).absolutePath();
    const int runs = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 3;
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("data.db"));
    if (!QFileInfo::exists(file) && !buildFile(file, out))
        return 1;
    describe(file, out);
    out << "console: " << BenchConsole::binaryDir() << "/m42console; load average " << BenchConsole::loadAverage()
        << "\n";
    out.flush();

    BenchConsole::Simulator sim;
    if (!sim.start(out) || !prepare(dir, sim.portPath(), out))
        return 1;
    Row cold{ true, {} };
    Row warm{ false, {} };
    if (!timeStarts(cold, dir, sim.portPath(), runs, out) || !timeStarts(warm, dir, sim.portPath(), runs, out))
        return 1;

    out << "\nload average at the end " << BenchConsole::loadAverage() << "\n";
    for (const Row* row : { &cold, &warm }) {
        const QString what = row->cold ? QStringLiteral("cold (caches dropped)") : QStringLiteral("warm");
        out << QString::asprintf("start to window, %-22s %s  (target < %.0f s: %s)\n", qPrintable(what),
                                 qPrintable(figures(row->runs, &Run::shown)), TargetSeconds,
                                 median([&] {
                                     std::vector<double> v;
                                     for (const Run& r : row->runs)
                                         v.push_back(r.shown);
                                     return v;
                                 }()) < TargetSeconds
                                     ? "met"
                                     : "NOT met");
        out << QString::asprintf("start to check passed, %-18s %s\n", qPrintable(what),
                                 qPrintable(figures(row->runs, &Run::checked)));
    }
    out << QString::asprintf("backup directory: %.2f GB (%s)\n", double(bytesUnder(QDir(dir).filePath(QStringLiteral("backup")))) / 1e9,
                             qPrintable(QDir(dir).filePath(QStringLiteral("backup"))));
    out << "\nStart: from just before QProcess::start to \"" << ShownLine << "\" on the console's stderr;\n"
        << "check: to \"" << PassedLine << "\" (a console that checks before its window prints none).\n";
    return 0;
}
