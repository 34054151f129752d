#pragma once

#include "db/dosequery.h"
#include "qualitychart.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <memory>

class DayPicker;
class DbConnection;
class QButtonGroup;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QThread;

// "Качество": a doser's doses of one product as an individuals chart
// (QualityChart) with its figures beside it, over a shift (the last 8 hours),
// a day (the last 24), a week, a month, everything, or days chosen. Tapping
// a dose on the chart shows it. The doses are read and the figures worked
// out on a thread and a read-only connection of their own, so ten years of
// doses never hold the window. It never writes data.db.
//
// Children by object name: doserChoice, productChoice, periodShift,
// periodDay, periodWeek, periodMonth, periodAll, periodDays,
// fromDay/fromMonth/fromYear, toDay/toMonth/toYear, percentButton,
// chartView, legend, summaryCount, summaryMean, summaryMeanPercent, summarySpread,
// summaryCp, summaryCpk, summaryWithin, summaryLeftOut, doseInfo, status,
// closeButton.
class QualityWindow : public QDialog
{
    Q_OBJECT

public:
    enum class Period { Shift, Day, Week, Month, All, Days };
    static constexpr int ShiftHours = 8;

    explicit QualityWindow(const QString& dataFile, QWidget* parent = nullptr);
    ~QualityWindow() override;

    void choose(int doser, const QString& product, Period period);
    // Days chosen, both in.
    void chooseDays(const QDate& from, const QDate& to);
    DoseQuery::Filter filter() const;
    bool isReading() const;
    // What is shown now (the chart's doses, over every dose read).
    const DoseQuery::Result& result() const { return shown; }
    const QualityChart::Figures& figures() const;
    QChart* chart() const;
    // The dose tapped at a point of the chart view, as a finger would.
    void tapChart(const QPoint& viewPosition);

signals:
    void closeClicked();
    // The doses of the choice are on the chart.
    void shownChoice();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The moment the window takes for now.
    virtual QDateTime now() const;

private:
    struct Ask;
    struct Read;
    enum Products { KeepProducts, ListProducts };

    void build();
    QWidget* buildChoices();
    QWidget* buildSummary();
    void showProducts(const QStringList& names, const QString& chosen);
    void setPeriod(Period period);
    void reload(Products products = KeepProducts);
    void startRead(const Ask& ask);
    void stopRead();
    void readDone(const Read& read);
    void display(const Read& read);
    void showChart();
    void showSummary();
    void showDose(int index);
    void readFirstYear();
    void offerYears();
    // "Всё" shows from the first dose's day.
    void showFirstDay(const QDate& day);

    QString dataFile;
    Period period = Period::Shift;
    int firstYear = 0;
    bool settingChoice = false;
    QComboBox* doserChoice = nullptr; // owned by the window, as all below
    QComboBox* productChoice = nullptr;
    QButtonGroup* periodButtons = nullptr;
    DayPicker* fromPicker = nullptr;
    DayPicker* toPicker = nullptr;
    QPushButton* percentButton = nullptr;
    QChartView* chartView = nullptr;
    QLabel* legend = nullptr;
    QLabel* summaryCount = nullptr;
    QLabel* summaryMean = nullptr;
    QLabel* summaryMeanPercent = nullptr;
    QLabel* summarySpread = nullptr;
    QLabel* summaryCp = nullptr;
    QLabel* summaryCpk = nullptr;
    QLabel* summaryWithin = nullptr;
    QLabel* summaryLeftOut = nullptr;
    QLabel* doseInfo = nullptr;
    QLabel* status = nullptr;

    DoseQuery::Result shown;
    QualityChart::Figures inUnit;
    QualityChart::Figures inPercent;
    // The reads' connection, kept while the window is shown; a read under
    // way is interrupted through it.
    std::shared_ptr<DbConnection> readFile;
    std::unique_ptr<QThread> readThread;
    // Each read's number: a read handed back after the window let go of it is dropped.
    quint64 readNumber = 0;
    bool readAgain = false;
    // The doser's products are read again with the next read, and the one
    // chosen is kept where the doser has it.
    bool listAgain = false;
    QString wantedProduct;
};
