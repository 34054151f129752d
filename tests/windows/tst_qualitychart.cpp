/*
 * Checks the quality chart without showing a window: it is drawn into images whose pixels are
 * counted by colour, and its title, legend and caption are read directly. doses() builds a
 * repeatable series, with an outlier when it is long enough, and pixelsNear() does the counting,
 * with a tolerance for smoothed edges.
 */
#include "windows/qualitychart.h"
#include "testmain.h"

#include <QChart>
#include <QImage>
#include <QLegend>
#include <QPainter>

namespace {

// Doses of 10 kg off by a few grams, one far off.
DoseQuery::Result doses(int n)
{
    DoseQuery::Result result;
    result.ok = true;
    result.unit = QStringLiteral("кг");
    result.decimals = 2;
    for (int i = 0; i < n; ++i) {
        DoseQuery::Dose d;
        d.idButch = 1;
        d.number = i + 1;
        d.ordered = d.target = 10.0;
        // Deviations cycle through -0.02 to +0.02, and with more than three doses the last gets
        // 0.5 on top: for n = 12 it is 10 - 0.01 + 0.5 = 10.49, well outside the band of 0.1.
        d.discharged = 10.0 + (i % 5 - 2) * 0.01 + (i == n - 1 && n > 3 ? 0.5 : 0.0);
        d.band = {0.1, 0.1};
        result.doses.append(d);
    }
    return result;
}

// A pixel counts when each channel is less than 40 away. QRect's bottom and right are the last row
// and column inside it, hence the inclusive loops.
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                ++count;
        }
    }
    return count;
}

// These have to follow the colours the chart draws with, or the pixel counts drop to zero.
const QColor deviationBlue(0x1f, 0x4e, 0x9a);
const QColor markRed(0xd5, 0x00, 0x00);

} // namespace

class tst_QualityChart : public QObject
{
    Q_OBJECT

private slots:
    void imagesShowTheDoses_data();
    void imagesShowTheDoses();
    void renderStaysInItsTarget();
    void compactHasNoLegend();
};

void tst_QualityChart::imagesShowTheDoses_data()
{
    // "marked" follows from doses(): 12 and 40 doses contain the outlier, while one or none do
    // not.
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("look");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("marked");
    QTest::newRow("report's small chart") << 12 << int(QualityChart::Look::Compact) << QSize(240, 90) << true;
    QTest::newRow("a page's chart") << 40 << int(QualityChart::Look::Full) << QSize(700, 400) << true;
    QTest::newRow("one dose") << 1 << int(QualityChart::Look::Compact) << QSize(240, 90) << false;
    QTest::newRow("no dose") << 0 << int(QualityChart::Look::Compact) << QSize(240, 90) << false;
}

// Without a window (the batch report, the quality command): the doses'
// line is drawn, and the dose far off is marked.
void tst_QualityChart::imagesShowTheDoses()
{
    QFETCH(int, n);
    QFETCH(int, look);
    QFETCH(QSize, size);
    QFETCH(bool, marked);
    QualityChart::Options options;
    options.look = QualityChart::Look(look);
    const QImage image = QualityChart::image(size, doses(n), options);
    QCOMPARE(image.size(), size);
    // Even a single dose, which has no line to draw, must leave some blue.
    QCOMPARE(pixelsNear(image, image.rect(), deviationBlue) > 0, n > 0);
    QCOMPARE(pixelsNear(image, image.rect(), markRed) > 0, marked);
}

// A chart laid out at a page's size and drawn into a part of a larger
// picture leaves the rest of it as it was.
void tst_QualityChart::renderStaysInItsTarget()
{
    QImage picture(800, 400, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    const QRect target(400, 100, 300, 200);
    {
        // The inner block ends the painter before the picture is read.
        QPainter painter(&picture);
        QualityChart::Options options;
        // A layout of 600 by 400 goes into 300 by 200, so everything is drawn at half size.
        options.layoutSize = QSizeF(600, 400);
        QualityChart::render(painter, target, doses(30), options);
    }
    QVERIFY(pixelsNear(picture, target, deviationBlue) > 0);
    // Every pixel left of the target and in the strip above it must still be white.
    QCOMPARE(pixelsNear(picture, QRect(0, 0, 400, 400), Qt::white), 400 * 400);
    QCOMPARE(pixelsNear(picture, QRect(0, 0, 800, 100), Qt::white), 800 * 100);
}

void tst_QualityChart::compactHasNoLegend()
{
    // With no doses the title carries the message.
    QCOMPARE(QualityChart::chart(QualityChart::figures(doses(0), QualityChart::Scale::Unit))->title(),
             QStringLiteral("Доз нет"));
    const QualityChart::Figures figures = QualityChart::figures(doses(12), QualityChart::Scale::Unit);
    QVERIFY(!QualityChart::chart(figures, QualityChart::Look::Compact)->legend()->isVisible());
    QVERIFY(QualityChart::chart(figures, QualityChart::Look::Full)->legend()->isVisible());
    // The caption names the rule broken and how often.
    QVERIFY2(QualityChart::legendText(figures).contains(QStringLiteral("за&nbsp;границей&nbsp;3σ:&nbsp;1")),
             qPrintable(QualityChart::legendText(figures)));
}

M42_TEST_MAIN(tst_QualityChart)
#include "tst_qualitychart.moc"
