/*
 * Draws the quality report from top to bottom of a single page and turns it into PDF bytes or a
 * file. A small page helper keeps the height reached so far; each text line, table and chart is
 * drawn there and moves it down, so the order of calls in render is the order on paper. Rendering
 * works on a paged device handed in, while pdf sets up an A4 writer in memory and renders into it.
 * Saving to a file goes through those same bytes.
 */
#include "qualitydocument.h"

#include "db/qualityfigures.h"
#include "db/wholefile.h"
#include "qualitychart.h"
#include "reportdocument.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

namespace {

const QString FontFamily = QStringLiteral("DejaVu Sans");
constexpr double TitlePoints = 14;
constexpr double BodyPoints = 9;
constexpr double TablePoints = 8;
constexpr double MillimetresPerInch = 25.4;
constexpr double LineMm = 5.5;
constexpr double TableRowMm = 9;
constexpr double GapMm = 5;
constexpr double ChartMm = 100;
// The chart is laid out at this size, its lines and fonts in proportion, and
// drawn scaled onto the page.
const QSizeF ChartLayout(900, 500);

// A cursor over the paper: y is the top of the free space, and each drawing method leaves it at
// the bottom of what it drew. It never starts a new page, so whoever adds a block has to mind the
// height left.
class Page
{
public:
    Page(QPainter& painter, const QRectF& paper) : p(painter), area(paper), y(paper.top()) {}

    // Goes by the device's own resolution, so sizes hold on paper whatever the device: at 300 dpi
    // a 5.5 mm line is 5.5 / 25.4 × 300, about 65 pixels.
    double mm(double millimetres) const { return millimetres / MillimetresPerInch * p.device()->logicalDpiY(); }

    void text(const QString& line, double points, bool bold = false)
    {
        setFont(points, bold);
        // The row grows with the font: 9 points take 5.5 mm, the 14 point title 5.5 × 14 / 9,
        // about 8.6 mm.
        const QRectF row(area.left(), y, area.width(), mm(LineMm) * points / BodyPoints);
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, line);
        y = row.bottom();
    }

    void gap() { y += mm(GapMm); }

    // Headers over their values, each in a cell of the same width.
    void table(const QStringList& headers, const QStringList& values)
    {
        setFont(TablePoints, false);
        // Needs at least one header, and a value for each: six columns on 180 mm of paper are 30
        // mm wide.
        const double width = area.width() / headers.size();
        for (int row = 0; row < 2; ++row) {
            for (int i = 0; i < headers.size(); ++i) {
                const QRectF cell(area.left() + i * width, y, width, mm(TableRowMm));
                if (row == 0)
                    p.fillRect(cell, QColor(0xe6, 0xe6, 0xe6));
                p.drawRect(cell);
                setFont(TablePoints, row == 0);
                p.drawText(cell, Qt::AlignCenter | Qt::TextWordWrap, row == 0 ? headers.at(i) : values.at(i));
            }
            y += mm(TableRowMm);
        }
    }

    void chart(const DoseQuery::Result& doses, QualityChart::Scale scale)
    {
        QualityChart::Options options;
        options.scale = scale;
        // 900 by 500 has the same proportions as 180 by 100 mm, the chart's place on A4 within the
        // margins, so it fills the target without being stretched.
        options.layoutSize = ChartLayout;
        const QRectF target(area.left(), y, area.width(), mm(ChartMm));
        QualityChart::render(p, target, doses, options);
        y = target.bottom();
    }

private:
    void setFont(double points, bool bold)
    {
        QFont font(FontFamily);
        font.setPointSizeF(points);
        font.setBold(bold);
        p.setFont(font);
    }

    QPainter& p;
    QRectF area;
    double y;
};

// How many doses break a rule of the chart, and which.
QString brokenText(const DoseQuery::Result& doses)
{
    // Judged on the deviations in the doser's unit, the scale of the first chart.
    const QualityChart::Figures figures = QualityChart::figures(doses, QualityChart::Scale::Unit);
    // Counts a dose once however many rules it breaks. The counts for the single rules below may
    // add up to more: one dose breaking two rules gives 1 here and 1 under each rule.
    int any = 0;
    for (const ControlChart::Rules rules : figures.rules)
        any += rules ? 1 : 0;
    if (any == 0)
        return QStringLiteral("Правила карты не нарушены.");
    QStringList each;
    for (const ControlChart::Rule rule : QualityChart::markedRules()) {
        const auto count = std::count_if(figures.rules.cbegin(), figures.rules.cend(),
                                         [rule](ControlChart::Rules rules) { return rules.testFlag(rule); });
        // A rule that no dose breaks is left out of the list.
        if (count > 0)
            each.append(QStringLiteral("%1 — %2").arg(QualityChart::ruleName(rule)).arg(count));
    }
    return QStringLiteral("Нарушают правила карты: %1 доз (%2).").arg(any).arg(each.join(QStringLiteral("; ")));
}

} // namespace

// Keeps its own copies, so the caller's heading and result need not outlive the call.
QualityDocument::QualityDocument(const Heading& heading, const DoseQuery::Result& result)
    : heading(heading)
    , doses(result)
{
}

QString QualityDocument::title()
{
    return QStringLiteral("Качество доз");
}

void QualityDocument::render(QPagedPaintDevice& device) const
{
    QPainter painter(&device);
    // A device that can't be painted on gets nothing, and the caller isn't told.
    if (!painter.isActive())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's origin already lies inside the margins, so only the size of the printable area
    // is taken; its offset would count the margins twice.
    const QRectF paper = device.pageLayout().paintRectPixels(device.logicalDpiX());
    Page page(painter, QRectF(QPointF(0, 0), paper.size()));
    page.text(QStringLiteral("%1: дозатор %2, %3").arg(title(), QString::number(heading.doser), heading.product),
              TitlePoints, true);
    page.text(QStringLiteral("Период: ") + heading.period, BodyPoints);
    const QualityFigures::Texts t = QualityFigures::texts(doses);
    page.text(QStringLiteral("Учтённые дозы (по ответу дозатора и по весу нетто): %1; не вошли (бункер и "
                             "неучтённые): %2")
                  .arg(t.n, t.leftOut),
              BodyPoints);
    page.text(QStringLiteral("Отклонение дозы: выгружено минус заказано."), BodyPoints);
    page.text(QStringLiteral("Границы: среднее ± 2,66 × средний скользящий размах (± 3σ)."), BodyPoints);
    page.text(brokenText(doses), BodyPoints);
    page.gap();
    const QString unit = t.unit.isEmpty() ? QString() : QStringLiteral(", ") + t.unit;
    // Headers and values are matched by position: a column added to one list must be added to the
    // other at the same place.
    page.table({QStringLiteral("Доз"), QStringLiteral("Среднее отклонение") + unit, QStringLiteral("СКО") + unit,
                QStringLiteral("Cp"), QStringLiteral("Cpk"), QStringLiteral("В допуске, %")},
               {t.n, t.mean, t.standardDeviation, t.cp, t.cpk, t.withinPercent});
    page.gap();
    // Without doses the table still stands, with a sentence in place of the charts.
    if (doses.doses.isEmpty()) {
        page.text(QStringLiteral("За этот период учтённых доз нет."), BodyPoints);
        return;
    }
    page.text(QStringLiteral("Отклонение") + unit, BodyPoints, true);
    page.chart(doses, QualityChart::Scale::Unit);
    page.gap();
    page.text(QStringLiteral("Отклонение, % от заказанного"), BodyPoints, true);
    page.chart(doses, QualityChart::Scale::Percent);
}

QByteArray QualityDocument::pdf() const
{
    QByteArray bytes;
    {
        // The inner block destroys the writer and then the buffer before bytes is returned, so
        // nothing is still writing into it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(PageMarginMm, PageMarginMm, PageMarginMm, PageMarginMm),
                                         QPageLayout::Millimeter));
        // Has to be set before render, which works out every height from the device's resolution.
        writer.setResolution(PdfDpi);
        writer.setTitle(QStringLiteral("%1: дозатор %2, %3").arg(title(), QString::number(heading.doser), heading.product));
        writer.setCreator(QStringLiteral("m42console"));
        render(writer);
    }
    return bytes;
}

QString QualityDocument::writePdf(const QString& fileName) const
{
    // The whole document is made in memory first; the file is only touched once it is complete.
    return WholeFile::write(fileName, pdf());
}
