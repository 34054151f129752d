#pragma once

#include <QString>

#include <map>

// The faults of the line's dosers as the operator must see them: each stays
// named until it is gone and the operator has seen it, so a fault that came
// and went during a batch is not missed. No widgets: the window shows what
// this says.
class LineFaults
{
public:
    enum class Batch { None, Running, Paused, Stopped };

    static const QString LostCause;   // "нет связи"
    static const QString AlarmCause;  // an alarm the doser gives no number for

    // A doser lost or answering again; in alarm (its cause in the error
    // table's words, or AlarmCause) or out of it (an empty cause).
    void setLost(int number, bool lost);
    void setAlarm(int number, const QString& cause);
    // The serial port itself gone (named as the operator chose it) or back:
    // one fault of the line, not one per doser.
    void setPortLost(const QString& port, bool lost);
    static QString portCause(const QString& port);
    // A doser switched off: its faults are no longer the line's.
    void forget(int number);
    // The operator has seen the faults: those gone are dropped, those still
    // there stay until they go.
    void acknowledge();

    bool isEmpty() const { return entries.empty(); }
    bool inAlarm(int number) const;
    bool hasActive() const;
    bool awaitsAcknowledge() const;
    // The line-wide status, "Партия остановлена: дозатор 2 — нет связи",
    // followed by the faults gone since the operator last looked, marked so.
    QString summary(Batch batch) const;

private:
    struct Entry
    {
        QString lostCause;
        QString alarmCause;
        bool seen = false;
        bool active() const { return !lostCause.isEmpty() || !alarmCause.isEmpty(); }
        QString cause() const;
        QString lastCause;
    };
    // The port's entry: before every doser's.
    static constexpr int PortEntry = 0;
    void update(int number, QString Entry::*field, const QString& cause);
    static QString named(int number, const Entry& entry);

    std::map<int, Entry> entries;
};
