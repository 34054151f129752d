#pragma once

#include "app/dbvalue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class DbConnection;
class M42DataPacket;
class M42Device;
class M42Link;
class QCloseEvent;
class QMessageBox;
class QPushButton;

namespace Ui {
class M42_OrvaneClass;
}

// The console's only primary window: five doser panels, the batch buttons and the
// launchers of the auxiliary windows. It owns every long-lived object.
class M42_Orvane : public QWidget
{
    Q_OBJECT

public:
    explicit M42_Orvane(QWidget* parent = nullptr);
    ~M42_Orvane() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class TestMainWindow;

    static constexpr int deviceCount = 5;
    template <typename T>
    using PerDoser = std::array<T, deviceCount>;

    void createMessageBoxes();
    void openWorkDatabase();

    // Work database: runs one statement on the window's connection and copies its
    // result table into queryColumns, queryRows and queryValues.
    void execQuery(const char* sql, const QList<DbValue>& params = {});
    QString queryCell(int row, int column) const;
    void findUnfinishedButch();
    void closeCurrentButch();

    int indexOfDevice(int number) const;
    static QString currentDateText();
    static QString currentTimeText();
    static void waitProcessingEvents(int ms);
    void centreOnWindow(QWidget* window) const;

    std::unique_ptr<Ui::M42_OrvaneClass> ui;

    std::unique_ptr<M42Link> link;
    PerDoser<std::unique_ptr<M42Device>> devices;
    std::unique_ptr<M42DataPacket> workPacket;

    QMessageBox* questionBox = nullptr;
    QPushButton* yesButton = nullptr;
    QMessageBox* infoBox = nullptr;
    QPushButton* okButton = nullptr;

    QTimer weightNettoTimer;
    QTimer deviceActivityTimer;
    QTimer doseDownloadTimer;

    QList<int> onDeviceArray;
    QList<int> offDeviceArray;
    int onDeviceCursor = 0;
    int offDeviceCursor = 0;
    int downloadCursor = 0;

    // Reported by each doser.
    PerDoser<quint8> scale{};
    PerDoser<QString> weightScale;
    PerDoser<double> doseFaultPlus{};
    PerDoser<double> doseFaultMinus{};
    PerDoser<double> npd{};

    // Work values of the running batch.
    PerDoser<double> taskWeight{};
    PerDoser<double> haveDoneWeight{};
    PerDoser<double> mustToBeDoneWeight{};
    PerDoser<double> doseWeight{};
    PerDoser<double> hopperWeight{};
    PerDoser<double> lastDoseWeight{};
    PerDoser<quint32> lastTotalCommonWeight{};
    PerDoser<bool> partDone{};
    PerDoser<bool> downloadPending{};
    PerDoser<bool> uploadPending{};
    PerDoser<bool> totalResyncPending{};
    PerDoser<bool> rememberHopperWeight{};
    PerDoser<int> connectionErrorCount{};
    PerDoser<bool> offlineShown{};

    bool workStarted = false;
    bool workStopped = false;
    bool workPaused = false;
    bool workContinued = false;
    bool preparing = false;
    int partsLeft = 0;
    quint64 currentIdButch = 0;

    std::unique_ptr<DbConnection> db;
    int queryColumns = 0;
    int queryRows = 0;
    QList<QByteArray> queryValues;
};
