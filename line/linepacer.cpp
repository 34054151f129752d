/*
 * Decides which read may go out next, from due flags set by the ticks and the candidates the
 * caller passes in. It sends nothing itself; next() records a counter as sent when it grants one,
 * so the caller must then send it.
 */
#include "line/linepacer.h"

#include <cmath>

LinePacer::Pace LinePacer::paceFromText(const QString& text, bool* known)
{
    const QString word = text.trimmed().toLower();
    const bool design = word == QLatin1String(DesignWord);
    if (known)
        *known = design || word == QLatin1String(DosersWord) || word.isEmpty();
    return design ? Pace::Design : Pace::Dosers;
}

QString LinePacer::paceText(Pace pace)
{
    return QString::fromLatin1(pace == Pace::Design ? DesignWord : DosersWord);
}

double LinePacer::exchangeWireMs(int baud)
{
    if (baud <= 0)
        return 0.0;
    // At 38400 baud this is 2 * 12 * 10 * 1000 / 38400 = 6.25 ms. msUntilCounter() rounds it up to
    // 7, so 3 ms after a counter 4 ms remain.
    return 2.0 * FrameBytes * BitsPerByte * 1000.0 / baud;
}

qint64 LinePacer::msUntilCounter(qint64 nowMs) const
{
    if (!counterSent)
        return 0;
    const auto floorMs = qint64(std::ceil(exchangeWireMs(rate)));
    return qMax<qint64>(0, lastCounterMs + floorMs - nowMs);
}

LinePacer::Read LinePacer::next(const Candidates& candidates, qint64 nowMs)
{
    if (current != Pace::Dosers)
        return Read::None;
    if (probeDue) {
        // Cleared before the candidate check, so a tick that finds no lost doser leaves no probe
        // owing for later.
        probeDue = false;
        if (candidates.lost)
            return Read::Probe;
    }
    if (netDue) {
        netDue = false;
        if (candidates.answering)
            return Read::NetWeight;
    }
    if (!candidates.counters)
        return Read::None;
    // A pseudo-terminal moves bytes at once; a real line never does.
    if (msUntilCounter(nowMs) > 0)
        return Read::Wait;
    counterSent = true;
    lastCounterMs = nowMs;
    return Read::Counter;
}
