#pragma once

#include "db/journalquery.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <memory>

class AuditTrailPage;
class CsvSaveDialog;
class DayPicker;
class DbConnection;
class LineEditEmbedded;
class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTableView;

// "Журнал": the events the console journalled in data.db between two days,
// by doser and kind, where a raw-material lot went, and "Журнал изменений",
// the audit trail of who changed what (AuditTrailPage). It reads data.db
// through a connection of its own, opened while it is shown, and never
// writes it. It opens on the current month.
//
// Children by object name: fromDay/fromMonth/fromYear, toDay/toMonth/toYear,
// doserFilter, kindFilter, eventTable, eventStatus, pages, eventsPageButton,
// lotPageButton, trailPageButton, trailPage, lotEdit, lotButton, lotTable, lotStatus, saveButton,
// closeButton, csvSaveDialog.
class JournalWindow : public QDialog
{
    Q_OBJECT

public:
    explicit JournalWindow(const QString& dataFile, QWidget* parent = nullptr);
    ~JournalWindow() override;

    // The days shown, both inclusive; the year lists run from the first year
    // with events to the last (and this year).
    QDate from() const;
    QDate to() const;
    void setRange(const QDate& from, const QDate& to);
    // Shows the current month.
    void showMonth();
    JournalQuery::Filter filter() const;

public slots:
    // Reads the chosen days, doser and kind again.
    void reload();
    // Finds the batches that took the lot in the lot field.
    void findLot();
    // Writes every event of the choice as CSV, or tells the operator why not.
    void save();

signals:
    void closeClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // The CSV file name, chosen in the window's save dialog; empty when the
    // operator cancels.
    virtual QString askFileName();
    // The day the window takes for today.
    virtual QDate today() const;

private:
    class EventModel;
    class LotModel;

    void build();
    QWidget* buildEventsPage();
    QWidget* buildLotPage();
    void fillYears(const QDate& first, const QDate& last);
    void sizeColumns();
    void showPage(int page);
    void checkChainOnce();
    bool openFile();
    // Empty when the whole file is in place; otherwise what to tell the operator.
    QString writeCsv(const QString& fileName);
    void saveTrail();
    void tell(const QString& text);

    QString dataFile;
    std::unique_ptr<DbConnection> connection;
    std::unique_ptr<JournalQuery> query;
    // Refilling the date lists must not read the journal on each step.
    bool settingDates = false;
    DayPicker* fromPicker = nullptr; // owned by the window
    DayPicker* toPicker = nullptr;
    QComboBox* doserFilter = nullptr;  // owned by the window, as all below
    QComboBox* kindFilter = nullptr;
    QTableView* eventTable = nullptr;
    EventModel* eventModel = nullptr;
    QLabel* eventStatus = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* dateRow = nullptr;
    AuditTrailPage* trailPage = nullptr;
    // The chain is checked once each time the changes are opened.
    bool chainChecked = false;
    LineEditEmbedded* lotEdit = nullptr;
    QTableView* lotTable = nullptr;
    LotModel* lotModel = nullptr;
    QLabel* lotStatus = nullptr;
    QMessageBox* infoBox = nullptr;
    CsvSaveDialog* saveDialog = nullptr;
};
