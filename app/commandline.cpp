/*
 * Matches raw argv strings against option names, writes messages to the shell and checks that the
 * work database is a file. Matching compares the undecoded bytes; only a value handed back by
 * takesValue is decoded, from the local 8-bit encoding. Scans start at index 1, since argv[0] is
 * the program.
 */
#include "app/commandline.h"

#include "core/consolesettings.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

bool CommandLine::isOption(const char* argument, const char* option)
{
    return std::strcmp(argument, option) == 0;
}

bool CommandLine::isNamed(const char* argument, const char* option)
{
    const size_t length = std::strlen(option);
    // The character after the prefix must end the string or be '=', so "--out" matches
    // "--out=r.pdf" but not "--output". An equal prefix proves that argument[length] is still
    // inside the string.
    return std::strncmp(argument, option, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

bool CommandLine::isAsked(int argc, char* argv[], const char* option)
{
    for (int i = 1; i < argc; ++i) {
        if (isNamed(argv[i], option))
            return true;
    }
    return false;
}

bool CommandLine::takesValue(int argc, char* argv[], int& i, const char* option, QString& value)
{
    const size_t length = std::strlen(option);
    if (std::strncmp(argv[i], option, length) == 0 && argv[i][length] == '=') {
        value = QString::fromLocal8Bit(argv[i] + length + 1);
        return true;
    }
    if (!isOption(argv[i], option))
        return false;
    // As the last argument the option still counts as found, with a null value, so the caller has
    // to test for emptiness. Otherwise the next argument is consumed whatever it looks like, even
    // another option.
    value = i + 1 < argc ? QString::fromLocal8Bit(argv[++i]) : QString();
    return true;
}

bool CommandLine::isPlatformOption(const char* argument)
{
    return isOption(argument, "-platform") || isOption(argument, "--platform");
}

void CommandLine::drawOffscreen(int argc, char* argv[])
{
    bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc && !chosen; ++i)
        chosen = isPlatformOption(argv[i]);
    if (!chosen)
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

void CommandLine::say(const QString& text)
{
    std::fprintf(stderr, "\nm42console: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

void CommandLine::print(const QString& text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

QString CommandLine::missingDataFile()
{
    const QString file = ConsoleSettings::workDatabase();
    if (QFileInfo(file).isFile())
        return QString();
    return QStringLiteral("Файл %1 не найден в каталоге %2. Запустите команду в каталоге данных пульта.")
        .arg(file, QDir::toNativeSeparators(QDir::currentPath()));
}
