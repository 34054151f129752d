#include "app/reportcommand.h"

#include "core/consolesettings.h"
#include "db/batchreport.h"
#include "db/dbconnection.h"
#include "windows/reportdocument.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <cstring>

namespace {

constexpr char OutOption[] = "--out";
constexpr char CsvOption[] = "--csv";
const QString DataFile = ConsoleSettings::workDatabase();

bool isOption(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

// "--out=r.pdf" as well as "--out r.pdf".
bool takesValue(int argc, char* argv[], int& i, const char* option, QString& value)
{
    const size_t length = std::strlen(option);
    if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
        value = QString::fromLocal8Bit(argv[i] + length + 1);
        return true;
    }
    if (!isOption(argv[i], option))
        return false;
    value = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString();
    return true;
}

bool platformOption(const char* argument)
{
    return isOption(argument, "-platform") || isOption(argument, "--platform");
}

QString writeCsv(const QString& fileName, const QByteArray& bytes)
{
    // Complete or not there at all, as the console's other files.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("Не удаётся создать файл %1.").arg(QDir::toNativeSeparators(fileName));
    if (file.write(bytes) != bytes.size())
        file.cancelWriting();
    if (!file.commit())
        return QStringLiteral("Не удаётся записать файл %1: на носителе нет места или он извлечён.")
            .arg(QDir::toNativeSeparators(fileName));
    return QString();
}

} // namespace

bool ReportCommand::isAsked(int argc, char* argv[])
{
    const size_t length = std::strlen(Option);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], Option, length) == 0 && (argv[i][length] == '\0' || argv[i][length] == '='))
            return true;
    }
    return false;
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
        if (takesValue(argc, argv, i, Option, request.batch)) {
            batchGiven = true;
        } else if (takesValue(argc, argv, i, OutOption, request.out)) {
            outGiven = true;
        } else if (isOption(argv[i], CsvOption)) {
            request.csv = true;
        } else if (platformOption(argv[i])) {
            ++i; // Qt's own, with its value
        } else {
            request.refusal = QStringLiteral("Непонятный параметр %1.").arg(QString::fromLocal8Bit(argv[i]));
            return request;
        }
    }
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
    // A report needs no screen: drawn offscreen, it neither waits for a
    // display nor fails for want of one, unless a platform was chosen.
    bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc && !chosen; ++i)
        chosen = platformOption(argv[i]);
    if (!chosen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QString failure = make(request);
    if (!failure.isEmpty()) {
        say(failure);
        return Failed;
    }
    std::fprintf(stdout, "%s\n",
                 QStringLiteral("Отчёт о партии %1 записан в %2.")
                     .arg(request.batch.trimmed(), QDir::toNativeSeparators(request.out))
                     .toUtf8()
                     .constData());
    return Done;
}

QString ReportCommand::make(const Request& request)
{
    // A missing data.db is never created by asking it for a report.
    if (!QFileInfo(DataFile).isFile())
        return QStringLiteral("Файл %1 не найден в каталоге %2. Запустите команду в каталоге данных пульта.")
            .arg(DataFile, QDir::toNativeSeparators(QDir::currentPath()));
    // Read-write, as the console opens it: its write-ahead log is read too.
    // Only read statements run.
    DbConnection file(DataFile);
    const BatchReport report = BatchReport::load(file, request.batch);
    if (!report.failure().isEmpty())
        return report.failure();
    if (request.csv)
        return writeCsv(request.out, report.csv());
    return ReportDocument(report).writePdf(request.out);
}

void ReportCommand::say(const QString& text)
{
    // On a line of its own: the record layer's trace may precede it.
    std::fprintf(stderr, "\nm42console: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}
