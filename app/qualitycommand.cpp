/*
 * Answers one command line with one file of dose quality figures and an exit code. parse() turns
 * the arguments into a Request that holds either checked values or a refusal text; run() stops on
 * a refusal, otherwise builds the application and hands the Request to make(), which checks the
 * product, reads the doses and has them written as CSV or PDF. Errors travel as text: an empty
 * string means success, a refusal ends in Misused and a text from make() in Failed. No state is
 * kept between calls.
 */
#include "app/qualitycommand.h"

#include "app/commandline.h"
#include "core/consolesettings.h"
#include "db/dbconnection.h"
#include "db/dosequery.h"
#include "db/qualitycsv.h"
#include "db/wholefile.h"
#include "line/linesupervisor.h"
#include "windows/qualitydocument.h"

#include <QDir>
#include <QApplication>

namespace {

constexpr char DoserOption[] = "--doser";
constexpr char ProductOption[] = "--product";
constexpr char FromOption[] = "--from";
constexpr char ToOption[] = "--to";
constexpr char OutOption[] = "--out";
constexpr char CsvOption[] = "--csv";
// Reads --from and --to. A day that the calendar lacks, such as 2026-02-30, gives an invalid date,
// which parse() refuses.
const QString DayFormat = QStringLiteral("yyyy-MM-dd");
const QString ShownDay = QStringLiteral("dd.MM.yyyy");
const QString LocalFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// Ten years of one product's doses are read at once: longer than a window may wait.
constexpr int StatementLimitMs = 60000;
// Held as UTF-8 bytes, so run() converts it with fromUtf8() before putting it under a refusal.
const char Example[] = "Пример: m42console --quality --doser 1 --product Сахар --from 2026-03-01 "
                       "--to 2026-03-31 --out сахар.pdf";

// Gives the start of the day as local time text, such as "2026-03-01 00:00:00". An invalid day,
// meaning one not given, becomes a null string and so sets no bound.
QString localMidnight(const QDate& day)
{
    return day.isValid() ? day.startOfDay().toString(LocalFormat) : QString();
}

// Streamed: ten years of doses never sit in memory whole.
QString writeCsv(const QString& fileName, const QualityFigures::Heading& heading, const DoseQuery::Result& result)
{
    return WholeFile::write(fileName, [&](QIODevice& file) { return QualityCsv::write(heading, result, file); });
}

// Tells a read stopped by the statement limit, which a shorter period can cure, from other read
// errors, where the advice is to close other programs and try again.
QString readFailure(const DbConnection& file)
{
    if (file.wasCutShort())
        return QStringLiteral("Чтение доз из базы %1 заняло слишком долго: укажите период короче (--from, --to).")
            .arg(ConsoleSettings::workDatabase());
    return QStringLiteral("Не удаётся прочитать базу %1: закройте другие программы, работающие с ней, и "
                          "повторите.")
        .arg(ConsoleSettings::workDatabase());
}

// A name mistyped is told as such, with the names the doser knows.
QString unknownProduct(int doser, const QString& product, const QStringList& known)
{
    if (known.isEmpty())
        return QStringLiteral("Дозатор %1 ещё не дозировал ни одного продукта.").arg(doser);
    // The three-argument arg() replaces all places in one pass, so a product name that itself
    // contains "%3" is shown as it is.
    return QStringLiteral("Дозатор %1 не дозировал продукт «%2». Его продукты: %3.")
        .arg(QString::number(doser), product, known.join(QStringLiteral(", ")));
}

} // namespace

bool QualityCommand::isAsked(int argc, char* argv[])
{
    return CommandLine::isAsked(argc, argv, Option);
}

const char* QualityCommand::usage()
{
    return "  --quality --doser N --product NAME [--from YYYY-MM-DD] [--to YYYY-MM-DD] --out FILE.pdf\n"
           "              the quality of doser N's doses of a product from data.db: the control\n"
           "              chart of each dose's deviation and its figures (n, mean, SD, Cp, Cpk,\n"
           "              share within tolerance) as PDF; from and to are whole days, either\n"
           "              left out for no bound; runs beside a working console, without a display\n"
           "  --quality ... --csv --out FILE.csv\n"
           "              the same figures and every dose as CSV (';', decimal comma, Windows-1251)\n";
}

QualityCommand::Request QualityCommand::parse(int argc, char* argv[])
{
    // The values are collected as text first and judged after the loop, so the options may come in
    // any order. The Given flags keep an option left out apart from one whose value is empty or
    // unreadable.
    Request request;
    QString doser;
    QString from;
    QString to;
    bool doserGiven = false;
    bool productGiven = false;
    bool fromGiven = false;
    bool toGiven = false;
    bool outGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (CommandLine::isOption(argv[i], Option)) {
            continue;
        } else if (CommandLine::takesValue(argc, argv, i, DoserOption, doser)) {
            doserGiven = true;
        } else if (CommandLine::takesValue(argc, argv, i, ProductOption, request.product)) {
            productGiven = true;
        } else if (CommandLine::takesValue(argc, argv, i, FromOption, from)) {
            fromGiven = true;
        } else if (CommandLine::takesValue(argc, argv, i, ToOption, to)) {
            toGiven = true;
        } else if (CommandLine::takesValue(argc, argv, i, OutOption, request.out)) {
            outGiven = true;
        } else if (CommandLine::isOption(argv[i], CsvOption)) {
            request.csv = true;
        } else if (CommandLine::isPlatformOption(argv[i])) {
            ++i; // Qt's own, with its value
        } else {
            request.refusal = QStringLiteral("Непонятный параметр %1.").arg(QString::fromLocal8Bit(argv[i]));
            // Returns at once because the checks after the loop assign refusal again and would
            // replace this message.
            return request;
        }
    }
    bool number = false;
    // Text that is no number, such as "2a", ends as 0. That lies outside 1 to DoserCount, so
    // refusalOf() answers it like any other wrong number.
    request.doser = doser.trimmed().toInt(&number);
    if (doserGiven && !number)
        request.doser = 0;
    request.from = QDate::fromString(from, DayFormat);
    request.to = QDate::fromString(to, DayFormat);
    // An invalid date alone does not show a mistake, as a day left out is invalid too; only
    // together with its Given flag is it refused. These checks come before refusalOf(), which
    // would take a mistyped day for an open bound.
    if (fromGiven && !request.from.isValid())
        request.refusal = QStringLiteral("Дата %1 не понята: нужна в виде ГГГГ-ММ-ДД, например 2026-03-01.").arg(from);
    else if (toGiven && !request.to.isValid())
        request.refusal = QStringLiteral("Дата %1 не понята: нужна в виде ГГГГ-ММ-ДД, например 2026-03-31.").arg(to);
    else
        request.refusal = refusalOf(request, doserGiven, productGiven, outGiven);
    return request;
}

// Returns the first objection found, or a null string when the request can be carried out. The
// range check needs both days; equal days pass and mean that one whole day.
QString QualityCommand::refusalOf(const Request& request, bool doserGiven, bool productGiven, bool outGiven)
{
    if (!doserGiven)
        return QStringLiteral("Не указан дозатор: добавьте --doser и его номер.");
    if (request.doser < 1 || request.doser > LineSupervisor::DoserCount)
        return QStringLiteral("Дозатора с таким номером нет: нужен номер от 1 до %1.").arg(LineSupervisor::DoserCount);
    if (!productGiven || request.product.isEmpty())
        return QStringLiteral("Не указан продукт: добавьте --product и его название.");
    if (request.from.isValid() && request.to.isValid() && request.from > request.to)
        return QStringLiteral("Начало периода (--from) позже его конца (--to).");
    if (!outGiven || request.out.isEmpty())
        return QStringLiteral("Не указан файл: добавьте --out %1.")
            .arg(request.csv ? QStringLiteral("качество.csv") : QStringLiteral("качество.pdf"));
    return QString();
}

// Parses before any Qt application exists, so a misused command line ends without starting the
// graphics side.
int QualityCommand::run(int argc, char* argv[])
{
    const Request request = parse(argc, argv);
    if (!request.refusal.isEmpty()) {
        CommandLine::say(request.refusal + QLatin1Char('\n') + QString::fromUtf8(Example));
        return Misused;
    }
    // Has to come before QApplication is constructed, since the platform plugin is chosen there
    // and cannot be changed afterwards.
    CommandLine::drawOffscreen(argc, argv);
    // The chart is a graphics widget: it needs the widgets' application, offscreen as any.
    QApplication application(argc, argv);
    int doses = 0;
    const QString failure = make(request, doses);
    if (!failure.isEmpty()) {
        CommandLine::say(failure);
        return Failed;
    }
    // All values go in through one arg() call, so a percent sign in the product or the file name
    // is not taken for a place to fill.
    CommandLine::print(QStringLiteral("Качество доз дозатора %1 (%2, %3): %4 доз, записано в %5.")
                           .arg(QString::number(request.doser), request.product, period(request),
                                QString::number(doses), QDir::toNativeSeparators(request.out)));
    return Done;
}

// Returns an empty string when the file is written, else the message for the user. The count in
// doses is set only after the doses have been read, so it means nothing after an earlier failure.
QString QualityCommand::make(const Request& request, int& doses)
{
    // A missing data.db is never created by asking it.
    const QString missing = CommandLine::missingDataFile();
    if (!missing.isEmpty())
        return missing;
    // Read-write, as the console opens it, so that its write-ahead log is
    // read too; only read statements run.
    DbConnection file(ConsoleSettings::workDatabase());
    // Set before the first query, so that it covers the product list as well as the doses.
    file.setStatementLimitMs(StatementLimitMs);
    const QStringList known = DoseQuery::products(file, request.doser);
    // Checked before the list is used: a failed read could otherwise pass for a doser that has no
    // products, and the user would be told the wrong reason.
    if (file.resultCode() != 0)
        return readFailure(file);
    if (!known.contains(request.product))
        return unknownProduct(request.doser, request.product, known);
    // The upper bound is the midnight after the last day: --to 2026-03-31 becomes "2026-04-01
    // 00:00:00", which takes in the whole of the 31st. Adding a day to a date not given leaves it
    // invalid, so an open end stays open.
    const DoseQuery::Result result = DoseQuery::doses(
        file, {request.doser, request.product, localMidnight(request.from), localMidnight(request.to.addDays(1))});
    if (!result.ok)
        return readFailure(file);
    // No doses in the period is not an error here: the count is 0 and the file is still written.
    doses = int(result.doses.size());
    const QualityFigures::Heading heading{request.doser, request.product, period(request)};
    if (request.csv)
        return writeCsv(request.out, heading, result);
    return QualityDocument(heading, result).writePdf(request.out);
}

// Words the period for the heading and the closing message. An invalid day can only be one left
// out, because parse() has refused the unreadable ones; the last day is shown as given, not as the
// following midnight used in the query.
QString QualityCommand::period(const Request& request)
{
    if (request.from.isValid() && request.to.isValid())
        return request.from.toString(ShownDay) + QStringLiteral(" — ") + request.to.toString(ShownDay);
    if (request.from.isValid())
        return QStringLiteral("с ") + request.from.toString(ShownDay);
    if (request.to.isValid())
        return QStringLiteral("по ") + request.to.toString(ShownDay);
    return QStringLiteral("все дозы");
}
