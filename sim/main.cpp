/*
 * Turns the command line into a DoserSimulator::Options, starts the simulator and then attaches
 * what surrounds it: the optional link and control socket, the signal watcher and a command
 * channel on stdin and stdout. Option values are checked before the simulator is built, so a bad
 * one ends with exit code 2 before a pty exists, while a failed set-up step ends with 1. The port
 * path is printed only after the link and the socket are in place. The helpers live on main's
 * stack after the simulator, so they are destroyed before it.
 */
#include "sim/controlchannel.h"
#include "sim/controlinterpreter.h"
#include "sim/controlserver.h"
#include "sim/dosersimulator.h"
#include "sim/ptylink.h"
#include "core/signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMap>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The fastest of the usual UART rates; beyond it a frame is shorter than the
// serving thread's wake-up can follow.
constexpr int MaxBaud = 921600;

// With a standard descriptor closed, the pty could be handed out as fd 0.
void occupyStandardDescriptors()
{
    // open() returns the lowest free descriptor, so walking up from 0 makes it fill the very slot
    // just found closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1)
            ::open("/dev/null", O_RDWR);
    }
}

// Keeps the order of first mention and drops repeats: "3,1,3" gives 3, 1. Empty parts are skipped,
// so "1,,2" passes, but a text with no number at all fails at the end. After a failure the list
// may hold the addresses read before the bad part.
bool parseAddresses(const QString& text, QList<int>& addresses)
{
    addresses.clear();
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int address = part.trimmed().toInt(&ok);
        if (!ok || address < 1 || address > 127)
            return false;
        if (!addresses.contains(address))
            addresses.append(address);
    }
    return !addresses.isEmpty();
}

bool takeOverfill(const QString& text, double& percent)
{
    bool ok = false;
    percent = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(percent) && std::abs(percent) < SimDoser::MaxOverfillPercent;
}

// "5" for every doser, or "1:5,3:-2" for those listed.
bool parseOverfill(const QString& text, const QList<int>& onLine, QMap<int, double>& overfills)
{
    double percent = 0.0;
    // One colon anywhere selects the per-address form, so the two forms cannot be mixed: in
    // "5,1:3" the part "5" has no second half and the whole text fails.
    if (!text.contains(QLatin1Char(':'))) {
        if (!takeOverfill(text, percent))
            return false;
        for (const int address : onLine)
            overfills.insert(address, percent);
        return true;
    }
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList pair = part.split(QLatin1Char(':'));
        bool ok = false;
        const int address = pair.first().trimmed().toInt(&ok);
        // Both "1" and "1:2:3" fail on the size check. An address not on the line is refused
        // rather than ignored, so a mistyped one does not pass unnoticed.
        if (pair.size() != 2 || !ok || !onLine.contains(address) || !takeOverfill(pair.last(), percent))
            return false;
        // insert() replaces an earlier entry, so in "1:5,1:3" doser 1 ends up with 3.
        overfills.insert(address, percent);
    }
    return !overfills.isEmpty();
}

// Writes to stderr because stdout is reserved for the port path and command answers. Handing the
// code back lets main return it directly, so the destructors of what was already set up still run.
int fail(const QString& message, int code)
{
    std::fprintf(stderr, "m42sim: %s\n", qPrintable(message));
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    // Has to come before the application object and the simulator, since either may open
    // descriptors.
    occupyStandardDescriptors();
    // Answers to a reader that went away, or a read of the terminal from the
    // background, must not stop the simulator.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTTIN, SIG_IGN);
    ::signal(SIGTTOU, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("m42sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated M42 dosers on a pseudo-terminal. Prints the port path on the first line, "
        "then takes control commands on stdin (and --control); \"help\" lists them."));
    parser.addHelpOption();
    const QCommandLineOption profile(QStringLiteral("profile"), QStringLiteral("real (fills take seconds) or fast."),
                                     QStringLiteral("real|fast"), QStringLiteral("real"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of the fill deviations."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption exact(QStringLiteral("exact"),
                                   QStringLiteral("Every dose lands exactly on its target (no fill deviation)."));
    const QCommandLineOption addresses(QStringLiteral("addresses"), QStringLiteral("Dosers that answer."),
                                       QStringLiteral("1,2,3,4,5"), QStringLiteral("1,2,3,4,5"));
    const QCommandLineOption counterStart(QStringLiteral("counter-start"),
                                          QStringLiteral("Total weight counters at start, in steps of the resolution (0 to 4294967295)."),
                                          QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Paces the line as N baud 8N1 would: a 12-byte frame takes 120/N s "
                                                 "each way, and a reply is written once it would have left the "
                                                 "wire. N: any whole number up to %1 (the usual rates run from "
                                                 "1200); 0, the default: bytes pass at once.").arg(MaxBaud),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption link(QStringLiteral("link"), QStringLiteral("Symbolic link to make to the port."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption control(QStringLiteral("control"), QStringLiteral("Unix socket for control commands."),
                                     QStringLiteral("SOCKETPATH"));
    const QCommandLineOption overfill(QStringLiteral("overfill"),
                                      QStringLiteral("Fills land PERCENT of their target above it (below when "
                                                     "negative), on every doser or on those listed: 5 or 1:5,3:-2."),
                                      QStringLiteral("[ADDRESS:]PERCENT,..."));
    parser.addOptions({ profile, seed, exact, addresses, counterStart, baud, link, control, overfill });
    // process() itself prints the help text or an error for an unknown option and ends the
    // process, so the code below sees only known options.
    parser.process(app);

    DoserSimulator::Options options;
    // The option defaults to real although Options defaults to Fast, so a plain start of the
    // program runs at the slow rates.
    const QString profileName = parser.value(profile);
    if (profileName == QLatin1String("real"))
        options.profile = SimDoser::Profile::Real;
    else if (profileName == QLatin1String("fast"))
        options.profile = SimDoser::Profile::Fast;
    else
        return fail(QStringLiteral("unknown profile \"%1\" (real or fast)").arg(profileName), 2);
    options.exact = parser.isSet(exact);
    bool seedOk = false;
    // toUInt() refuses a minus sign and anything above 4294967295, so a seed is never silently
    // wrapped.
    options.seed = parser.value(seed).toUInt(&seedOk);
    if (!seedOk)
        return fail(QStringLiteral("--seed takes a non-negative number"), 2);
    // Has to precede the --overfill parsing, which checks its addresses against this list.
    if (!parseAddresses(parser.value(addresses), options.addresses))
        return fail(QStringLiteral("--addresses takes numbers 1 to 127 separated by commas"), 2);
    bool counterOk = false;
    const quint32 total = parser.value(counterStart).toUInt(&counterOk);
    if (!counterOk)
        return fail(QStringLiteral("--counter-start takes a number 0 to 4294967295"), 2);
    bool baudOk = false;
    options.baud = parser.value(baud).toInt(&baudOk);
    // At the upper limit a 12-byte frame takes 120/921600 s, about 0.13 ms; at 9600 baud it takes
    // 12.5 ms.
    if (!baudOk || options.baud < 0 || options.baud > MaxBaud)
        return fail(QStringLiteral("--baud takes a whole number 0 to %1").arg(MaxBaud), 2);
    QMap<int, double> overfills;
    if (parser.isSet(overfill) && !parseOverfill(parser.value(overfill), options.addresses, overfills))
        return fail(QStringLiteral("--overfill takes PERCENT or ADDRESS:PERCENT,... of dosers on the line, "
                                   "each below %1 %").arg(SimDoser::MaxOverfillPercent), 2);
    // Every doser on the line gets its own entry. One that --overfill did not list falls back to
    // 0.0, which adds no offset to its fills.
    for (const int address : options.addresses) {
        SimDoser::Config config = SimDoser::Config::forProfile(options.profile);
        config.totalStart = total;
        config.overfillPercent = overfills.value(address, 0.0);
        options.configs.insert(address, config);
    }

    DoserSimulator simulator(options);
    if (!simulator.isValid())
        return fail(simulator.errorString(), 1);

    // Declared after the simulator so that the link is removed while the slave it points at still
    // exists.
    PtyLink ptyLink;
    if (parser.isSet(link) && !ptyLink.create(parser.value(link), simulator.slavePath()))
        return fail(ptyLink.errorString(), 1);

    // The socket server and the stdin channel share this one interpreter, so both understand the
    // same commands.
    const ControlInterpreter interpreter(simulator);
    ControlServer server(interpreter);
    if (parser.isSet(control) && !server.listen(parser.value(control)))
        return fail(server.errorString(), 1);

    SignalWatcher watcher;
    if (!watcher.isValid())
        return fail(QStringLiteral("cannot watch for signals"), 1);
    // Leaving through the event loop lets exec() return and the destructors run, which removes the
    // link and closes the pty.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [] { QCoreApplication::exit(0); });

    std::printf("%s\n", qPrintable(simulator.slavePath()));
    // On a pipe stdout is fully buffered; without the flush, a script waiting for the path could
    // wait forever.
    std::fflush(stdout);

    // End of stdin only ends this channel; the simulator serves on.
    ControlChannel console(STDIN_FILENO, STDOUT_FILENO, UniqueFd(), interpreter);
    return app.exec();
}
