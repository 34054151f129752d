#pragma once

#include <QByteArray>
#include <QString>

// The console's one trace route: standard error, flushed at once so that a
// trace read after a crash ends where the program did. The text is written
// as it is given; a QString goes out as UTF-8.
void trace(const char* text);
void trace(const QByteArray& text);
void trace(const QString& text);
