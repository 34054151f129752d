#include "db/csvstream.h"

#include "db/csvtext.h"

#include <QIODevice>

CsvStream::CsvStream(QIODevice& out, const QString& head)
    : device(out)
    , waiting(head)
{
}

void CsvStream::add(const QString& line)
{
    waiting += line;
    if (waiting.size() >= ChunkChars)
        flush();
}

bool CsvStream::finish()
{
    flush();
    return written;
}

void CsvStream::flush()
{
    const QByteArray bytes = CsvText::encoded(waiting);
    // Once the medium refused a piece, the rest would leave a hole.
    written = written && device.write(bytes) == bytes.size();
    waiting.clear();
}
