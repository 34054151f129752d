#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "db/dbvalue.h"

class CsvSaveDialog;
class DbConnection;
class QMessageBox;
class QTableWidgetItem;

namespace Ui {
class statForm;
}

// How much of each product the line dispensed between two batch dates, read from
// data.db through a connection of its own (never written), and its CSV export.
// The dates are picked in the form's "fromComboBox" and "toComboBox", earliest
// first; the result is in "statTable", empty when nothing was dispensed then.
// "По партиям" ("batchesButton") shows instead the batches of the start date
// in "batchTable", one a row, and "Отчёт" opens the report of the one chosen.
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
    // Sums every batch dated from the start date to the end date, whatever
    // their ids.
    void getStat();
    // Dispensed weight of one product in one unit over a batch-id range, in kilograms.
    qreal getSumWeight(int fromId, int toId, const QString& productName, const QString& weightScale);
    // Writes the table as CSV, or tells the operator why there is no file.
    void saveProduct();
    void productTableClicked(QTableWidgetItem* item);
    // The per-batch view, or back to the sums.
    void showBatches(bool shown);
    // Refills the batch list for the start date.
    void loadBatches();
    // The report of the batch chosen in the list, or tells the operator to choose one.
    void reportChosenBatch();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The CSV file name, chosen in the window's save dialog (object name
    // "csvSaveDialog"); empty when the operator cancels.
    virtual QString askFileName();
    // Shows the report of a batch in its dialog, till the operator closes it.
    virtual void openReport(qint64 idButch);

private:
    void execQuery(const char* statement, const QList<DbValue>& params = {});
    void setHeader();
    void clearTable();
    void setRow(int row, const QString& product, qreal kilograms);
    void setBatchHeader();
    QByteArray csvBytes() const;
    // Empty when the whole file is in place; otherwise what to tell the operator.
    QString writeCsv(const QString& fileName) const;
    void tell(const QString& text);

    std::unique_ptr<Ui::statForm> form;
    std::unique_ptr<DbConnection> connection;
    QMessageBox* infoBox = nullptr; // owned by the window
    CsvSaveDialog* saveDialog = nullptr; // owned by the window
    int queryColumns = 0;
    int queryRows = 0;
    QList<QByteArray> queryValues;
    // Owned by the table; kept to find the cells of the current result.
    QList<QTableWidgetItem*> productItems;
    QList<QTableWidgetItem*> sumItems;
};
