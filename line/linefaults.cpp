/*
 * Keeps one entry per faulty doser, plus one for the serial port, and words them as a single
 * status line. The setters go through update(), which sets or clears one cause of an entry. An
 * entry leaves the map when its faults have ended and the operator has seen them, whichever comes
 * second, or at once through forget(). summary() reads what remains, active faults first.
 */
#include "linefaults.h"

const QString LineFaults::LostCause = QStringLiteral("нет связи");
const QString LineFaults::AlarmCause = QStringLiteral("авария");

namespace {

const QString Dash = QStringLiteral(" — ");

QString batchWord(LineFaults::Batch batch)
{
    switch (batch) {
    case LineFaults::Batch::Running: return QStringLiteral("Партия выполняется");
    case LineFaults::Batch::Paused: return QStringLiteral("Партия приостановлена");
    case LineFaults::Batch::Stopped: return QStringLiteral("Партия остановлена");
    case LineFaults::Batch::None: break;
    }
    return QString();
}

} // namespace

QString LineFaults::Entry::cause() const
{
    // A lost link outranks an alarm. With neither standing, the last cleared cause is given, so a
    // fault that has gone can still be named.
    if (!lostCause.isEmpty())
        return lostCause;
    return alarmCause.isEmpty() ? lastCause : alarmCause;
}

// The member pointer picks which cause changes, so a link fault and an alarm on one doser come and
// go independently. An empty cause means the fault is over.
void LineFaults::update(int number, QString Entry::*field, const QString& cause)
{
    const auto found = entries.find(number);
    if (cause.isEmpty()) {
        if (found == entries.end())
            return;
        Entry& entry = found->second;
        // A repeated clear finds the field empty and leaves lastCause alone.
        if (!(entry.*field).isEmpty())
            entry.lastCause = entry.*field;
        (entry.*field).clear();
        // Seen while it lasted and gone now: nothing left to tell.
        if (!entry.active() && entry.seen)
            entries.erase(found);
        return;
    }
    Entry& entry = entries[number];
    // The same cause reported again keeps its seen mark; a new or different one must be
    // acknowledged afresh, even on an entry already seen.
    if (entry.*field != cause)
        entry.seen = false;
    entry.*field = cause;
}

void LineFaults::setLost(int number, bool lost)
{
    update(number, &Entry::lostCause, lost ? LostCause : QString());
}

QString LineFaults::portCause(const QString& port)
{
    return QStringLiteral("порт %1 недоступен (адаптер отключён?)").arg(port);
}

void LineFaults::setPortLost(const QString& port, bool lost)
{
    update(PortEntry, &Entry::lostCause, lost ? portCause(port) : QString());
}

void LineFaults::setAlarm(int number, const QString& cause)
{
    update(number, &Entry::alarmCause, cause);
}

void LineFaults::forget(int number)
{
    entries.erase(number);
}

void LineFaults::acknowledge()
{
    // erase() returns the next iterator, so the loop steps forward itself just for entries it
    // keeps.
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->second.active()) {
            it->second.seen = true;
            ++it;
        } else {
            it = entries.erase(it);
        }
    }
}

bool LineFaults::inAlarm(int number) const
{
    const auto found = entries.find(number);
    // A lost link alone is not an alarm.
    return found != entries.end() && !found->second.alarmCause.isEmpty();
}

bool LineFaults::hasActive() const
{
    for (const auto& [number, entry] : entries) {
        if (entry.active())
            return true;
    }
    return false;
}

bool LineFaults::awaitsAcknowledge() const
{
    for (const auto& [number, entry] : entries) {
        if (!entry.seen)
            return true;
    }
    return false;
}

QString LineFaults::named(int number, const Entry& entry)
{
    // The port's cause already carries its name, and 0 is no doser's number.
    if (number == PortEntry)
        return entry.cause();
    return QStringLiteral("дозатор %1").arg(number) + Dash + entry.cause();
}

QString LineFaults::summary(Batch batch) const
{
    QList<QString> active;
    QList<QString> gone;
    // The map runs by number, so the port, under 0, is named before the dosers.
    for (const auto& [number, entry] : entries) {
        if (entry.active())
            active.append(named(number, entry));
        else
            gone.append(named(number, entry) + QStringLiteral(" (устранено)"));
    }
    const QString word = batchWord(batch);
    // With the batch stopped, doser 2 lost and doser 3's alarm over, this gives "Партия
    // остановлена: дозатор 2 — нет связи; дозатор 3 — авария (устранено)".
    QList<QString> parts;
    if (!active.isEmpty())
        parts.append(word.isEmpty() ? active.join(QStringLiteral("; ")) : word + QStringLiteral(": ") + active.join(QStringLiteral("; ")));
    else if (!word.isEmpty())
        parts.append(word);
    parts.append(gone);
    QString text = parts.join(QStringLiteral("; "));
    // No batch and no faults leave the text empty, and then there is no first character to raise.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}
