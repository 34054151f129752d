/*
 * Turns single values into quoted CSV fields and words the failure messages for a file that could
 * not be made or filled. The text and number helpers adjust a value first, then both end in
 * quoted(), which alone adds the outer quotes. No state is kept between calls.
 */
#include "db/csvtext.h"

#include "core/trace.h"

#include <QDir>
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
    // Works on its own copy of the argument: a"b becomes "a""b", and empty text still gives a pair
    // of quotes.
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

QString textField(const QString& text)
{
    const bool formulaLike = !text.isEmpty() && FormulaStarts.contains(text.front());
    // The mark goes inside the quotes: -5 becomes "'-5". numberField() skips this, so negative
    // numbers stay numbers.
    return quoted(formulaLike ? TextMark + text : text);
}

QString numberField(const QString& shown)
{
    QString number = shown;
    const int dot = number.indexOf(QLatin1Char('.'));
    // Only the first dot changes; text without one passes as it is.
    if (dot >= 0)
        number[dot] = QLatin1Char(',');
    return quoted(number);
}

QByteArray encoded(const QString& text)
{
    return QTextCodec::codecForName(Encoding)->fromUnicode(text);
}

QString notCreated(const QString& fileName, const QString& reason)
{
    trace(QStringLiteral("\nCSV not created: %1\n").arg(reason));
    return QStringLiteral("Не удаётся создать файл %1. Выберите другую папку или другой носитель и нажмите "
                          "«Сохранить» ещё раз.")
        .arg(QDir::toNativeSeparators(fileName).toHtmlEscaped());
}

QString notWritten(const QString& fileName, const QString& reason)
{
    trace(QStringLiteral("\nCSV not written: %1\n").arg(reason));
    return QStringLiteral("Не удаётся записать файл %1: на носителе нет места или он извлечён. Файл не сохранён. "
                          "Освободите место или выберите другой носитель и нажмите «Сохранить» ещё раз.")
        .arg(QDir::toNativeSeparators(fileName).toHtmlEscaped());
}

} // namespace CsvText
