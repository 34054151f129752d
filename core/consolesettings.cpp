/*
 * Reads and writes the console's INI file, turning what an operator typed into usable values. Each
 * reader builds its own QSettings on the stored path, takes the entry, mostly as text through
 * textOf, and replaces a missing or unusable value with a default, a limit or an empty result.
 * Numbers for dosing go through numberOf, which checks the range and traces a refusal. Writes go
 * through remember(), which syncs before it reports success.
 */
#include "core/consolesettings.h"

#include "core/trace.h"

#include <QSettings>
#include <QSysInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr char FileName[] = "m42console.ini";
constexpr char WorkDatabase[] = "data.db";
constexpr char WaitingWritesFile[] = "data.db.waiting";

constexpr char PortKey[] = "line/port";
constexpr char RateKey[] = "line/rate";
constexpr char PaceKey[] = "line/pace";
constexpr char RecordsLineKey[] = "records/line";
constexpr char LotsKey[] = "records/lots";
constexpr char BackupDirectoryKey[] = "backup/dir";
constexpr char BackupBudgetKey[] = "backup/maxMB";
constexpr char DefaultBackupDirectory[] = "backup";
constexpr char ScreenScaleKey[] = "screen/scale";
constexpr char SignOutMinutesKey[] = "people/signOutMinutes";
constexpr char CorrectionKey[] = "dosing/correction";
constexpr char GainKey[] = "dosing/gain";
constexpr char WindowKey[] = "dosing/window";
constexpr char DeadBandKey[] = "dosing/deadBand";
constexpr char LargestStepKey[] = "dosing/largestStepPercent";

// A missing key gives an invalid QVariant and so an empty string: callers can't tell it from an
// entry left blank, and treat both as not set.
QString textOf(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    // An unquoted value with commas comes back as a list.
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
}

QString textOf(const QSettings& settings, const char* key)
{
    return textOf(settings, QLatin1String(key));
}

// A number within (low, high] (or [low, high] when low is allowed); the
// default, traced, when it is written otherwise.
double numberOf(const QSettings& settings, const char* key, double fallback, double low, bool lowAllowed,
                double high, const QString& file)
{
    const QString text = textOf(settings, key).trimmed();
    // Nothing written is no mistake, so the fallback is taken without a trace.
    if (text.isEmpty())
        return fallback;
    bool number = false;
    const double value = text.toDouble(&number);
    // The low end counts only with lowAllowed: a gain of 0 falls back to 0.5, while a dead band of
    // 0 is kept. The high end is always allowed.
    if (number && std::isfinite(value) && (value > low || (lowAllowed && value == low)) && value <= high)
        return value;
    // "dosing/gain" is "[dosing] gain" to whoever edits the file.
    const QString name = QLatin1Char('[') + QString::fromLatin1(key).replace(QLatin1Char('/'), QLatin1String("] "));
    trace(QStringLiteral("%1 in %2 is out of its range, %3 is taken\n").arg(name, file).arg(fallback));
    return fallback;
}

} // namespace

QString ConsoleSettings::fileName()
{
    return QString::fromLatin1(FileName);
}

QString ConsoleSettings::workDatabase()
{
    return QString::fromLatin1(WorkDatabase);
}

QString ConsoleSettings::waitingWritesFile()
{
    return QString::fromLatin1(WaitingWritesFile);
}

ConsoleSettings::ConsoleSettings(const QString& file)
    : path(file)
{
}

ConsoleSettings::LineChoice ConsoleSettings::lineChoice() const
{
    const QSettings settings(path, QSettings::IniFormat);
    // A failed read is only traced; the choice is still returned, with empty strings for what
    // could not be read.
    if (settings.status() != QSettings::NoError)
        trace(QStringLiteral("Cannot read the line choice from %1\n").arg(path));
    return {textOf(settings, PortKey), textOf(settings, RateKey)};
}

QString ConsoleSettings::linePace() const
{
    const QSettings settings(path, QSettings::IniFormat);
    return textOf(settings, PaceKey);
}

bool ConsoleSettings::rememberLinePort(const QString& port) const
{
    return remember(QLatin1String(PortKey), port);
}

bool ConsoleSettings::rememberLineRate(const QString& rate) const
{
    return remember(QLatin1String(RateKey), rate);
}

bool ConsoleSettings::remember(const QString& key, const QString& value) const
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync(); // now: a crash or a power cut later keeps the choice
    // The status tells about the write only after sync(); before it, setValue() has changed no
    // more than the values in memory.
    if (settings.status() == QSettings::NoError)
        return true;
    // Port, rate and pace share one wording in the trace; any other setting is named by its key.
    const QString what = key.startsWith(QLatin1String("line/")) ? QStringLiteral("the line choice") : key;
    trace(QStringLiteral("Cannot save %1 in %2\n").arg(what, path));
    return false;
}

QString ConsoleSettings::text(const QString& key) const
{
    const QSettings settings(path, QSettings::IniFormat);
    return textOf(settings, key);
}

QString ConsoleSettings::recordsLine() const
{
    const QSettings settings(path, QSettings::IniFormat);
    // simplified() also trims, so a line name of spaces alone counts as not set and the host's
    // name stands in.
    const QString line = textOf(settings, RecordsLineKey).simplified();
    return line.isEmpty() ? QSysInfo::machineHostName() : line;
}

bool ConsoleSettings::lotsKept() const
{
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(QLatin1String(LotsKey), false).toBool();
}

QString ConsoleSettings::backupDirectory() const
{
    const QSettings settings(path, QSettings::IniFormat);
    const QString named = textOf(settings, BackupDirectoryKey).trimmed();
    return named.isEmpty() ? QString::fromLatin1(DefaultBackupDirectory) : named;
}

qint64 ConsoleSettings::backupBudgetBytes() const
{
    const QSettings settings(path, QSettings::IniFormat);
    bool number = false;
    const qint64 mb = textOf(settings, BackupBudgetKey).trimmed().toLongLong(&number);
    // The bound is checked before multiplying, so the product can't overflow qint64. 200 gives
    // 209715200 bytes; a negative, unreadable or too large number gives 0, the same as no entry.
    return number && mb > 0 && mb < std::numeric_limits<qint64>::max() / BytesPerMB ? mb * BytesPerMB : 0;
}

QString ConsoleSettings::screenScale() const
{
    const QSettings settings(path, QSettings::IniFormat);
    // Read without textOf, since the validity of the QVariant is what shows whether the key is
    // there at all.
    const QVariant value = settings.value(QLatin1String(ScreenScaleKey));
    return value.isValid() ? value.toString() : QString();
}

int ConsoleSettings::signOutMinutes() const
{
    const QSettings settings(path, QSettings::IniFormat);
    const QString text = textOf(settings, SignOutMinutesKey).trimmed();
    bool number = false;
    const qlonglong minutes = text.toLongLong(&number);
    // A blank text also fails the conversion above, so it must be caught before the next test, or
    // every file without the entry would be traced as wrong.
    if (text.isEmpty())
        return DefaultSignOutMinutes;
    if (!number || minutes < 0) {
        trace(QStringLiteral("[people] signOutMinutes in %1 is not a number of minutes, %2 are taken\n")
                  .arg(path).arg(DefaultSignOutMinutes));
        return DefaultSignOutMinutes;
    }
    // Limited while still 64 bits wide: 9999999999 becomes 480, where a cast to int first could
    // give any value. 0 passes unchanged and keeps its meaning of never.
    return int(std::min<qlonglong>(minutes, LongestSignOutMinutes));
}

// Each value is judged by itself: one bad entry falls back to its own default and leaves the
// others as written.
ConsoleSettings::Dosing ConsoleSettings::dosing() const
{
    const QSettings settings(path, QSettings::IniFormat);
    Dosing d;
    // Case and outer spaces don't matter, so " On " switches the correction on. An unknown word is
    // traced and leaves it off, as Dosing starts.
    const QString on = textOf(settings, CorrectionKey).trimmed().toLower();
    if (on == QLatin1String("on") || on == QLatin1String("true") || on == QLatin1String("1"))
        d.correction = true;
    else if (!on.isEmpty() && on != QLatin1String("off") && on != QLatin1String("false") && on != QLatin1String("0"))
        trace(QStringLiteral("[dosing] correction in %1 is neither on nor off, off is taken\n").arg(path));
    constexpr double Percent = 100.0;
    d.gain = numberOf(settings, GainKey, Dosing::DefaultGain, 0.0, false, 1.0, path);
    const double window = numberOf(settings, WindowKey, Dosing::DefaultWindow, 1.0, true, Dosing::LongestWindow, path);
    // A window is a whole number of doses.
    d.window = int(window);
    // 12.5 is within the range but not whole, so 10 is taken rather than 12. A value numberOf
    // refused arrives here as the whole default and isn't traced twice.
    if (window != std::floor(window)) {
        trace(QStringLiteral("[dosing] window in %1 is not a whole number of doses, %2 is taken\n")
                  .arg(path).arg(Dosing::DefaultWindow));
        d.window = Dosing::DefaultWindow;
    }
    d.deadBand = numberOf(settings, DeadBandKey, Dosing::DefaultDeadBand, 0.0, true, Dosing::WidestDeadBand, path);
    d.largestStepPercent =
        numberOf(settings, LargestStepKey, Dosing::DefaultLargestStepPercent, 0.0, false, Percent, path);
    return d;
}
