/*
 * Writes text to stderr; the QByteArray overload goes by length, so zero bytes do not end it.
 */
#include "trace.h"

#include <cstdio>

void trace(const char* text)
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void trace(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void trace(const QString& text)
{
    trace(text.toUtf8());
}
