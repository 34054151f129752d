#pragma once

#include "db/dosequery.h"
#include "db/qualityfigures.h"

#include <QByteArray>
#include <QString>

class QPagedPaintDevice;

// The quality of a doser's doses of a product on one A4 page: what was
// asked (doser, product, period), the chart's figures over every dose, and
// the chart of the deviations in the doser's unit and in percent.
class QualityDocument
{
public:
    using Heading = QualityFigures::Heading;

    QualityDocument(const Heading& heading, const DoseQuery::Result& result);

    static QString title();

    QByteArray pdf() const;
    // Empty when the whole file is in place, otherwise what to tell, as
    // plain text (an older file of that name stays as it was).
    QString writePdf(const QString& fileName) const;
    void render(QPagedPaintDevice& device) const;

    static constexpr int PdfDpi = 300;
    static constexpr double PageMarginMm = 15;

private:
    Heading heading;
    DoseQuery::Result doses;
};
