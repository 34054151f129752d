// The journal over ten years of production.
//
// Builds a data.db of about 180,000 batches (69 a working day from 2016-01-11
// to 2026-01-10), four events each (about 720,000 journal rows), and five
// tasks each with their raw-material lots (a lot lasts about 300 batches),
// then times the journal window opening a month, the query alone, a filtered
// month, ten years of one kind, a month's CSV and the lot search.
//
//   cmake --build build --target bench_journal && build/bench/bench_journal 2>/dev/null

#include "bench/cputime.h"
#include "db/dbconnection.h"
#include "db/journalquery.h"
#include "db/productionrecords.h"
#include "db/statements.h"
#include "input/lineeditembedded.h"
#include "windows/journalwindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int BatchesPerDay = 69;
// An odd number, so the middle of the sorted times is a measured one. The table heading in main
// spells out "7 runs" and must change with it.
constexpr int Runs = 7;
// Building ten years in a few statements takes longer than any statement of
// the console may.
constexpr int BuildStatementLimitMs = 600000;
constexpr double MonthTargetMs = 100;
// A relative name: main makes the temporary directory current before anything opens it, so windows
// and connections all reach the same file there.
const QString benchFile = QStringLiteral("data.db");
// A whole month of the data, and "today" inside it.
const QDate monthFirst(2025, 12, 1);
// December 2025 has 23 working days, so the data hold 23 * 69 = 1587 batches and 4 * 1587 = 6348
// events for it.
const QDate monthLast(2025, 12, 31);
const QDate benchToday(2025, 12, 15);

// Working days from 2016-01-11 to 2026-01-10, 69 batches each from 06:00, one
// every 13 minutes; the ids follow the starts.
constexpr char InsertBatches[] =
    "WITH RECURSIVE day(d) AS (SELECT julianday('2016-01-11') UNION ALL"
    " SELECT d + 1 FROM day WHERE d + 1 < julianday('2026-01-11')),"
    " work(d, n) AS (SELECT d, row_number() OVER (ORDER BY d) - 1 FROM day WHERE strftime('%w', d) NOT IN ('0', '6')),"
    " slot(b) AS (SELECT 0 UNION ALL SELECT b + 1 FROM slot WHERE b + 1 < 69)"
    " INSERT INTO butchRecord (idButch, uuid, line, startLocal, startUtc, endLocal, endUtc, endKind)"
    " SELECT n * 69 + b + 1, printf('bench-%08d', n * 69 + b + 1), 'line 1',"
    " datetime(d, '+6 hours', printf('+%d minutes', b * 13)), strftime('%Y-%m-%dT%H:%M:%SZ', d, '+4 hours',"
    " printf('+%d minutes', b * 13)), datetime(d, '+6 hours', printf('+%d minutes', b * 13 + 12)), '', 'done'"
    " FROM work, slot ORDER BY 1";

// Start, a doser's alarm or change, a lost link or pause, end: appended in time order.
constexpr char InsertEvents[] =
    "INSERT INTO eventRecord (local, utc, idButch, deviceId, kind, text)"
    " SELECT local, local, idButch, deviceId, kind, text FROM ("
    " SELECT startLocal AS local, idButch, NULL AS deviceId, 'batchStart' AS kind, 'Пуск замеса ' || idButch AS text,"
    " 0 AS k FROM butchRecord"
    " UNION ALL SELECT datetime(startLocal, '+5 minutes'), idButch, idButch % 5 + 1,"
    " CASE idButch % 3 WHEN 0 THEN 'alarm' WHEN 1 THEN 'taskChanged' ELSE 'toleranceChanged' END,"
    " 'Дозатор ' || (idButch % 5 + 1) || ': перегруз весов', 1 FROM butchRecord"
    " UNION ALL SELECT datetime(startLocal, '+8 minutes'), idButch, idButch % 5 + 1,"
    " CASE idButch % 2 WHEN 0 THEN 'linkLost' ELSE 'batchPause' END, 'Дозатор не отвечает', 2 FROM butchRecord"
    " UNION ALL SELECT endLocal, idButch, NULL, 'batchEnd', 'Замес завершён', 3 FROM butchRecord)"
    " ORDER BY local, k";

// One row per batch and doser. The division is an integer one, so batches 90000 to 90299 share
// LOT-300-n, while lot 0 has only 299 batches because the ids start at 1.
constexpr char InsertTaskRecords[] =
    "WITH RECURSIVE doser(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM doser WHERE n < 5)"
    " INSERT INTO taskRecord (idButch, deviceId, lot, doseWeight, plusTolerance, minusTolerance, unit, decimals,"
    " capacity) SELECT idButch, n, 'LOT-' || (idButch / 300) || '-' || n, '5.0', '0.1', '0.1', 'кг', 1, '50'"
    " FROM butchRecord, doser";

// Reads taskRecord, so it must run after InsertTaskRecords. The product number spreads over 200
// names: batch 1 gives its dosers 20, 33, 46, 59 and 72.
constexpr char InsertTasks[] =
    "INSERT INTO task (idButch, deviceId, startTime, endTime, taskWeight, haveDoneWeight, mustToBeDoneWeight,"
    " productName, weightScale, startDate, endDate)"
    " SELECT idButch, deviceId, '08:00', '09:00', '25.0', '25.1', '-0.1',"
    " 'Продукт ' || ((idButch * 7 + deviceId * 13) % 200), 'кг', '', '' FROM taskRecord";

bool exec(DbConnection& db, const char* sql)
{
    // The statements hold Cyrillic literals, so they must be decoded as UTF-8. A result of 0 is
    // taken as success.
    return db.exec(QString::fromUtf8(sql)) == 0;
}

// Each step runs only if all before it succeeded. The order matters: the events and task records
// are derived from butchRecord, and the tasks from taskRecord.
bool buildTenYears(DbConnection& db)
{
    db.setStatementLimitMs(BuildStatementLimitMs);
    bool built = exec(db, Statements::createButch) && exec(db, Statements::createTask)
                 && exec(db, Statements::createTaskButchIndex) && ProductionRecords::createTables(db);
    // One transaction for the four inserts, so they are committed together instead of one by one.
    built = built && exec(db, "BEGIN");
    for (const char* sql : {InsertBatches, InsertEvents, InsertTaskRecords, InsertTasks})
        built = built && exec(db, sql);
    // Reached with built false after a failed insert, and then nothing is committed; main stops on
    // the false result.
    return built && exec(db, "COMMIT");
}

// The table name is put into the text because SQL cannot bind an identifier; pass only fixed names
// from this code.
qint64 count(DbConnection& db, const char* table)
{
    db.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table)));
    return db.cell(0, 0).toLongLong();
}

// The two medians are taken separately and may come from different runs; rows is what the last run
// returned.
struct Figure
{
    double wallMs = 0;
    double cpuMs = 0;
    int rows = 0;
};

// Medians of several runs; run returns the rows it got.
Figure measure(const std::function<int()>& run)
{
    std::vector<double> wall, cpu;
    int rows = 0;
    for (int i = 0; i < Runs; ++i) {
        // Counts the calling thread alone: work done on another thread would show in the wall time
        // but not here. It is read before the wall clock starts, so reading it adds nothing to the
        // wall time.
        const double cpuBefore = CpuTime::secondsOf(RUSAGE_THREAD);
        QElapsedTimer clock;
        clock.start();
        rows = run();
        wall.push_back(clock.nsecsElapsed() / 1e6);
        cpu.push_back((CpuTime::secondsOf(RUSAGE_THREAD) - cpuBefore) * 1000);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    // With 7 runs this is index 3, which has three times on either side, so one slow first run
    // does not move the figure much.
    return {wall[wall.size() / 2], cpu[cpu.size() / 2], rows};
}

// The window as the console opens it, on a day inside the data.
class BenchJournal : public JournalWindow
{
public:
    BenchJournal()
        : JournalWindow(benchFile)
    {
    }

protected:
    // Takes effect only once the base constructor has finished: a virtual call made inside that
    // constructor does not reach this override.
    QDate today() const override { return benchToday; }
};

// Finds the table by its object name, which must stay the same as in the window, since findChild
// gives null for an unknown name. Counts the model's rows, whether or not they are scrolled into
// view.
int eventRows(const JournalWindow& window)
{
    return window.findChild<QTableView*>(QStringLiteral("eventTable"))->model()->rowCount();
}

int lotRows(const JournalWindow& window)
{
    return window.findChild<QTableView*>(QStringLiteral("lotTable"))->model()->rowCount();
}

// Picks the entry by its data, not its text. Choosing the entry that is already current emits no
// change signal, so it causes no reload; data not in the list would clear the selection.
void choose(JournalWindow& window, const char* box, const QVariant& data)
{
    auto* combo = window.findChild<QComboBox*>(QString::fromLatin1(box));
    combo->setCurrentIndex(combo->findData(data));
}

// The column widths match the heading printed in main. The flush shows each row as soon as it is
// measured.
void print(QTextStream& out, const char* what, const Figure& figure)
{
    out << QString::asprintf("%-52s %9.1f %9.1f %8d\n", what, figure.wallMs, figure.cpuMs, figure.rows);
    out.flush();
}

} // namespace

int main(int argc, char* argv[])
{
    // Must be set before QApplication is constructed, which is when the platform is chosen. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    // Declared before the windows and the query connection, so it is destroyed after them and the
    // directory is removed last.
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        out << "no temporary working directory\n";
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    {
        // The block ends the building connection before the first window is constructed.
        DbConnection db(benchFile);
        if (!buildTenYears(db)) {
            out << "data.db could not be built\n";
            return 1;
        }
        out << QString::asprintf("data.db: %lld batches, %lld events, %lld task records, built in %.1f s\n\n",
                                 count(db, "butchRecord"), count(db, "eventRecord"), count(db, "taskRecord"),
                                 clock.elapsed() / 1000.0);
    }
    out << QString::asprintf("%-52s %9s %9s %8s\n", "median of 7 runs", "wall ms", "CPU ms", "rows");
    out.flush();

    // The window: a new one each run, opened on December 2025 the way the
    // operator opens it (shown, laid out, first paint), and built and
    // reloaded without being shown.
    const Figure opened = measure([] {
        // Local to the run, so its destruction is timed as well as its construction.
        BenchJournal window;
        window.show();
        // Delivers the pending show, layout and paint events; without it the run would end before
        // the first paint.
        QCoreApplication::processEvents();
        const int rows = eventRows(window);
        window.hide();
        return rows;
    });
    print(out, "window shown on a month (construct, read, paint)", opened);
    const Figure reloaded = measure([] {
        BenchJournal window;
        window.setRange(monthFirst, monthLast);
        return eventRows(window);
    });
    print(out, "window built and reloaded on a month", reloaded);

    // One window serves both figures below; its construction and first paint stay outside their
    // times.
    BenchJournal window;
    window.show();
    QCoreApplication::processEvents();
    const Figure filtered = measure([&window] {
        // Back to no filter first. Otherwise, from the second run on, doser 3 and alarms would
        // already be current and the choices below would change nothing.
        choose(window, "doserFilter", 0);
        choose(window, "kindFilter", QString());
        choose(window, "doserFilter", 3);
        choose(window, "kindFilter", QStringLiteral("alarm"));
        return eventRows(window);
    });
    print(out, "window: doser 3 and alarms of the month (2 reloads)", filtered);
    auto* lotEdit = window.findChild<LineEditEmbedded*>(QStringLiteral("lotEdit"));
    auto* lotButton = window.findChild<QPushButton*>(QStringLiteral("lotButton"));
    // Typed in small letters while the data hold LOT-300-3. That lot has 300 task records, one for
    // each batch from 90000 to 90299.
    lotEdit->setText(QStringLiteral("lot-300-3"));
    const Figure windowLot = measure([&] {
        // The click runs the connected slots before it returns, so the rows can be read straight
        // after it.
        lotButton->click();
        return lotRows(window);
    });
    print(out, "window: lot search \"lot-300-3\"", windowLot);
    window.hide();

    DbConnection db(benchFile);
    db.setStatementLimitMs(BuildStatementLimitMs);
    JournalQuery query(db);
    const JournalQuery::Filter month{monthFirst, monthLast, JournalQuery::AllDosers, std::nullopt};
    print(out, "query: a month", measure([&] { return int(query.events(month).rows.size()); }));
    // An alarm needs an id divisible by 3, and doser 3 an id that leaves 2 when divided by 5: ids
    // 12, 27, 42 and so on, one batch in 15, or about 106 in the month.
    const JournalQuery::Filter monthAlarms{monthFirst, monthLast, 3, ProductionRecords::EventKind::Alarm};
    print(out, "query: doser 3 and alarms of a month",
          measure([&] { return int(query.events(monthAlarms).rows.size()); }));
    // Pauses fall on odd ids and doser 2 on ids leaving 1 when divided by 5, so ids 1, 11, 21 and
    // so on match: 18,009 of the 180,090 batches. A smaller rows figure shows the limit at work.
    const JournalQuery::Filter yearsOfPauses{QDate(2016, 1, 1), QDate(2026, 12, 31), 2,
                                             ProductionRecords::EventKind::BatchPause};
    print(out, "query: ten years, doser 2 pauses (display limit)",
          measure([&] { return int(query.events(yearsOfPauses).rows.size()); }));
    print(out, "query: a month as CSV", measure([&] {
              // A new buffer each run, so the line count does not add up over the runs. The rows
              // figure here is the number of line feeds written.
              QBuffer csv;
              csv.open(QIODevice::WriteOnly);
              query.writeCsv(month, csv);
              return int(csv.data().count('\n'));
          }));
    print(out, "query: lot search, a whole lot \"LOT-300-3\"",
          measure([&] { return int(query.lotUses(QStringLiteral("LOT-300-3")).rows.size()); }));
    // Matches doser 3's lots whose number ends in 0 (LOT-0-3, LOT-10-3 up to LOT-600-3), about
    // 18,000 task records before the limit.
    print(out, "query: lot search, part of a lot \"0-3\" (limit)",
          measure([&] { return int(query.lotUses(QStringLiteral("0-3")).rows.size()); }));
    // The lots are built from "LOT-" and numbers, so this text matches none and the time is that
    // of a search with nothing to return.
    print(out, "query: lot search, no such lot",
          measure([&] { return int(query.lotUses(QStringLiteral("нет")).rows.size()); }));

    // Judged on the wall median of the shown window alone. A missed target is only printed: the
    // exit code stays 0.
    out << QString::asprintf("\nTarget: a month opens in < %.0f ms: %s (%.1f ms)\n", MonthTargetMs,
                             opened.wallMs < MonthTargetMs ? "met" : "NOT met", opened.wallMs);
    return 0;
}
