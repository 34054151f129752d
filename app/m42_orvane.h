#pragma once

#include "line/doserwork.h"
#include "line/linefaults.h"
#include "line/linepacer.h"
#include "line/productionlog.h"
#include "core/clockwatch.h"
#include "db/dbvalue.h"
#include "db/recordqueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>

class BackupKeeper;
class DatabaseCheck;
class DbConnection;
class DoserPanel;
class LineStatusStrip;
class LotDialog;
class PlantLink;
class M42DataPacket;
class M42Device;
class M42Link;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class ReceiptFile;
class QPushButton;
class m42Settings;
class rs232Settings;
class Product;
class Stat;
class JournalWindow;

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

    // The form and the status strip under it; known before the window is made,
    // so that the screen's scale can be chosen first.
    static QSize windowSize();

public slots:
    // Batch control.
    void newButch();
    void restoreLastSession();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A touch anywhere on a panel's title strip switches its doser; a touch
    // on a panel makes it the one "Параметры M42" opens on.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Panels: switching dosers on and off, their state and connection.
    void setDeviceActive0(bool on);
    void setDeviceActive1(bool on);
    void setDeviceActive2(bool on);
    void setDeviceActive3(bool on);
    void setDeviceActive4(bool on);
    void deviceConnectionTest(int index);
    void resetAllCurrentDevicesInformation();
    void connectionErrorActions(int number);
    void hasCurrentStateActions(int number, const QString& state);
    void workErrorActions(int number, const QString& message);
    QLabel* getLabel(int number, int kind) const;
    bool canDoReceipt();
    // The two polls: one answering doser's net weight per 190 ms tick, one
    // lost doser's probe per 500 ms tick.
    void requestWeightNETTO();
    void checkDeviceActivity();
    // The line has nothing queued: at the dosers' pace, the next read goes out.
    void feedLine();

    // Doser parameters: values typed into the panels, requests and replies.
    void setWeight(const QString& text, const QString& name);
    void setDoseWeight(const QString& text, const QString& name);
    void setDoseFaultPlus(const QString& text, const QString& name);
    void setDoseFaultMinus(const QString& text, const QString& name);
    void requestDoseFaultPlus(int index);
    void requestDoseFaultMinus(int index);
    void requestScale(int index);
    void requestNPD(int index);
    void requestWeightScale(int index);
    void requestPOVersion(int index);
    void hasGetDoseFaultPlus(int number, const QString& text);
    void hasGetDoseFaultMinus(int number, const QString& text);
    void hasGetScale(int number, const QString& text);
    void hasGetScale(int number, quint8 places);
    void hasGetNPD(int number, const QString& text);
    void hasGetWeightScale(int number, const QString& text);
    void hasGetPOVersion(int number, const QString& text);

    // The product, statistics and journal windows.
    void showStat();
    void showStat2();
    void showJournal();

    // Doser settings dialog and product list.
    void getProductsNames();
    void showM42Settings();
    void checkM42Connection(int index);
    void changeM42Product(int index, const QString& product);
    void startTestMode();
    void stopTestMode();

    // Serial port.
    void showRs232Settings();
    void openCOMPort(const QString& name);
    void setCOMPortRate(const QString& text);
    // The operator's choice in the serial settings dialog, kept for the next start.
    void rememberCOMPort(const QString& name);
    void rememberCOMPortRate(const QString& rate);
    // The port went away under the line (m42_orvane_port.cpp): told once,
    // the batch held, and the same name tried again until it opens.
    void portLostActions();
    void waitForMissingPort(const QString& name);
    void stopWaitingForPort();
    void retryPort();

    // Batch control: the buttons, the batch states and the enabled controls.
    void startButton();
    void startButtonActions();
    void stopButton();
    void stopButtonActions();
    void pauseButton();
    void pauseButtonActions();
    void continueButton();
    void continueButtonActions();
    void prepareButton();
    void prepareDevicesForStart(int index);
    void enableControlElementsWhenButchIsDone();
    void disableControlElementsWhenButchStars();
    void enableControlElementsWhenStopAction();
    void disableM42Containers(bool disable);

    // Work cycle: forwarding to the dosers, the counter reads and the accounting.
    void stopWork(int index);
    void stopAllWork();
    void uploadDose(int index);
    void downloadDose(int index);
    void downloadDose(int index, qreal weight, quint8 decimals);
    void doFullCycle(int index);
    void requestDoseCount(int index);
    void requestTotalCommonWeight(int index);
    void requestTotalWeight(int index);

    // Recipes: snapshots of the panels written to a recipe file and replayed.
    void receiptDialogOpened();
    void createReceiptButtonClicked();
    void doReceiptSave(const QString& path);
    void doReceiptRewrite(const QString& path);
    void doReceiptLoad(const QString& path);
    int prepareReceiptInformation();
    void prepareInformationForSave(quint8 deviceId, quint8 code, const QString& text, quint8 decimals, quint8* out);

    // Timers bracketing recipe work.
    void stopTimers();
    void startTimers();
    void checkDoseDownload();
    void doDownloadUploadCycle(int number);
    bool checkTheEndOfTheParty(int number);
    void prepareDoserForWork(int number);
    qreal calculateDoseWeight(int number, qreal remaining);
    void hasGetDoseCount(int number, const QString& count);
    void hasGetDoseUploadSignal(int number, const QString& weight);
    void hasGetTotalCommonWeight(int number, const QString& total);
    void netWeightReported(int number, double weight, quint8 decimals, bool working);
    void dischargeReported(int number, double weight, quint8 decimals);

private:
    friend class TestMainWindow;
    friend class ConsoleOnLine;

    static constexpr int deviceCount = 5;
    // The form's size; the status strip goes under it.
    static constexpr int FormWidth = 593;
    static constexpr int FormHeight = 513;
    // The title strip of a panel, above its first row of fields.
    static constexpr int TitleStripHeight = 20;
    template <typename T>
    using PerDoser = std::array<T, deviceCount>;

    // Answering dosers' net weight, lost dosers' probe, the dosing cycle's
    // tick. At the dosers' pace the cycle's tick only wakes a line that
    // stood still; the counters are read whenever the line is free.
    static constexpr int NetWeightPollMs = 190;
    static constexpr int LostDoserPollMs = 500;
    static constexpr int CyclePollMs = 160;
    // A discharge's net weight asked again while the doser still moves.
    static constexpr int NetAgainMs = 100;
    // Writes waiting this long hold the batch even with the side file.
    static constexpr int RecordHoldMs = 60000;
    // A port gone is tried again this often, by the name the operator chose.
    static constexpr int PortRetryMs = 1500;

    void createMessageBoxes();
    void openWorkDatabase();
    void checkWorkDatabase();
    void workDatabaseChecked(const QString& health);
    void showWorkDatabaseCheck(int percent);
    void refuseWorkDatabase(const QString& health);
    // The plant link's state, shown at the strip's end once the check of data.db is over.
    void showPlantLinkState(const QString& text, bool attention);
    // True when the port the operator chose last is not there.
    bool createSettingsDialogs();
    struct LineChoice
    {
        QString port;
        QString rate;
    };
    static LineChoice rememberedLineChoice();
    void connectPanels();
    void connectDevices();
    void connectDialogsAndTimers();
    void connectBatchButtons();
    void connectReceiptButton();

    // Batch control.
    bool ask(const QString& question, const QString& title = messageTitle());
    void tell(const QString& message, const QString& title = messageTitle());
    static QString messageTitle();
    static QString doserTitle(int number);
    // Every working doser with an unfinished part is told to stop, now.
    void holdUnfinishedParts();
    void dischargeHeldParts();
    bool hasUnfinishedPart(int index) const;
    void haltButch(bool paused);
    void makeFaultStopLinks();
    void removeFaultStopLinks();
    void setBatchControlsEnabled(bool enabled);
    void endCyclesOfClosedButch();
    void restoreFromRecord();
    int restoreTask(int row);
    void refuseStart();
    bool mayStartOnDosers();
    bool insertButchRecord(DbConnection& file);
    bool hasUnfinishedButchInMemory() const;
    bool hasCountedWeight() const;
    // Work cycle.
    void restartNetWeightPoll();
    // At the design's pace the net weight is not read while a batch runs.
    void holdNetWeightPoll();
    static LinePacer::Pace rememberedPace();
    void connectPolls();
    bool isNetReadable(int index) const;
    bool anyQualifies(const QList<int>& list, bool (M42_Orvane::*qualifies)(int) const) const;
    void orderDischarge(int number);
    void countDischarge(int number, DoserWork::Discharge how, ProductionRecords::DoseCounting source);
    void followCountedDischarge(int number);
    void recordUpload(int number, double weight, ProductionRecords::DoseCounting how);
    RecordQueue::Outcome recordGroup(const RecordQueue::Group& group);
    void endPart(int number);
    void endButch();
    // Each part's task, what was dispensed and its deviation, for the end message.
    QString partsSummary() const;
    struct PartResult
    {
        bool ended = false;
        QString product;
        QString unit;
        double task = 0.0;
        double done = 0.0;
        double plus = 0.0;
        double minus = 0.0;
        quint8 scale = 0;
    };
    PerDoser<PartResult> partResults;

    // Recipes.
    bool writeReceiptSettings(const QString& path, QProgressBar* progress);
    QList<QString> replayReceiptFrames(const ReceiptFile& recipe, QProgressBar* progress, int step);
    int applyReceiptWeights(const ReceiptFile& recipe, QProgressBar* progress);
    QString receiptFrameRefusal(int index, quint8 decimals) const;

    // Panels.
    void setDeviceActive(int index, bool on);
    bool askToStopUnfinishedPart(int index);
    // A doser put back on its panel with its product and task, then switched on.
    void putOnPanel(int index, const QString& product, const QString& task, const QString& dispensed);
    void setDispensed(int number, double value);
    void showNetWeight(int index, double weight, quint8 decimals);
    // The faults of the dosers and the batch's state, in the strip under the panels.
    void showLineStatus();
    LineFaults::Batch batchState() const;
    void acknowledgeFaults();
    static void paintStateLabel(QLabel* label, const QString& text, bool bold);
    void markAllDisconnected();
    void portBackActions();
    void resumeAfterPort();
    QString portGoneText() const;
    void moveToLostList(int index);
    void moveToAnsweringList(int index);
    bool isWorking(int index) const;
    bool isShownInSettings(int index) const;
    int nextPolled(const QList<int>& list, int& cursor, bool (M42_Orvane::*qualifies)(int) const) const;
    bool isLost(int index) const;
    DoserPanel panel(int index) const;
    QGroupBox* panelBox(int index) const;
    // The doser a panel field's accessible name belongs to, -1 for none.
    static int indexFromName(const QString& name);
    void selectProductOf(int index);
    void clearSettingsFields();
    template <typename Call>
    void forWorking(int index, Call call);
    void sendTolerance(const QString& text, const QString& name, void (M42Device::*setter)(const QString&, quint8));

    // Work database: runs one statement on the window's connection and copies its
    // result table into queryColumns, queryRows and queryValues.
    // A write data.db cannot take now waits in record and is made later.
    RecordQueue::Outcome execQuery(const char* sql, const QList<DbValue>& params = {}, bool keep = true);
    QString queryCell(int row, int column) const;
    bool findUnfinishedButch();
    void closeCurrentButch();

    int indexOfDevice(int number) const;
    struct Stamp
    {
        QString date;
        QString time;
    };
    static Stamp stampNow();
    void centreOnWindow(QWidget* window) const;
    void addJournalButton();

    // The batch record when data.db refuses writes.
    void recordFailed(int code, const QString& message);
    void recordCaughtUp();
    void recordLost(int code, const QString& message);
    bool mustHoldForRecord() const;
    void holdForRecord();
    void formatRefused(int number, const QString& what, const QString& before, const QString& now);
    void dischargeUnclear(int number);
    void showRecordBox(const QString& text);
    bool mayCloseWithUnwrittenRecord();

    // Built first: each opens its own connection to data.db before the window's.
    std::unique_ptr<Product> productWindow;
    std::unique_ptr<Stat> statWindow;
    std::unique_ptr<JournalWindow> journalWindow;
    std::unique_ptr<Ui::M42_OrvaneClass> ui;

    std::unique_ptr<M42Link> link;
    PerDoser<std::unique_ptr<M42Device>> devices;
    std::unique_ptr<M42DataPacket> workPacket;
    // Recipe working data, bounded whatever a recipe file holds.
    static constexpr int receiptFrameCount = 2 * deviceCount;
    std::array<std::array<quint8, 12>, receiptFrameCount> receiptFrames{};
    std::array<std::array<QString, 3>, deviceCount> receiptWeights;
    std::array<quint8, 12> receiptLoadBuffer{};

    QMessageBox* questionBox = nullptr;
    QPushButton* yesButton = nullptr;
    QMessageBox* infoBox = nullptr;
    QPushButton* okButton = nullptr;

    std::unique_ptr<rs232Settings> rs232;
    std::unique_ptr<m42Settings> m42;

    QTimer weightNettoTimer;
    QTimer deviceActivityTimer;
    QTimer doseDownloadTimer;
    LinePacer pacer;
    // A counter read held back to the port's speed.
    QTimer lineFeedTimer;
    QTimer portRetryTimer;
    // As the operator chose it (a by-id link is opened anew at each try).
    QString chosenPort;
    bool portGone = false;
    QElapsedTimer paceClock;

    QList<int> onDeviceArray;
    QList<int> offDeviceArray;
    int onDeviceCursor = 0;
    int offDeviceCursor = 0;
    int downloadCursor = 0;

    PerDoser<DoserWork> work;
    // The dispensed figure each panel shows, redrawn when the doser's number format is known.
    PerDoser<double> shownDispensed{};
    LineFaults faults;
    LineStatusStrip* statusStrip = nullptr;
    // The panel the operator touched since "Параметры M42" was last opened:
    // it opens on its doser; -1: on the doser chosen in it before.
    int touchedPanel = -1;
    // A lost doser's connection errors, counted once until it answers again.
    struct LinkWatch
    {
        int connectionErrorCount = 0;
        bool offlineShown = false;
    };
    PerDoser<LinkWatch> linkWatch;

    bool workStarted = false;
    bool workStopped = false;
    bool workPaused = false;
    bool workContinued = false;
    bool preparing = false;
    bool restoring = false;
    int partsLeft = 0;
    quint64 currentIdButch = 0;

    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> record;
    std::unique_ptr<BackupKeeper> backups;
    // The check of data.db behind the window; no batch starts until it has passed.
    std::unique_ptr<DatabaseCheck> workCheck;
    QString plantLinkText;
    bool plantLinkAttention = false;
    // Not modal: the cycle must go on while the operator reads it.
    QMessageBox* recordBox = nullptr;
    QElapsedTimer recordWaitingSince;
    // Why no batch may start on this data.db (a damaged file); empty when sound.
    QString recordProblem;

    // The production record: doses, lots, the journal (m42_orvane_production.cpp).
    ProductionLog production;
    // A wall clock set while the console runs is journaled with both readings.
    ClockWatch clockWatch;
    void watchClock();
    // The alarm last journaled per doser: a repeated report is journaled once.
    PerDoser<QString> journaledAlarm;
    void journal(ProductionRecords::EventKind kind, int number, const QString& text);
    void journalRecipe(ProductionRecords::EventKind kind, const QString& path);
    void journalRecordFailure(const QString& text);
    // The batch's report, to save as PDF or print.
    void showReport(qint64 idButch);
    // The batch an event belongs to: the open one, 0 when none is.
    qint64 journaledButch() const;
    void createProductionTables();
    QList<ProductionLog::TaskStart> taskStarts() const;
    bool insertProductionStart(DbConnection& file, qint64 id);
    void resumeDoseNumbers();
    // Asks each working doser's lot when the plant keeps lots; false when the
    // operator cancels the start.
    bool askLots();
    static QString configuredLine();
    static bool lotsKept();
    LotDialog* lotDialog = nullptr; // owned by the window

    // The plant link: the outbox and its publisher (m42_orvane_plant.cpp).
    std::unique_ptr<PlantLink> plantLink;
    // Records are copied to the outbox while publishing is set up, even
    // before it works: nothing made meanwhile is missing later.
    bool outboxOn = false;
    // A record must never fail for want of its copy's table.
    bool outboxReady = false;
    void startPlantLink();
    // An event, and its outbox entry when the outbox is on.
    RecordQueue::Group journalRows(const ProductionRecords::RecordTime& when, qint64 idButch, int number,
                                   ProductionRecords::EventKind kind, const QString& text) const;
    // Right after the batch's end in its group.
    void appendBatchEntry(RecordQueue::Group& group, qint64 idButch) const;
    void outboxWritten();
    void publishDoserState(int index, const QString& state, const QString& alarm = QString());
    void publishNetWeight(int index, double weight, quint8 decimals);
    int queryColumns = 0;
    int queryRows = 0;
    QList<QByteArray> queryValues;

    // Supervision and task checks.
    // A doser reports its capacity in its connection test, which takes well
    // under this even when every request waits out its reply timeout.
    static constexpr int CapacityWaitMs = 2000;
    static constexpr int CapacityWaitSliceMs = 10;
    bool isButchUnfinished() const;
    bool capacityKnown(int index) const;
    QString taskLimitText(int index) const;
    // Empty when the weight may become the doser's task.
    QString padTaskRefusal(int index, double weight) const;
    QString receiptTaskRefusal(int index, double weight) const;
    bool takesDoseWeight(int index, const QString& text) const;
    void waitForCapacities(const QList<int>& indices);
    // Sets the tasks of receiptWeights' rows; returns a line for each refused.
    QList<QString> setReceiptTasks(const QList<int>& rows);
    QList<QString> receiptTaskRefusals;
    // Not modal: it answers a field's signal, which must not run a nested
    // event loop under the polls' replies.
    void showTaskRefusal(const QString& text);
    QMessageBox* taskBox = nullptr;
};

// Commands the window forwards go to working dosers only.
template <typename Call>
void M42_Orvane::forWorking(int index, Call call)
{
    if (isWorking(index))
        call(*devices[index]);
}
