#include "product.h"

#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "db/failuretext.h"
#include "db/statements.h"
#include "input/fixedsizedialog.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "input/touchsize.h"
#include "ui_productform.h"

#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidgetItem>

#include <sqlite3.h>

namespace {

const QString fileName = ConsoleSettings::workDatabase();
const QString messageTitle = QStringLiteral("Сообщение");
constexpr int PrimaryCodeMask = 0xFF;

// The connection itself cannot write: SQLite opens a file it may not write
// read-only, for good, and a file it could not open not at all.
bool connectionCannotWrite(int code)
{
    const int primary = code & PrimaryCodeMask;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

} // namespace

Product::Product(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint)
    , form(std::make_unique<Ui::productForm>())
{
    form->setupUi(this);
    form->newProductName->setMaxLength(Statements::productNameMaxLength);
    form->newProductName->setMinimumHeight(TouchSize::Least);
    QHeaderView* rows = form->productTable->verticalHeader();
    rows->setMinimumSectionSize(TouchSize::Least);
    rows->setDefaultSectionSize(TouchSize::Least);
    FixedSizeDialog::settle(this);
    installEventFilter(this);

    openConnection();
    questionBox = MessageBoxes::question(this);
    infoBox = MessageBoxes::warning(this);
    refreshProducts();

    connect(form->closeButton, &QPushButton::clicked, this, [this] {
        hide();
        emit closeClicked();
    });
    connect(form->delButton, &QPushButton::clicked, this, &Product::deleteProduct);
    connect(form->addButton, &QPushButton::clicked, this, &Product::addProduct);
    connect(form->productTable, &QTableWidget::itemClicked, this, &Product::productTableClicked);
    // The on-screen keyboard hands back what was typed (the field cuts it to its
    // length); text typed on the field itself is in place already.
    connect(form->newProductName, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (form->newProductName->text() != text)
            form->newProductName->setText(text);
    });
}

Product::~Product()
{
    trace("~Product()\n");
}

void Product::openConnection()
{
    connection = std::make_unique<DbConnection>(fileName);
    // Its audit rows chain on those of the window's connection.
    AuditTrail::install(*connection);
}

void Product::setChangeGate(AuditRowGate gate)
{
    changeGate = std::move(gate);
}

void Product::clearNewProductName()
{
    form->newProductName->clear();
}

int Product::execQuery(const QString& statement, const QList<DbValue>& params)
{
    queryColumns = 0;
    queryRows = 0;
    queryValues.clear();
    // A connection that never opened has no handle to run on: an empty result
    // is what every caller expects of a failed statement.
    if (!connection->isOpen())
        return SQLITE_CANTOPEN;
    const int code = connection->exec(statement, params);
    queryColumns = connection->columns();
    queryRows = connection->rows();
    queryValues = connection->values();
    return code;
}

int Product::writeTogether(const RecordQueue::Group& group)
{
    int code = connection->exec(QStringLiteral("BEGIN IMMEDIATE;"));
    for (const RecordQueue::Statement& s : group) {
        if (code != SQLITE_OK)
            break;
        code = connection->exec(s.sql, s.params);
    }
    if (code == SQLITE_OK)
        code = connection->exec(QStringLiteral("COMMIT;"));
    if (code != SQLITE_OK)
        connection->exec(QStringLiteral("ROLLBACK;"));
    return code;
}

bool Product::write(const char* statement, const QList<DbValue>& params, const QString& notDone,
                    const std::optional<AuditEntry>& row)
{
    // Once the operator has made the file writable, this try must see it.
    if (reopenBeforeWrite)
        openConnection();
    int code = SQLITE_OK;
    if (row) {
        RecordQueue::Group group{{QString::fromUtf8(statement), params}};
        AuditTrail::append(group, *row);
        code = writeTogether(group);
    } else {
        code = execQuery(QString::fromUtf8(statement), params);
    }
    reopenBeforeWrite = connectionCannotWrite(code);
    if (code == SQLITE_OK)
        return true;
    MessageBoxes::tell(infoBox, messageTitle,
                       QStringLiteral("Не удаётся записать список продуктов в базу data.db: %1. ")
                               .arg(FailureText::reason(code))
                           + notDone);
    return false;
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
    // On a failure the list on screen is still what data.db holds: reading it
    // again would only wait out the same lock.
    std::optional<AuditEntry> row;
    if (changeGate) {
        row = changeGate({AuditAction::ProductAdd, name, QStringLiteral("Вид продукта"), QString(), name});
        if (!row)
            return;
    }
    if (!write(Statements::insertProduct, {name},
               QStringLiteral("Продукт не добавлен. Устраните причину и нажмите «Добавить» ещё раз."), row))
        return;
    refreshProducts();
}

void Product::deleteProduct()
{
    if (selectedId.isEmpty())
        return;
    const QString question = QStringLiteral("Удалить выбранный вид продукта?");
    if (!MessageBoxes::ask(questionBox, messageTitle, question))
        return;
    std::optional<AuditEntry> row;
    if (changeGate) {
        const QString name = selectedName();
        row = changeGate({AuditAction::ProductDelete, name, QStringLiteral("Вид продукта"), name, QString()});
        if (!row)
            return;
    }
    // A refused deletion keeps the row chosen, for "Удалить" to try again.
    if (!write(Statements::deleteProduct, {selectedId.toLongLong()},
               QStringLiteral("Продукт не удалён. Устраните причину и нажмите «Удалить» ещё раз."), row))
        return;
    selectedId.clear();
    refreshProducts();
}

QString Product::selectedName() const
{
    const QTableWidget* table = form->productTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* id = table->item(row, table->columnCount() - 1);
        if (id && id->text() == selectedId && table->item(row, 0))
            return table->item(row, 0)->text();
    }
    return selectedId;
}

bool Product::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Hide) {
        emit windowHided();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
