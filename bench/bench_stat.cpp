// Statistics over ten years of production.
//
// Builds a data.db of about 180,000 batches and 900,000 task rows (200 products
// over the three units, five dosers a batch, 69 batches a working day), then
// times the statistics window's getStat() over the whole range and over one
// month, and one counted-upload update (the statement each counted discharge
// runs), once with the console's indexes and once without them.
//
//   cmake --build build --target bench_stat && build/bench/bench_stat [indexed] 2>/dev/null

#include "app/consolelook.h"
#include "bench/cputime.h"
#include "bench/tenyearsfile.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "windows/stat.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

using TenYearsFile::DosersPerBatch;
using TenYearsFile::Products;

void setIndexes(DbConnection& db, bool on)
{
    if (on) {
        TenYearsFile::addIndexes(db);
    } else {
        for (const char* name : { "taskByButch", "taskByProductRange", "butchByDate", "butchByEnd" })
            db.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(QString::fromLatin1(name)));
    }
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds of getStat() from the start date at fromIndex to the date at
// toText; its CPU milliseconds go to cpuMs (on a shared machine the wall time
// also counts other programs' turns).
double timeRange(Stat& stat, int fromIndex, const QString& toText, int* rows, double* cpuMs)
{
    auto* from = stat.findChild<QComboBox*>(QStringLiteral("fromComboBox"));
    auto* to = stat.findChild<QComboBox*>(QStringLiteral("toComboBox"));
    from->setCurrentIndex(fromIndex);
    to->setCurrentIndex(to->findText(toText));
    const double cpuBefore = CpuTime::secondsOf(RUSAGE_THREAD);
    QElapsedTimer clock;
    clock.start();
    stat.getStat();
    const double ms = clock.nsecsElapsed() / 1e6;
    *cpuMs = (CpuTime::secondsOf(RUSAGE_THREAD) - cpuBefore) * 1000;
    *rows = stat.findChild<QTableWidget*>(QStringLiteral("statTable"))->rowCount();
    return ms;
}

double timeUpload(DbConnection& db, qint64 batches)
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer clock;
        clock.start();
        TenYearsFile::exec(db, Statements::countUpload, { "12.5", "12.5", batches - i, 3 });
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ConsoleLook::apply();
    QTextStream out(stdout);
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        out << "no temporary working directory\n";
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    int batches = 0;
    {
        DbConnection db(QStringLiteral("data.db"));
        batches = TenYearsFile::build(db);
    }
    out.flush();
    out << QString::asprintf("data.db: %d batches, %d tasks, %d products over 3 units, built in %.1f s\n\n", batches,
                             batches * DosersPerBatch, Products, clock.elapsed() / 1000.0);
    out.flush();
    out << "                                       with indexes   without\n";
    out.flush();

    double whole[2] = {}, month[2] = {}, upload[2] = {};
    double wholeCpu[2] = {}, monthCpu[2] = {};
    int rows[2] = {};
    // "indexed": skip the slow pass without indexes (for profiling).
    const int passes = app.arguments().contains(QStringLiteral("indexed")) ? 1 : 2;
    for (int pass = 0; pass < passes; ++pass) {
        const bool indexed = pass == 0;
        {
            DbConnection db(QStringLiteral("data.db"));
            setIndexes(db, indexed);
            upload[pass] = timeUpload(db, batches);
        }
        Stat stat(nullptr);
        stat.loadDates();
        auto* from = stat.findChild<QComboBox*>(QStringLiteral("fromComboBox"));
        const QString lastDate = from->itemText(from->count() - 1);
        int monthRows = 0;
        whole[pass] = timeRange(stat, 0, lastDate, &rows[pass], &wholeCpu[pass]);
        // The last full month: its first working day is about 22 entries back.
        const int monthStart = std::max(0, from->count() - 22);
        month[pass] = timeRange(stat, monthStart, lastDate, &monthRows, &monthCpu[pass]);
        out << QString::asprintf("(%s: whole range %.1f ms, one month %.1f ms, one update %.3f ms)\n",
                                 indexed ? "with indexes" : "without", whole[pass], month[pass], upload[pass]);
        out.flush();
    }
    out << QString::asprintf("getStat, whole range (%d products), ms  %10.1f %10.1f\n", rows[0], whole[0], whole[1]);
    out << QString::asprintf("getStat, one month, ms                    %10.1f %10.1f\n", month[0], month[1]);
    out << QString::asprintf("getStat, whole range, CPU ms              %10.1f %10.1f\n", wholeCpu[0], wholeCpu[1]);
    out << QString::asprintf("getStat, one month, CPU ms                %10.1f %10.1f\n", monthCpu[0], monthCpu[1]);
    out << QString::asprintf("one counted-upload update, ms             %10.3f %10.3f\n", upload[0], upload[1]);
    out << QString::asprintf("\nTarget with indexes: whole range < 1000 ms (%s), one month < 50 ms (%s)\n",
                             whole[0] < 1000 ? "met" : "NOT met", month[0] < 50 ? "met" : "NOT met");
    return 0;
}
