/*
 * Shows the control chart, the summary and a tapped dose for a chosen doser, product and period. A
 * change of choice ends in reload, which starts a thread to read the doses or, if one is running,
 * interrupts it and notes that another read is due. The thread works out the figures in both
 * scales and queues them back to readDone, which drops results of a stopped read and passes the
 * rest to display. Reads run only while the window is visible: showing it starts one, hiding it
 * stops it and lets go of the database. The thread touches no widgets; it gets copies of the
 * choice and a shared hold on the connection.
 */
#include "qualitywindow.h"

#include "core/trace.h"
#include "daypicker.h"
#include "db/dbconnection.h"
#include "db/journalquery.h"
#include "db/productionrecords.h"
#include "input/fixedsizedialog.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScatterSeries>
#include <QSignalBlocker>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The form in which period bounds go into the query and a dose's end time is parsed, unlike the
// day-first form shown to the operator.
const QString localFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString shownTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
const QString missing = QStringLiteral("—");
constexpr int Dosers = 5;
constexpr int HoursInDay = 24;
constexpr int DaysInWeek = 7;
// Ten years of one doser's doses are read through the task index: longer
// than a statement of the running line may take, on a thread of its own.
constexpr int ReadLimitMs = 60000;
// A fingertip's reach on the chart.
constexpr qreal TapRadiusPx = 24.0;
constexpr int PeriodButtonWidth = 88;
constexpr int ChoiceBoxWidth = 150;
constexpr int ProductBoxWidth = 230;
constexpr int SummaryWidth = 210;
constexpr int ChartMinimumWidth = 470;
constexpr int ChartMinimumHeight = 290;
constexpr int CapabilityDecimals = 2;
constexpr int PercentDecimals = 1;
constexpr qreal ChosenMarkSize = 16.0;

// A value that rounds to nothing is shown as nothing, never as "-0.0".
double shownValue(double value, int decimals)
{
    // The limit is half of the last shown digit: with one decimal it is 0.05, so -0.04 becomes 0.0
    // while -0.06 stays and is shown as -0.1.
    return std::abs(value) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : value;
}

QString number(double value, int decimals)
{
    return QString::number(shownValue(value, decimals), 'f', decimals);
}

QString signedNumber(double value, int decimals)
{
    // The plus depends on the rounded value, so 0.04 with one decimal is "0.0" and not "+0.0". A
    // minus comes from number itself.
    return (shownValue(value, decimals) > 0.0 ? QStringLiteral("+") : QString()) + number(value, decimals);
}

QString weightOr(const std::optional<double>& value, int decimals, const QString& unit, bool withSign)
{
    // A figure that could not be worked out is a bare dash, without a unit.
    if (!value)
        return missing;
    return (withSign ? signedNumber(*value, decimals) : number(*value, decimals)) + QLatin1Char(' ') + unit;
}

QString plainOr(const std::optional<double>& value, int decimals)
{
    return value ? number(*value, decimals) : missing;
}

QString shownTime(const QString& local)
{
    const QDateTime at = QDateTime::fromString(local, localFormat);
    // Text that isn't in the expected form is shown as it stands rather than lost.
    return at.isValid() ? at.toString(shownTimeFormat) : local;
}

QLabel* valueLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(missing, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLabel* textLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Product names are typed: shown, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// What one read is to fetch, gathered from the widgets on the window's thread so that the reading
// thread never has to look at them.
struct QualityWindow::Ask
{
    DoseQuery::Filter filter;
    bool listProducts = false;
    QString product; // wanted, where the doser has it
};

// All that one read hands back. It carries the figures in both scales, so switching to percent
// needs no new read.
struct QualityWindow::Read
{
    // The value of readNumber when the read began; readDone compares the two to tell a stopped
    // read.
    quint64 number = 0;
    QStringList products;
    QString product;
    // Set when the product list was read too; otherwise the list on screen is left alone.
    bool listed = false;
    DoseQuery::Result result;
    QualityChart::Figures unit;
    QualityChart::Figures percent;
};

QualityWindow::QualityWindow(const QString& dataFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , dataFile(dataFile)
{
    // Comes first: the years and the period below are put into widgets it creates.
    build();
    FixedSizeDialog::settle(this);
    // Only this year is offered until the window is first shown and the journal is asked for its
    // first day.
    firstYear = now().date().year();
    offerYears();
    setPeriod(Period::Shift);
}

QualityWindow::~QualityWindow()
{
    // The thread must have ended before the members it was started from are destroyed.
    stopRead();
    trace("~QualityWindow()\n");
}

void QualityWindow::build()
{
    setWindowTitle(QStringLiteral("Качество"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildChoices());

    auto* middle = new QHBoxLayout;
    chartView = new QChartView(this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumSize(ChartMinimumWidth, ChartMinimumHeight);
    chartView->setFocusPolicy(Qt::NoFocus);
    // Mouse events of a scrolling view go to its viewport, so the filter has to sit there to see
    // the taps.
    chartView->viewport()->installEventFilter(this);
    auto* chartColumn = new QVBoxLayout;
    chartColumn->addWidget(chartView, 1);
    // The chart's own legend cuts its names short at a panel's width: a
    // caption that wraps says them whole.
    legend = new QLabel(this);
    legend->setObjectName(QStringLiteral("legend"));
    legend->setTextFormat(Qt::RichText);
    legend->setWordWrap(true);
    chartColumn->addWidget(legend);
    middle->addLayout(chartColumn, 1);
    middle->addWidget(buildSummary());
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    status = textLabel(QStringLiteral("status"), this);
    bottom->addWidget(status, 1);
    auto* closeButton = TouchControls::button(QStringLiteral("Закрыть"), QSize(TouchSize::LeastButtonWidth, TouchSize::Least),
                                              this, QStringLiteral("closeButton"));
    closeButton->setIcon(QIcon(QStringLiteral(":/images/exit_1.png")));
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);
    connect(closeButton, &QPushButton::clicked, this, [this] {
        // Hiding stops the read before anyone hears of the closing.
        hide();
        emit closeClicked();
    });
}

QWidget* QualityWindow::buildChoices()
{
    auto* choices = new QWidget(this);
    auto* rows = new QVBoxLayout(choices);
    rows->setContentsMargins(0, 0, 0, 0);

    auto* what = new QHBoxLayout;
    doserChoice = TouchControls::comboBox(QStringLiteral("doserChoice"), ChoiceBoxWidth, choices);
    // Filled before the signal is connected below, so adding the items starts no read. The number
    // itself is kept as item data, and filter takes it from there rather than from the text.
    for (int doser = 1; doser <= Dosers; ++doser)
        doserChoice->addItem(QStringLiteral("Дозатор %1").arg(doser), doser);
    productChoice = TouchControls::comboBox(QStringLiteral("productChoice"), ProductBoxWidth, choices);
    percentButton = TouchControls::button(QStringLiteral("В %"), QSize(TouchSize::LeastButtonWidth, TouchSize::Least),
                                          choices, QStringLiteral("percentButton"));
    percentButton->setCheckable(true);
    what->addWidget(doserChoice);
    what->addWidget(new QLabel(QStringLiteral("Продукт"), choices));
    what->addWidget(productChoice, 1);
    what->addWidget(percentButton);
    rows->addLayout(what);

    auto* periods = new QHBoxLayout;
    periodButtons = new QButtonGroup(choices);
    const std::pair<Period, const char*> named[] = {
        {Period::Shift, "Смена"}, {Period::Day, "Сутки"}, {Period::Week, "Неделя"},
        {Period::Month, "Месяц"}, {Period::All, "Всё"},   {Period::Days, "Даты"},
    };
    // Indexed by the value of the Period, not by the position in the list above: a new period
    // needs its name at the place of its enum value.
    const char* const names[] = {"periodShift", "periodDay", "periodWeek", "periodMonth", "periodAll", "periodDays"};
    for (const auto& [which, text] : named) {
        auto* button = TouchControls::button(QString::fromUtf8(text), QSize(PeriodButtonWidth, TouchSize::Least), choices,
                                             QString::fromLatin1(names[int(which)]));
        button->setCheckable(true);
        periodButtons->addButton(button, int(which));
        periods->addWidget(button);
    }
    periods->addStretch(1);
    rows->addLayout(periods);

    auto* days = new QHBoxLayout;
    fromPicker = new DayPicker(QStringLiteral("from"), choices);
    toPicker = new DayPicker(QStringLiteral("to"), choices);
    days->addWidget(new QLabel(QStringLiteral("С"), choices));
    days->addWidget(fromPicker);
    days->addSpacing(TouchSize::Least / 2);
    days->addWidget(new QLabel(QStringLiteral("По"), choices));
    days->addWidget(toPicker);
    days->addStretch(1);
    rows->addLayout(days);

    // Another doser has other products: its list is read with its doses.
    connect(doserChoice, &QComboBox::currentIndexChanged, this, [this] { reload(ListProducts); });
    connect(productChoice, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    // Only a click sends idClicked. setPeriod can therefore check a button from code without
    // causing a read.
    connect(periodButtons, &QButtonGroup::idClicked, this, [this](int id) {
        setPeriod(Period(id));
        reload();
    });
    // A day chosen by hand is a period of days.
    for (DayPicker* picker : {fromPicker, toPicker}) {
        connect(picker, &DayPicker::changed, this, [this] {
            period = Period::Days;
            periodButtons->button(int(Period::Days))->setChecked(true);
            reload();
        });
    }
    // Both scales are already in memory, so this only redraws. The new chart has no chosen mark,
    // and the dose's text is cleared to match.
    connect(percentButton, &QPushButton::toggled, this, [this] {
        showChart();
        showDose(-1);
    });
    return choices;
}

QWidget* QualityWindow::buildSummary()
{
    auto* panel = new QWidget(this);
    panel->setFixedWidth(SummaryWidth);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    // The label is created here and stored through the reference into the window's member, which
    // showSummary fills later. Each row goes below the last one added.
    const auto row = [panel, grid](const QString& caption, QLabel*& value, const QString& name) {
        const int at = grid->rowCount();
        grid->addWidget(new QLabel(caption, panel), at, 0);
        value = valueLabel(name, panel);
        grid->addWidget(value, at, 1);
    };
    row(QStringLiteral("Доз"), summaryCount, QStringLiteral("summaryCount"));
    row(QStringLiteral("Среднее откл."), summaryMean, QStringLiteral("summaryMean"));
    row(QString(), summaryMeanPercent, QStringLiteral("summaryMeanPercent"));
    row(QStringLiteral("СКО"), summarySpread, QStringLiteral("summarySpread"));
    row(QStringLiteral("Cp"), summaryCp, QStringLiteral("summaryCp"));
    row(QStringLiteral("Cpk"), summaryCpk, QStringLiteral("summaryCpk"));
    row(QStringLiteral("В допуске"), summaryWithin, QStringLiteral("summaryWithin"));
    column->addLayout(grid);
    summaryLeftOut = textLabel(QStringLiteral("summaryLeftOut"), panel);
    column->addWidget(summaryLeftOut);
    doseInfo = textLabel(QStringLiteral("doseInfo"), panel);
    doseInfo->setFrameShape(QFrame::StyledPanel);
    doseInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    doseInfo->setMargin(4);
    column->addWidget(doseInfo, 1);
    return panel;
}

void QualityWindow::choose(int doser, const QString& product, Period chosen)
{
    {
        // Kept quiet because the change would start a read with the old product and period; the
        // one reload at the end covers all three.
        const QSignalBlocker quietDoser(doserChoice);
        doserChoice->setCurrentIndex(doserChoice->findData(doser));
    }
    // Remembered until a read takes it. If the window is hidden, reload does nothing and the wish
    // is still there when the window is shown.
    wantedProduct = product;
    setPeriod(chosen);
    reload(ListProducts);
}

void QualityWindow::chooseDays(const QDate& from, const QDate& to)
{
    // Period::Days leaves the pickers alone, so the two dates set next are the ones read.
    setPeriod(Period::Days);
    fromPicker->setDate(from);
    toPicker->setDate(to);
    reload();
}

// Turns the choices into query bounds as local time text. The periods that run up to now set only
// the start; Period::All sets neither bound.
DoseQuery::Filter QualityWindow::filter() const
{
    DoseQuery::Filter chosen;
    chosen.doser = doserChoice->currentData().toInt();
    chosen.product = productChoice->currentText();
    const QDateTime at = now();
    QDateTime from;
    switch (period) {
    case Period::Shift:
        // Shift and day are counted back in seconds from this moment, so they slide with the clock
        // and don't begin at midnight or at a shift change.
        from = at.addSecs(-qint64(ShiftHours) * 3600);
        break;
    case Period::Day:
        from = at.addSecs(-qint64(HoursInDay) * 3600);
        break;
    case Period::Week:
        from = at.addDays(-DaysInWeek);
        break;
    case Period::Month:
        // A calendar month back, to the same day number where there is one: 31 March goes back to
        // the last day of February.
        from = at.addMonths(-1);
        break;
    case Period::All:
        break;
    case Period::Days:
        chosen.fromLocal = QDateTime(fromPicker->date(), QTime(0, 0)).toString(localFormat);
        // Midnight after the last day, so that day is taken in whole: 1 to 3 May gives bounds of 1
        // May 00:00:00 and 4 May 00:00:00.
        chosen.toLocal = QDateTime(toPicker->date().addDays(1), QTime(0, 0)).toString(localFormat);
        return chosen;
    }
    if (from.isValid())
        chosen.fromLocal = from.toString(localFormat);
    return chosen;
}

bool QualityWindow::isReading() const
{
    // Stays true until readDone or stopRead has let go of the thread, even if its work has already
    // finished.
    return readThread != nullptr;
}

const QualityChart::Figures& QualityWindow::figures() const
{
    return percentButton->isChecked() ? inPercent : inUnit;
}

QChart* QualityWindow::chart() const
{
    return chartView->chart();
}

void QualityWindow::tapChart(const QPoint& viewPosition)
{
    QChart* drawn = chart();
    // From the viewport through the scene into the chart's coordinates, the ones doseAt measures
    // in. A tap with no dose in reach gives -1, which clears the dose shown.
    const QPointF inChart = drawn->mapFromScene(chartView->mapToScene(viewPosition));
    showDose(QualityChart::doseAt(*drawn, figures(), inChart, TapRadiusPx));
}

void QualityWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The years are widened first so that the pickers can take the period's days. The period is
    // then set again because its days have moved with the clock since the window was last open.
    readFirstYear();
    setPeriod(period);
    reload(ListProducts);
}

void QualityWindow::hideEvent(QHideEvent* event)
{
    // Nothing of data.db is held while the window is away.
    stopRead();
    QDialog::hideEvent(event);
}

bool QualityWindow::eventFilter(QObject* watched, QEvent* event)
{
    // A finger's tap arrives as a mouse release.
    if (watched == chartView->viewport() && event->type() == QEvent::MouseButtonRelease)
        tapChart(static_cast<QMouseEvent*>(event)->position().toPoint());
    // The release is passed on, so the view handles it as usual.
    return QDialog::eventFilter(watched, event);
}

QDateTime QualityWindow::now() const
{
    return QDateTime::currentDateTime();
}

void QualityWindow::readFirstYear()
{
    // No file yet: nothing was dosed, and a reader creates nothing.
    if (!QFileInfo(dataFile).isFile())
        return;
    // A short-lived connection of its own on the window's thread, closed on return and separate
    // from the one the reading thread uses.
    DbConnection file(dataFile);
    file.exec(QStringLiteral("PRAGMA query_only = ON"));
    // The years offered run from the first batch journalled to this one.
    const QDate first = JournalQuery(file).firstDay();
    // Starts from this year, which stands if the journal has no first day. Taking the smaller year
    // below keeps a journal date in the future from moving the start past today.
    firstYear = now().date().year();
    if (first.isValid())
        firstYear = std::min(first.year(), firstYear);
    offerYears();
}

void QualityWindow::offerYears()
{
    for (DayPicker* picker : {fromPicker, toPicker})
        picker->setYears(firstYear, std::max(firstYear, now().date().year()));
}

void QualityWindow::showFirstDay(const QDate& day)
{
    // A dose may be older than the first journalled batch; the pickers must offer its year before
    // they are given its day.
    if (day.year() < firstYear) {
        firstYear = day.year();
        offerYears();
    }
    fromPicker->setDate(day);
}

void QualityWindow::showProducts(const QStringList& names, const QString& chosen)
{
    // Clearing and filling the list change its index; without the block each change would start
    // another read of what was just read.
    const QSignalBlocker quiet(productChoice);
    productChoice->clear();
    productChoice->addItems(names);
    // A product not in the list gives -1, leaving nothing chosen and an empty product in the
    // filter.
    productChoice->setCurrentIndex(productChoice->findText(chosen));
}

// Sets the state, the button and the days shown, but reads nothing itself: callers that want new
// doses call reload afterwards.
void QualityWindow::setPeriod(Period chosen)
{
    period = chosen;
    periodButtons->button(int(chosen))->setChecked(true);
    if (chosen == Period::Days)
        return;
    // The days show what the period takes in.
    const QDate today = now().date();
    const DoseQuery::Filter bounds = filter();
    // Period::All has no start yet, so the picker keeps its day until display moves it to the
    // first dose read.
    const QDate from = bounds.fromLocal.isEmpty() ? fromPicker->date() : QDateTime::fromString(bounds.fromLocal, localFormat).date();
    fromPicker->setDate(from.isValid() ? from : today);
    toPicker->setDate(today);
}

// The way into every read. While the window is hidden it does nothing, since showing the window
// reloads anyway.
void QualityWindow::reload(Products products)
{
    if (!isVisible())
        return;
    if (products == ListProducts) {
        listAgain = true;
        // Keeps the present product across a change of doser, if the new doser has it too. A
        // product asked for through choose, or noted by an earlier call, goes first.
        if (wantedProduct.isEmpty())
            wantedProduct = productChoice->currentText();
    }
    if (readThread) {
        // The read under way is of a choice no longer asked for: it ends
        // early, and the choice is read when it has.
        readAgain = true;
        readFile->interrupt();
        return;
    }
    if (!QFileInfo(dataFile).isFile()) {
        Read none;
        // No file counts as an empty result, not as a failed one. display writes its own status,
        // so the text for this case has to be set after it.
        none.result.ok = true;
        display(none);
        status->setText(QStringLiteral("Доз ещё нет: data.db не найден."));
        return;
    }
    // The wishes are moved into the request and cleared, so the next change of period or product
    // doesn't list the products again.
    Ask ask{filter(), listAgain, wantedProduct};
    listAgain = false;
    wantedProduct.clear();
    startRead(ask);
}

// Expects that no read is under way and that the file exists; reload checks both before calling.
void QualityWindow::startRead(const Ask& ask)
{
    status->setText(QStringLiteral("Дозы читаются…"));
    // Kept while the window is shown: its page cache makes the next choice quick.
    if (!readFile) {
        readFile = std::make_shared<DbConnection>(dataFile);
        readFile->exec(QStringLiteral("PRAGMA query_only = ON"));
        readFile->setStatementLimitMs(ReadLimitMs);
    }
    // The thread gets its own hold on the connection and copies of the request and number. The
    // guarded pointer to the window turns null if the window is destroyed.
    std::shared_ptr<DbConnection> file = readFile;
    QPointer<QualityWindow> window(this);
    const quint64 number = readNumber;
    readThread.reset(QThread::create([file, ask, number, window] {
        auto read = std::make_shared<Read>();
        read->number = number;
        DoseQuery::Filter chosen = ask.filter;
        // A doser's products are found through the product index, one seek a
        // product: on ten years of 200 products that a doser seldom doses,
        // seconds, kept off the window's thread as the doses are.
        if (ask.listProducts) {
            read->products = DoseQuery::products(*file, chosen.doser);
            // Falls back to the doser's first product when the wanted one isn't in its list, and
            // to an empty name when the list is empty.
            chosen.product = read->products.contains(ask.product) ? ask.product : read->products.value(0);
            read->listed = true;
        }
        read->product = chosen.product;
        if (!chosen.product.isEmpty())
            read->result = DoseQuery::doses(*file, chosen);
        else
            read->result.ok = true;
        // Worked out here, so that a long series of doses doesn't hold up the window.
        read->unit = QualityChart::figures(read->result, QualityChart::Scale::Unit);
        read->percent = QualityChart::figures(read->result, QualityChart::Scale::Percent);
        // Queued, so readDone runs on the window's thread; the shared pointer keeps the result
        // alive until then.
        QMetaObject::invokeMethod(
            window, [window, read] {
                if (window)
                    window->readDone(*read);
            },
            Qt::QueuedConnection);
    }));
    readThread->start();
}

// Waits for the thread, so on return nothing is reading and the connection is released. The wanted
// product is kept for the next read.
void QualityWindow::stopRead()
{
    // What the read still hands back is of a choice gone.
    ++readNumber;
    readAgain = false;
    listAgain = false;
    if (readThread) {
        // Interrupted first to keep the wait short, and waited for before the reset, because a
        // QThread must not be destroyed while it runs.
        readFile->interrupt();
        readThread->wait();
        readThread.reset();
    }
    readFile.reset();
}

void QualityWindow::readDone(const Read& read)
{
    // Has to come before readThread is touched: after a stop that pointer is null or belongs to a
    // newer read.
    if (read.number != readNumber)
        return;
    // The queued call can arrive while the thread is still on its way out.
    readThread->wait();
    readThread.reset();
    if (readAgain) {
        // An interrupted connection ends every statement after: a new one reads.
        readFile.reset();
        readAgain = false;
        // Asks for the choice as it stands now. A product list requested during the interrupted
        // read is still noted in listAgain, and the interrupted result is never shown.
        reload();
        return;
    }
    display(read);
}

void QualityWindow::display(const Read& read)
{
    if (read.listed)
        showProducts(read.products, read.product);
    // These three belong together: a dose's index in shown is also its index in the values and
    // rules of both figures. They are set before the chart and texts, which are drawn from them.
    shown = read.result;
    inUnit = read.unit;
    inPercent = read.percent;
    if (period == Period::All && !shown.doses.isEmpty())
        showFirstDay(QDateTime::fromString(shown.doses.first().endLocal, localFormat).date());
    showChart();
    showSummary();
    showDose(-1);
    // The order of the cases matters: a failed read may have no doses either, and a doser without
    // products has none in any period, so the more telling reason is tested first.
    if (!shown.ok)
        status->setText(QStringLiteral("Не удаётся прочитать дозы в data.db: закройте другие программы, работающие с "
                                       "базой, и выберите ещё раз."));
    else if (read.product.isEmpty())
        status->setText(QStringLiteral("Дозатор %1 ещё не дозировал ни одного продукта.")
                            .arg(doserChoice->currentData().toInt()));
    else if (shown.doses.isEmpty())
        status->setText(QStringLiteral("За этот период доз нет."));
    else
        status->setText(QStringLiteral("Коснитесь точки на графике, чтобы увидеть дозу."));
    // Sent after failed and empty reads as well, not only when there are doses to see.
    emit shownChoice();
}

// Builds a whole new chart each time. A pointer to the chart or one of its series doesn't outlive
// this call, so others ask chart() again.
void QualityWindow::showChart()
{
    std::unique_ptr<QChart> built = QualityChart::chart(figures());
    built->legend()->hide();
    legend->setText(QualityChart::legendText(figures()));
    // Empty for now; showDose puts the one chosen dose into it and finds it by its name.
    // Transparent with a black edge, it rings the dose's own mark without covering it.
    auto* chosen = new QScatterSeries(built.get());
    chosen->setObjectName(QStringLiteral("chosen"));
    chosen->setMarkerSize(ChosenMarkSize);
    chosen->setColor(Qt::transparent);
    chosen->setBorderColor(Qt::black);
    built->addSeries(chosen);
    // Axes can be attached only once the series is in the chart. Sharing them puts the ring at the
    // same place as the dose.
    for (QAbstractAxis* axis : built->axes())
        chosen->attachAxis(axis);
    for (QLegendMarker* marker : built->legend()->markers(chosen))
        marker->setVisible(false);
    QChart* old = chartView->chart();
    // The view owns the new chart and lets go of the old one.
    chartView->setChart(built.release());
    delete old;
}

void QualityWindow::showSummary()
{
    // Taken from the figures in the doser's unit whatever the percent button says; of the percent
    // figures only the mean is shown, on a line of its own.
    const ControlChart::Summary& s = inUnit.summary;
    const QString& unit = inUnit.unit;
    summaryCount->setText(QString::number(s.n));
    summaryMean->setText(weightOr(s.mean, inUnit.decimals, unit, true));
    summaryMeanPercent->setText(inPercent.summary.mean ? signedNumber(*inPercent.summary.mean, PercentDecimals) + QStringLiteral(" %")
                                                       : missing);
    summarySpread->setText(weightOr(s.standardDeviation, inUnit.decimals, unit, false));
    summaryCp->setText(plainOr(s.cp, CapabilityDecimals));
    summaryCpk->setText(plainOr(s.cpk, CapabilityDecimals));
    summaryWithin->setText(s.withinPercent ? number(*s.withinPercent, PercentDecimals) + QStringLiteral(" %") : missing);
    summaryLeftOut->setText(shown.leftOut > 0
                                ? QStringLiteral("Не вошли: %1 (содержимое бункера, не учтённые)").arg(shown.leftOut)
                                : QStringLiteral("Не вошли: 0"));
}

// Rings a dose and describes it. An index outside the doses, such as the -1 of a missed tap,
// clears both ring and text.
void QualityWindow::showDose(int index)
{
    auto* chosen = qobject_cast<QScatterSeries*>(
        [this]() -> QAbstractSeries* {
            for (QAbstractSeries* series : chart()->series())
                if (series->objectName() == QLatin1String("chosen"))
                    return series;
            return nullptr;
        }());
    if (index < 0 || index >= shown.doses.size()) {
        if (chosen)
            chosen->clear();
        doseInfo->setText(QString());
        return;
    }
    const DoseQuery::Dose& dose = shown.doses.at(index);
    const QualityChart::Figures& drawn = figures();
    if (chosen)
        chosen->replace(QList<QPointF>{{double(index + 1), drawn.values.at(index)}});
    // The text gives weights in the doser's unit in either scale; only the ring follows the
    // percent button.
    const int decimals = shown.decimals;
    const QString unit = QLatin1Char(' ') + shown.unit;
    QStringList lines;
    lines << QStringLiteral("Замес %1, доза %2").arg(dose.idButch).arg(dose.number)
          << shownTime(dose.endLocal)
          << QStringLiteral("Заказано: %1").arg(number(dose.ordered, decimals) + unit);
    // The target is mentioned only where it differs from the amount ordered.
    if (dose.target != dose.ordered)
        lines << QStringLiteral("Задано: %1").arg(number(dose.target, decimals) + unit);
    lines << QStringLiteral("Отпущено: %1").arg(number(dose.discharged, decimals) + unit)
          << QStringLiteral("Отклонение: %1 (%2 %)")
                 .arg(signedNumber(dose.deviation(), decimals) + unit, signedNumber(dose.deviationPercent(), PercentDecimals))
          << QStringLiteral("Учтена: %1").arg(ProductionRecords::doseCountingName(dose.how));
    // The rules are those of the scale on screen, matching the marks the operator sees.
    const ControlChart::Rules rules = drawn.rules.value(index);
    if (rules)
        lines << QStringLiteral("Нарушено: %1").arg(QualityChart::rulesText(rules));
    doseInfo->setText(lines.join(QLatin1Char('\n')));
}
