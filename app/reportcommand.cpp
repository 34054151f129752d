/*
 * Turns a batch number or uuid from the command line into a report file and an exit code. parse()
 * fills a Request or its refusal; run() reports a refusal as Misused, otherwise sets up an
 * offscreen application and calls make(), which loads the batch and writes it as CSV or PDF. A
 * failure comes back from make() as text, empty meaning success, and run() turns it into Failed.
 */
#include "app/reportcommand.h"

#include "app/commandline.h"
#include "core/consolesettings.h"
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "db/wholefile.h"
#include "windows/reportdocument.h"

#include <QDir>
#include <QApplication>

#include <cstdio>

namespace {

constexpr char OutOption[] = "--out";
constexpr char CsvOption[] = "--csv";
const QString DataFile = ConsoleSettings::workDatabase();

} // namespace

bool ReportCommand::isAsked(int argc, char* argv[])
{
    return CommandLine::isAsked(argc, argv, Option);
}

const char* ReportCommand::usage()
{
    return "  --report N --out FILE.pdf\n"
           "              write the report of batch N (its number or its uuid) from data.db\n"
           "              of the current directory as PDF and end; no window opens, and it\n"
           "              runs beside a working console and without any display\n"
           "  --report N --csv --out FILE.csv\n"
           "              the same report as CSV (';', decimal comma, Windows-1251)\n";
}

ReportCommand::Request ReportCommand::parse(int argc, char* argv[])
{
    Request request;
    bool batchGiven = false;
    bool outGiven = false;
    for (int i = 1; i < argc; ++i) {
        // The command's own option carries the batch as its value, so it is read here like --out
        // instead of being skipped.
        if (CommandLine::takesValue(argc, argv, i, Option, request.batch)) {
            batchGiven = true;
        } else if (CommandLine::takesValue(argc, argv, i, OutOption, request.out)) {
            outGiven = true;
        } else if (CommandLine::isOption(argv[i], CsvOption)) {
            request.csv = true;
        } else if (CommandLine::isPlatformOption(argv[i])) {
            ++i; // Qt's own, with its value
        } else {
            request.refusal = QStringLiteral("Непонятный параметр %1.").arg(QString::fromLocal8Bit(argv[i]));
            // Leaves at once, so that the checks below cannot replace this message with one about
            // a missing batch or file.
            return request;
        }
    }
    // A batch of spaces alone counts as not given. Only the first problem is reported, and the
    // file name suggested for --out follows --csv.
    if (!batchGiven || request.batch.trimmed().isEmpty())
        request.refusal = QStringLiteral("Не указана партия: после --report нужен её номер или uuid.");
    else if (!outGiven || request.out.isEmpty())
        request.refusal = QStringLiteral("Не указан файл отчёта: добавьте --out %1.")
                              .arg(request.csv ? QStringLiteral("отчёт.csv") : QStringLiteral("отчёт.pdf"));
    return request;
}

int ReportCommand::run(int argc, char* argv[])
{
    const Request request = parse(argc, argv);
    if (!request.refusal.isEmpty()) {
        say(request.refusal + QStringLiteral("\nПример: m42console --report 17 --out отчёт.pdf"));
        return Misused;
    }
    // Must precede the QApplication, which settles on its platform plugin while it is constructed.
    CommandLine::drawOffscreen(argc, argv);
    // The report's charts are graphics widgets: the widgets' application, offscreen as any.
    QApplication application(argc, argv);
    const QString failure = make(request);
    if (!failure.isEmpty()) {
        say(failure);
        return Failed;
    }
    // Written as UTF-8 to standard output, and only once the file is done.
    std::fprintf(stdout, "%s\n",
                 QStringLiteral("Отчёт о партии %1 записан в %2.")
                     .arg(request.batch.trimmed(), QDir::toNativeSeparators(request.out))
                     .toUtf8()
                     .constData());
    return Done;
}

// Returns an empty string on success, else the text run() shows. The steps go from the data file's
// presence to loading to writing, so no output is begun for a batch that could not be loaded.
QString ReportCommand::make(const Request& request)
{
    // A missing data.db is never created by asking it for a report.
    const QString missing = CommandLine::missingDataFile();
    if (!missing.isEmpty())
        return missing;
    // Read-write, as the console opens it: its write-ahead log is read too.
    // Only read statements run.
    DbConnection file(DataFile);
    const BatchReport report = BatchReport::load(file, request.batch);
    // The load reports its trouble inside the report object, so this has to be asked before csv()
    // or the PDF uses it.
    if (!report.failure().isEmpty())
        return report.failure();
    if (request.csv)
        return WholeFile::write(request.out, report.csv());
    return ReportDocument(report).writePdf(request.out);
}

void ReportCommand::say(const QString& text)
{
    CommandLine::say(text);
}
