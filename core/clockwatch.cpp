/*
 * Detects jumps of the wall clock by checking its advance against the monotonic clock's. start()
 * stores a first pair of readings and runs the timer; each timeout calls check(), which stores a
 * new pair, works out the wall time expected from the old one and emits stepped when the two are
 * too far apart. stepText() words the signal's two times.
 */
#include "core/clockwatch.h"

#include <chrono>
#include <cstdlib>
#include <utility>

namespace {

const QString ShownMoment = QStringLiteral("dd.MM.yyyy hh:mm:ss");
constexpr qint64 MsPerMinute = 60 * 1000;
constexpr qint64 MinutesPerHour = 60;
// U+2212: the minus sign, not a hyphen.
const QString Minus = QStringLiteral("\u2212");

QString shiftText(qint64 ms)
{
    // Adding half a minute rounds to the nearest one: 89999 ms gives 1, 90000 ms gives 2.
    const qint64 minutes = (std::llabs(ms) + MsPerMinute / 2) / MsPerMinute;
    const QString sign = ms < 0 ? Minus : QStringLiteral("+");
    const qint64 hours = minutes / MinutesPerHour;
    if (hours == 0)
        return QStringLiteral("%1%2 мин").arg(sign).arg(minutes);
    return QStringLiteral("%1%2 ч %3 мин").arg(sign).arg(hours).arg(minutes % MinutesPerHour);
}

} // namespace

ClockWatch::Source ClockWatch::systemClocks()
{
    return {[] { return QDateTime::currentDateTime(); },
            [] {
                return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
            }};
}

ClockWatch::ClockWatch(Source source, QObject* parent)
    : QObject(parent), clocks(std::move(source)), timer(this)
{
    timer.setInterval(CheckIntervalMs);
    connect(&timer, &QTimer::timeout, this, &ClockWatch::check);
}

void ClockWatch::start()
{
    takeReadings();
    timer.start();
}

void ClockWatch::check()
{
    const QDateTime before = wallThen;
    const qint64 monotonicBefore = monotonicThen;
    takeReadings();
    // Without an earlier reading, as when check() runs before start(), this call only stores one.
    if (!before.isValid())
        return;
    // From 14:03:08 and 2000 ms later, 14:03:10 is expected; a reading of 13:03:12 is 3598 s
    // behind and is reported.
    const QDateTime expected = before.addMSecs(monotonicThen - monotonicBefore);
    if (std::llabs(expected.msecsTo(wallThen)) > StepLimitMs)
        emit stepped(expected, wallThen);
}

void ClockWatch::takeReadings()
{
    monotonicThen = clocks.monotonicMs();
    wallThen = clocks.wall();
}

QString ClockWatch::stepText(const QDateTime& expected, const QDateTime& read)
{
    return QStringLiteral("Часы переведены: ожидалось %1, стало %2 (на %3)")
        .arg(expected.toLocalTime().toString(ShownMoment), read.toLocalTime().toString(ShownMoment),
             shiftText(expected.msecsTo(read)));
}
