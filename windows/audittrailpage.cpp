/*
 * Shows audit rows in a table that loads them page by page, exports the same choice as CSV and
 * checks the chain in the background. setFile() and setDays() store what to read; reload() then
 * takes the choice from filter() and resets the model, which loads the first page and fetches more
 * as the view scrolls. Inserted rows trigger showStatus(), so the status line follows the loading.
 * The check uses its own thread and connection, and its verdict returns to the page's thread as a
 * queued call to showVerdict(). stopCheck() is the one place where that thread and connection are
 * released.
 */
#include "audittrailpage.h"

#include "core/trace.h"
#include "db/auditaction.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"
#include "db/userstore.h"
#include "input/lineeditembedded.h"
#include "input/touchcontrols.h"
#include "input/touchsize.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

namespace {

const QString allText = QStringLiteral("Все");
const QString dayFormat = QStringLiteral("yyyy-MM-dd");
// Sized to fit the journal window on an 800x600 panel beside the events' page.
constexpr int ButtonMinimumWidth = 160;
constexpr int UserBoxWidth = 150;
constexpr int ActionBoxWidth = 190;
constexpr int ObjectEditWidth = 110;
constexpr int TableMinimumWidth = 640;
constexpr int VisibleRows = 5;
constexpr int CellPadding = 16;
constexpr int TextColumnWidth = 120;

// The order is the order on screen. The header texts in headerData() are indexed by these values,
// so both lists must change together; TrailColumns stays last because it serves as the count.
enum TrailColumn { SeqColumn, TimeColumn, WhoColumn, LineColumn, ActionColumn, ObjectColumn, FieldColumn,
                   OldColumn, NewColumn, ReasonColumn, TrailColumns };

QString cellText(const AuditQuery::Row& row, int column)
{
    switch (column) {
    case SeqColumn:
        return QString::number(row.seq);
    case TimeColumn:
        return row.shownTime();
    case WhoColumn:
        return row.who();
    case LineColumn:
        return row.line;
    case ActionColumn:
        return row.actionTitle();
    case ObjectColumn:
        return row.object;
    case FieldColumn:
        return row.field;
    case OldColumn:
        return row.oldValue;
    case NewColumn:
        return row.newValue;
    case ReasonColumn:
        return row.reason;
    }
    return QString();
}

QPushButton* largeButton(const QString& text, const QString& name, QWidget* parent)
{
    return TouchControls::button(text, QSize(ButtonMinimumWidth, TouchSize::Least), parent, name);
}

QComboBox* touchBox(const QString& name, int width, QWidget* parent)
{
    QComboBox* box = TouchControls::comboBox(name, width, parent);
    // A long action's title or a user's full name must not widen the window
    // past a small panel: the list that opens shows them whole.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the policy above, the size hint follows this one character instead of the longest item.
    box->setMinimumContentsLength(1);
    return box;
}

QLabel* statusLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps angle brackets in a message from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The rows read so far; the view asks for the next page as it is scrolled to
// the end, so a million rows are never read at once.
class AuditTrailPage::TrailModel : public QAbstractTableModel
{
public:
    explicit TrailModel(QObject* parent)
        : QAbstractTableModel(parent)
    {
    }

    // Starts a new choice from the first page. The source is borrowed, not owned, and must live
    // until the next reset; null leaves an empty table that still counts as readable. Loading
    // waits until endResetModel(), because load() announces its own insertion and that must not be
    // nested inside a reset.
    void reset(AuditQuery* source, const AuditQuery::Filter& chosen)
    {
        beginResetModel();
        query = source;
        filter = chosen;
        rows.clear();
        next = AuditQuery::Cursor();
        more = false;
        readOk = true;
        endResetModel();
        if (query)
            load();
    }

    bool readable() const { return readOk; }
    bool hasMore() const { return more; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent means a cell, and cells of a flat table have no children.
        return parent.isValid() ? 0 : int(rows.size());
    }

    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : TrailColumns;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return QVariant();
        // The tooltip repeats the cell's text, so a value elided in a narrow column can still be
        // read whole.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return cellText(rows.at(index.row()), index.column());
        return QVariant();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        static const QString headers[] = {QStringLiteral("№"),      QStringLiteral("Время"),
                                          QStringLiteral("Кто"),    QStringLiteral("Линия"),
                                          QStringLiteral("Действие"), QStringLiteral("Объект"),
                                          QStringLiteral("Поле"),   QStringLiteral("Было"),
                                          QStringLiteral("Стало"),  QStringLiteral("Причина")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < TrailColumns)
            return headers[section];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    bool canFetchMore(const QModelIndex& parent) const override { return !parent.isValid() && more && query; }

    void fetchMore(const QModelIndex& parent) override
    {
        if (canFetchMore(parent))
            load();
    }

private:
    // Appends the page that follows the cursor. With 100 rows held and 50 read, rows 100 to 149
    // are announced. The flags and the cursor are set before the insertion because endInsertRows()
    // emits rowsInserted, on which showStatus() asks hasMore().
    void load()
    {
        const AuditQuery::Page page = query->page(filter, next);
        readOk = page.read;
        more = page.more;
        // An empty page must not reach beginInsertRows(): its last row would come before its
        // first. The rows already shown and the cursor stay as they are.
        if (page.rows.isEmpty())
            return;
        next = page.next;
        beginInsertRows(QModelIndex(), int(rows.size()), int(rows.size() + page.rows.size()) - 1);
        rows.append(page.rows);
        endInsertRows();
    }

    AuditQuery* query = nullptr;
    // A copy taken at the reset, so later pages belong to the same choice as the first even if the
    // page's fields have changed since.
    AuditQuery::Filter filter;
    QList<AuditQuery::Row> rows;
    AuditQuery::Cursor next;
    bool more = false;
    bool readOk = true;
};

AuditTrailPage::AuditTrailPage(QWidget* parent)
    : QWidget(parent)
{
    build();
}

// The check must be over before the members go: its thread uses checkFile, and destroying a
// running QThread aborts the program.
AuditTrailPage::~AuditTrailPage()
{
    trace("~AuditTrailPage()\n");
    stopCheck();
}

void AuditTrailPage::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* filters = new QHBoxLayout;
    userFilter = touchBox(QStringLiteral("userFilter"), UserBoxWidth, this);
    actionFilter = touchBox(QStringLiteral("actionFilter"), ActionBoxWidth, this);
    // This item's data is a null string, which filter() passes on as the action when "Все" is
    // chosen.
    actionFilter->addItem(allText, QString());
    for (const AuditAction action : AuditActions::all())
        actionFilter->addItem(AuditActions::title(action), AuditActions::key(action));
    objectEdit = new LineEditEmbedded(this);
    objectEdit->setObjectName(QStringLiteral("objectEdit"));
    objectEdit->setKeyboardType(Keyboard::FullsizeKeyboard);
    objectEdit->setDescription(QStringLiteral("Объект (часть названия)"));
    objectEdit->setMinimumSize(ObjectEditWidth, TouchSize::Least);
    objectEdit->setPlaceholderText(allText);
    auto* clearObject = new QPushButton(QStringLiteral("×"), this);
    clearObject->setObjectName(QStringLiteral("clearObjectButton"));
    clearObject->setFixedSize(TouchSize::Least, TouchSize::Least);
    // Without focus, a tap on the button leaves the focus where it was.
    clearObject->setFocusPolicy(Qt::NoFocus);
    filters->addWidget(new QLabel(QStringLiteral("Кто"), this));
    filters->addWidget(userFilter);
    filters->addWidget(new QLabel(QStringLiteral("Действие"), this));
    filters->addWidget(actionFilter);
    filters->addWidget(new QLabel(QStringLiteral("Объект"), this));
    filters->addWidget(objectEdit);
    filters->addWidget(clearObject);
    filters->addStretch(1);
    layout->addLayout(filters);

    model = new TrailModel(this);
    trailTable = new QTableView(this);
    trailTable->setObjectName(QStringLiteral("trailTable"));
    trailTable->setModel(model);
    trailTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    trailTable->setSelectionMode(QAbstractItemView::SingleSelection);
    trailTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    trailTable->setWordWrap(false);
    trailTable->setTextElideMode(Qt::ElideRight);
    QHeaderView* rowHeader = trailTable->verticalHeader();
    rowHeader->setMinimumSectionSize(TouchSize::Least);
    rowHeader->setDefaultSectionSize(TouchSize::Least);
    rowHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowHeader->hide();
    trailTable->horizontalHeader()->setStretchLastSection(true);
    // Five rows, plus the height of one more for the header.
    trailTable->setMinimumSize(TableMinimumWidth, VisibleRows * TouchSize::Least + TouchSize::Least);
    layout->addWidget(trailTable, 1);

    auto* statusRow = new QHBoxLayout;
    trailStatus = statusLabel(QStringLiteral("trailStatus"), this);
    trailStatus->setMinimumWidth(ButtonMinimumWidth);
    chainStatus = statusLabel(QStringLiteral("chainStatus"), this);
    verifyButton = largeButton(QStringLiteral("Проверить цепочку"), QStringLiteral("verifyButton"), this);
    statusRow->addWidget(trailStatus, 1);
    statusRow->addWidget(chainStatus, 1);
    statusRow->addWidget(verifyButton);
    layout->addLayout(statusRow);

    const QFontMetrics metrics = trailTable->fontMetrics();
    QHeaderView* columns = trailTable->horizontalHeader();
    // Sample strings measured in the table's own font give room for seven digits here and a full
    // date and time in the next column.
    columns->resizeSection(SeqColumn, metrics.horizontalAdvance(QStringLiteral("0000000")) + CellPadding);
    columns->resizeSection(TimeColumn, metrics.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + CellPadding);
    // The last column gets this width too, but stretches over whatever space is left.
    for (int column = WhoColumn; column < TrailColumns; ++column)
        columns->resizeSection(column, TextColumnWidth);

    // Connected after the action list is filled: the first item added to an empty box changes its
    // index and would already call reload().
    for (QComboBox* box : {userFilter, actionFilter})
        connect(box, &QComboBox::currentIndexChanged, this, &AuditTrailPage::reload);
    connect(objectEdit, &LineEditEmbedded::textHasEntered, this, [this](const QString& text) {
        // The trimmed text is put back so that the field shows exactly what filter() uses.
        objectEdit->setText(text.trimmed());
        reload();
    });
    connect(clearObject, &QPushButton::clicked, this, [this] {
        objectEdit->clear();
        reload();
    });
    connect(verifyButton, &QPushButton::clicked, this, &AuditTrailPage::verifyChain);
    // Covers pages fetched by scrolling. A choice without rows inserts nothing, which is why
    // reload() also calls showStatus() itself.
    connect(model, &QAbstractItemModel::rowsInserted, this, &AuditTrailPage::showStatus);
}

// Replaces the query, which frees the former one. Without a connection the model is emptied at
// once; with one, it gets the new query only from reload(), so reload() must follow before the
// table is used again.
void AuditTrailPage::setFile(DbConnection* connection, const QString& path)
{
    file = connection;
    dataFile = path;
    query = connection ? std::make_unique<AuditQuery>(*connection) : nullptr;
    if (!connection)
        model->reset(nullptr, filter());
}

// Takes effect in the table at the next reload().
void AuditTrailPage::setDays(const QDate& from, const QDate& to)
{
    fromDay = from;
    toDay = to;
}

AuditQuery::Filter AuditTrailPage::filter() const
{
    AuditQuery::Filter chosen;
    chosen.from = fromDay;
    chosen.to = toDay;
    chosen.login = userFilter->currentData().toString();
    chosen.action = actionFilter->currentData().toString();
    chosen.object = objectEdit->text().trimmed();
    return chosen;
}

// Rebuilds the list of users while keeping the chosen login. Signals are blocked because clearing
// and refilling the box changes its index and would call reload() again.
void AuditTrailPage::fillUsers()
{
    const QSignalBlocker quiet(userFilter);
    const QString kept = userFilter->currentData().toString();
    userFilter->clear();
    userFilter->addItem(allText, QString());
    if (file && query && query->hasTrail()) {
        // A failed reading of the users counts as an empty list, leaving "Все" alone.
        for (const UserStore::User& user : UserStore::all(*file).value_or(QList<UserStore::User>()))
            userFilter->addItem(QStringLiteral("%1 (%2)").arg(user.fullName, user.login), user.login);
    }
    // findData() gives -1 for a login no longer listed; max turns that into 0, the "Все" item.
    userFilter->setCurrentIndex(std::max(0, userFilter->findData(kept)));
}

void AuditTrailPage::reload()
{
    // The list is not rebuilt in answer to its own change. Otherwise it is refreshed before
    // filter() is read below, since refilling can move the choice back to "Все".
    if (sender() != userFilter)
        fillUsers();
    model->reset(query.get(), filter());
    trailTable->scrollToTop();
    showStatus();
}

int AuditTrailPage::shownRows() const
{
    return model->rowCount();
}

// The order of the cases matters. A failed reading and reversed days can both leave the table
// empty, so they are tested before the message that there are no changes. From 5 March to 1 March,
// for example, gives the message about the days.
void AuditTrailPage::showStatus()
{
    const AuditQuery::Filter chosen = filter();
    if (!model->readable())
        trailStatus->setText(QStringLiteral("Не удаётся прочитать журнал изменений в data.db: закройте другие "
                                            "программы, работающие с базой, и выберите даты ещё раз."));
    else if (chosen.from > chosen.to)
        trailStatus->setText(QStringLiteral("Дата «С» позже даты «По»: выберите другие даты."));
    else if (model->rowCount() == 0)
        trailStatus->setText(QStringLiteral("Изменений нет."));
    else if (model->hasMore())
        trailStatus->setText(QStringLiteral("Показаны последние %1, прокрутите вниз, чтобы увидеть ранние.")
                                 .arg(model->rowCount()));
    else
        trailStatus->setText(QStringLiteral("Записей: %1.").arg(model->rowCount()));
}

bool AuditTrailPage::isVerifying() const
{
    // A thread that has ended but is not yet released counts as not running.
    return checkThread && checkThread->isRunning();
}

void AuditTrailPage::verifyChain()
{
    if (isVerifying() || dataFile.isEmpty() || !QFileInfo(dataFile).isFile())
        return;
    // Releases an ended thread that is still held before its connection is replaced.
    stopCheck();
    checkFile = std::make_unique<DbConnection>(dataFile);
    // SQLite then refuses changes to the database through this connection.
    checkFile->exec(QStringLiteral("PRAGMA query_only = ON"));
    verifyButton->setEnabled(false);
    chainStatus->setText(QStringLiteral("Цепочка проверяется…"));
    // The thread borrows this raw pointer. It stays valid because stopCheck() waits for the thread
    // before it frees the connection.
    DbConnection* connection = checkFile.get();
    QPointer<AuditTrailPage> page(this);
    checkThread.reset(QThread::create([connection, page] {
        const AuditTrail::Verdict verdict = AuditTrail::verify(*connection);
        // Widgets may be touched only on their own thread, so the verdict is queued to the page's,
        // where the pointer is tested again.
        QMetaObject::invokeMethod(
            page, [page, verdict] {
                if (page)
                    page->showVerdict(verdict);
            },
            Qt::QueuedConnection);
    }));
    checkThread->start();
}

void AuditTrailPage::showVerdict(const AuditTrail::Verdict& verdict)
{
    // The thread has posted its verdict but may still be finishing. Waiting here means
    // isVerifying() is already false when verified() is emitted.
    stopCheck();
    // Stored before the signal, so a receiver can read verdict().
    lastVerdict = verdict;
    verifyButton->setEnabled(true);
    chainStatus->setText(verdict.sound ? verdict.text()
                                       : QStringLiteral("Цепочка нарушена: %1").arg(verdict.text()));
    // An empty style sheet removes the red left by an earlier broken chain.
    chainStatus->setStyleSheet(verdict.sound ? QString() : QStringLiteral("color: #b00000; font-weight: bold;"));
    emit verified(verdict.sound);
}

// Interrupts, waits, then frees, in that order: the interrupt cuts the running statement short so
// the wait can end sooner, and the connection goes only when no thread uses it. It blocks the
// caller until the thread ends, and does nothing when no check is held.
void AuditTrailPage::stopCheck()
{
    if (checkThread) {
        if (checkFile)
            checkFile->interrupt();
        checkThread->wait();
        checkThread.reset();
    }
    checkFile.reset();
}

QString AuditTrailPage::suggestedFileName() const
{
    // For January 2027 this gives изменения_2027-01-01_2027-01-31.csv.
    return QStringLiteral("изменения_%1_%2.csv").arg(fromDay.toString(dayFormat), toDay.toString(dayFormat));
}

// Runs the query afresh with the current filter() instead of writing the model's rows, so rows not
// yet scrolled to are included. QSaveFile collects the output apart and replaces the target only
// in commit(), so a failure leaves an existing file as it was.
QString AuditTrailPage::writeCsv(const QString& fileName)
{
    if (!query)
        return QStringLiteral("Базы data.db нет: сохранять нечего.");
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return CsvText::notCreated(fileName, out.errorString());
    const AuditQuery::CsvOutcome outcome = query->writeCsv(filter(), out);
    // After this, commit() discards the output and returns false, so an outcome other than
    // Unreadable ends in the message at the bottom.
    if (outcome != AuditQuery::CsvOutcome::Written)
        out.cancelWriting();
    if (outcome == AuditQuery::CsvOutcome::Unreadable) {
        // The result is ignored: writing was cancelled, and the call just drops the unfinished
        // output.
        out.commit();
        return QStringLiteral("Не удаётся прочитать журнал изменений в data.db. Файл не сохранён: закройте другие "
                              "программы, работающие с базой, и нажмите «Сохранить» ещё раз.");
    }
    if (!out.commit())
        return CsvText::notWritten(fileName, out.errorString());
    return QString();
}
