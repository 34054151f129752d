/*
 * Runs the built console as a separate process with report options and checks what it leaves
 * behind: exit code, output streams, report file and an unchanged database. A test slot builds its
 * own temporary directory with a one-batch data.db, adds a signature or doses if it needs them,
 * runs the console there, then reads the result back. PDF files are read with the external tools
 * pdftotext and pdfimages, CSV files as raw bytes. Database changes must come before the console
 * starts, because the tests compare the directory or the file with its state just before the run.
 */
#include "app/worklock.h"
#include "db/auditstatements.h"
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "consolecommand.h"
#include "foreignfiles.h"
#include "reportpeople.h"
#include "textcodec.h"
#include "testmain.h"
#include "workfiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Shared by the fixture and the expected texts, so a batch can be asked for by uuid as well as by
// number.
const QString KnownUuid = QStringLiteral("6f1c2a3e-9b4d-4e21-8c7a-0d5e3f9a1b27");

// A working directory with a data.db of one batch, written with the
// console's statements: doser 1 over its tolerance, doser 2 within.
class WorkDir
{
public:
    WorkDir()
    {
        // Local to the constructor, so this connection is gone before the console opens the same
        // file.
        DbConnection db(dir.filePath(QStringLiteral("data.db")));
        // A non-zero result from exec ends the whole test program. A QVERIFY here would only
        // return from the lambda and let the test go on with a half-filled database.
        const auto run = [&db](const char* sql, const QList<DbValue>& params = {}) {
            if (db.exec(QString::fromUtf8(sql), params) != 0)
                qFatal("fixture statement failed: %s", sql);
        };
        run(Statements::createButch);
        run(Statements::createTask);
        if (!ProductionRecords::createTables(db))
            qFatal("production tables not created");
        run(Statements::insertButch, {"10.03.2026", "08:00", "09:10", "10.03.2026"});
        // Read straight after the batch insert, since a later insert may change it. The rows below
        // hang on this id.
        const qint64 id = db.lastInsertId();
        run(ProductionStatements::insertButchRecord,
            {id, KnownUuid, "Линия 2", "2026-03-10 08:00:05", "2026-03-10T05:00:05Z"});
        run(Statements::insertTask, {id, 1, "08:00", "09:10", "25.00", "25.40", "0", "Мука", "кг", "", ""});
        run(Statements::insertTask, {id, 2, "08:00", "09:10", "500", "502", "0", "Соль", "г", "", ""});
        run(ProductionStatements::insertTaskRecord, {id, 1, "L-1", "5.00", "0.20", "0.20", "кг", 2, "50"});
        run(ProductionStatements::insertTaskRecord, {id, 2, "L-2", "250", "5", "5", "г", 0, "500"});
    }

    // The operator started it and signed it as performed.
    void sign()
    {
        using namespace ReportPeople;
        // The batch is addressed as 1, the number the first insert into the new database gets. The
        // start is at 08:00:05, as in the batch record, and the signature at 09:20, after the
        // batch ended at 09:10.
        DbConnection db(path("data.db"));
        addAll(db);
        write(db, AuditTrail::rows(row("op", AuditAction::BatchStart, 1, QTime(8, 0, 5))));
        AuditEntry signature = row("op", AuditAction::SignReport, 1, QTime(9, 20, 0));
        signature.newValue = QStringLiteral("Выполнил");
        RecordQueue::Group group = AuditTrail::rows(signature);
        // The signature is recorded twice, as an audit row and as a signature row. Both are built
        // from the same entry, so name, meaning and time agree, and both go to write in one group.
        group.append({QString::fromUtf8(AuditStatements::insertSignature),
                      {1, signature.login, signature.fullName, signature.newValue,
                       AuditTrail::utcText(signature.when), AuditTrail::localText(signature.when)}});
        write(db, group);
    }

    // Doser 1's doses of the batch, each of 5.00 kg ordered, as discharged.
    void addDoses(const QStringList& discharged)
    {
        DbConnection db(path("data.db"));
        // Raised before use, so the doses are numbered from 1 in list order.
        int number = 0;
        for (const QString& weight : discharged) {
            if (db.exec(QString::fromUtf8(ProductionStatements::insertTargetedDoseRecord),
                        {1, 1, ++number, "5.00", weight, "reply", "2026-03-10 08:01:00", "2026-03-10T05:01:00Z",
                         "2026-03-10 08:02:00", "2026-03-10T05:02:00Z", "5.00"})
                != 0)
                qFatal("dose not written");
        }
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString path() const { return dir.path(); }

private:
    // Deletes the directory with everything in it when the WorkDir goes, so a test must keep its
    // WorkDir until it has read the report.
    QTemporaryDir dir;
};

using Run = ConsoleCommand::Run;

// The built console as a shell runs it: no display, no platform chosen.
Run console(const QString& workDir, const QStringList& arguments)
{
    return ConsoleCommand::run(QStringLiteral(M42_CONSOLE), workDir, arguments);
}

// The final dash sends the text to standard output, and -layout keeps a table row on one line.
// simplified() then turns each run of spaces and line breaks into one space, so a row can be
// matched as a plain string. If the tool cannot start, the text is empty and the callers' contains
// checks fail.
QString pdfText(const QString& file)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput()).simplified();
}

using WorkFiles::entries;

} // namespace

class tst_ReportCommand : public QObject
{
    Q_OBJECT

private slots:
    void writesThePdf_data();
    void writesThePdf();
    void writesTheCsv();
    void drawsTheDosesChart();
    void runsBesideAWorkingConsole();
    void refusals_data();
    void refusals();
    void helpNamesIt();
};

void tst_ReportCommand::writesThePdf_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("signedReport");
    QTest::newRow("by number") << QStringList{"--report", "1", "--out", "r.pdf"} << false;
    // The joined form and the reversed order must give the same report as the first row.
    QTest::newRow("by uuid, options joined") << QStringList{"--out=r.pdf", "--report=" + KnownUuid} << false;
    QTest::newRow("signed") << QStringList{"--report", "1", "--out", "r.pdf"} << true;
}

// No window, no line, no lock: only the report appears beside data.db, and
// data.db stays byte for byte as it was.
void tst_ReportCommand::writesThePdf()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, signedReport);
    WorkDir work;
    if (signedReport)
        work.sign();
    // Taken after sign(), so the signature's own writes don't count as a change.
    const QByteArray before = fingerprint(work.path("data.db"));
    const Run run = console(work.path(), arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The message repeats the batch as it was asked for. contains("1") looks for a whole argument,
    // so the joined row, which has none, expects the uuid.
    QCOMPARE(QString::fromUtf8(run.out).trimmed(), QStringLiteral("Отчёт о партии %1 записан в r.pdf.")
                                                       .arg(arguments.contains("1") ? "1" : KnownUuid));
    const QString text = pdfText(work.path("r.pdf"));
    // Doser 1: 25.40 - 25.00 = +0.40, which is 1.60 % of 25.00 and beyond ±0.20. Doser 2: 502 -
    // 500 = +2, or 0.40 %, within ±5. The title shows number 1 even when the batch was asked for
    // by uuid.
    for (const QString& shown : {QStringLiteral("Отчёт о партии 1"), KnownUuid, QStringLiteral("Линия 2"),
                                 QStringLiteral("1 Мука L-1 кг 25.00 25.40 +0.40 +1.60 ±0.20 ВЫШЕ ДОПУСКА"),
                                 QStringLiteral("2 Соль L-2 г 500 502 +2 +0.40 ±5 в допуске"),
                                 QStringLiteral("Проверил: ____________")})
        QVERIFY2(text.contains(shown), qPrintable(shown + QLatin1Char('\n') + text));
    const QString squeezed = text.simplified();
    // Without sign() there are no audit rows, so the report says so and leaves the operator's line
    // blank to sign by hand.
    const QStringList people = signedReport
        ? QStringList{QStringLiteral("Пуск задания Операторова Ольга (op)"),
                      QStringLiteral("Выполнил: Операторова Ольга (op) — подписано электронно")}
        : QStringList{QStringLiteral("Журнал изменений: записей о партии нет."), QStringLiteral("Оператор: ____________")};
    for (const QString& shown : people)
        QVERIFY2(squeezed.contains(shown), qPrintable(shown + QLatin1Char('\n') + text));
    QCOMPARE(entries(work.path()), (QStringList{"data.db", "r.pdf"}));
    QCOMPARE(fingerprint(work.path("data.db")), before);
    QVERIFY(!run.err.contains("Console window shown"));
    QVERIFY(!run.err.contains("Screen scale"));
}

void tst_ReportCommand::writesTheCsv()
{
    WorkDir work;
    const Run run = console(work.path(), {"--report", "1", "--csv", "--out", "r.csv"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QFile csv(work.path("r.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // value() gives an empty array past the end, so a file that is too short fails the comparison
    // instead of stopping the program.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    using TextCodec::windows1251;
    QCOMPARE(lines.value(0), windows1251(QStringLiteral("Отчёт о партии;")));
    QCOMPARE(lines.value(2), windows1251(QStringLiteral("Идентификатор;\"%1\";").arg(KnownUuid)));
    // Same figures as in the PDF, but with decimal commas, and the tolerance without its ± sign.
    QCOMPARE(lines.value(10), windows1251(QStringLiteral("\"1\";\"Мука\";\"L-1\";\"кг\";\"25,00\";\"25,40\";\"+0,40\";"
                                                        "\"+1,60\";\"0,20\";\"0,20\";\"ВЫШЕ ДОПУСКА\";\"0\";\"0\";")));
}

// A chart is a graphics widget: the command draws it without a display too.
void tst_ReportCommand::drawsTheDosesChart()
{
    WorkDir work;
    // Against 5.00 ordered the errors are +0.02, -0.01 and +0.03. Their mean is 0.04 / 3 = +0.013
    // kg, about +0.3 % of the dose.
    work.addDoses({"5.02", "4.99", "5.03"});
    const Run run = console(work.path(), {"--report", "1", "--out", "r.pdf"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(pdfText(work.path("r.pdf")).contains(QStringLiteral("1 Мука 3 +0.013 кг +0.3")),
             qPrintable(pdfText(work.path("r.pdf"))));
    QProcess images;
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), work.path("r.pdf")});
    QVERIFY(images.waitForFinished(30000));
    // A header, a rule, and the one chart.
    QCOMPARE(images.readAllStandardOutput().trimmed().split('\n').size(), 3);
}

// The one-console lock is the window's; a report is made while a console works.
void tst_ReportCommand::runsBesideAWorkingConsole()
{
    WorkDir work;
    // Held by the test process until the end of the slot, so throughout the console's run. The
    // state is checked first, as without a held lock the run would prove nothing.
    const WorkLock lock(WorkLock::pathFor(work.path("data.db")));
    QCOMPARE(lock.state(), WorkLock::State::Held);
    const Run run = console(work.path(), {"--report", "1", "--out", "r.pdf"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(QFile::exists(work.path("r.pdf")));
}

void tst_ReportCommand::refusals_data()
{
    // In these rows exit code 1 goes with a well-formed command that could not be carried out, and
    // 2 with a wrong command line.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withDataDb");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown batch") << QStringList{"--report", "99", "--out", "r.pdf"} << true << 1
                                   << "Партия 99 не найдена в базе data.db.";
    QTest::newRow("unknown uuid") << QStringList{"--report", "x-y", "--csv", "--out", "r.csv"} << true << 1
                                  << "Партия x-y не найдена в базе data.db.";
    // The expected text stops before the directory, whose name differs from run to run.
    QTest::newRow("no data.db") << QStringList{"--report", "1", "--out", "r.pdf"} << false << 1
                                << "Файл data.db не найден в каталоге";
    // The fixture makes no "missing" directory, and the listing check in refusals() also fails if
    // the console creates it.
    QTest::newRow("file not writable") << QStringList{"--report", "1", "--out", "missing/r.pdf"} << true << 1
                                       << "Не удаётся создать файл missing/r.pdf.";
    QTest::newRow("csv not writable") << QStringList{"--report", "1", "--csv", "--out", "missing/r.csv"} << true << 1
                                      << "Не удаётся создать файл missing/r.csv.";
    QTest::newRow("no out") << QStringList{"--report", "1"} << true << 2 << "Не указан файл отчёта";
    QTest::newRow("no batch") << QStringList{"--out", "r.pdf", "--report"} << true << 2 << "Не указана партия";
    QTest::newRow("unknown option") << QStringList{"--report", "1", "--kiosk", "--out", "r.pdf"} << true << 2
                                    << "Непонятный параметр --kiosk.";
}

void tst_ReportCommand::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withDataDb);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    WorkDir work;
    if (!withDataDb)
        QVERIFY(QFile::remove(work.path("data.db")));
    // Listed after the removal, so a data.db created by the console would show up as a difference.
    const QStringList before = entries(work.path());
    const Run run = console(work.path(), arguments);
    QCOMPARE(run.exitCode, exitCode);
    const QString err = QString::fromUtf8(run.err);
    // The reason goes to standard error behind the program's name, and standard output must stay
    // empty.
    QVERIFY2(err.contains(QStringLiteral("m42console: ") + said), qPrintable(err));
    QCOMPARE(run.out, QByteArray());
    // Nothing is left behind, a data.db least of all.
    QCOMPARE(entries(work.path()), before);
}

void tst_ReportCommand::helpNamesIt()
{
    WorkDir work;
    // Help that was asked for is a success: exit code 0, with the text on standard output.
    const Run run = console(work.path(), {"--help"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("--report N --out FILE.pdf") && run.out.contains("--csv"), run.out.constData());
}

// The Q_OBJECT class is declared in a .cpp, so its moc output has to be included here, after the
// class.
M42_TEST_MAIN(tst_ReportCommand)
#include "tst_reportcommand.moc"
