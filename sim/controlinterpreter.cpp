/*
 * Turns one line of text into a call on the dosers' simulator and one line of answer. execute()
 * splits the line, looks the command up in the Usages table, checks the argument count and the
 * address, and hands over to dispatch(), which picks status(), lineFault() or doserFault(). A
 * handler returns an empty text when an argument after the address does not parse, and execute()
 * turns that into the usage error. The interpreter keeps nothing between lines: faults, alarms and
 * counters live in the simulator.
 */
#include "sim/controlinterpreter.h"

#include "sim/dosersimulator.h"

#include <QRegularExpression>

#include <cmath>

namespace {

struct Usage
{
    const char* command;
    const char* arguments;
    int minArgs;
    int maxArgs;
};

// One row drives the lookup, the argument count check, the usage error and the help text. A new
// command also needs its own branch: without one it ends in doserFault()'s last case and is
// treated as a preload. In any row that takes arguments the address must come first, because
// execute() checks the first argument as one.
constexpr Usage Usages[] = {
    { "silence", "ADDRESS", 1, 1 },
    { "answer", "ADDRESS", 1, 1 },
    { "corrupt", "ADDRESS [COUNT]", 1, 2 },
    { "late", "ADDRESS [COUNT]", 1, 2 },
    { "garble", "ADDRESS [COUNT]", 1, 2 },
    { "alarm", "ADDRESS ERROR", 2, 2 },
    { "clear", "ADDRESS", 1, 1 },
    { "negative", "ADDRESS [WEIGHT]", 1, 2 },
    { "preload", "ADDRESS WEIGHT", 2, 2 },
    { "overfill", "ADDRESS PERCENT", 2, 2 },
    { "counter", "ADDRESS VALUE", 2, 2 },
    { "format", "ADDRESS DECIMALS", 2, 2 },
    { "status", "[ADDRESS]", 0, 1 },
    { "help", "", 0, 0 },
};

// Matches exactly, so the caller lowers the case first; null means an unknown command.
const Usage* findUsage(const QString& command)
{
    for (const Usage& usage : Usages) {
        if (command == QLatin1String(usage.command))
            return &usage;
    }
    return nullptr;
}

QString usageError(const Usage& usage)
{
    // The trim drops the space left by an empty argument list: "help 1" is answered with "error:
    // usage: help".
    return QStringLiteral("error: usage: %1 %2").arg(QLatin1String(usage.command), QLatin1String(usage.arguments)).trimmed();
}

// Count arguments: a positive whole number, or absent (every reply).
bool parseCount(const QStringList& args, int index, int& count)
{
    // An absent count stays 0, which lineFault() words as "all replies" and the simulator stores
    // as -1. A typed 0 is refused, so "corrupt 3" is accepted and "corrupt 3 0" is a usage error.
    count = 0;
    if (args.size() <= index)
        return true;
    bool ok = false;
    count = args.at(index).toInt(&ok);
    return ok && count > 0;
}

bool parseWeight(const QString& text, double& weight)
{
    bool ok = false;
    weight = text.toDouble(&ok);
    // NaN fails both comparisons and infinity fails the upper one, so neither needs a check of its
    // own.
    return ok && weight >= 0.0 && weight < 1e6;
}

QString phaseWord(SimDoser::Phase phase)
{
    switch (phase) {
    case SimDoser::Phase::Filling:
        return QStringLiteral("filling");
    case SimDoser::Phase::Discharging:
        return QStringLiteral("discharging");
    case SimDoser::Phase::Stopped:
        break;
    }
    return QStringLiteral("stopped");
}

QString countText(int left)
{
    // The simulator counts a limited fault down to 0 and keeps an unlimited one at -1.
    return left < 0 ? QStringLiteral("all") : QString::number(left);
}

// Joined without spaces so that the status field stays one word: two corrupt replies left and
// every reply late read "corrupt:2,late:all".
QString faultsText(const DoserSimulator::LineFaults& faults)
{
    QStringList words;
    if (faults.silent)
        words << QStringLiteral("silent");
    if (faults.corruptLeft != 0)
        words << QStringLiteral("corrupt:%1").arg(countText(faults.corruptLeft));
    if (faults.lateLeft != 0)
        words << QStringLiteral("late:%1").arg(countText(faults.lateLeft));
    if (faults.garbleLeft != 0)
        words << QStringLiteral("garble:%1").arg(countText(faults.garbleLeft));
    return words.isEmpty() ? QStringLiteral("-") : words.join(QLatin1Char(','));
}

} // namespace

ControlInterpreter::ControlInterpreter(DoserSimulator& simulator)
    : sim(simulator)
{
}

QString ControlInterpreter::helpText()
{
    QStringList parts;
    for (const Usage& usage : Usages)
        parts << QStringLiteral("%1 %2").arg(QLatin1String(usage.command), QLatin1String(usage.arguments)).trimmed();
    return QStringLiteral("ok commands: ") + parts.join(QStringLiteral(" | "));
}

QString ControlInterpreter::execute(const QString& line) const
{
    // Runs of spaces and tabs count as one separator, and a blank line leaves no words.
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QString();
    const QString command = words.first().toLower();
    const Usage* const usage = findUsage(command);
    if (!usage) {
        // Echo only printable text, so a stray control byte cannot garble the answer line.
        QString shown = words.first().left(32);
        static const QRegularExpression unprintable(QStringLiteral("[^\\x20-\\x7E]"));
        shown.replace(unprintable, QStringLiteral("?"));
        return QStringLiteral("error: unknown command \"%1\" (try help)").arg(shown);
    }
    const QStringList args = words.mid(1);
    if (args.size() < usage->minArgs || args.size() > usage->maxArgs)
        return usageError(*usage);
    // The handlers rely on this check: they convert the address again without testing it and
    // ignore most of the simulator's results. Only status may arrive here with arguments allowed
    // but none given.
    if (!args.isEmpty()) {
        // Every command that takes arguments takes the doser's address first.
        bool ok = false;
        const int address = args.first().toInt(&ok);
        if (!ok)
            return usageError(*usage);
        if (!sim.hasDoser(address))
            return QStringLiteral("error: no doser %1 on this line").arg(address);
    }
    const QString answer = dispatch(command, args);
    // Empty is reserved for a bad argument, so a handler must return some text on success.
    return answer.isEmpty() ? usageError(*usage) : answer;
}

QString ControlInterpreter::dispatch(const QString& command, const QStringList& args) const
{
    if (command == QLatin1String("help"))
        return helpText();
    if (command == QLatin1String("status"))
        return status(args);
    if (command == QLatin1String("silence") || command == QLatin1String("answer")
        || command == QLatin1String("corrupt") || command == QLatin1String("late")
        || command == QLatin1String("garble"))
        return lineFault(command, args);
    // Whatever is not named above lands here, with the address already checked.
    return doserFault(command, args);
}

QString ControlInterpreter::lineFault(const QString& command, const QStringList& args) const
{
    const int address = args.first().toInt();
    int count = 0;
    if (command == QLatin1String("silence")) {
        sim.setSilent(address, true);
        return QStringLiteral("ok doser %1 silent").arg(address);
    }
    if (command == QLatin1String("answer")) {
        // Resets all of the doser's line faults at once, not just its silence.
        sim.answerNormally(address);
        return QStringLiteral("ok doser %1 answers").arg(address);
    }
    if (!parseCount(args, 1, count))
        return QString();
    const QString what = count > 0 ? QStringLiteral("next %1 replies").arg(count) : QStringLiteral("all replies");
    if (command == QLatin1String("corrupt")) {
        sim.corruptReplies(address, count);
        return QStringLiteral("ok doser %1 corrupts %2").arg(address).arg(what);
    }
    if (command == QLatin1String("garble")) {
        sim.garbleReplies(address, count);
        return QStringLiteral("ok doser %1 garbles %2").arg(address).arg(what);
    }
    // Only "late" is left at this point.
    sim.delayReplies(address, count);
    return QStringLiteral("ok doser %1 delays %2").arg(address).arg(what);
}

QString ControlInterpreter::doserFault(const QString& command, const QStringList& args) const
{
    const int address = args.first().toInt();
    double weight = 0.0;
    if (command == QLatin1String("alarm")) {
        bool ok = false;
        const int number = args.at(1).toInt(&ok);
        // The range is checked before the cast, which would otherwise wrap 256 to 0.
        if (!ok || number < 0 || number > 255)
            return QString();
        sim.raiseAlarm(address, static_cast<quint8>(number));
        return QStringLiteral("ok doser %1 alarm %2").arg(address).arg(number);
    }
    if (command == QLatin1String("clear")) {
        sim.clearAlarm(address);
        return QStringLiteral("ok doser %1 alarm cleared").arg(address);
    }
    if (command == QLatin1String("counter")) {
        bool ok = false;
        const quint32 total = args.at(1).toUInt(&ok);
        if (!ok)
            return QString();
        sim.setCounter(address, total);
        return QStringLiteral("ok doser %1 counter %2").arg(address).arg(total);
    }
    if (command == QLatin1String("format")) {
        bool ok = false;
        const uint decimals = args.at(1).toUInt(&ok);
        if (!ok || decimals > SimDoser::MaxDecimals)
            return QString();
        // The address is known to exist, so false here is the doser's own refusal and gets an
        // error of its own instead of the usage text.
        if (!sim.setDecimals(address, quint8(decimals)))
            return QStringLiteral("error: doser %1 is filling or discharging").arg(address);
        return QStringLiteral("ok doser %1 format %2 decimals").arg(address).arg(decimals);
    }
    if (command == QLatin1String("overfill")) {
        bool ok = false;
        const double percent = args.at(1).toDouble(&ok);
        // The finite test is needed for NaN, which would pass the comparison with the limit. The
        // percentage may be negative, hence the absolute value.
        if (!ok || !std::isfinite(percent) || std::abs(percent) >= SimDoser::MaxOverfillPercent)
            return QString();
        sim.setOverfill(address, percent);
        return QStringLiteral("ok doser %1 fills %2 % off target").arg(address).arg(percent);
    }
    if (command == QLatin1String("negative")) {
        // Without a weight argument, 0.0 is passed on.
        if (args.size() > 1 && !parseWeight(args.at(1), weight))
            return QString();
        sim.armNegativeDischarge(address, weight);
        return QStringLiteral("ok doser %1 reports its next discharge negative").arg(address);
    }
    // Only preload is left, and its two required arguments make this index valid.
    if (!parseWeight(args.at(1), weight))
        return QString();
    sim.preloadHopper(address, weight);
    // The weight is read back from the simulator, so the answer shows what the hopper holds rather
    // than what was typed.
    return QStringLiteral("ok doser %1 hopper holds %2").arg(address).arg(sim.state(address).hopper);
}

QString ControlInterpreter::status(const QStringList& args) const
{
    QStringList parts;
    if (!args.isEmpty()) {
        parts << doserStatus(args.first().toInt());
    } else {
        for (const int address : sim.addresses())
            parts << doserStatus(address);
    }
    return QStringLiteral("ok ") + parts.join(QStringLiteral("; "));
}

// The state, the command count and the faults are fetched under separate locks, so a command
// served in between can show in one field and not in another.
QString ControlInterpreter::doserStatus(int address) const
{
    const SimDoser::State s = sim.state(address);
    // Weights carry the doser's current number of decimals: 12.5 prints as "12.50" when it is 2.
    const auto weight = [&s](double value) { return QString::number(value, 'f', s.decimals); };
    return QStringLiteral("%1 %2 status=%3 alarm=%4 hopper=%5 doses=%6 total=%7 commands=%8 faults=%9")
        .arg(address)
        .arg(phaseWord(s.phase))
        .arg(QStringLiteral("%1").arg(s.status, 2, 16, QLatin1Char('0')))
        .arg(s.alarm ? QString::number(s.error) : QStringLiteral("-"))
        .arg(weight(s.hopper))
        .arg(s.doseCount)
        .arg(s.totalRaw)
        .arg(sim.commandCount(address))
        .arg(faultsText(sim.lineFaults(address)));
}
