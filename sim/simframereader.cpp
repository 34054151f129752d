/*
 * Gathers one frame at a time in partial, which is either empty or begins with a byte that has bit
 * 7 set, and keeps it between calls.
 */
#include "sim/simframereader.h"

QList<QByteArray> SimFrameReader::feed(const char* bytes, int count, qint64 nowMs)
{
    QList<QByteArray> frames;
    expire(nowMs);
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<quint8>(bytes[i]);
        if (byte & 0x80)
            partial.clear();
        else if (partial.isEmpty())
            continue;
        partial.append(static_cast<char>(byte));
        if (partial.size() == FrameLength) {
            frames.append(partial);
            partial.clear();
        }
    }
    lastByteMs = nowMs;
    return frames;
}

bool SimFrameReader::expire(qint64 nowMs)
{
    if (partial.isEmpty() || nowMs - lastByteMs <= gapLimitMs)
        return false;
    partial.clear();
    return true;
}

// The extra 1 matches expire(), which drops only past the limit: last byte at 500, gap 100,
// deadline 601.
qint64 SimFrameReader::deadlineMs() const
{
    return partial.isEmpty() ? -1 : lastByteMs + gapLimitMs + 1;
}

void SimFrameReader::reset()
{
    partial.clear();
}
