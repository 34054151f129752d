// The quality command's work over ten years of production.
//
// Builds the ten-year data.db of bench_report (3.6 million dose rows) and
// times, for one doser and product, what m42console --quality does: the doses
// read, the CSV written (into memory) and the PDF drawn, over all ten years
// and over a month.
//
//   cmake --build build --target bench_qualitycommand && build/bench/bench_qualitycommand 2>/dev/null

#include "bench/tenyearsfile.h"
#include "db/dbconnection.h"
#include "db/dosequery.h"
#include "db/qualitycsv.h"
#include "windows/qualitydocument.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int Repeats = 5;
constexpr int Doser = 1;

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
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void timePeriod(QTextStream& out, DbConnection& db, const DoseQuery::Filter& filter, const QString& name)
{
    DoseQuery::Result result;
    const double readMs = medianMs([&] { result = DoseQuery::doses(db, filter); });
    qint64 csvBytes = 0;
    const double csvMs = medianMs([&] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QualityCsv::write({filter.doser, filter.product, name}, result, buffer);
        csvBytes = bytes.size();
    });
    qint64 pdfBytes = 0;
    const double pdfMs = medianMs(
        [&] { pdfBytes = QualityDocument({filter.doser, filter.product, name}, result).pdf().size(); });
    out << QString::asprintf("%-12s %7d doses: read %7.2f ms, CSV %7.2f ms (%lld bytes), PDF %7.1f ms (%lld bytes)\n",
                             qPrintable(name), int(result.doses.size()), readMs, csvMs, csvBytes, pdfMs, pdfBytes);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the chart is a graphics widget
    QTextStream out(stdout);
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        out << "no temporary working directory\n";
        return 1;
    }
    {
        DbConnection db(QStringLiteral("data.db"));
        const int batches = TenYearsFile::build(db);
        if (!TenYearsFile::addProductionRecord(db)) {
            out << "the production record could not be built\n";
            return 1;
        }
        TenYearsFile::addIndexes(db);
        out << QString::asprintf("data.db: %d batches, %d doses\n\n", batches,
                                 batches * TenYearsFile::DosersPerBatch * TenYearsFile::DosesPerTask);
        out.flush();
    }
    // As the command opens it, with its limit.
    DbConnection db(QStringLiteral("data.db"));
    db.setStatementLimitMs(60000);
    const QStringList products = DoseQuery::products(db, Doser);
    if (products.isEmpty()) {
        out << "no product of doser 1\n";
        return 1;
    }
    const QString product = products.first();
    out << "doser " << Doser << ", " << product << ":\n";
    const QDate middle = TenYearsFile::FirstDay.addYears(TenYearsFile::Years / 2);
    const QString monthFrom = QDate(middle.year(), middle.month(), 1).startOfDay().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString monthTo
        = QDate(middle.year(), middle.month(), 1).addMonths(1).startOfDay().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    timePeriod(out, db, {Doser, product, QString(), QString()}, QStringLiteral("everything"));
    timePeriod(out, db, {Doser, product, monthFrom, monthTo}, QStringLiteral("a month"));
    return 0;
}
