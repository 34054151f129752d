#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// A file the console writes for people to take away (a report, a CSV): in
// place under its name only once complete, so a full or pulled stick never
// leaves a cut-off file, and an older file of that name stays as it was.
class WholeFile
{
public:
    // Writes what content puts into the device (false: it could not); empty
    // when the whole file is in place, otherwise what to tell, as plain text.
    static QString write(const QString& fileName, const std::function<bool(QIODevice&)>& content);
    static QString write(const QString& fileName, const QByteArray& bytes);
};
