#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "db/dbvalue.h"

class DbConnection;
class QTableWidgetItem;

namespace Ui {
class statForm;
}

// How much of each product the line dispensed between two batch dates, read from
// data.db through a connection of its own (never written), and its CSV export.
// The dates are picked in the form's "fromComboBox" and "toComboBox"; the result
// is in "statTable".
class Stat : public QDialog
{
    Q_OBJECT

public:
    explicit Stat(QWidget* parent = nullptr);
    ~Stat() override;

    // Refills the start-date list; the end-date list and the table stay as they are.
    void loadDates();

signals:
    void closeClicked();
    void windowHided();

public slots:
    void addDateTo(int index);
    void getStat();
    // Dispensed weight of one product in one unit over a batch-id range, in kilograms.
    qreal getSumWeight(int fromId, int toId, const QString& productName, const QString& weightScale);
    void saveProduct();
    void productTableClicked(QTableWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The CSV file name; empty when the operator cancels.
    virtual QString askFileName();

private:
    void execQuery(const char* statement, const QList<DbValue>& params = {});
    int firstCellAsId() const;
    void setHeader();
    QByteArray csvBytes() const;

    std::unique_ptr<Ui::statForm> form;
    std::unique_ptr<DbConnection> connection;
    int queryColumns = 0;
    int queryRows = 0;
    QList<QByteArray> queryValues;
    // Owned by the table; kept to find the cells of the current result.
    QList<QTableWidgetItem*> productItems;
    QList<QTableWidgetItem*> sumItems;
};
