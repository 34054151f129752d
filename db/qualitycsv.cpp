/*
 * Writes a dose query's result as CSV in two blocks: the summary under its head, then the doses
 * under theirs. Formatting of figures is left to QualityFigures and quoting to CsvText, while
 * CsvStream carries the text to the device. The heads are literal strings, so a column added or
 * moved in a row function must be changed in its head as well.
 */
#include "db/qualitycsv.h"

#include "db/csvstream.h"
#include "db/csvtext.h"
#include "db/qualityfigures.h"

namespace {

// The separator follows the last field too, which is why the heads also end in ";".
QString line(const QStringList& fields)
{
    return fields.join(CsvText::Separator) + CsvText::Separator + QLatin1Char('\n');
}

// An absent value still fills its cell, with the text figure() gives for a missing one, so later
// columns do not shift.
QString number(const std::optional<double>& value, int decimals, bool withSign = false)
{
    return CsvText::numberField(QualityFigures::figure(value, decimals, withSign));
}

QString whole(qint64 value)
{
    return CsvText::quoted(QString::number(value));
}

} // namespace

QString QualityCsv::summaryHead()
{
    return QStringLiteral("Доз;Среднее отклонение;СКО;Cp;Cpk;В допуске, %;Не вошли;Единица;Дозатор;Продукт;Период;\n");
}

QString QualityCsv::summaryLine(const QualityFigures::Heading& heading, const DoseQuery::Result& result)
{
    const QualityFigures::Texts t = QualityFigures::texts(result);
    return line({CsvText::quoted(t.n), CsvText::numberField(t.mean), CsvText::numberField(t.standardDeviation),
                 CsvText::numberField(t.cp), CsvText::numberField(t.cpk), CsvText::numberField(t.withinPercent),
                 CsvText::quoted(t.leftOut), CsvText::textField(t.unit), CsvText::quoted(QString::number(heading.doser)),
                 CsvText::textField(heading.product), CsvText::textField(heading.period)});
}

QString QualityCsv::doseHead()
{
    return QStringLiteral("Партия;Доза;Время;Цель;Заказано;Выгружено;Отклонение;Отклонение, %;Учтена;\n");
}

QString QualityCsv::doseLine(const DoseQuery::Result& result, const DoseQuery::Dose& dose)
{
    const int decimals = result.decimals;
    // A percentage needs a positive ordered weight to divide by; at zero or below the cell shows
    // the missing text.
    const std::optional<double> percent
        = dose.ordered > 0.0 ? std::optional<double>(dose.deviationPercent()) : std::nullopt;
    return line({whole(dose.idButch), whole(dose.number), CsvText::textField(dose.endLocal),
                 number(dose.target, decimals), number(dose.ordered, decimals), number(dose.discharged, decimals),
                 number(dose.deviation(), decimals, true),
                 number(percent, QualityFigures::PercentDecimals, true),
                 CsvText::textField(ProductionRecords::doseCountingName(dose.how))});
}

bool QualityCsv::write(const QualityFigures::Heading& heading, const DoseQuery::Result& result, QIODevice& out)
{
    // The empty line between the blocks is the lone newline after the summary row, which already
    // ends in its own. With no doses, the summary and both heads are still written.
    CsvStream csv(out, summaryHead() + summaryLine(heading, result) + QLatin1Char('\n') + doseHead());
    for (const DoseQuery::Dose& dose : result.doses)
        csv.add(doseLine(result, dose));
    // Success is judged here alone, after the last row.
    return csv.finish();
}
