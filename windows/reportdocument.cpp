/*
 * Turns a batch report into HTML with chart images and draws it on the screen, in a PDF or on a
 * printer. The constructor does the reading once: it joins the sections into one HTML text and
 * makes an image for each doser with counted doses. Afterwards show() and render() give the same
 * text and images to a text document, the images first, since the HTML refers to them by name.
 * pdf() and print() both end in render(), which lays the pages out at a fixed resolution and
 * scales them to the device. Texts of the report are escaped on their way into the HTML.
 */
#include "reportdocument.h"

#include "db/auditaction.h"
#include "db/wholefile.h"
#include "qualitychart.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

const QString FontFamily = QStringLiteral("DejaVu Sans");
constexpr double BodyPoints = 9;
constexpr double FooterPoints = 7.5;
// The document is laid out at this resolution, whatever the device's, and
// drawn scaled: the pages break in the same places on paper and in the PDF.
constexpr int LayoutDpi = 300;
constexpr double MillimetresPerInch = 25.4;
constexpr double ImageDpi = 96;
constexpr double MetresPerInch = 0.0254;
// Room at the foot of each page for its number.
constexpr double FooterMm = 8;
// A doser's chart is laid out small, its lines and labels in proportion, and
// drawn at the chart's pixels.
const QSizeF ChartLayout(360, 96);

// The unsigned signature line relies on "white-space: pre": its parts are set apart by double
// spaces, which HTML would otherwise draw as one. The class names are the ones passed to cell()
// and written in signaturesHtml().
const QString Style = QStringLiteral(
    "body { font-family: 'DejaVu Sans'; }"
    "h1 { font-size: 15pt; margin-bottom: 6px; }"
    "h2 { font-size: 11pt; margin-top: 14px; margin-bottom: 4px; }"
    "table.grid td, table.grid th { font-size: 7.5pt; }"
    "th { background-color: #e6e6e6; font-weight: bold; }"
    "td.number { text-align: right; }"
    ".out { font-weight: bold; color: #b00000; }"
    ".signature { white-space: pre; margin-top: 28px; }"
    ".signed { margin-top: 28px; }");

// 25.4 mm at 96 dpi gives 96 pixels; 8 mm at 300 dpi gives about 94.5. The result is not rounded,
// so callers that need whole pixels round it themselves.
double pixelsOf(double millimetres, double dpi)
{
    return millimetres / MillimetresPerInch * dpi;
}

// Takes plain text and escapes it, so markup passed in would show as typed. A cell that needs a
// line break or an image is written out by its caller instead.
QString cell(const QString& text, const char* cssClass = nullptr)
{
    const QString shown = BatchReport::shown(text).toHtmlEscaped();
    if (!cssClass)
        return QStringLiteral("<td>%1</td>").arg(shown);
    return QStringLiteral("<td class=\"%1\">%2</td>").arg(QString::fromLatin1(cssClass), shown);
}

struct Column
{
    // UTF-8 text; headerCells() puts it into the HTML without escaping, so it has to be valid
    // there as it stands.
    const char* name;
    int percent; // of the table's width
};

// Widths given, so that a long product name wraps and the figures and flags
// do not.
QString headerCells(std::initializer_list<Column> columns)
{
    QString row;
    for (const Column& column : columns)
        row += QStringLiteral("<th width=\"%1%\">%2</th>").arg(column.percent).arg(QString::fromUtf8(column.name));
    // Qt repeats the rows of a thead at the top of each page that the table runs on to.
    return QStringLiteral("<thead><tr>%1</tr></thead>").arg(row);
}

QString tableStart()
{
    return QStringLiteral("<table class=\"grid\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
                          "style=\"border-collapse: collapse; border-color: #808080;\">");
}

// "±0.20" when both ways alike, else "+0.20" over "-0.10".
QString toleranceCell(const BatchReport::Doser& doser)
{
    // With neither tolerance given there is one empty cell. The two are then compared as text, so
    // "0.2" and "0.20" count as different and are shown on two lines. If only one is missing, the
    // two-line form is used as well.
    if (doser.plusTolerance.isEmpty() && doser.minusTolerance.isEmpty())
        return cell(QString());
    if (doser.plusTolerance == doser.minusTolerance)
        return cell(QStringLiteral("±") + doser.plusTolerance);
    return QStringLiteral("<td>+%1<br>-%2</td>")
        .arg(BatchReport::shown(doser.plusTolerance).toHtmlEscaped(),
             BatchReport::shown(doser.minusTolerance).toHtmlEscaped());
}

// Returns HTML with both times already escaped, ready for headRow(). A moment without a UTC time
// shows the local one alone.
QString moment(const QString& local, const QString& utc)
{
    const QString shownLocal = BatchReport::shown(local).toHtmlEscaped();
    if (utc.isEmpty())
        return shownLocal;
    return QStringLiteral("%1 &nbsp;(UTC %2)").arg(shownLocal, utc.toHtmlEscaped());
}

// The value goes in as HTML, because moment() passes an entity in it; callers escape plain text
// themselves.
QString headRow(const QString& name, const QString& valueHtml)
{
    return QStringLiteral("<tr><td style=\"padding-right: 12px;\">%1</td><td><b>%2</b></td></tr>").arg(name, valueHtml);
}

QString dosersHtml(const BatchReport& report)
{
    if (report.dosers().isEmpty())
        return QStringLiteral("<p>Заданий дозаторам в партии нет.</p>");
    // The widths add up to 100, and the cells below follow the same order. A new column needs its
    // share taken from the others and its cell at the same place in the loop.
    QString html = tableStart()
                   + headerCells({{"№", 3}, {"Продукт", 14}, {"Лот", 9}, {"Ед.", 4}, {"Задание", 9},
                                  {"Выполнено", 11}, {"Откл.", 7}, {"Откл., %", 7}, {"Допуск", 8}, {"Оценка", 16},
                                  {"Доз", 5}, {"Восст.", 7}});
    for (const BatchReport::Doser& d : report.dosers()) {
        // A doser without a flag is not marked: only a flag that is there and differs from Within
        // gets the bold red class.
        const bool out = d.flag && *d.flag != ToleranceCheck::Flag::Within;
        html += QStringLiteral("<tr>") + cell(QString::number(d.number), "number") + cell(d.product) + cell(d.lot)
                + cell(d.unit) + cell(d.task, "number") + cell(d.dispensed, "number") + cell(d.deviation, "number")
                + cell(d.deviationPercent, "number") + toleranceCell(d)
                + cell(BatchReport::flagText(d.flag), out ? "out" : nullptr) + cell(d.doses, "number")
                + cell(d.recovered, "number") + QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// Each doser's doses: how far they fell from what was ordered on average,
// and their chart; a doser without a counted dose has neither.
QString dosesHtml(const BatchReport& report)
{
    // dosersHtml() has already said that the batch has no dosers, so nothing is repeated here.
    if (report.dosers().isEmpty())
        return QString();
    // An image's size is in the pixels of a 96 dpi screen: the text layout
    // scales it to the device it lays out on, the page or the screen.
    const int width = int(std::lround(pixelsOf(ReportDocument::ChartWidthMm, ImageDpi)));
    const int height = int(std::lround(pixelsOf(ReportDocument::ChartHeightMm, ImageDpi)));
    QString html = tableStart()
                   + headerCells({{"№", 3}, {"Продукт", 14}, {"Доз учтено", 9}, {"Ср. откл. дозы", 11},
                                  {"Ср. откл., %", 9}, {"Отклонения доз по порядку", 54}});
    for (const BatchReport::Doser& d : report.dosers()) {
        // The constructor makes images by this same test. The two must stay alike, or an image
        // would be named here that addCharts() never adds.
        const bool counted = !d.countedDoses.doses.isEmpty();
        const QString mean = counted ? d.meanDoseDeviation + QLatin1Char(' ') + d.unit : QString();
        const QString chart = counted ? QStringLiteral("<td><img src=\"%1\" width=\"%2\" height=\"%3\"></td>")
                                            .arg(ReportDocument::chartName(d.number))
                                            .arg(width)
                                            .arg(height)
                                      : cell(QString());
        html += QStringLiteral("<tr>") + cell(QString::number(d.number), "number") + cell(d.product)
                + cell(QString::number(d.countedDoses.doses.size()), "number") + cell(mean, "number")
                + cell(d.meanDoseDeviationPercent, "number") + chart + QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

QString eventsHtml(const BatchReport& report)
{
    if (report.events().isEmpty())
        return QStringLiteral("<p>Событий партии не записано.</p>");
    QString html = tableStart()
                   + headerCells({{"Время", 20}, {"Дозатор", 9}, {"Событие", 16}, {"Текст", 55}});
    for (const BatchReport::Event& e : report.events())
        html += QStringLiteral("<tr>") + cell(e.local) + cell(e.doser, "number") + cell(e.kind) + cell(e.text)
                + QStringLiteral("</tr>");
    return html + QStringLiteral("</table>");
}

QString actsHtml(const BatchReport& report)
{
    if (report.acts().isEmpty())
        return QStringLiteral("<p>Пуск и остановы партии в журнале изменений не записаны.</p>");
    QString html = tableStart() + headerCells({{"Время", 20}, {"Действие", 22}, {"Кто", 36}, {"Причина", 22}});
    for (const BatchReport::Act& a : report.acts())
        html += QStringLiteral("<tr>") + cell(a.local) + cell(a.action) + cell(a.who) + cell(a.reason)
                + QStringLiteral("</tr>");
    return html + QStringLiteral("</table>");
}

QString changesHtml(const BatchReport& report)
{
    if (report.changes().isEmpty())
        return QStringLiteral("<p>Значения во время партии не менялись.</p>");
    QString html = tableStart()
                   + headerCells({{"Время", 15}, {"Что", 22}, {"Было → стало", 21}, {"Кто", 24}, {"Причина", 18}});
    for (const BatchReport::Change& c : report.changes()) {
        // Empty parts are left out before joining, so an action with a field but no object reads
        // "action, field" with no doubled comma.
        QStringList what{c.action};
        for (const QString& part : {c.object, c.field}) {
            if (!part.isEmpty())
                what << part;
        }
        // Old and new value are joined before cell() sees them: "50" and "60" give "50 → 60", and
        // an empty old value still leaves the arrow and the new one.
        html += QStringLiteral("<tr>") + cell(c.local) + cell(what.join(QStringLiteral(", ")))
                + cell(c.oldValue + QStringLiteral(" → ") + c.newValue) + cell(c.who) + cell(c.reason)
                + QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

QString auditHtml(const BatchReport& report)
{
    // One sentence stands for both tables when neither has a row. If just one is empty, both
    // headings stay and that table gives its own sentence.
    if (report.acts().isEmpty() && report.changes().isEmpty())
        return QStringLiteral("<p>%1</p>").arg(BatchReport::noAuditText().toHtmlEscaped());
    return QStringLiteral("<h2>Кто вёл партию</h2>") + actsHtml(report)
           + QStringLiteral("<h2>Изменения во время партии</h2>") + changesHtml(report);
}

// A signed meaning in place of its empty line; the first keeps the design's
// operator's line while it is unsigned.
QString signaturesHtml(const BatchReport& report)
{
    const QString blank = QStringLiteral("%1: ____________  Подпись: ____________  Дата: ________");
    const QStringList meanings = AuditActions::signatureMeanings();
    QString html;
    // Goes by the list of meanings and not by the signatures, so the order on paper is fixed and
    // each meaning gets one line. If several signatures share a meaning, the first found is shown.
    for (const QString& meaning : meanings) {
        const auto signature = std::find_if(report.signatures().cbegin(), report.signatures().cend(),
                                            [&meaning](const BatchReport::Signature& s) { return s.meaning == meaning; });
        if (signature == report.signatures().cend()) {
            html += QStringLiteral("<p class=\"signature\">%1</p>")
                        .arg(blank.arg(meaning == meanings.first() ? QStringLiteral("Оператор") : meaning));
            continue;
        }
        html += QStringLiteral("<p class=\"signed\">%1: <b>%2</b> &nbsp;— подписано электронно %3 &nbsp;(UTC %4)</p>")
                    .arg(meaning.toHtmlEscaped(),
                         BatchReport::whoText(signature->login, signature->fullName, QString(), QString())
                             .toHtmlEscaped(),
                         signature->local.toHtmlEscaped(), signature->utc.toHtmlEscaped());
    }
    return html;
}

QString documentHtml(const BatchReport& report)
{
    const QString title = ReportDocument::title();
    // Title and style go in by one arg() call, so a percent sign added to the style with a digit
    // after it would not be taken for a place to fill.
    QString html = QStringLiteral("<html><head><meta charset=\"utf-8\"><title>%1</title><style>%2</style></head><body>")
                       .arg(title, Style);
    html += QStringLiteral("<h1>%1 %2</h1>").arg(title, QString::number(report.idButch()));
    html += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"1\">");
    html += headRow(QStringLiteral("Линия"), BatchReport::shown(report.line()).toHtmlEscaped());
    html += headRow(QStringLiteral("Номер партии"), QString::number(report.idButch()));
    html += headRow(QStringLiteral("Идентификатор"), BatchReport::shown(report.uuid()).toHtmlEscaped());
    html += headRow(QStringLiteral("Начало"), moment(report.startLocal(), report.startUtc()));
    html += headRow(QStringLiteral("Окончание"), moment(report.endLocal(), report.endUtc()));
    html += headRow(QStringLiteral("Завершение"), BatchReport::shown(report.endKind()).toHtmlEscaped());
    html += headRow(QStringLiteral("Длительность"), BatchReport::shown(report.duration()).toHtmlEscaped());
    html += QStringLiteral("</table>");
    html += QStringLiteral("<h2>Дозаторы</h2>") + dosersHtml(report);
    html += QStringLiteral("<h2>Дозы</h2>") + dosesHtml(report);
    html += QStringLiteral("<h2>События партии</h2>") + eventsHtml(report);
    html += QStringLiteral("<h2>Журнал изменений партии</h2>") + auditHtml(report);
    html += signaturesHtml(report);
    return html + QStringLiteral("</body></html>");
}

} // namespace

// Everything needed is taken from the report here and no reference is kept, so the report may be
// gone before the first drawing. Later changes in the database show only in a new ReportDocument.
ReportDocument::ReportDocument(const BatchReport& report)
    : htmlText(documentHtml(report))
    , idButch(report.idButch())
{
    QualityChart::Options options;
    options.look = QualityChart::Look::Compact;
    options.layoutSize = ChartLayout;
    for (const BatchReport::Doser& d : report.dosers()) {
        if (!d.countedDoses.doses.isEmpty())
            charts.append({d.number, QualityChart::image(QSize(ChartWidthPx, ChartHeightPx), d.countedDoses, options)});
    }
}

// Doser 3 gives "m42chart:doser-3". The HTML and addCharts() must both take the name from here,
// since it is the only link between an img tag and its picture. Doser numbers must differ within a
// report: a second image under the same name would replace the first.
QString ReportDocument::chartName(int doser)
{
    return QStringLiteral("m42chart:doser-%1").arg(doser);
}

void ReportDocument::addCharts(QTextDocument& document) const
{
    for (const auto& [doser, image] : charts)
        document.addResource(QTextDocument::ImageResource, QUrl(chartName(doser)), image);
}

void ReportDocument::show(QTextDocument& document) const
{
    // Added before the HTML, so that the pictures are found when the text is laid out.
    addCharts(document);
    document.setHtml(htmlText);
}

QString ReportDocument::title()
{
    return QStringLiteral("Отчёт о партии");
}

// Returns the number of pages drawn, or 0 when the device could not be painted on. The text is
// laid out as one tall strip cut into pages, and each page is a window moved down that strip.
int ReportDocument::render(QPagedPaintDevice& device) const
{
    // Laid out on an image of a known resolution: the screen's plays no part.
    QImage metrics(1, 1, QImage::Format_RGB32);
    // QImage keeps its resolution in whole dots per metre: 300 / 0.0254 is 11811.02, stored as
    // 11811, which is 300 dpi again to within a tiny fraction.
    const int dotsPerMetre = int(std::lround(LayoutDpi / MetresPerInch));
    metrics.setDotsPerMeterX(dotsPerMetre);
    metrics.setDotsPerMeterY(dotsPerMetre);

    QTextDocument document;
    // Set before the font and the HTML, because point sizes become pixels by this device: 9 pt at
    // 300 dpi is 37.5 pixels.
    document.documentLayout()->setPaintDevice(&metrics);
    QFont font(FontFamily);
    font.setPointSizeF(BodyPoints);
    document.setDefaultFont(font);
    // The paint rectangle already leaves out the page margins; the document's own margin would be
    // added to them.
    document.setDocumentMargin(0);
    addCharts(document);
    document.setHtml(htmlText);

    const QRectF paper = device.pageLayout().paintRect(QPageLayout::Millimeter);
    // The footer's room is taken off the height, so text never runs into it. With margins of 15
    // mm, for example, A4 leaves 180 by 267 mm; less 8 mm that is 180 by 259 mm, about 2126 by
    // 3059 layout pixels.
    const QSizeF page(pixelsOf(paper.width(), LayoutDpi), pixelsOf(paper.height() - FooterMm, LayoutDpi));
    document.setPageSize(page);
    // Counted only after the page size is set: without one the document is a single endless page.
    const int pages = document.pageCount();

    QPainter painter(&device);
    // The printer or the PDF could not be opened for drawing. ReportDialog::print() takes the 0 as
    // its sign of failure.
    if (!painter.isActive())
        return 0;
    // Device pixels for one layout pixel: a 600 dpi device gives 2. The horizontal resolution
    // serves both directions.
    const double scale = double(device.logicalDpiX()) / LayoutDpi;
    QFont footerFont(FontFamily);
    footerFont.setPointSizeF(FooterPoints);
    // In device pixels, since the footer is drawn with the scaling undone. It takes the lower half
    // of the reserved strip, 4 mm of the 8, and the upper half stays as a gap below the text.
    const QRectF footer(0, (page.height() + pixelsOf(FooterMm / 2, LayoutDpi)) * scale, page.width() * scale,
                        pixelsOf(FooterMm / 2, LayoutDpi) * scale);
    for (int index = 0; index < pages; ++index) {
        // The painter already stands on the first page, so asking for a new one there would put a
        // blank page in front.
        if (index > 0)
            device.newPage();
        const QRectF shown(0, index * page.height(), page.width(), page.height());
        painter.save();
        // Scaling goes before the shift, so the shift and the clip count in layout pixels. With
        // pages 3059 high, index 2 moves the strip up by 6118.
        painter.scale(scale, scale);
        painter.translate(0, -shown.top());
        // Keeps the start of the next page out of the footer's room. The same rectangle in the
        // context lets the layout pass over blocks outside this page.
        painter.setClipRect(shown);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = shown;
        document.documentLayout()->draw(&painter, context);
        // Takes back the scale, the shift and the clip together; the footer lies below the clip
        // and would not be drawn with it still set.
        painter.restore();
        painter.setFont(footerFont);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                         QStringLiteral("%1 %2 — страница %3 из %4")
                             .arg(title(), QString::number(idButch), QString::number(index + 1), QString::number(pages)));
    }
    return pages;
}

QByteArray ReportDocument::pdf() const
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(PageMarginMm, PageMarginMm, PageMarginMm, PageMarginMm),
                                         QPageLayout::Millimeter));
        // Changes only the scale in render(), not where the pages break.
        writer.setResolution(PdfDpi);
        writer.setTitle(title() + QLatin1Char(' ') + QString::number(idButch));
        writer.setCreator(QStringLiteral("m42console"));
        render(writer);
    }
    return bytes;
}

QString ReportDocument::writePdf(const QString& fileName) const
{
    // The whole PDF is made in memory before any file is touched. The returned text is the
    // failure, and ReportDialog::savePdf() takes an empty one as success.
    return WholeFile::write(fileName, pdf());
}

int ReportDocument::print(QPrinter& printer) const
{
    // Named before render() starts the painter, which begins the print job. Page size and margins
    // are the caller's: render() takes whatever the printer holds, so other paper means other page
    // breaks.
    printer.setDocName(title() + QLatin1Char(' ') + QString::number(idButch));
    return render(printer);
}
