#include "stat.h"

#include "core/consolesettings.h"
#include "core/trace.h"
#include "csvsavedialog.h"
#include "db/batchreport.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "input/fixedsizedialog.h"
#include "input/messageboxes.h"
#include "input/touchsize.h"
#include "reportdialog.h"
#include "ui_statform.h"

#include <QDate>
#include <QDir>
#include <QEvent>
#include <QHeaderView>
#include <QHash>
#include <QSaveFile>
#include <QTableWidgetItem>

#include <algorithm>

namespace {

constexpr char gramsText[] = "г";
constexpr char kilogramsText[] = "кг";
constexpr char tonnesText[] = "т";
const QString gramsUnit = QString::fromUtf8(gramsText);
const QString tonnesUnit = QString::fromUtf8(tonnesText);
constexpr qreal GramsPerKilogram = 1000;
constexpr qreal KilogramsPerTonne = 1000;

// Ten years of production take half a second on a desktop and several on a
// slow panel PC; only a statement that never ends is stopped.
constexpr int RangeStatementLimitMs = 10000;

// The columns of Statements::selectDateRangeWeights.
enum RangeColumn { ProductColumn, UnitColumn, WeightColumn, RangeColumns };

const QString messageTitle = QStringLiteral("Сообщение");
const QString dataFile = ConsoleSettings::workDatabase();

// The columns of the batch list.
enum BatchColumn { BatchIdColumn, BatchTimeColumn, BatchProductsColumn, BatchDoneColumn, BatchFlagColumn, BatchColumns };

// A start date of the list as a day: dd.MM.yyyy, or dd.MM.yy of the first
// consoles; invalid for anything else.
QDate dayOf(const QString& date)
{
    const QDate day = QDate::fromString(date, QStringLiteral("dd.MM.yyyy"));
    if (day.isValid())
        return day;
    return QDate::fromString(date, QStringLiteral("dd.MM.yy")).addYears(100);
}

QString batchTime(const BatchReport::DayBatch& batch)
{
    return BatchReport::shown(batch.start) + QStringLiteral(" – ") + BatchReport::shown(batch.end);
}

QString batchFlag(const BatchReport::DayBatch& batch)
{
    if (!batch.outOfTolerance)
        return QString::fromUtf8(BatchReport::Missing);
    return *batch.outOfTolerance ? QStringLiteral("ВНЕ ДОПУСКА") : QStringLiteral("в допуске");
}

// A cell as QString::toDouble reads it (not a number: 0). Weights are ASCII,
// which needs no decoding; anything else is decoded, as spaces beyond ASCII
// still count as spaces there.
qreal cellNumber(QByteArrayView cell)
{
    const bool ascii = std::all_of(cell.begin(), cell.end(), [](char c) { return uchar(c) < 0x80; });
    if (ascii)
        return QLatin1StringView(cell.data(), cell.size()).toDouble();
    return QString::fromUtf8(cell).toDouble();
}

// A product's dispensed weight per unit; other units are not counted.
struct UnitSums
{
    qreal gramSum = 0;
    qreal kilogramSum = 0;
    qreal tonneSum = 0;

    qreal* of(QByteArrayView unit)
    {
        if (unit == QByteArrayView(gramsText))
            return &gramSum;
        if (unit == QByteArrayView(kilogramsText))
            return &kilogramSum;
        if (unit == QByteArrayView(tonnesText))
            return &tonneSum;
        return nullptr;
    }

    qreal inKilograms() const { return gramSum / GramsPerKilogram + kilogramSum + tonneSum * KilogramsPerTonne; }
};

// By the name's bytes; a NULL name reads as an empty one. Hashed: the rows of
// a range come in batch order, a different product on every row.
using ProductSums = QHash<QByteArray, UnitSums>;

// Sorted by bytes, which is the order GROUP BY productName gives.
QList<QByteArray> namesInOrder(const ProductSums& sums)
{
    QList<QByteArray> names = sums.keys();
    std::sort(names.begin(), names.end());
    return names;
}

// Every task of the range passes once, in the statement's order: ten years
// of tasks are summed without keeping them. False, with nothing summed, when
// data.db could not be read to the end.
bool sumDateRange(DbConnection& connection, const QString& from, const QString& to, ProductSums& sums)
{
    sums.clear();
    UnitSums* product = nullptr;
    qreal* unitSum = nullptr;
    int column = ProductColumn;
    const int code = connection.exec(QString::fromUtf8(Statements::selectDateRangeWeights), {from, to},
                    [&](QByteArrayView cell) {
                        switch (column) {
                        case ProductColumn: {
                            auto found = sums.find(QByteArray::fromRawData(cell.data(), cell.size()));
                            if (found == sums.end())
                                found = sums.insert(cell.toByteArray(), UnitSums());
                            product = &found.value();
                            break;
                        }
                        case UnitColumn:
                            unitSum = product->of(cell);
                            break;
                        case WeightColumn:
                            if (unitSum)
                                *unitSum += cellNumber(cell);
                            break;
                        }
                        column = (column + 1) % RangeColumns;
                    });
    if (code == 0)
        return true;
    sums.clear(); // part of a range would pass for all of it
    return false;
}

// A batch date as the file name shows it: year first, so that the files sort
// by date. Dates kept in another form are kept as they are, bar what no file
// name may hold.
QString dateInFileName(const QString& date)
{
    QDate day = QDate::fromString(date, QStringLiteral("dd.MM.yyyy"));
    if (!day.isValid()) // the two-digit years of the first consoles are of this century
        day = QDate::fromString(date, QStringLiteral("dd.MM.yy")).addYears(100);
    if (day.isValid())
        return day.toString(Qt::ISODate);
    QString kept;
    for (const QChar c : date)
        kept += c.isLetterOrNumber() ? c : QLatin1Char('-');
    return kept;
}

QString suggestedFileName(const QString& from, const QString& to)
{
    return QStringLiteral("статистика_%1_%2.csv").arg(dateInFileName(from), dateInFileName(to));
}

} // namespace

Stat::Stat(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , form(std::make_unique<Ui::statForm>())
{
    form->setupUi(this);
    // Touch-size rows and date lists: the form grows around them.
    for (QComboBox* dates : {form->fromComboBox, form->toComboBox})
        dates->setMinimumHeight(TouchSize::Least);
    for (QTableWidget* table : {form->statTable, form->batchTable}) {
        QHeaderView* rows = table->verticalHeader();
        rows->setMinimumSectionSize(TouchSize::Least);
        rows->setDefaultSectionSize(TouchSize::Least);
    }
    form->batchTable->verticalHeader()->hide();
    form->batchTable->horizontalHeader()->setStretchLastSection(true);
    form->reportButton->hide();
    FixedSizeDialog::settle(this);
    installEventFilter(this);

    connection = std::make_unique<DbConnection>(dataFile);
    connection->setStatementLimitMs(RangeStatementLimitMs);
    infoBox = MessageBoxes::warning(this);
    saveDialog = new CsvSaveDialog(this);
    saveDialog->setObjectName(QStringLiteral("csvSaveDialog"));

    connect(form->closeButton, &QPushButton::clicked, this, [this] {
        hide();
        emit closeClicked();
    });
    connect(form->saveButton, &QPushButton::clicked, this, &Stat::saveProduct);
    connect(form->fromComboBox, &QComboBox::currentIndexChanged, this, &Stat::addDateTo);
    connect(form->toComboBox, &QComboBox::currentIndexChanged, this, &Stat::getStat);
    connect(form->batchesButton, &QPushButton::toggled, this, &Stat::showBatches);
    connect(form->reportButton, &QPushButton::clicked, this, &Stat::reportChosenBatch);
    connect(form->fromComboBox, &QComboBox::currentIndexChanged, this, [this] {
        if (form->batchesButton->isChecked())
            loadBatches();
    });

    form->statTable->setColumnCount(2);
    form->statTable->setRowCount(0);
    setHeader();
    form->statTable->resizeColumnsToContents();
    setBatchHeader();
}

Stat::~Stat() = default;

void Stat::setBatchHeader()
{
    form->batchTable->setColumnCount(BatchColumns);
    form->batchTable->setHorizontalHeaderLabels({QStringLiteral("Партия"), QStringLiteral("Время"),
                                                 QStringLiteral("Продукты"), QStringLiteral("Выполнено"),
                                                 QStringLiteral("Допуск")});
}

void Stat::showBatches(bool shown)
{
    form->viewStack->setCurrentWidget(shown ? form->batchesPage : form->productsPage);
    form->saveButton->setVisible(!shown);
    form->reportButton->setVisible(shown);
    if (shown)
        loadBatches();
}

void Stat::loadBatches()
{
    QTableWidget* table = form->batchTable;
    table->clear(); // deletes the items of the previous day
    table->setRowCount(0);
    setBatchHeader();
    QString failure;
    const QList<BatchReport::DayBatch> batches
        = BatchReport::batchesOf(*connection, dayOf(form->fromComboBox->currentText()), &failure);
    table->setRowCount(int(batches.size()));
    for (int row = 0; row < batches.size(); ++row) {
        const BatchReport::DayBatch& batch = batches.at(row);
        const QStringList texts = {QString::number(batch.idButch), batchTime(batch),
                                   BatchReport::shown(batch.products.join(QStringLiteral(", "))),
                                   BatchReport::shown(batch.dispensed), batchFlag(batch)};
        for (int column = 0; column < BatchColumns; ++column)
            table->setItem(row, column, std::make_unique<QTableWidgetItem>(texts.at(column)).release());
        table->item(row, BatchIdColumn)->setData(Qt::UserRole, batch.idButch);
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    if (!failure.isEmpty())
        tell(failure);
}

void Stat::reportChosenBatch()
{
    const QTableWidget* table = form->batchTable;
    const QTableWidgetItem* chosen = table->currentRow() >= 0 ? table->item(table->currentRow(), BatchIdColumn) : nullptr;
    if (!chosen || table->selectedItems().isEmpty()) {
        tell(QStringLiteral("Выберите партию в списке и нажмите «Отчёт» ещё раз."));
        return;
    }
    openReport(chosen->data(Qt::UserRole).toLongLong());
}

void Stat::openReport(qint64 idButch)
{
    ReportDialog dialog(dataFile, idButch, this);
    dialog.exec();
}

void Stat::setHeader()
{
    form->statTable->setHorizontalHeaderLabels({QStringLiteral("Продукт"), QStringLiteral("Вес, кг")});
}

void Stat::execQuery(const char* statement, const QList<DbValue>& params)
{
    connection->exec(QString::fromUtf8(statement), params);
    queryColumns = connection->columns();
    queryRows = connection->rows();
    queryValues = connection->values();
}

void Stat::loadDates()
{
    // Refilling the list must not compute a table on the way.
    disconnect(form->fromComboBox, &QComboBox::currentIndexChanged, this, &Stat::addDateTo);
    disconnect(form->toComboBox, &QComboBox::currentIndexChanged, this, &Stat::getStat);

    form->fromComboBox->clear();
    execQuery(Statements::selectButchDates);
    for (const QByteArray& date : std::as_const(queryValues))
        form->fromComboBox->addItem(QString::fromUtf8(date));
    if (queryRows > 0)
        form->fromComboBox->setCurrentIndex(-1);

    connect(form->fromComboBox, &QComboBox::currentIndexChanged, this, &Stat::addDateTo);
    connect(form->toComboBox, &QComboBox::currentIndexChanged, this, &Stat::getStat);
}

void Stat::addDateTo(int index)
{
    form->toComboBox->clear();
    if (index < 0)
        return;
    for (int i = index; i < form->fromComboBox->count(); ++i)
        form->toComboBox->addItem(form->fromComboBox->itemText(i));
}

void Stat::getStat()
{
    const QString from = form->fromComboBox->currentText();
    const QString to = form->toComboBox->currentText();
    ProductSums sums;
    bool read = true;
    queryColumns = 0;
    queryRows = 0;
    queryValues.clear(); // summed on the way, not kept
    if (!from.isEmpty() && !to.isEmpty()) {
        read = sumDateRange(*connection, from, to, sums);
        queryColumns = connection->columns();
        queryRows = connection->rows();
    }

    clearTable();
    const QList<QByteArray> names = namesInOrder(sums);
    form->statTable->setRowCount(int(names.size()));
    for (int row = 0; row < names.size(); ++row)
        setRow(row, QString::fromUtf8(names.at(row)), sums.value(names.at(row)).inKilograms());
    form->statTable->resizeColumnsToContents();
    if (!read)
        tell(QStringLiteral("Не удаётся прочитать базу data.db. Таблица не заполнена: закройте другие программы, "
                            "работающие с базой, и выберите даты ещё раз."));
}

void Stat::clearTable()
{
    QTableWidget* table = form->statTable;
    table->clear(); // deletes the items of the previous result
    productItems.clear();
    sumItems.clear();
    table->setRowCount(0);
    table->setColumnCount(2);
    setHeader();
}

void Stat::setRow(int row, const QString& product, qreal kilograms)
{
    auto productItem = std::make_unique<QTableWidgetItem>(product);
    auto sumItem = std::make_unique<QTableWidgetItem>(QStringLiteral("%1").arg(kilograms, 0, 'f', 2));
    productItems.append(productItem.get());
    sumItems.append(sumItem.get());
    form->statTable->setItem(row, 0, productItem.release());
    form->statTable->setItem(row, 1, sumItem.release());
}

qreal Stat::getSumWeight(int fromId, int toId, const QString& productName, const QString& weightScale)
{
    qreal sum = 0;
    connection->exec(QString::fromUtf8(Statements::selectRangeWeights), {fromId, toId, productName, weightScale},
                     [&sum](QByteArrayView cell) { sum += cellNumber(cell); });
    queryColumns = connection->columns();
    queryRows = connection->rows();
    queryValues.clear(); // summed on the way, not kept
    if (weightScale == gramsUnit)
        sum /= GramsPerKilogram;
    else if (weightScale == tonnesUnit)
        sum *= KilogramsPerTonne;
    return sum;
}

QString Stat::askFileName()
{
    saveDialog->prepare(suggestedFileName(form->fromComboBox->currentText(), form->toComboBox->currentText()));
    return saveDialog->exec() == QDialog::Accepted ? saveDialog->path() : QString();
}

QByteArray Stat::csvBytes() const
{
    QString text = QStringLiteral("С;") + CsvText::textField(form->fromComboBox->currentText())
                   + QStringLiteral(";По;") + CsvText::textField(form->toComboBox->currentText())
                   + QStringLiteral(";\n\nПродукт;Вес, кг;\n");
    const QTableWidget* table = form->statTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* product = table->item(row, 0);
        const QTableWidgetItem* weight = table->item(row, 1);
        text += CsvText::textField(product ? product->text() : QString()) + CsvText::Separator
                + CsvText::numberField(weight ? weight->text() : QString()) + QStringLiteral(";\n");
    }
    return CsvText::encoded(text);
}

void Stat::saveProduct()
{
    if (form->statTable->rowCount() == 0) {
        tell(QStringLiteral("В таблице нет данных, сохранять нечего. Выберите даты «С» и «По», за которые есть "
                            "данные, и нажмите «Сохранить» ещё раз."));
        return;
    }
    const QString fileName = askFileName();
    if (fileName.isEmpty())
        return;
    const QString failure = writeCsv(fileName);
    if (!failure.isEmpty())
        tell(failure);
}

QString Stat::writeCsv(const QString& fileName) const
{
    // The file appears under its name only once every byte is written, so a
    // full or pulled stick never leaves a cut-off file, nor spoils an older one.
    // Unbuffered: commit() does not look at a failed flush of Qt's buffer and
    // would put a cut-off file in place; written straight, the short write
    // shows here.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return CsvText::notCreated(fileName, file.errorString());
    }
    const QByteArray bytes = csvBytes();
    const bool written = file.write(bytes) == bytes.size();
    if (!written)
        file.cancelWriting();
    if (!file.commit()) {
        return CsvText::notWritten(fileName, file.errorString());
    }
    return QString();
}

void Stat::tell(const QString& text)
{
    MessageBoxes::tell(infoBox, messageTitle, text);
}

void Stat::productTableClicked(QTableWidgetItem* item)
{
    Q_UNUSED(item)
}

bool Stat::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Hide) {
        emit windowHided();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
