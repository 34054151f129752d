/*
 * Runs the console program as a separate process with --quality and checks its exit code, its
 * printed text and the files it leaves behind. A test builds a WorkDir, whose data.db holds doses
 * with hand-computed statistics, passes its directory and an argument list through console(), and
 * reads the result back with csvLines() or pdfText(). The expected figures rest on the doses
 * written in WorkDir's constructor, so changing a dose there means reworking the sums above the
 * class and the rows in the tests. Data-driven cases pair a _data slot with the slot of the same
 * name.
 */
#include "app/worklock.h"
#include "consolecommand.h"
#include "dosefile.h"
#include "foreignfiles.h"
#include "testmain.h"
#include "textcodec.h"
#include "workfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using Counting = DoseFile::Counting;
using Run = ConsoleCommand::Run;
using TextCodec::windows1251;
using WorkFiles::entries;

// A name a spreadsheet would split at its ';', end at its quote, or run as a formula.
const QString Awkward = QStringLiteral("=Соль; \"крупная\"");

// Doser 2 doses the awkward product in grams, tolerance +5/−3 g; doser 1 "Мука".
//   batch 1, 01.03: +2, −3, the hopper's (left out), +4 by net weight, +1 (ordered 498 of a target of 500)
//   batch 2, 02.03: +1, 0, +6 (out of tolerance, at 23:59:59), one not counted (left out)
//   batch 3, begun 02.03 23:58: −2, at the midnight after 02.03
// Over 01.03–02.03, by hand:
//   deviations 2, −3, 4, 1, 1, 0, 6: n = 7, mean = 11 / 7 = +1.57
//   Σx² = 67, SD = √((67 − 121 / 7) / 6) = √8.286 = 2.88
//   moving ranges 5, 7, 3, 0, 1, 6: MR̄ = 22 / 6, σ = MR̄ / 1.128 = 3.2506
//   Cp = 8 / 6σ = 0.41; Cpk = min(5 − 1.571, 1.571 + 3) / 3σ = 3.429 / 9.752 = 0.35
//   within [−3, +5]: all but the +6, 6 of 7 = 85.7 %; left out: 2
class WorkDir
{
public:
    // dir is constructed before this body runs, so path() already points into an existing
    // directory. The DoseFile is a local and is gone before a test starts the console on the same
    // data.db.
    WorkDir()
    {
        DoseFile file(path("data.db"));
        const qint64 one = file.addBatch("2026-03-01 08:00:00");
        file.addTask(one, 1, "Мука");
        file.addTask(one, 2, Awkward, "г", "5", "3", 0);
        // Belongs to doser 1, so it must not turn up in doser 2's report. It also makes "Мука" a
        // product that exists in the file but not for doser 5, which the refusals use.
        file.addDose(one, 1, "2026-03-01 08:01:00", "5.00", "5.00");
        file.addDose(one, 2, "2026-03-01 08:01:00", "500", "502");
        file.addDose(one, 2, "2026-03-01 08:02:00", "500", "497");
        // Left out of the statistics but still takes number 3 within the batch, which is why the
        // expected CSV rows of batch 1 run 1, 2, 4, 5.
        file.addDose(one, 2, "2026-03-01 08:03:00", "20", "20", Counting::Hopper);
        file.addDose(one, 2, "2026-03-01 08:04:00", "500", "504", Counting::NetWeight);
        // Ordered and target differ here to fix what a deviation is measured from: 499 − 498 = +1
        // against the ordered weight, where the target would give 499 − 500 = −1. The percentage
        // follows the ordered weight too, 1 / 498 = 0.2 %.
        file.addDose(one, 2, "2026-03-01 08:05:00", "498", "499", Counting::Reply, "500");
        const qint64 two = file.addBatch("2026-03-02 08:00:00");
        file.addTask(two, 2, Awkward, "г", "5", "3", 0);
        file.addDose(two, 2, "2026-03-02 08:01:00", "500", "501");
        file.addDose(two, 2, "2026-03-02 08:02:00", "500", "500");
        // The last second of 02.03 must still fall inside "--to 2026-03-02". At 506 − 500 = +6 it
        // is also the one dose beyond the +5 limit.
        file.addDose(two, 2, "2026-03-02 23:59:59", "500", "506");
        // Stamped earlier than the dose added before it, yet that dose is expected as number 3 of
        // the batch.
        file.addDose(two, 2, "2026-03-02 23:00:00", "3", "0", Counting::NotCounted);
        const qint64 three = file.addBatch("2026-03-02 23:58:00");
        file.addTask(three, 2, Awkward, "г", "5", "3", 0);
        // The batch began on 02.03 but this dose is stamped on 03.03, so the period has to be
        // judged by the dose's own time. It is missing from "--to 2026-03-02" and is the single
        // dose of "--from 2026-03-03", the first instant of that day.
        file.addDose(three, 2, "2026-03-03 00:00:00", "500", "498");
    }

    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
    QString path() const { return dir.path(); }

private:
    // Removes the directory and its contents on destruction, so a WorkDir has to outlive the
    // console run and the reading of its output.
    QTemporaryDir dir;
};

Run console(const QString& workDir, const QStringList& arguments)
{
    // M42_CONSOLE has to be defined by the build as a string literal, since QStringLiteral takes
    // nothing else. Relative names such as q.csv are expected to land in workDir.
    return ConsoleCommand::run(QStringLiteral(M42_CONSOLE), workDir, arguments);
}

// Puts the doser and product every successful report here asks for in front of the arguments under
// test. Cases that need another doser or product, or lack one, spell out their whole list.
QStringList quality(const QStringList& more)
{
    return QStringList{"--quality", "--doser", "2", "--product", Awkward} + more;
}

QString pdfText(const QString& file)
{
    QProcess process;
    // With -layout the cells of a table row stay on one line in reading order, and "-" sends the
    // text to standard output.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
    process.waitForFinished(30000);
    // simplified() turns column padding and line breaks into single spaces, so a row can be
    // searched for as "7 +1.6 2.9". If pdftotext cannot be started the text is empty and the
    // caller's searches fail.
    return QString::fromUtf8(process.readAllStandardOutput()).simplified();
}

QList<QByteArray> csvLines(const QString& file)
{
    // Opened without the Text flag, so the bytes arrive untranslated and a stray carriage return
    // would show up in a comparison. A file that cannot be opened gives an empty list, which the
    // callers' checks reject.
    QFile csv(file);
    if (!csv.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = csv.readAll().split('\n');
    // The newline ending the last row leaves an empty piece after split(), which is dropped. The
    // empty line between the two tables is kept, because the tests count it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class tst_QualityCommand : public QObject
{
    Q_OBJECT

private slots:
    // The summary's figures against the hand's, the product's awkward name
    // safe in its cell, then every counted dose in dose order.
    void csvOfAPeriod()
    {
        WorkDir work;
        const Run run = console(work.path(), quality({"--from", "2026-03-01", "--to", "2026-03-02", "--csv",
                                                      "--out", "q.csv"}));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(QString::fromUtf8(run.out).trimmed(),
                 QStringLiteral("Качество доз дозатора 2 (%1, 01.03.2026 — 02.03.2026): 7 доз, записано в q.csv.")
                     .arg(Awkward));
        const QList<QByteArray> lines = csvLines(work.path("q.csv"));
        // Raw windows-1251 bytes, so encoding, decimal commas and the closing ';' of each row are
        // checked together. The product cell shows three measures: quotes around it keep the ';'
        // inside, inner quotes are doubled, and a leading apostrophe stops a spreadsheet from
        // evaluating the '='.
        const QList<QByteArray> expected{
            windows1251(QStringLiteral("Доз;Среднее отклонение;СКО;Cp;Cpk;В допуске, %;Не вошли;Единица;Дозатор;"
                                       "Продукт;Период;")),
            windows1251(QStringLiteral("\"7\";\"+1,6\";\"2,9\";\"0,41\";\"0,35\";\"85,7\";\"2\";\"г\";\"2\";"
                                       "\"'=Соль; \"\"крупная\"\"\";\"01.03.2026 — 02.03.2026\";")),
            QByteArray(),
            windows1251(QStringLiteral("Партия;Доза;Время;Цель;Заказано;Выгружено;Отклонение;Отклонение, %;Учтена;")),
            windows1251(QStringLiteral("\"1\";\"1\";\"2026-03-01 08:01:00\";\"500\";\"500\";\"502\";\"+2\";\"+0,4\";"
                                       "\"ответ дозатора\";")),
            windows1251(QStringLiteral("\"1\";\"2\";\"2026-03-01 08:02:00\";\"500\";\"500\";\"497\";\"-3\";\"-0,6\";"
                                       "\"ответ дозатора\";")),
            windows1251(QStringLiteral("\"1\";\"4\";\"2026-03-01 08:04:00\";\"500\";\"500\";\"504\";\"+4\";\"+0,8\";"
                                       "\"по весу нетто\";")),
            windows1251(QStringLiteral("\"1\";\"5\";\"2026-03-01 08:05:00\";\"500\";\"498\";\"499\";\"+1\";\"+0,2\";"
                                       "\"ответ дозатора\";")),
            windows1251(QStringLiteral("\"2\";\"1\";\"2026-03-02 08:01:00\";\"500\";\"500\";\"501\";\"+1\";\"+0,2\";"
                                       "\"ответ дозатора\";")),
            windows1251(QStringLiteral("\"2\";\"2\";\"2026-03-02 08:02:00\";\"500\";\"500\";\"500\";\"0\";\"0,0\";"
                                       "\"ответ дозатора\";")),
            windows1251(QStringLiteral("\"2\";\"3\";\"2026-03-02 23:59:59\";\"500\";\"500\";\"506\";\"+6\";\"+1,2\";"
                                       "\"ответ дозатора\";")),
        };
        QCOMPARE(lines, expected);
    }

    // From and to are whole days; either may be left out. A product known to
    // the doser with no dose in the period is an answer: nothing to show.
    void periods_data()
    {
        QTest::addColumn<QStringList>("period");
        QTest::addColumn<QByteArray>("summary");
        QTest::addColumn<int>("doseRows");
        // Without limits the counted doses of the three batches add up to 4 + 3 + 1 = 8.
        QTest::newRow("everything") << QStringList{} << QByteArray("\"8\";") << 8;
        // One dose has a mean but no standard deviation, as n − 1 is 0, so a dash stands in its
        // place.
        QTest::newRow("from only") << QStringList{"--from", "2026-03-03"} << QByteArray("\"1\";\"-2,0\";\"—\";") << 1;
        // Batch 1 alone: (2 − 3 + 4 + 1) / 4 = +1.0.
        QTest::newRow("to only") << QStringList{"--to", "2026-03-01"} << QByteArray("\"4\";\"+1,0\";") << 4;
        QTest::newRow("no dose in it") << QStringList{"--from", "2026-04-01", "--to", "2026-04-30"}
                                       << QByteArray("\"0\";\"—\";\"—\";\"—\";\"—\";\"—\";\"0\";") << 0;
    }

    void periods()
    {
        QFETCH(QStringList, period);
        QFETCH(QByteArray, summary);
        QFETCH(int, doseRows);
        WorkDir work;
        const Run run = console(work.path(), quality(period + QStringList{"--csv", "--out=q.csv"}));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QList<QByteArray> lines = csvLines(work.path("q.csv"));
        // value(1) yields an empty array when the file has fewer than two lines, so the check
        // fails instead of reading out of range.
        QVERIFY2(lines.value(1).startsWith(windows1251(QString::fromUtf8(summary))), lines.value(1).constData());
        // The four fixed lines are the summary's heading, its figures, the empty line and the
        // heading of the doses.
        QCOMPARE(lines.size(), 4 + doseRows);
    }

    // The chart and its figures on an A4 page, made beside a working console
    // (its lock held), data.db byte for byte as it was, nothing else left.
    void pdf()
    {
        WorkDir work;
        // Stays in scope to the end of the test, so the lock is held for the whole console run.
        const WorkLock lock(WorkLock::pathFor(work.path("data.db")));
        QCOMPARE(lock.state(), WorkLock::State::Held);
        const QByteArray before = fingerprint(work.path("data.db"));
        const Run run = console(work.path(), quality({"--from", "2026-03-01", "--to", "2026-03-02", "--out",
                                                      "q.pdf"}));
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString text = pdfText(work.path("q.pdf"));
        for (const QString& shown :
             {QStringLiteral("Качество доз: дозатор 2, ") + Awkward, QStringLiteral("Период: 01.03.2026 — 02.03.2026"),
              QStringLiteral("не вошли (бункер и неучтённые): 2"), QStringLiteral("7 +1.6 2.9 0.41 0.35 85.7"),
              QStringLiteral("Правила карты не нарушены."),
              QStringLiteral("Отклонение, г"), QStringLiteral("Отклонение, % от заказанного"),
              QStringLiteral("Дозы по порядку")})
            QVERIFY2(text.contains(shown), qPrintable(shown + QLatin1Char('\n') + text));
        QStringList left = entries(work.path());
        // The lock file comes from this test, not from the console, so it is taken out before the
        // directory listing is compared.
        left.removeOne(QFileInfo(WorkLock::pathFor(work.path("data.db"))).fileName());
        QCOMPARE(left, (QStringList{"data.db", "q.pdf"}));
        QCOMPARE(fingerprint(work.path("data.db")), before);
    }

    // Exit code 1 marks a well-formed request that the data or the disk could not satisfy, 2 a
    // command line that is itself wrong.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        // A name mistyped is not an empty chart: the engineer is told which names there are.
        QTest::newRow("unknown product")
            << QStringList{"--quality", "--doser", "2", "--product", "Соль", "--out", "q.pdf"} << 1
            << QStringLiteral("Дозатор 2 не дозировал продукт «Соль». Его продукты: %1.").arg(Awkward);
        QTest::newRow("a doser that dosed nothing")
            << QStringList{"--quality", "--doser", "5", "--product", "Мука", "--csv", "--out", "q.csv"} << 1
            << "Дозатор 5 ещё не дозировал ни одного продукта.";
        QTest::newRow("no data.db") << quality({"--out", "q.pdf"}) << 1 << "Файл data.db не найден в каталоге";
        QTest::newRow("pdf not writable") << quality({"--out", "missing/q.pdf"}) << 1
                                          << "Не удаётся создать файл missing/q.pdf.";
        QTest::newRow("csv not writable") << quality({"--csv", "--out", "missing/q.csv"}) << 1
                                          << "Не удаётся создать файл missing/q.csv.";
        QTest::newRow("no doser") << QStringList{"--quality", "--product", "Мука", "--out", "q.pdf"} << 2
                                  << "Не указан дозатор";
        QTest::newRow("no such doser") << QStringList{"--quality", "--doser", "6", "--product", "Мука", "--out", "q.pdf"}
                                       << 2 << "Дозатора с таким номером нет: нужен номер от 1 до 5.";
        QTest::newRow("doser not a number")
            << QStringList{"--quality", "--doser", "два", "--product", "Мука", "--out", "q.pdf"} << 2
            << "Дозатора с таким номером нет";
        QTest::newRow("no product") << QStringList{"--quality", "--doser", "1", "--out", "q.pdf"} << 2
                                    << "Не указан продукт";
        QTest::newRow("a day that is not") << quality({"--from", "2026-02-30", "--out", "q.pdf"}) << 2
                                           << "Дата 2026-02-30 не понята";
        QTest::newRow("a day in another form") << quality({"--to", "31.03.2026", "--out", "q.pdf"}) << 2
                                               << "Дата 31.03.2026 не понята";
        QTest::newRow("from after to") << quality({"--from", "2026-03-02", "--to", "2026-03-01", "--out", "q.pdf"})
                                       << 2 << "Начало периода (--from) позже его конца (--to).";
        QTest::newRow("no out") << quality({"--csv"}) << 2 << "Не указан файл: добавьте --out качество.csv.";
        QTest::newRow("unknown option") << quality({"--kiosk", "--out", "q.pdf"}) << 2
                                        << "Непонятный параметр --kiosk.";
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        WorkDir work;
        // The row is recognised by its tag, so renaming it in refusals_data() would leave data.db
        // in place and the report would succeed.
        if (QString::fromUtf8(QTest::currentDataTag()) == QLatin1String("no data.db"))
            QVERIFY(QFile::remove(work.path("data.db")));
        // Listed after the removal above, so the last comparison also shows that a refused run
        // creates neither a missing data.db nor a partial output file.
        const QStringList before = entries(work.path());
        const Run run = console(work.path(), arguments);
        QCOMPARE(run.exitCode, exitCode);
        const QString err = QString::fromUtf8(run.err);
        // The program's prefix must come directly before the expected words, so each row holds the
        // beginning of its message and may stop short of the end.
        QVERIFY2(err.contains(QStringLiteral("m42console: ") + said), qPrintable(err));
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(entries(work.path()), before);
    }

    void helpNamesIt()
    {
        WorkDir work;
        const Run run = console(work.path(), {"--help"});
        QCOMPARE(run.exitCode, 0);
        // Help is an answer, not a refusal: it is expected on standard output with exit code 0.
        QVERIFY2(run.out.contains("--quality --doser N --product NAME"), run.out.constData());
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included after it for
// its meta-object code to be compiled.
M42_TEST_MAIN(tst_QualityCommand)
#include "tst_qualitycommand.moc"
