#include "product.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "input/fixedsizedialog.h"
#include "input/messageboxes.h"
#include "ui_productform.h"

#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>

Product::Product(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , form(std::make_unique<Ui::productForm>())
{
    form->setupUi(this);
    FixedSizeDialog::settle(this);
    installEventFilter(this);

    connection = std::make_unique<DbConnection>(QStringLiteral("data.db"));
    questionBox = MessageBoxes::question(this);
    refreshProducts();

    connect(form->closeButton, &QPushButton::clicked, this, [this] {
        hide();
        emit closeClicked();
    });
    connect(form->delButton, &QPushButton::clicked, this, &Product::deleteProduct);
    connect(form->addButton, &QPushButton::clicked, this, &Product::addProduct);
    connect(form->productTable, &QTableWidget::itemClicked, this, &Product::productTableClicked);
}

Product::~Product()
{
    trace("~Product()\n");
}

void Product::clearNewProductName()
{
    form->newProductName->clear();
}

void Product::execQuery(const QString& statement, const QList<DbValue>& params)
{
    queryColumns = 0;
    queryRows = 0;
    queryValues.clear();
    // A connection that never opened has no handle to run on: an empty result
    // is what every caller expects of a failed statement.
    if (!connection->isOpen())
        return;
    connection->exec(statement, params);
    queryColumns = connection->columns();
    queryRows = connection->rows();
    queryValues = connection->values();
}

void Product::refreshProducts()
{
    QTableWidget* table = form->productTable;
    table->setColumnCount(1);
    table->setRowCount(0);
    table->verticalHeader()->hide();
    table->setHorizontalHeaderLabels({QStringLiteral("Вид продукта")});
    table->resizeColumnsToContents();

    execQuery(QString::fromUtf8(Statements::selectProducts));
    if (queryRows == 0)
        return;

    table->setRowCount(queryRows);
    table->setColumnCount(queryColumns);
    for (int row = 0; row < queryRows; ++row) {
        for (int column = 0; column < queryColumns; ++column) {
            const QByteArray& cell = queryValues.at(row * queryColumns + column);
            table->setItem(row, column, new QTableWidgetItem(QString::fromUtf8(cell)));
        }
    }
    // The ids stay in the hidden columns, for a click to find.
    for (int column = 1; column < queryColumns; ++column)
        table->hideColumn(column);
    table->resizeColumnsToContents();
}

void Product::productTableClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    QTableWidget* table = form->productTable;
    const QTableWidgetItem* idItem = table->item(item->row(), table->columnCount() - 1);
    if (!idItem)
        return;
    table->resizeColumnsToContents();
    selectedId = idItem->text();
}

void Product::addProduct()
{
    const QString name = form->newProductName->text();
    if (name.isEmpty())
        return;
    execQuery(QString::fromUtf8(Statements::insertProduct), {name});
    refreshProducts();
}

void Product::deleteProduct()
{
    if (selectedId.isEmpty())
        return;
    const QString question = QStringLiteral("Удалить выбранный вид продукта?");
    if (!MessageBoxes::ask(questionBox, QStringLiteral("Сообщение"), question))
        return;
    execQuery(QString::fromUtf8(Statements::deleteProduct), {selectedId.toLongLong()});
    selectedId.clear();
    refreshProducts();
}

bool Product::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Hide) {
        emit windowHided();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
