#pragma once

#include "db/batchreport.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

class QPagedPaintDevice;
class QPrinter;
class QTextDocument;

// The batch report as an A4 document: the batch's ids and times, a table of
// its dosers, each doser's doses (their mean deviation and a small chart),
// the events of the batch, who ran it and what was changed, and its
// signatures (an empty line for each meaning not yet signed).
// The same pages go to a PDF file and to a printer; a long journal takes as
// many pages as it needs, each numbered at its foot.
class ReportDocument
{
public:
    explicit ReportDocument(const BatchReport& report);

    static QString title();

    // The document's text as laid out on the page, every value from data.db
    // escaped; each chart an image resource named chartName(doser).
    const QString& html() const { return htmlText; }
    // The text and its charts into a document (a preview on screen).
    void show(QTextDocument& document) const;
    static QString chartName(int doser);
    // The PDF's bytes: A4, margins of PageMarginMm, fonts embedded.
    QByteArray pdf() const;
    // Writes the PDF; empty when the whole file is in place, otherwise what
    // to tell the operator, as plain text (an older file of that name stays
    // as it was).
    QString writePdf(const QString& fileName) const;
    // On the printer's own paper and margins; the number of pages, 0 when
    // the printer took none.
    int print(QPrinter& printer) const;
    // The pages drawn on a paged device as it is set up; returns their number.
    int render(QPagedPaintDevice& device) const;

    static constexpr int PdfDpi = 300;
    static constexpr double PageMarginMm = 15;
    // A doser's chart of its doses on paper, and drawn in pixels.
    static constexpr double ChartWidthMm = 75;
    static constexpr double ChartHeightMm = 20;
    static constexpr int ChartWidthPx = 886;
    static constexpr int ChartHeightPx = 236;

private:
    void addCharts(QTextDocument& document) const;

    QString htmlText;
    qint64 idButch = 0;
    QList<QPair<int, QImage>> charts; // by doser number, for dosers with counted doses
};
