/*
 * Shows the production journal in a fixed-size touch dialog: stored events by day, doser and kind,
 * the batches a raw-material lot went into, and the audit trail. Day pickers, filter boxes and
 * page buttons lead to reload(), the lot field to findLot(); both open the database on first need,
 * put the result into a table model and explain it in a status line. The connection is shared with
 * the trail page and lives from that first need until the window is hidden. CSV export queries the
 * database again instead of copying the table, so it is not bound to the rows on show.
 */
#include "journalwindow.h"

#include "audittrailpage.h"
#include "core/trace.h"
#include "csvsavedialog.h"
#include "daypicker.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

const QString messageTitle = QStringLiteral("Сообщение");
const QString allText = QStringLiteral("Все");
const QString dayFormat = QStringLiteral("yyyy-MM-dd");

// Ten years of events of one kind are read through the whole index: longer
// than a statement of the running line may take, yet it must end.
constexpr int JournalStatementLimitMs = 10000;

// Multiplied before it is divided, so integer arithmetic loses at most half a pixel; the other
// order would turn 3 / 2 into 1.
constexpr int LargeButtonPx = TouchSize::Least * 3 / 2;
constexpr int LargeButtonMinimumWidth = 160;
constexpr int TableMinimumWidth = 700;
// With the page buttons, the days and the filters, the window fits an 800x600 panel.
constexpr int VisibleRows = 6;
constexpr int FilterBoxWidth = 180;
constexpr int CellPadding = 16;
// Room for a long alarm text before the column is cut: the whole text is in
// the row's tooltip.
constexpr int TextColumnMinimumWidth = 240;

// These values serve both as button ids and as indexes into the page stack, so their order must
// match the order in which build() adds the pages.
enum Page { EventsPage, LotPage, TrailPage };
// The order must match the header list of EventModel, since eventCell() and sizeColumns() address
// the columns by these numbers.
enum EventColumn { TimeColumn, DoserColumn, KindColumn, TextColumn, EventColumns };

// Rows of one kind, shown as they are read; a table of years is never copied
// into widgets cell by cell.
template <typename Row>
class RowsModel : public QAbstractTableModel
{
public:
    using CellText = std::function<QString(const Row&, int column)>;

    RowsModel(QStringList headers, CellText cellText, QObject* parent)
        : QAbstractTableModel(parent)
        , headers(std::move(headers))
        , cellText(std::move(cellText))
    {
    }

    // Swaps the whole content at once. Attached views drop their selection and scroll position on
    // a model reset, so callers scroll only after this call.
    void reset(QList<Row> newRows)
    {
        beginResetModel();
        rows = std::move(newRows);
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent means a question about the children of a cell; a flat table has none and
        // must answer zero.
        return parent.isValid() ? 0 : int(rows.size());
    }

    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(headers.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return QVariant();
        // Text is made only when a view asks for a cell, so the cost follows the visible rows and
        // not the size of the result. Other roles get an empty variant, which leaves fonts,
        // colours and alignment to the view.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return cellText(rows.at(index.row()), index.column());
        return QVariant();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return headers.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

private:
    QStringList headers;
    CellText cellText;
    QList<Row> rows;
};

// Zero stands for "no number" here and gives a blank cell: 3 shows as "3", 0 as nothing.
QString numberOrEmpty(qint64 number)
{
    return number ? QString::number(number) : QString();
}

QString eventCell(const JournalQuery::Event& event, int column)
{
    switch (column) {
    case TimeColumn:
        return event.local;
    case DoserColumn:
        return numberOrEmpty(event.doser);
    case KindColumn:
        return event.kindName();
    case TextColumn:
        return event.text;
    }
    return QString();
}

QString lotCell(const JournalQuery::LotUse& use, int column)
{
    // The order of this list is the order of the headers in LotModel; a column added to one must
    // be added at the same place in the other. With eight entries, columns 0 to 7 give text and
    // anything else an empty string.
    const QString cells[] = {QString::number(use.idButch), use.uuid, use.start, numberOrEmpty(use.doser),
                             use.lot, use.product, use.dispensed, use.unit};
    return column >= 0 && column < int(std::size(cells)) ? cells[column] : QString();
}

QPushButton* largeButton(const QString& text, const QString& name, QWidget* parent)
{
    return TouchControls::button(text, QSize(LargeButtonMinimumWidth, LargeButtonPx), parent, name);
}

QComboBox* touchBox(const QString& name, int width, QWidget* parent)
{
    return TouchControls::comboBox(name, width, parent);
}

QLabel* statusLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Typed and recorded texts are shown, never read as markup.
    label->setTextFormat(Qt::PlainText);
    // The messages are whole sentences, so they wrap instead of demanding a wider window.
    label->setWordWrap(true);
    return label;
}

QTableView* touchTable(const QString& name, QAbstractTableModel* model, QWidget* parent)
{
    auto* table = new QTableView(parent);
    table->setObjectName(name);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    // The vertical header stays hidden, yet it still governs the row height: fixed sections of the
    // least touch size keep each row large enough for a finger.
    QHeaderView* rows = table->verticalHeader();
    rows->setMinimumSectionSize(TouchSize::Least);
    rows->setDefaultSectionSize(TouchSize::Least);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->hide();
    // The last column takes whatever width the others leave.
    table->horizontalHeader()->setStretchLastSection(true);
    // Six rows at touch height plus one more of that height for the column headers.
    table->setMinimumSize(TableMinimumWidth, VisibleRows * TouchSize::Least + TouchSize::Least);
    return table;
}

QString suggestedFileName(const QDate& from, const QDate& to)
{
    // January 2026 gives журнал_2026-01-01_2026-01-31.csv. Year first, the names sort by date in a
    // file list.
    return QStringLiteral("журнал_%1_%2.csv").arg(from.toString(dayFormat), to.toString(dayFormat));
}

} // namespace

class JournalWindow::EventModel : public RowsModel<JournalQuery::Event>
{
public:
    explicit EventModel(QObject* parent)
        : RowsModel({QStringLiteral("Время"), QStringLiteral("Дозатор"), QStringLiteral("Вид"),
                     QStringLiteral("Текст")},
                    eventCell, parent)
    {
    }
};

class JournalWindow::LotModel : public RowsModel<JournalQuery::LotUse>
{
public:
    explicit LotModel(QObject* parent)
        : RowsModel({QStringLiteral("Замес"), QStringLiteral("Код замеса"), QStringLiteral("Начало"),
                     QStringLiteral("Дозатор"), QStringLiteral("Партия"), QStringLiteral("Продукт"),
                     QStringLiteral("Отпущено"), QStringLiteral("Ед.")},
                    lotCell, parent)
    {
    }
};

JournalWindow::JournalWindow(const QString& dataFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , dataFile(dataFile)
{
    // Everything below works on widgets that build() creates, so it has to come first.
    build();
    FixedSizeDialog::settle(this);
    infoBox = MessageBoxes::warning(this);
    saveDialog = new CsvSaveDialog(this);
    saveDialog->setObjectName(QStringLiteral("csvSaveDialog"));
    // The lists are in place before the window is first shown; the journal
    // is read only then.
    const QDate day = today();
    // The years are filled in before the dates are set, so that the pickers have the year to
    // choose. While the constructor runs, a virtual call such as today() reaches this class's own
    // version, not an override in a subclass; showEvent() sets the month again with the override
    // in force.
    fillYears(day, day);
    fromPicker->setDate(QDate(day.year(), day.month(), 1));
    toPicker->setDate(QDate(day.year(), day.month(), day.daysInMonth()));
}

JournalWindow::~JournalWindow()
{
    trace("~JournalWindow()\n");
}

void JournalWindow::build()
{
    setWindowTitle(QStringLiteral("Журнал"));
    auto* layout = new QVBoxLayout(this);

    auto* pageRow = new QHBoxLayout;
    auto* eventsButton = largeButton(QStringLiteral("События"), QStringLiteral("eventsPageButton"), this);
    auto* lotButton = largeButton(QStringLiteral("Где партия сырья"), QStringLiteral("lotPageButton"), this);
    auto* trailButton = largeButton(QStringLiteral("Журнал изменений"), QStringLiteral("trailPageButton"), this);
    auto* pageButtons = new QButtonGroup(this);
    // A button group is exclusive by default, so checking one page button releases the one before
    // it.
    for (QPushButton* button : {eventsButton, lotButton, trailButton}) {
        button->setCheckable(true);
        pageButtons->addButton(button);
        pageRow->addWidget(button);
    }
    // The ids replace the automatic ones, so that idClicked hands showPage() a page index
    // directly.
    pageButtons->setId(eventsButton, EventsPage);
    pageButtons->setId(lotButton, LotPage);
    pageButtons->setId(trailButton, TrailPage);
    // Checking from code does not emit idClicked, so showPage() does not run here; the stack
    // starts on its first page, which is the events.
    eventsButton->setChecked(true);
    pageRow->addStretch(1);
    layout->addLayout(pageRow);

    // The days are the events' and the changes' alike.
    dateRow = new QWidget(this);
    // The days sit in a widget of their own so that showPage() can hide the whole row in one call;
    // without margins it lines up with the rows around it.
    auto* dates = new QHBoxLayout(dateRow);
    dates->setContentsMargins(0, 0, 0, 0);
    fromPicker = new DayPicker(QStringLiteral("from"), dateRow);
    toPicker = new DayPicker(QStringLiteral("to"), dateRow);
    // Both pickers report to reload(), so a changed day is read at once, with no button to press.
    const auto addPicker = [this, dates](const QString& label, DayPicker* picker) {
        dates->addWidget(new QLabel(label, dateRow));
        dates->addWidget(picker);
        dates->addSpacing(TouchSize::Least / 2);
        connect(picker, &DayPicker::changed, this, &JournalWindow::reload);
    };
    addPicker(QStringLiteral("С"), fromPicker);
    addPicker(QStringLiteral("По"), toPicker);
    dates->addStretch(1);
    layout->addWidget(dateRow);

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    // Added in the order of the Page enum: events 0, lot 1, trail 2.
    pages->addWidget(buildEventsPage());
    pages->addWidget(buildLotPage());
    trailPage = new AuditTrailPage(this);
    trailPage->setObjectName(QStringLiteral("trailPage"));
    pages->addWidget(trailPage);
    layout->addWidget(pages, 1);

    auto* buttons = new QHBoxLayout;
    auto* saveButton = largeButton(QStringLiteral("Сохранить"), QStringLiteral("saveButton"), this);
    saveButton->setIcon(QIcon(QStringLiteral(":/images/db_update.png")));
    auto* closeButton = largeButton(QStringLiteral("Закрыть"), QStringLiteral("closeButton"), this);
    closeButton->setIcon(QIcon(QStringLiteral(":/images/exit_1.png")));
    buttons->addWidget(saveButton);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);

    connect(pageButtons, &QButtonGroup::idClicked, this, &JournalWindow::showPage);
    connect(saveButton, &QPushButton::clicked, this, &JournalWindow::save);
    // hide() comes first and runs hideEvent(), so the database is already released when a receiver
    // of closeClicked acts.
    connect(closeButton, &QPushButton::clicked, this, [this] {
        hide();
        emit closeClicked();
    });
}

QWidget* JournalWindow::buildEventsPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* filters = new QHBoxLayout;
    // Each entry shows a name and carries its value as item data. filter() reads only the data, so
    // the wording can change without touching the query.
    doserFilter = touchBox(QStringLiteral("doserFilter"), FilterBoxWidth, page);
    doserFilter->addItem(allText, JournalQuery::AllDosers);
    for (int doser = 1; doser <= JournalQuery::LastDoser; ++doser)
        doserFilter->addItem(QStringLiteral("Дозатор %1").arg(doser), doser);
    kindFilter = touchBox(QStringLiteral("kindFilter"), FilterBoxWidth, page);
    kindFilter->addItem(allText, QString());
    for (const ProductionRecords::EventKind kind : ProductionRecords::eventKinds())
        kindFilter->addItem(ProductionRecords::eventKindName(kind), ProductionRecords::eventKindCode(kind));
    filters->addWidget(new QLabel(QStringLiteral("Дозатор"), page));
    filters->addWidget(doserFilter);
    filters->addWidget(new QLabel(QStringLiteral("Вид"), page));
    filters->addWidget(kindFilter);
    eventStatus = statusLabel(QStringLiteral("eventStatus"), page);
    filters->addWidget(eventStatus, 1);
    layout->addLayout(filters);

    // A view does not own its model, so the model is a child of the window and is deleted with it.
    eventModel = new EventModel(this);
    eventTable = touchTable(QStringLiteral("eventTable"), eventModel, page);
    layout->addWidget(eventTable, 1);

    // Connected only after the boxes are filled: the first item added to an empty box moves its
    // index from -1 to 0 and emits the signal, which would call reload() before the model and the
    // table exist.
    for (QComboBox* box : {doserFilter, kindFilter})
        connect(box, &QComboBox::currentIndexChanged, this, &JournalWindow::reload);
    return page;
}

QWidget* JournalWindow::buildLotPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("Партия"), page));
    lotEdit = new LineEditEmbedded(page);
    lotEdit->setObjectName(QStringLiteral("lotEdit"));
    lotEdit->setKeyboardType(Keyboard::FullsizeKeyboard);
    lotEdit->setDescription(QStringLiteral("Партия сырья"));
    lotEdit->setMaxLength(JournalQuery::LotMaxLength);
    lotEdit->setMinimumHeight(TouchSize::Least);
    // A scanner types like a keyboard into the field that has the focus.
    lotEdit->setFocusPolicy(Qt::StrongFocus);
    search->addWidget(lotEdit, 1);
    auto* findButton = largeButton(QStringLiteral("Найти"), QStringLiteral("lotButton"), page);
    search->addWidget(findButton);
    layout->addLayout(search);

    lotStatus = statusLabel(QStringLiteral("lotStatus"), page);
    lotStatus->setText(QStringLiteral("Введите или отсканируйте номер партии сырья: здесь будут замесы, в которые "
                                      "она пошла."));
    layout->addWidget(lotStatus);
    lotModel = new LotModel(this);
    lotTable = touchTable(QStringLiteral("lotTable"), lotModel, page);
    layout->addWidget(lotTable, 1);

    connect(findButton, &QPushButton::clicked, this, &JournalWindow::findLot);
    // A scanner ends its text with Enter.
    connect(lotEdit, &QLineEdit::returnPressed, this, &JournalWindow::findLot);
    // The on-screen keyboard hands back what was typed; the field cuts it to its length.
    connect(lotEdit, &LineEditEmbedded::textHasEntered, this, [this](const QString& text) {
        // Setting the text from code does not emit returnPressed, so the search is started
        // explicitly.
        lotEdit->setText(text);
        findLot();
    });
    return page;
}

// Gives both pickers the same span of years, which includes the current one in every case; an
// invalid date counts as this year. If today is in 2026, events from 2023 to 2025 give the years
// 2023 to 2026.
void JournalWindow::fillYears(const QDate& first, const QDate& last)
{
    int lowest = first.isValid() ? first.year() : today().year();
    int highest = last.isValid() ? last.year() : today().year();
    lowest = std::min(lowest, today().year());
    highest = std::max(highest, today().year());
    for (DayPicker* picker : {fromPicker, toPicker})
        picker->setYears(lowest, highest);
}

QDate JournalWindow::from() const
{
    return fromPicker->date();
}

QDate JournalWindow::to() const
{
    return toPicker->date();
}

// Widens the year lists to cover the stored events as well as the requested days, then selects
// those days and reads them. With events from 2024-03-05 to 2026-01-10 and February 2026
// requested, the span is 2024-03-05 to 2026-02-28, so the lists start at 2024. Without a file the
// requested days alone decide.
void JournalWindow::setRange(const QDate& from, const QDate& to)
{
    QDate first = from;
    QDate last = to;
    if (openFile()) {
        const QDate firstEvent = query->firstDay();
        const QDate lastEvent = query->lastDay();
        first = firstEvent.isValid() ? std::min(firstEvent, from) : from;
        last = lastEvent.isValid() ? std::max(lastEvent, to) : to;
    }
    // The days may come in reverse order. With no events, 2027-01-05 to 2026-12-20 still has to
    // give the years 2026 to 2027, hence the sorting; the pickers themselves get the days as they
    // were passed.
    fillYears(std::min(first, last), std::max(first, last));
    fromPicker->setDate(from);
    toPicker->setDate(to);
    reload();
}

void JournalWindow::showMonth()
{
    const QDate day = today();
    // The last day comes from the month itself, so February 2026 ends on the 28th and February
    // 2028 on the 29th.
    setRange(QDate(day.year(), day.month(), 1), QDate(day.year(), day.month(), day.daysInMonth()));
}

// Built from the controls on each call and never stored, so the table and the CSV file both follow
// what the operator has chosen at that moment.
JournalQuery::Filter JournalWindow::filter() const
{
    JournalQuery::Filter chosen;
    chosen.from = from();
    chosen.to = to();
    chosen.doser = doserFilter->currentData().toInt();
    chosen.kind = ProductionRecords::eventKindFromCode(kindFilter->currentData().toString());
    return chosen;
}

// Opens the database on first need and leaves it open for later calls until hideEvent(). A false
// result is not remembered: a file that appears while the window is open is found by the next
// call.
bool JournalWindow::openFile()
{
    if (query)
        return true;
    // No file yet: nothing was journalled, and a reader creates nothing.
    if (!QFileInfo(dataFile).isFile())
        return false;
    connection = std::make_unique<DbConnection>(dataFile);
    // Set before the first statement runs, so that none can hold up the window without end.
    connection->setStatementLimitMs(JournalStatementLimitMs);
    // Reading only, whatever a statement here might try.
    connection->exec(QStringLiteral("PRAGMA query_only = ON"));
    // The query works on the connection by reference, so it must be destroyed before the
    // connection.
    query = std::make_unique<JournalQuery>(*connection);
    // The trail page borrows the connection as a plain pointer; hideEvent() has to take it back
    // before the connection goes.
    trailPage->setFile(connection.get(), dataFile);
    return true;
}

// Reads whatever the visible page shows. The trail page gets the days and does its own reading and
// reporting; otherwise the events are queried.
void JournalWindow::reload()
{
    if (pages->currentIndex() == TrailPage) {
        openFile();
        trailPage->setDays(from(), to());
        trailPage->reload();
        return;
    }
    // Taken once, so that the date check below judges the same days the query was given.
    const JournalQuery::Filter chosen = filter();
    JournalQuery::Events found;
    if (openFile())
        found = query->events(chosen);
    // The list is implicitly shared, so passing it copies no rows, and found.rows is still there
    // for the counts below.
    eventModel->reset(found.rows);
    // Oldest first, like a log: the latest events are in view at the bottom.
    eventTable->scrollToBottom();

    // The order of the cases matters. A failed read is tested first, or its empty list would pass
    // for a period without events. Reversed days, such as from 2026-03-10 to 2026-03-01, come
    // before the empty case so that the operator learns the cause. A cut result comes before the
    // plain count, which would otherwise look complete.
    if (!found.read) {
        eventStatus->clear();
        tell(QStringLiteral("Не удаётся прочитать базу data.db. Журнал не показан: закройте другие программы, "
                            "работающие с базой, и выберите даты ещё раз."));
    } else if (chosen.from > chosen.to) {
        eventStatus->setText(QStringLiteral("Дата «С» позже даты «По»: выберите другие даты."));
    } else if (found.rows.isEmpty()) {
        eventStatus->setText(QStringLiteral("Событий нет."));
    } else if (found.more) {
        eventStatus->setText(QStringLiteral("Показаны первые %1 событий, есть ещё: выберите меньше дней, дозатор "
                                            "или вид. «Сохранить» запишет все.")
                                 .arg(found.rows.size()));
    } else {
        eventStatus->setText(QStringLiteral("Событий: %1.").arg(found.rows.size()));
    }
}

void JournalWindow::findLot()
{
    // The text goes through the query class's own conversion, and the messages below quote the
    // converted form, the one that was searched for.
    const QString lot = JournalQuery::lotText(lotEdit->text());
    JournalQuery::LotUses found;
    // An empty lot is never searched for: the table is cleared and the status line asks for a
    // number.
    if (!lot.isEmpty() && openFile())
        found = query->lotUses(lot);
    lotModel->reset(found.rows);
    lotTable->scrollToTop();

    // Judged in the same order as in reload(): failure, missing input, nothing found, cut result,
    // full result.
    if (!found.read) {
        lotStatus->clear();
        tell(QStringLiteral("Не удаётся прочитать базу data.db. Замесы не найдены: закройте другие программы, "
                            "работающие с базой, и нажмите «Найти» ещё раз."));
    } else if (lot.isEmpty()) {
        lotStatus->setText(QStringLiteral("Введите или отсканируйте номер партии сырья."));
    } else if (found.rows.isEmpty()) {
        lotStatus->setText(QStringLiteral("Партия «%1» ни в один замес не шла.").arg(lot));
    } else if (found.more) {
        lotStatus->setText(QStringLiteral("Показаны первые %1 замесов с партией «%2», есть ещё: введите номер "
                                          "партии полнее.")
                               .arg(found.rows.size())
                               .arg(lot));
    } else {
        lotStatus->setText(QStringLiteral("Замесов с партией «%1»: %2.").arg(lot).arg(found.rows.size()));
    }
}

// Switches the page first, because reload() and checkChainOnce() both ask the stack which page is
// current. The lot search does not depend on days, so their row is hidden there.
void JournalWindow::showPage(int page)
{
    pages->setCurrentIndex(page);
    dateRow->setVisible(page != LotPage);
    // With the focus already in the field, a scan works without touching it first.
    if (page == LotPage)
        lotEdit->setFocus(Qt::OtherFocusReason);
    // The lot page keeps its last result; the other two are read again, since the days may have
    // changed while they were out of sight. For the trail this also opens the file before the
    // chain check below needs it.
    if (page == EventsPage || page == TrailPage)
        reload();
    checkChainOnce();
}

void JournalWindow::checkChainOnce()
{
    // Each opening of the changes checks their chain once, behind the window.
    if (pages->currentIndex() != TrailPage || chainChecked)
        return;
    // Set before the check starts, so a call that gets here again in the meantime returns at once.
    chainChecked = true;
    trailPage->verifyChain();
}

void JournalWindow::sizeColumns()
{
    // Measured with the table's own font, so the widths follow the font in use and not fixed pixel
    // counts.
    const QFontMetrics metrics = eventTable->fontMetrics();
    // The column must fit its header and the longest kind name, so the width starts from the
    // header and grows over all the kinds.
    int kindWidth = metrics.horizontalAdvance(eventModel->headerData(KindColumn, Qt::Horizontal).toString());
    for (const ProductionRecords::EventKind kind : ProductionRecords::eventKinds())
        kindWidth = std::max(kindWidth, metrics.horizontalAdvance(ProductionRecords::eventKindName(kind)));
    QHeaderView* columns = eventTable->horizontalHeader();
    columns->setMinimumSectionSize(TouchSize::Least);
    // A sample of 19 characters stands in for a date with time to the second.
    columns->resizeSection(TimeColumn, metrics.horizontalAdvance(QStringLiteral("2026-01-10 00:00:00")) + CellPadding);
    columns->resizeSection(DoserColumn,
                           metrics.horizontalAdvance(eventModel->headerData(DoserColumn, Qt::Horizontal).toString())
                               + CellPadding);
    columns->resizeSection(KindColumn, kindWidth + CellPadding);
    columns->resizeSection(TextColumn, TextColumnMinimumWidth);
}

// Each showing starts from the current month, whatever days were chosen before; page and filters
// stay as they were. If the trail was the page left open, no button click will come, so the chain
// check is started here, after showMonth() has opened the file.
void JournalWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    sizeColumns();
    showMonth();
    checkChainOnce();
}

void JournalWindow::hideEvent(QHideEvent* event)
{
    // Nothing of data.db is held while the window is away.
    trailPage->setFile(nullptr, dataFile);
    // The next opening checks the chain anew, since the data may have changed in between.
    chainChecked = false;
    // The borrowers go first: the trail page has given up its pointer above, then the query goes,
    // and the connection they both used goes last.
    query.reset();
    connection.reset();
    QDialog::hideEvent(event);
}

QDate JournalWindow::today() const
{
    return QDate::currentDate();
}

QString JournalWindow::askFileName()
{
    // The trail page suggests a name of its own; the events are named after the chosen days.
    saveDialog->prepare(pages->currentIndex() == TrailPage ? trailPage->suggestedFileName()
                                                           : suggestedFileName(from(), to()));
    return saveDialog->exec() == QDialog::Accepted ? saveDialog->path() : QString();
}

void JournalWindow::save()
{
    if (pages->currentIndex() == TrailPage) {
        saveTrail();
        return;
    }
    // Checked before the file dialog, so that the operator is not asked for a name when there is
    // nothing to write.
    if (eventModel->rowCount() == 0) {
        tell(QStringLiteral("В журнале за выбранные дни нет событий, сохранять нечего. Выберите другие даты, "
                            "дозатор или вид и нажмите «Сохранить» ещё раз."));
        return;
    }
    const QString fileName = askFileName();
    // An empty name means the operator cancelled, which needs no message.
    if (fileName.isEmpty())
        return;
    const QString failure = writeCsv(fileName);
    if (!failure.isEmpty())
        tell(failure);
}

void JournalWindow::saveTrail()
{
    if (trailPage->shownRows() == 0) {
        tell(QStringLiteral("В журнале изменений за выбранные дни нет записей, сохранять нечего. Выберите другие "
                            "даты, пользователя, действие или объект и нажмите «Сохранить» ещё раз."));
        return;
    }
    const QString fileName = askFileName();
    if (fileName.isEmpty())
        return;
    const QString failure = trailPage->writeCsv(fileName);
    // The trail page exports through the shared connection, so the journal's limit is set again
    // afterwards, whatever the export left there.
    if (connection)
        connection->setStatementLimitMs(JournalStatementLimitMs);
    if (!failure.isEmpty())
        tell(failure);
}

// Writes into a temporary file that takes the chosen name only on commit(), so an existing file of
// that name survives any failure before that. The rows come from a new query with the current
// filter, not from the table, which may hold only the first part of them.
QString JournalWindow::writeCsv(const QString& fileName)
{
    if (!openFile())
        return QStringLiteral("Базы data.db нет: сохранять нечего.");
    // As the statistics do: the file gets its name only once every byte is
    // written, and unbuffered, so that a short write shows here.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return CsvText::notCreated(fileName, file.errorString());
    }
    const JournalQuery::CsvOutcome outcome = query->writeCsv(filter(), file);
    // After cancelWriting(), commit() discards the temporary file and returns false. An unreadable
    // database and a failed write both end this way, and only the message differs.
    if (outcome != JournalQuery::CsvOutcome::Written)
        file.cancelWriting();
    if (outcome == JournalQuery::CsvOutcome::Unreadable) {
        // Called only to drop the temporary file; its result is known to be false, and the message
        // names the database as the cause instead of the file.
        file.commit();
        return QStringLiteral("Не удаётся прочитать базу data.db. Файл не сохранён: закройте другие программы, "
                              "работающие с базой, и нажмите «Сохранить» ещё раз.");
    }
    // Catches both a write cancelled above and a failure to put the finished file in place.
    if (!file.commit()) {
        return CsvText::notWritten(fileName, file.errorString());
    }
    return QString();
}

void JournalWindow::tell(const QString& text)
{
    MessageBoxes::tell(infoBox, messageTitle, text);
}
