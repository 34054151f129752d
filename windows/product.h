#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "db/auditedchange.h"
#include "db/dbvalue.h"
#include "db/recordqueue.h"

class DbConnection;
class QMessageBox;
class QTableWidgetItem;

namespace Ui {
class productForm;
}

// The list of product names the doser settings offer: add a typed name, delete
// the clicked one after a question. Works on a data.db connection of its own;
// a write the file refuses is reported to the operator with its reason.
class Product : public QDialog
{
    Q_OBJECT

public:
    explicit Product(QWidget* parent = nullptr);
    ~Product() override;

    // The main window empties the new-name field each time it opens the window.
    void clearNewProductName();
    // Asked before a product is added or deleted; the row it gives is written
    // in the same transaction. Without one nothing is asked and no row written.
    void setChangeGate(AuditRowGate gate);

    // Reloads the table from the database.
    void refreshProducts();
    // Runs one statement on the window's connection and keeps its result table.
    // Returns SQLite's result code (0 on success).
    int execQuery(const QString& statement, const QList<DbValue>& params = {});

signals:
    void closeClicked();
    void windowHided();

public slots:
    void addProduct();
    void deleteProduct();
    void productTableClicked(QTableWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when written; otherwise the operator has been told why and what
    // was not done (notDone).
    bool write(const char* statement, const QList<DbValue>& params, const QString& notDone,
               const std::optional<AuditEntry>& row = std::nullopt);
    // The statement and its audit rows in one transaction: SQLite's code.
    int writeTogether(const RecordQueue::Group& group);
    void openConnection();
    QString selectedName() const;

    std::unique_ptr<Ui::productForm> form;
    std::unique_ptr<DbConnection> connection;
    QMessageBox* questionBox = nullptr; // owned by the window
    QMessageBox* infoBox = nullptr;     // owned by the window
    AuditRowGate changeGate;
    QString selectedId;
    // The last write found the connection read-only or closed.
    bool reopenBeforeWrite = false;
    int queryColumns = 0;
    int queryRows = 0;
    QList<QByteArray> queryValues;
};
