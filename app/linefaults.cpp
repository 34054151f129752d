/*
 * Keeps the line faults of each doser under its number and words them for the operator. setLost
 * and setAlarm both go through update, which sets or ends one of an entry's two causes. A fault
 * that ends before it was seen stays, with its last cause, until acknowledge removes it. status
 * tells only of active faults, while notices and summary add the ended ones.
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

// A lost link takes precedence over an alarm, which shows again once the link is back. The last
// cause is used only when both are empty.
QString LineFaults::Entry::cause() const
{
    if (!lostCause.isEmpty())
        return lostCause;
    return alarmCause.isEmpty() ? lastCause : alarmCause;
}

void LineFaults::update(int number, QString Entry::*field, const QString& cause)
{
    const auto found = entries.find(number);
    if (cause.isEmpty()) {
        if (found == entries.end())
            return;
        Entry& entry = found->second;
        // Only a cause that was set becomes the last one; clearing an already empty field must not
        // wipe the text of an ended fault.
        if (!(entry.*field).isEmpty())
            entry.lastCause = entry.*field;
        (entry.*field).clear();
        // Seen while it lasted and gone now: nothing left to tell.
        if (!entry.active() && entry.seen)
            entries.erase(found);
        return;
    }
    Entry& entry = entries[number];
    // Repeating the same cause keeps the seen mark, while a different one has to be acknowledged
    // anew, even on a doser whose other fault was already seen.
    if (entry.*field != cause)
        entry.seen = false;
    entry.*field = cause;
}

void LineFaults::setLost(int number, bool lost)
{
    update(number, &Entry::lostCause, lost ? LostCause : QString());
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
    // Active faults are only marked and stay listed. erase returns the following element, so the
    // iterator is advanced by hand only in the other branch.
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

QList<QString> LineFaults::notices() const
{
    QList<QString> lines;
    for (const auto& [number, entry] : entries) {
        QString line = QStringLiteral("Дозатор %1").arg(number) + Dash + entry.cause();
        if (!entry.active())
            line += QStringLiteral(" (устранено)");
        lines.append(line);
    }
    return lines;
}

QList<QString> LineFaults::activeCauses() const
{
    QList<QString> causes;
    for (const auto& [number, entry] : entries) {
        if (entry.active())
            causes.append(QStringLiteral("дозатор %1").arg(number) + Dash + entry.cause());
    }
    return causes;
}

QString LineFaults::status(Batch batch) const
{
    const QList<QString> causes = activeCauses();
    const QString word = batchWord(batch);
    if (causes.isEmpty())
        return word;
    const QString joined = causes.join(QStringLiteral("; "));
    // Without a batch word the first cause opens the sentence: "Дозатор 2 — нет связи". With a
    // running batch it reads "Партия выполняется: дозатор 2 — нет связи". Index 0 exists because
    // the causes are not empty.
    if (word.isEmpty()) {
        QString sentence = joined;
        sentence[0] = sentence[0].toUpper();
        return sentence;
    }
    return word + QStringLiteral(": ") + joined;
}

QString LineFaults::summary(Batch batch) const
{
    QList<QString> parts;
    const QString now = status(batch);
    if (!now.isEmpty())
        parts.append(now);
    // Ended faults follow the active ones, as in "Партия приостановлена: дозатор 1 — нет связи;
    // дозатор 3 — авария (устранено)".
    for (const auto& [number, entry] : entries) {
        if (!entry.active())
            parts.append(QStringLiteral("дозатор %1").arg(number) + Dash + entry.cause() + QStringLiteral(" (устранено)"));
    }
    QString text = parts.join(QStringLiteral("; "));
    // Needed when an ended fault comes first, since its text starts in lower case; an empty
    // summary has no character to raise.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}
