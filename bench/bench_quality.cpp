// "Качество" over ten years of production.
//
// Builds the ten-year data.db of bench_report (about 180,000 batches, 900,000
// tasks, four doses each: 3.6 million dose rows), then times, for one doser
// and product, everything and the last month: the read of the doses and their
// figures alone, the chart built, and the window to the first paint of its
// chart, from the doser chosen (its products listed first) and from the
// period tapped. Doser 5 is made to have dosed one product every batch for the ten
// years (720,000 doses, a spread of misses), to show the thinning at work.
// With DIR the file is built once there and kept for the next run.
//
//   cmake --build build --target bench_quality && build/bench/bench_quality [DIR] 2>/dev/null

#include "bench/tenyearsfile.h"
#include "db/dbconnection.h"
#include "db/dosequery.h"
#include "windows/qualitychart.h"
#include "windows/qualitywindow.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineSeries>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int Runs = 5;
constexpr double AllTargetMs = 300;
constexpr double MonthTargetMs = 50;
constexpr int WaitMs = 120000;
constexpr int PlainDoser = 1;
constexpr int EveryBatchDoser = 5;
const QString everyBatchProduct = QStringLiteral("Сахар");
const QString benchFile = QStringLiteral("data.db");

constexpr char OneProductEveryBatch[] = "UPDATE task SET productName = 'Сахар' WHERE deviceId = 5";
// Misses of -0.10 to +0.10 around 6.30, in no simple order.
constexpr char SpreadMisses[] =
    "UPDATE doseRecord SET discharged = printf('%.2f', 6.3 + ((idButch * 7919 + doseNumber * 104729) % 21 - 10) / 100.0) "
    "WHERE deviceId = 5";

// The window's "now": the last day of the ten years.
class BenchWindow : public QualityWindow
{
public:
    explicit BenchWindow(const QDateTime& now)
        : QualityWindow(benchFile)
        , at(now)
    {
    }

protected:
    QDateTime now() const override { return at; }

private:
    QDateTime at;
};

struct Figures
{
    double medianMs = 0;
    double worstMs = 0;
};

Figures timed(const std::function<void()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

bool buildFile(QTextStream& out)
{
    if (QFileInfo::exists(benchFile)) {
        out << "data.db: kept from an earlier run\n";
        return true;
    }
    QElapsedTimer clock;
    clock.start();
    DbConnection db(benchFile);
    const int batches = TenYearsFile::build(db);
    if (!TenYearsFile::addProductionRecord(db))
        return false;
    TenYearsFile::addIndexes(db);
    db.setStatementLimitMs(600000);
    if (db.exec(QString::fromUtf8(OneProductEveryBatch)) != 0 || db.exec(QString::fromUtf8(SpreadMisses)) != 0)
        return false;
    out << QString::asprintf("data.db: %d batches, %d doses; built in %.1f s\n", batches,
                             batches * TenYearsFile::DosersPerBatch * TenYearsFile::DosesPerTask,
                             double(clock.elapsed()) / 1000);
    return true;
}

QString lastDose(DbConnection& db)
{
    db.exec(QStringLiteral("SELECT max(endLocal) FROM doseRecord"));
    return db.cell(0, 0);
}

// The product doser 1 dosed in the last batch: it has doses in the last month.
QString lastProduct(DbConnection& db, int doser)
{
    db.exec(QStringLiteral("SELECT productName FROM task WHERE deviceId = ?1 ORDER BY idButch DESC LIMIT 1"), {doser});
    return db.cell(0, 0);
}

void printRow(QTextStream& out, const QString& what, const Figures& f, double target)
{
    out << QString::asprintf("%-58s %8.1f %8.1f", qPrintable(what), f.medianMs, f.worstMs);
    if (target > 0)
        out << QString::asprintf("   target < %.0f ms: %s", target, f.worstMs < target ? "met" : "NOT met");
    out << "\n";
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir temporary;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    if (!QDir().mkpath(dir) || !QDir::setCurrent(dir)) {
        out << "no working directory\n";
        return 1;
    }
    if (!buildFile(out)) {
        out << "the ten-year file could not be built\n";
        return 1;
    }
    out.flush();

    DbConnection db(benchFile);
    db.setStatementLimitMs(60000);
    const QDateTime end = QDateTime::fromString(lastDose(db), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString monthFrom = end.addMonths(-1).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    struct Case
    {
        QString name;
        int doser;
        QString product;
    };
    const Case cases[] = {{QStringLiteral("one of 200 products"), PlainDoser, lastProduct(db, PlainDoser)},
                          {QStringLiteral("one product every batch"), EveryBatchDoser, everyBatchProduct}};

    out << QString::asprintf("%-58s %8s %8s\n", "", "median", "worst");
    out << QString::asprintf("%-58s %8s %8s\n", "", "ms", "ms");
    BenchWindow window(end);
    window.show();
    for (const Case& c : cases) {
        for (const bool all : {true, false}) {
            DoseQuery::Filter filter{c.doser, c.product, all ? QString() : monthFrom, QString()};
            DoseQuery::Result result;
            const Figures read = timed([&] {
                result = DoseQuery::doses(db, filter);
                QualityChart::figures(result, QualityChart::Scale::Unit);
                QualityChart::figures(result, QualityChart::Scale::Percent);
            });
            const QualityChart::Figures figures = QualityChart::figures(result, QualityChart::Scale::Unit);
            const QString title = QStringLiteral("doser %1, %2, %3: %4 doses")
                                      .arg(c.doser)
                                      .arg(c.name, all ? QStringLiteral("everything") : QStringLiteral("a month"))
                                      .arg(result.doses.size());
            out << title << "\n";
            printRow(out, QStringLiteral("  read and figures"), read, 0);
            const Figures chart = timed([&] { QualityChart::chart(figures); });
            printRow(out, QStringLiteral("  chart built (%1 points drawn)").arg(QualityChart::drawnIndices(figures.values).size()),
                     chart, 0);
            auto* view = window.findChild<QChartView*>(QStringLiteral("chartView"));
            const QualityWindow::Period period = all ? QualityWindow::Period::All : QualityWindow::Period::Month;
            double paintMs = 0;
            const auto shownAfter = [&](const std::function<void()>& ask) {
                QEventLoop loop;
                QObject::connect(&window, &QualityWindow::shownChoice, &loop, &QEventLoop::quit);
                ask();
                QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
                loop.exec();
                QElapsedTimer paint;
                paint.start();
                view->viewport()->repaint();
                paintMs = double(paint.nsecsElapsed()) / 1e6;
            };
            // The doser, product and period chosen at once: the doser's
            // products are listed before its doses are read.
            const Figures chosen = timed([&] { shownAfter([&] { window.choose(c.doser, c.product, period); }); });
            printRow(out, QStringLiteral("  window, doser chosen (products listed), to first paint"), chosen, 0);
            // The period tapped for the doser and product shown.
            auto* other = window.findChild<QPushButton*>(all ? QStringLiteral("periodMonth") : QStringLiteral("periodAll"));
            auto* wanted = window.findChild<QPushButton*>(all ? QStringLiteral("periodAll") : QStringLiteral("periodMonth"));
            std::vector<double> ms;
            for (int i = 0; i < Runs; ++i) {
                shownAfter([&] { other->click(); });
                QElapsedTimer clock;
                clock.start();
                shownAfter([&] { wanted->click(); });
                ms.push_back(double(clock.nsecsElapsed()) / 1e6);
            }
            std::sort(ms.begin(), ms.end());
            printRow(out, QStringLiteral("  window, period tapped, to the chart's first paint"), {ms[ms.size() / 2], ms.back()},
                     c.doser == PlainDoser ? (all ? AllTargetMs : MonthTargetMs) : 0);
            out << QString::asprintf("  of which the paint alone: %.1f ms\n", paintMs);
            out.flush();
        }
    }
    return 0;
}
