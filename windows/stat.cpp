#include "stat.h"

#include "db/dbconnection.h"
#include "db/statements.h"
#include "input/fixedsizedialog.h"
#include "ui_statform.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QTableWidgetItem>
#include <QTextCodec>

#include <algorithm>

namespace {

const QString grams = QStringLiteral("г");
const QString kilograms = QStringLiteral("кг");
const QString tonnes = QStringLiteral("т");

// A spreadsheet reads "" inside a quoted field as one quote; a bare one would
// end the field and shift the columns.
QString quoted(QString text)
{
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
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

} // namespace

Stat::Stat(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , form(std::make_unique<Ui::statForm>())
{
    form->setupUi(this);
    // The form has no layout: its designed size is the size it keeps.
    FixedSizeDialog::settle(this, size());
    installEventFilter(this);

    connection = std::make_unique<DbConnection>(QStringLiteral("data.db"));

    connect(form->closeButton, &QPushButton::clicked, this, [this] {
        hide();
        emit closeClicked();
    });
    connect(form->saveButton, &QPushButton::clicked, this, &Stat::saveProduct);
    connect(form->fromComboBox, &QComboBox::currentIndexChanged, this, &Stat::addDateTo);
    connect(form->toComboBox, &QComboBox::currentIndexChanged, this, &Stat::getStat);

    // A whole date must fit the designed width of the date lists; only the
    // stretch is set, so size and family still follow the application font.
    QFont narrow;
    narrow.setStretch(QFont::Condensed);
    form->fromComboBox->setFont(narrow);
    form->toComboBox->setFont(narrow);

    form->statTable->setColumnCount(2);
    form->statTable->setRowCount(0);
    setHeader();
    form->statTable->resizeColumnsToContents();
}

Stat::~Stat() = default;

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

int Stat::firstCellAsId() const
{
    return queryRows > 0 ? QString::fromUtf8(queryValues.first()).toInt(nullptr, 10) : 0;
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
    execQuery(Statements::selectFirstButchOfDate, {form->fromComboBox->currentText()});
    const int lowerId = firstCellAsId();
    execQuery(Statements::selectLastButchOfDate, {form->toComboBox->currentText()});
    const int upperId = firstCellAsId();

    execQuery(Statements::selectRangeProducts, {lowerId, upperId});
    if (queryRows == 0)
        return; // nothing in this range: the last table stays

    QTableWidget* table = form->statTable;
    table->clear(); // deletes the items of the previous result
    productItems.clear();
    sumItems.clear();
    table->setColumnCount(2);
    table->setRowCount(queryRows);
    setHeader();

    const int rows = queryRows;
    const int columns = queryColumns;
    const QList<QByteArray> products = queryValues;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            auto item = std::make_unique<QTableWidgetItem>(QString::fromUtf8(products.at(i * columns + j)));
            productItems.append(item.get());
            table->setItem(i, j, item.release());
        }
    }

    for (QTableWidgetItem* productItem : std::as_const(productItems)) {
        const QString name = productItem->text();
        const qreal total = getSumWeight(lowerId, upperId, name, grams)
                            + getSumWeight(lowerId, upperId, name, kilograms)
                            + getSumWeight(lowerId, upperId, name, tonnes);
        auto item = std::make_unique<QTableWidgetItem>(QStringLiteral("%1").arg(total, 0, 'f', 2));
        sumItems.append(item.get());
        table->setItem(productItem->row(), productItem->column() + 1, item.release());
    }
    table->resizeColumnsToContents();
}

qreal Stat::getSumWeight(int fromId, int toId, const QString& productName, const QString& weightScale)
{
    qreal sum = 0;
    connection->exec(QString::fromUtf8(Statements::selectRangeWeights), {fromId, toId, productName, weightScale},
                     [&sum](QByteArrayView cell) { sum += cellNumber(cell); });
    queryColumns = connection->columns();
    queryRows = connection->rows();
    queryValues.clear(); // summed on the way, not kept
    if (weightScale == grams)
        sum /= 1000;
    else if (weightScale == tonnes)
        sum *= 1000;
    return sum;
}

QString Stat::askFileName()
{
    return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить"), QString(),
                                        QStringLiteral("CSV (разделители - точка с запятой)(*.csv)"));
}

QByteArray Stat::csvBytes() const
{
    QString text = QStringLiteral("С;") + quoted(form->fromComboBox->currentText()) + QStringLiteral(";По;")
                   + quoted(form->toComboBox->currentText()) + QStringLiteral(";\n\nПродукт;Вес, кг;\n");
    const QTableWidget* table = form->statTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* product = table->item(row, 0);
        const QTableWidgetItem* weight = table->item(row, 1);
        QString sum = weight ? weight->text() : QString();
        const int dot = sum.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            sum[dot] = QLatin1Char(',');
        text += quoted(product ? product->text() : QString()) + QLatin1Char(';') + quoted(sum)
                + QStringLiteral(";\n");
    }
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

void Stat::saveProduct()
{
    const QString fileName = askFileName();
    if (fileName.isEmpty())
        return;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return; // no message: the operator sees no file
    file.write(csvBytes());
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
