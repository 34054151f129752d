#pragma once

#include "db/audittrail.h"
#include "db/auditquery.h"

#include <QWidget>

#include <memory>

class DbConnection;
class LineEditEmbedded;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class QThread;

// "Журнал изменений", a page of the journal window: the audit trail newest
// first, by the journal's days, a user, an action and a part of the object's
// name, read a page at a time as the table is scrolled. The chain's check
// runs on a thread and connection of its own: a million rows never hold the
// window up.
//
// Children by object name: userFilter, actionFilter, objectEdit, clearObjectButton,
// trailTable, trailStatus, chainStatus, verifyButton.
class AuditTrailPage : public QWidget
{
    Q_OBJECT

public:
    explicit AuditTrailPage(QWidget* parent = nullptr);
    ~AuditTrailPage() override;

    // The window's read-only connection to data.db, or null while it has none;
    // dataFile: the file itself, for the check's own connection.
    void setFile(DbConnection* connection, const QString& dataFile);
    void setDays(const QDate& from, const QDate& to);
    AuditQuery::Filter filter() const;
    // Rows read so far.
    int shownRows() const;
    bool isVerifying() const;
    // The check's last verdict; unset before the first is over.
    const std::optional<AuditTrail::Verdict>& verdict() const { return lastVerdict; }
    // Every row of the choice, newest first; empty when all is written, or
    // what to tell the operator.
    QString writeCsv(const QString& fileName);
    QString suggestedFileName() const;

public slots:
    // The first page of the choice, and the users offered anew.
    void reload();
    // The chain's check begins, unless one runs.
    void verifyChain();

signals:
    void verified(bool sound);

private:
    class TrailModel;

    void build();
    void fillUsers();
    void showStatus();
    void showVerdict(const AuditTrail::Verdict& verdict);
    void stopCheck();

    DbConnection* file = nullptr;
    QString dataFile;
    std::unique_ptr<AuditQuery> query;
    QDate fromDay;
    QDate toDay;
    QComboBox* userFilter = nullptr;  // owned by the page, as all below
    QComboBox* actionFilter = nullptr;
    LineEditEmbedded* objectEdit = nullptr;
    QTableView* trailTable = nullptr;
    TrailModel* model = nullptr;
    QLabel* trailStatus = nullptr;
    QLabel* chainStatus = nullptr;
    QPushButton* verifyButton = nullptr;
    // The check's connection lives while its thread runs, so it can be interrupted.
    std::unique_ptr<DbConnection> checkFile;
    std::unique_ptr<QThread> checkThread;
    std::optional<AuditTrail::Verdict> lastVerdict;
};
