#pragma once

#include <QByteArray>
#include <QString>

// The console's CSV: fields separated by ';', each quoted, a decimal comma,
// Windows-1251 bytes, as the office's spreadsheet opens them.
namespace CsvText {

inline constexpr QChar Separator = QLatin1Char(';');

// A spreadsheet reads "" inside a quoted field as one quote.
QString quoted(QString text);
// A text from data.db or typed by someone: never run as a formula.
QString textField(const QString& text);
// A number as the console shows it ("12.5"), with a decimal comma.
QString numberField(const QString& shown);
// The file's bytes.
QByteArray encoded(const QString& text);

// What the operator reads when a file could not be made, or not written
// whole; reason (the system's words) goes to the trace.
QString notCreated(const QString& fileName, const QString& reason);
QString notWritten(const QString& fileName, const QString& reason);

} // namespace CsvText
