#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

// Cuts the byte stream a doser hears into twelve-byte frame candidates, the
// way a doser listens: a byte with bit 7 set starts a frame (whatever was
// gathered before is dropped), bytes outside a frame are ignored, and a frame
// that stalls longer than the gap limit is abandoned. Whether a candidate is a
// valid frame is for the packet codec to decide.
class SimFrameReader
{
public:
    static constexpr int FrameLength = 12;
    static constexpr qint64 DefaultGapMs = 100;

    explicit SimFrameReader(qint64 gapMs = DefaultGapMs) : gapLimitMs(gapMs) {}

    QList<QByteArray> feed(const char* bytes, int count, qint64 nowMs);
    // Drops a stalled partial frame; returns true when one was dropped.
    bool expire(qint64 nowMs);
    // When a pending partial frame will be abandoned, or -1 when none is pending.
    qint64 deadlineMs() const;
    void reset();

private:
    qint64 gapLimitMs;
    QByteArray partial;
    qint64 lastByteMs = 0;
};
