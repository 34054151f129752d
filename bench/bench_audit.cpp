// Verifying the audit trail of a line's whole life.
//
// Builds a data.db with a million audit rows (a chain the console's own hash
// function computes, inside SQLite, over rows as the console writes them:
// task changes on five dosers, a Мастер's authorisation now and then), then
// times AuditTrail::verify on it (min and median of three) and the whole
// command a quality engineer runs, m42console --verify-audit, as a process.
//
//   cmake --build build --target bench_audit m42console
//   build/bench/bench_audit [rows] [directory] 2>/dev/null

#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

constexpr int DefaultRows = 1000000;
constexpr int Repeats = 3;
constexpr double TargetS = 10;
constexpr int BuildLimitMs = 30 * 60 * 1000;
constexpr int ProcessLimitMs = 10 * 60 * 1000;

// Each of the fourteen stored fields as an expression of the row's number
// {n}, in insertAudit's order.
const QStringList FieldsOf{
    "strftime('%Y-%m-%dT%H:%M:%S.000Z', 1767225600 + {n} * 30, 'unixepoch')",
    "strftime('%Y-%m-%dT%H:%M:%S.000', 1767225600 + {n} * 30 + 10800, 'unixepoch') || '+03:00'",
    "'operator' || ({n} % 7)",
    "'Иванов Иван Иванович ' || ({n} % 7)",
    "CASE WHEN {n} % 50 = 0 THEN 'master' ELSE '' END",
    "CASE WHEN {n} % 50 = 0 THEN 'Мастеров Михаил' ELSE '' END",
    "'Линия 2'",
    "CASE WHEN {n} % 3 = 0 THEN 'tolerance' ELSE 'taskWeight' END",
    "'Дозатор ' || ({n} % 5 + 1)",
    "CASE WHEN {n} % 3 = 0 THEN 'Допуск' ELSE 'Вес задания' END",
    "printf('%d.%02d', {n} % 90 + 10, {n} % 100)",
    "printf('%d.%02d', {n} % 90 + 11, {n} % 100)",
    "CASE WHEN {n} % 4 = 0 THEN 'Наладка' ELSE 'Ошибка ввода' END",
    "{n} / 200 + 1",
};

QString fieldsOf(const QString& number)
{
    return QStringList(FieldsOf).replaceInStrings(QStringLiteral("{n}"), number).join(QStringLiteral(", "));
}

// One statement: the chain is a recursive query, each row's hash over the
// one before it, the fields written as they were hashed.
QString chainStatement(int rows)
{
    return QStringLiteral("WITH RECURSIVE chain(n, prev, hash) AS ("
                          "SELECT 1, '', %1('', 1, %2) "
                          "UNION ALL SELECT n + 1, hash, %1(hash, n + 1, %3) FROM chain WHERE n < %4) "
                          "INSERT INTO auditTrail (seq, utcTime, localTime, login, fullName, authLogin, authName, "
                          "line, action, object, field, oldValue, newValue, reason, idButch, prevHash, hash) "
                          "SELECT n, %5, prev, hash FROM chain;")
        .arg(QString::fromLatin1(AuditTrail::HashFunction), fieldsOf("1"), fieldsOf("(n + 1)"),
             QString::number(rows), fieldsOf("n"));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Times
{
    double min = 0;
    double median = 0;
};

template <typename Work>
Times seconds(const Work& work)
{
    std::vector<double> taken;
    for (int i = 0; i < Repeats; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        taken.push_back(double(clock.nsecsElapsed()) / 1e9);
    }
    return {*std::min_element(taken.begin(), taken.end()), median(taken)};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int rows = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : DefaultRows;
    QTemporaryDir temporary;
    const QString directory = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();
    const QString file = QDir(directory).filePath("data.db");
    QFile::remove(file);

    QElapsedTimer built;
    built.start();
    {
        DbConnection db(file);
        db.makeDurable();
        if (!AuditTrail::install(db) || !AuditTrail::createTables(db))
            qFatal("the trail's tables were not made");
        db.setStatementLimitMs(BuildLimitMs);
        if (db.exec(chainStatement(rows)) != 0
            || db.exec(QString::fromUtf8(AuditStatements::updateAuditHead)) != 0)
            qFatal("the chain was not written");
    }
    const double buildS = double(built.elapsed()) / 1000;
    const qint64 bytes = QFileInfo(file).size() + QFileInfo(file + "-wal").size();
    out << QString::asprintf("data.db: %d audit rows, %.0f MB, built in %.1f s\n", rows, double(bytes) / 1e6, buildS);

    DbConnection db(file);
    AuditTrail::Verdict verdict;
    const Times inProcess = seconds([&] { verdict = AuditTrail::verify(db); });
    out << QString::asprintf("AuditTrail::verify: min %.2f s, median %.2f s (%s)\n", inProcess.min, inProcess.median,
                             qPrintable(verdict.text()));
    if (!verdict.sound)
        out << "the chain built does not verify: the figures mean nothing\n";

    QByteArray said;
    int exitCode = -1;
    const Times command = seconds([&] {
        QProcess console;
        console.setWorkingDirectory(directory);
        console.setStandardErrorFile(QProcess::nullDevice());
        console.start(QStringLiteral(M42_CONSOLE), {"--verify-audit"});
        console.waitForFinished(ProcessLimitMs);
        exitCode = console.exitCode();
        said = console.readAllStandardOutput().trimmed();
    });
    out << QString::asprintf("m42console --verify-audit: min %.2f s, median %.2f s (exit %d: %s)\n", command.min,
                             command.median, exitCode, said.constData());
    out << QString::asprintf("\nTarget: %d rows verified < %.0f s (%s: %.2f s)\n", rows, TargetS,
                             command.median < TargetS ? "met" : "NOT met", command.median);
    return 0;
}
