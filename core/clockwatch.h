#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Notices the wall clock set by hand, by a time server or by a faulty RTC:
// every few seconds the wall clock's advance is compared with the monotonic
// clock's, which nothing sets. Intervals are timed on the monotonic clock
// anyway; this is for the record, so a reader knows which times jumped.
class ClockWatch : public QObject
{
    Q_OBJECT

public:
    // A time server slews by far less; a step beyond this is somebody's doing.
    static constexpr qint64 StepLimitMs = 60 * 1000;
    static constexpr int CheckIntervalMs = 2000;

    struct Source
    {
        std::function<QDateTime()> wall;
        std::function<qint64()> monotonicMs;
    };
    static Source systemClocks();

    explicit ClockWatch(Source source = systemClocks(), QObject* parent = nullptr);

    // Takes the first readings and compares the clocks every CheckIntervalMs.
    void start();
    // Compares them now; a step is reported once, later checks go from the new reading.
    void check();

    // The journal's words, e.g. "Часы переведены: ожидалось 03.01.2027
    // 14:03:10, стало 03.01.2027 13:03:12 (на −1 ч 0 мин)".
    static QString stepText(const QDateTime& expected, const QDateTime& read);

signals:
    // expected: where the wall clock should stand by the monotonic one; read: where it does.
    void stepped(const QDateTime& expected, const QDateTime& read);

private:
    void takeReadings();

    Source clocks;
    QTimer timer;
    QDateTime wallThen;
    qint64 monotonicThen = 0;
};
