/*
 * Starts the collector from the command line and runs it until a termination signal. The options
 * and the INI file are checked first, then the signal watcher and the Collector are built and
 * joined: a signal calls stop(), and stopped() ends the event loop with code 0. A wrong command
 * line or config exits with ExitUsage, a failure to start with ExitFatal, each with one line on
 * stderr.
 */
#include "collect/collector.h"
#include "collect/collectorsettings.h"
#include "core/signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

constexpr int ExitFatal = 1;
constexpr int ExitUsage = 2;

int fail(const QString& message, int code)
{
    std::fprintf(stderr, "m42collect: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    // A broker or server gone mid-write must not end the program.
    ::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("m42collect"));
    QCoreApplication::setApplicationVersion(QStringLiteral(M42_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stores the dosing lines' batches and journal events from the MQTT broker into PostgreSQL "
        "and acknowledges them to the consoles."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("The INI file ([mqtt], [postgresql])."),
                                    QStringLiteral("FILE"));
    parser.addOption(config);
    // parse() only reports, where process() would exit by itself with its own code; this is why
    // help and version are handled by hand below. showHelp() and showVersion() do not return.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText(), ExitUsage);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.isSet(config) || !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("usage: m42collect --config FILE"), ExitUsage);

    CollectorSettings settings;
    QString error;
    if (!CollectorSettings::load(parser.value(config), settings, error))
        return fail(QStringLiteral("config: %1").arg(error), ExitUsage);

    // Declared before the collector, so it is destroyed after it.
    SignalWatcher watcher;
    if (!watcher.isValid())
        return fail(QStringLiteral("cannot watch for signals"), ExitFatal);
    Collector collector(settings);
    // Both connections are made before start(), so they are in place when the event loop delivers
    // its first event.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &collector, &Collector::stop);
    QObject::connect(&collector, &Collector::stopped, &app, [] { QCoreApplication::exit(0); });
    // On failure the event loop has not started, so the code is returned directly instead of
    // through exit().
    if (!collector.start())
        return fail(collector.problem(), ExitFatal);
    return app.exec();
}
