// The batch report over ten years of production.
//
// Builds the ten-year data.db of bench_stat (about 180,000 batches, 900,000
// tasks) with the production record beside it (a row per batch and per task,
// four doses per task, four events per batch), opens it as the report dialog
// does, and times the report of a batch in the middle of the ten years and of
// the last one: reading it from data.db, and drawing it as a PDF; then the
// statistics' batch list of a day in the middle and of the last day.
//
//   cmake --build build --target bench_report && build/bench/bench_report 2>/dev/null

#include "bench/cputime.h"
#include "bench/tenyearsfile.h"
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "windows/reportdocument.h"

#include <QElapsedTimer>
#include <QApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int Repeats = 5;
constexpr double TargetMs = 1000;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Work>
double medianMs(const Work& work)
{
    std::vector<double> times;
    for (int i = 0; i < Repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

struct Figures
{
    double loadMs = 0;
    double pdfMs = 0;
    int dosers = 0;
    int events = 0;
    int pdfBytes = 0;
};

Figures timeReport(DbConnection& db, qint64 id)
{
    Figures f;
    const QString batch = QString::number(id);
    f.loadMs = medianMs([&] { BatchReport::load(db, batch); });
    const BatchReport report = BatchReport::load(db, batch);
    f.dosers = int(report.dosers().size());
    f.events = int(report.events().size());
    f.pdfMs = medianMs([&] { f.pdfBytes = int(ReportDocument(report).pdf().size()); });
    return f;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the report's charts are graphics widgets
    QTextStream out(stdout);
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        out << "no temporary working directory\n";
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    int batches = 0;
    double designSeconds = 0;
    {
        DbConnection db(QStringLiteral("data.db"));
        batches = TenYearsFile::build(db);
        designSeconds = double(clock.elapsed()) / 1000;
        if (!TenYearsFile::addProductionRecord(db)) {
            out << "the production record could not be built\n";
            return 1;
        }
        TenYearsFile::addIndexes(db);
    }
    const int tasks = batches * TenYearsFile::DosersPerBatch;
    out << QString::asprintf("data.db: %d batches, %d tasks, %d doses, %d events; built in %.1f s "
                             "(design's tables %.1f s, production record and indexes %.1f s)\n\n",
                             batches, tasks, tasks * TenYearsFile::DosesPerTask,
                             batches * TenYearsFile::EventsPerBatch, double(clock.elapsed()) / 1000, designSeconds,
                             double(clock.elapsed()) / 1000 - designSeconds);
    out.flush();

    // As the report dialog and the command line open it.
    DbConnection db(QStringLiteral("data.db"));
    const double cpuBefore = CpuTime::secondsOf(RUSAGE_THREAD);
    const Figures middle = timeReport(db, batches / 2);
    const Figures last = timeReport(db, batches);

    // The day of the last batch, as the file has it.
    db.exec(QStringLiteral("SELECT date FROM butch WHERE idButch = ?1"), {batches});
    const QDate lastDay = QDate::fromString(db.cell(0, 0), QStringLiteral("dd.MM.yyyy"));
    QDate day = TenYearsFile::FirstDay.addYears(TenYearsFile::Years / 2);
    while (day.dayOfWeek() > 5)
        day = day.addDays(1);
    int middleRows = 0;
    int lastRows = 0;
    const double middleDayMs
        = medianMs([&] { middleRows = int(BatchReport::batchesOf(db, day).size()); });
    const double lastDayMs = medianMs([&] { lastRows = int(BatchReport::batchesOf(db, lastDay).size()); });
    const double cpuMs = (CpuTime::secondsOf(RUSAGE_THREAD) - cpuBefore) * 1000;

    out << QString::asprintf("report of batch %d (middle): read %.2f ms, PDF %.1f ms (%d dosers, %d events, %d bytes)\n",
                             batches / 2, middle.loadMs, middle.pdfMs, middle.dosers, middle.events, middle.pdfBytes);
    out << QString::asprintf("report of batch %d (last):   read %.2f ms, PDF %.1f ms (%d dosers, %d events, %d bytes)\n",
                             batches, last.loadMs, last.pdfMs, last.dosers, last.events, last.pdfBytes);
    out << QString::asprintf("batch list of %s: %.2f ms (%d batches)\n", qPrintable(day.toString(Qt::ISODate)),
                             middleDayMs, middleRows);
    out << QString::asprintf("batch list of %s: %.2f ms (%d batches)\n", qPrintable(lastDay.toString(Qt::ISODate)),
                             lastDayMs, lastRows);
    out << QString::asprintf("CPU of all the timed work: %.1f ms\n", cpuMs);
    const double worst = std::max(middle.loadMs + middle.pdfMs, last.loadMs + last.pdfMs);
    out << QString::asprintf("\nTarget: a report read and drawn < %.0f ms (%s: %.1f ms)\n", TargetMs,
                             worst < TargetMs ? "met" : "NOT met", worst);
    return 0;
}
