#pragma once

#include <QString>

class QIODevice;

// A long CSV written to a device as it is made, in the console's encoding, a
// piece at a time: a month of rows never sits in memory whole.
class CsvStream
{
public:
    static constexpr int ChunkChars = 64 * 1024;

    CsvStream(QIODevice& out, const QString& head);
    CsvStream(const CsvStream&) = delete;
    CsvStream& operator=(const CsvStream&) = delete;

    void add(const QString& line);
    // Writes what is left; false when the device refused any piece.
    bool finish();

private:
    void flush();

    QIODevice& device;
    QString waiting;
    bool written = true;
};
