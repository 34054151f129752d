// The audit trail over a million rows.
//
// Builds a data.db of 1,000,000 chained audit rows (one a minute, about two
// years; ten users, five actions, five dosers), then times the trail page of
// the journal window: the first page, the next one as the table scrolls, the
// first page under each filter, the chain's check (on its own thread) and
// the CSV of one day.
//
//   cmake --build build --target bench_audittrail && build/bench/bench_audittrail 2>/dev/null

#include "db/auditquery.h"
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "windows/audittrailpage.h"
#include "windows/journalwindow.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr int TrailRows = 1000000;
constexpr int Runs = 5;
// The whole chain is inserted by one SQL statement, so the limit that statement runs under is
// raised to ten minutes.
constexpr int BuildStatementLimitMs = 600000;
constexpr int VerifyWaitMs = 120000;
const QString benchFile = QStringLiteral("data.db");
// A million minutes after 2024-01-01 00:00 is 694 days and 640 minutes, so the last row falls at
// 10:40 UTC on 25 November 2025. This day lies two days past it and therefore holds no rows.
const QDate lastDay(2025, 11, 27);

// The fields of row n, as SQL over the number @n.
QString fieldsOf(const QString& n)
{
    // The values follow the column order of the insert, from utcTime to idButch. Row 7, for
    // example, is 00:07 UTC and 03:07 local time, by op7, with action switchDoser (7 % 5 = 2) on
    // "Дозатор 3".
    return QStringLiteral(
               "strftime('%Y-%m-%dT%H:%M:%fZ', '2024-01-01', printf('+%d minutes', @n)), "
               "strftime('%Y-%m-%dT%H:%M:%f+03:00', '2024-01-01', printf('+%d minutes', @n + 180)), "
               "'op' || (@n % 10), 'Оператор ' || (@n % 10), '', '', 'line 1', "
               "CASE @n % 5 WHEN 0 THEN 'taskWeight' WHEN 1 THEN 'tolerance' WHEN 2 THEN 'switchDoser' "
               "WHEN 3 THEN 'batchStart' ELSE 'signIn' END, 'Дозатор ' || (@n % 5 + 1), 'Вес задания', '10,0', "
               "'12,5', 'Ошибка ввода', 0")
        .replace(QStringLiteral("@n"), n);
}

// ?1 rows: each chained to the one before by the console's own hash function.
QString insertRows()
{
    // The recursion starts from a seed row 0 with an empty hash, which the outer SELECT drops.
    // Each step hashes the fields of seq + 1, and the outer SELECT stores the same fields from
    // seq, so both must come from fieldsOf or the chain would not match its rows. The parentheses
    // in "(seq + 1)" matter: at seq 9, 9 + 1 % 10 would give 10 instead of 0.
    return QStringLiteral(
               "INSERT INTO auditTrail (seq, utcTime, localTime, login, fullName, authLogin, authName, line, action, "
               "object, field, oldValue, newValue, reason, idButch, prevHash, hash) "
               "WITH RECURSIVE c(seq, prev, hash) AS (SELECT 0, '', '' UNION ALL "
               "SELECT seq + 1, hash, m42AuditHash(hash, seq + 1, %1) FROM c WHERE seq < ?1) "
               "SELECT seq, %2, prev, hash FROM c WHERE seq > 0;")
        .arg(fieldsOf(QStringLiteral("(seq + 1)")), fieldsOf(QStringLiteral("seq")));
}

// Needs at least one value. The vector is taken by value, so sorting leaves the caller's order
// alone; an even count gives the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts only what finishes before work returns; anything it leaves to the event loop or another
// thread is not in the figure.
double timedMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

class BenchJournal : public JournalWindow
{
public:
    BenchJournal()
        : JournalWindow(benchFile)
    {
    }

protected:
    // Pins the date so that the run does not depend on the real calendar. A call made from the
    // base constructor would not reach this override.
    QDate today() const override { return lastDay; }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    // benchFile is a relative name, so this must come before the first connection for data.db to
    // land in the temporary directory.
    QDir::setCurrent(dir.path());
    {
        DbConnection db(benchFile);
        db.makeDurable();
        db.setStatementLimitMs(BuildStatementLimitMs);
        AuditTrail::createTables(db);
        AuditTrail::install(db);
        const double buildMs = timedMs([&] {
            // The rows and the head update are committed together, and the commit is part of the
            // build time.
            db.exec(QStringLiteral("BEGIN"));
            db.exec(insertRows(), {TrailRows});
            db.exec(QString::fromUtf8(AuditStatements::updateAuditHead));
            db.exec(QStringLiteral("COMMIT"));
        });
        db.exec(QString::fromUtf8(AuditStatements::countAuditRows));
        out << "built " << db.cell(0, 0) << " rows in " << qRound(buildMs / 1000) << " s" << Qt::endl;
        // Timestamps are compared as text and start with '2', so the bounds '1' and '9' take in
        // every row. Column 3 of the result is SQLite's readable description of the plan step.
        db.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT seq FROM auditTrail WHERE utcTime >= '1' AND utcTime < '9' "
                               "AND (utcTime, seq) < ('9', 9) ORDER BY utcTime DESC, seq DESC LIMIT 101"));
        out << "plan: " << db.cell(0, 3) << Qt::endl;
    }

    BenchJournal window;
    window.show();
    QApplication::processEvents();
    auto* trailButton = window.findChild<QPushButton*>(QStringLiteral("trailPageButton"));
    auto* page = window.findChild<AuditTrailPage*>(QStringLiteral("trailPage"));
    auto* table = window.findChild<QTableView*>(QStringLiteral("trailTable"));
    // Connected before the click, so that a signal sent while the page opens is recorded too.
    QSignalSpy verified(page, &AuditTrailPage::verified);

    const double openMs = timedMs([&] { trailButton->click(); });
    out << "trail page opened on the month (" << table->model()->rowCount() << " rows shown): " << openMs << " ms"
        << Qt::endl;
    // Runs the event loop until the signal arrives or two minutes pass. The check is set off
    // within the click, hence the opening time added below and the "about".
    const double verifyMs = timedMs([&] { verified.wait(VerifyWaitMs); });
    out << "chain checked on its thread in about " << qRound(verifyMs + openMs) << " ms: "
        << (page->verdict() ? page->verdict()->text() : QStringLiteral("no verdict")) << Qt::endl;

    std::vector<double> next;
    // Each call asks the model for further rows, so the runs time successive pages, not the same
    // one again.
    for (int run = 0; run < Runs; ++run)
        next.push_back(timedMs([&] { table->model()->fetchMore(QModelIndex()); }));
    out << "next page as the table scrolls: median " << median(next) << " ms" << Qt::endl;

    struct Case
    {
        const char* name;
        std::function<void()> set;
    };
    auto* user = window.findChild<QComboBox*>(QStringLiteral("userFilter"));
    auto* action = window.findChild<QComboBox*>(QStringLiteral("actionFilter"));
    auto* object = window.findChild<QLineEdit*>(QStringLiteral("objectEdit"));
    // The order matters, since filters carry over from case to case: the last one keeps the
    // two-year range set by the third and only resets the action. Its object matches nothing
    // because the rows name dosers 1 to 5.
    const Case cases[] = {
        {"all of two years", [&] { window.setRange(QDate(2024, 1, 1), lastDay); }},
        {"one day two years back", [&] { window.setRange(QDate(2024, 1, 5), QDate(2024, 1, 5)); }},
        {"an action over two years", [&] {
             window.setRange(QDate(2024, 1, 1), lastDay);
             action->setCurrentIndex(action->findData(QStringLiteral("tolerance")));
         }},
        {"an object none has, two years (the worst: every row read)", [&] {
             action->setCurrentIndex(0);
             object->setText(QStringLiteral("Дозатор 9"));
             window.reload();
         }},
    };
    for (const Case& c : cases) {
        std::vector<double> times;
        for (int run = 0; run < Runs; ++run) {
            // Cleared outside the timing, so each run of the last case sets its text anew.
            object->clear();
            times.push_back(timedMs(c.set));
        }
        out << "first page, " << c.name << " (" << table->model()->rowCount() << " rows): median " << median(times)
            << " ms" << Qt::endl;
    }
    Q_UNUSED(user);
    object->clear();
    window.setRange(lastDay, lastDay);
    // The CSV goes to memory, which keeps the cost of writing a file out of the figure.
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    const double csvMs = timedMs([&] {
        // Opening this separate connection is timed along with the export.
        DbConnection db(benchFile);
        AuditQuery query(db);
        AuditQuery::Filter day;
        // With both end days counted, June has 30 x 1,440 = 43,200 rows.
        day.from = QDate(2025, 6, 1);
        day.to = QDate(2025, 6, 30);
        query.writeCsv(day, csv);
    });
    out << "CSV of a month (" << csv.size() / 1024 << " KiB): " << csvMs << " ms" << Qt::endl;
    return 0;
}
