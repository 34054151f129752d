#include "db/csvtext.h"

#include <QTextCodec>

namespace CsvText {

namespace {

// What a spreadsheet would run as a formula starts with one of these; the
// apostrophe in front makes it read the cell as text.
const QString FormulaStarts = QStringLiteral("=+-@\t\r");
constexpr QLatin1Char TextMark('\'');
constexpr char Encoding[] = "Windows-1251";

} // namespace

QString quoted(QString text)
{
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString textField(const QString& text)
{
    const bool formulaLike = !text.isEmpty() && FormulaStarts.contains(text.front());
    return quoted(formulaLike ? TextMark + text : text);
}

QString numberField(const QString& shown)
{
    QString number = shown;
    const int dot = number.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        number[dot] = QLatin1Char(',');
    return quoted(number);
}

QByteArray encoded(const QString& text)
{
    return QTextCodec::codecForName(Encoding)->fromUnicode(text);
}

} // namespace CsvText
