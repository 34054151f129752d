#pragma once

#include "db/auditedchange.h"
#include "line/batchcontroller.h"
#include "line/operatorprompts.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class AuditedSettings;
class BatchRecord;
class DoserPanel;
class JournalWindow;
class QualityWindow;
class UsersWindow;
class LineStatusStrip;
class LineSupervisor;
class LotDialog;
class M42DataPacket;
class M42Device;
class PlantLink;
class Product;
class QCloseEvent;
class QGroupBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class ReceiptFile;
class SignInSession;
class Stat;
class TouchWatch;
class m42Settings;
class rs232Settings;

namespace Ui {
class M42_OrvaneClass;
}

// The console's only primary window: five doser panels, the batch buttons and the
// launchers of the auxiliary windows. The line, the batch and its record are
// run by the line's core; the window shows them, hands it the operator's
// actions, and answers its questions with message boxes.
class M42_Orvane : public QWidget, private OperatorPrompts
{
    Q_OBJECT

public:
    explicit M42_Orvane(QWidget* parent = nullptr);
    ~M42_Orvane() override;

    // The form and the status strip under it; known before the window is made,
    // so that the screen's scale can be chosen first.
    static QSize windowSize();

public slots:
    // When users exist, the sign-in screen, before anything else is done.
    void signInAtStart();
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
    // "Качество": the doses of a doser and product as a control chart.
    void showQuality();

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

    static constexpr int deviceCount = BatchController::DoserCount;
    // The form's size; the status strip goes under it.
    static constexpr int FormWidth = 593;
    static constexpr int FormHeight = 513;
    // The title strip of a panel, above its first row of fields.
    static constexpr int TitleStripHeight = 20;

    // The operator's answers, in the window's message boxes.
    bool ask(const QString& question, const QString& title) override;
    void tell(const QString& message, const QString& title) override;
    bool warnLine(const QString& message, const QString& title) override;
    std::optional<QList<QString>> lots(const QList<LotAsked>& dosers) override;
    Ending batchDone(const QString& summary) override;
    void notice(const QString& text) override;
    void refusal(const QString& text) override;
    bool questionOpen() const override;
    void dropQuestion() override;
    bool permit(AuditAction action) override;
    std::optional<QString> reason(AuditAction action, const QString& what) override;
    // The one gate of every audited action started at the window: true when
    // the signed-in user (or an authorisation) allows it now.
    bool mayDo(AuditAction action);
    void connectPeople();
    // The signed-in user (or nobody) on the status strip.
    void showPerson();
    void askSignIn();
    // The reason of an audited change; none asked while nobody signs in.
    std::optional<QString> askedReason(AuditAction action, const QString& what);
    // An audited value of the settings file changed at the window: the role,
    // the reason, then the row and the file. False when not changed (the
    // operator has been told why, or cancelled).
    bool changeSetting(const QString& key, const QString& value, const QString& what);
    // The row of a change the operator makes now, naming the signed-in user,
    // once the role allows it and the reason is given; none otherwise.
    std::optional<AuditEntry> auditRow(const AuditedChange& change);
    // The same for a change outside data.db: the row written first (durable
    // once the queue has it). False: not to be made.
    bool auditedChange(const AuditedChange& change);
    // The dialogs ask before each audited change.
    void connectAuditGates();
    // The doser's test mode, ordered with its row.
    bool orderTestMode(int index, bool on);

    void createMessageBoxes();
    // True when the port the operator chose last is not there.
    bool createSettingsDialogs();
    void connectPanels();
    void connectDevices();
    void connectLine();
    void connectBatch();
    void connectDialogs();
    void connectBatchButtons();
    void connectReceiptButton();
    void startPlantLink();
    void showDatabaseCheck(int percent);
    // The plant link's state, shown at the strip's end once the check of data.db is over.
    void showPlantLinkState(const QString& text, bool attention);
    void showControls(BatchController::Controls controls);
    void setBatchControlsEnabled(bool enabled);
    void showReport(qint64 idButch);

    // Panels.
    void setDeviceActive(int index, bool on);
    // A doser put back on its panel with its product and task, then switched on.
    void putOnPanel(int index, const QString& product, const QString& task, const QString& dispensed);
    void showOnPanel(int index, const QString& product, const QString& task, const QString& dispensed);
    void setDispensed(int index, double value);
    void showNetWeight(int index, double weight, quint8 decimals);
    void showTolerance(int index, bool plus, const QString& text);
    void showUnit(int index, const QString& unit);
    void showSilent(int index);
    void showDoserState(int index, const QString& state, const QString& alarm);
    void showAlarm(int index, const QString& message);
    void showPortLost();
    // The faults of the dosers and the batch's state, in the strip under the panels.
    void showLineStatus();
    static void paintStateLabel(QLabel* label, const QString& text, bool bold);
    void markAllDisconnected();
    bool isShownInSettings(int index) const;
    void showInSettings(int number, void (m42Settings::*setter)(const QString&), const QString& text);
    DoserPanel panel(int index) const;
    QGroupBox* panelBox(int index) const;
    // The doser a panel field's accessible name belongs to, -1 for none.
    static int indexFromName(const QString& name);
    void centreOnWindow(QWidget* window) const;
    void addJournalButton();
    // "Пользователи", for the Администратор.
    void addUsersButton();
    void addQualityButton();
    void showUsers();
    void publishDoserState(int index, const QString& state, const QString& alarm = QString());
    void publishNetWeight(int index, double weight, quint8 decimals);

    // Recipes.
    bool writeReceiptSettings(const QString& path, QProgressBar* progress);
    QList<QString> replayReceiptFrames(const ReceiptFile& recipe, QProgressBar* progress, int step);
    int applyReceiptWeights(const ReceiptFile& recipe, QProgressBar* progress);
    QString receiptFrameRefusal(int index, quint8 decimals) const;
    // Sets the tasks of receiptWeights' rows; returns a line for each refused.
    QList<QString> setReceiptTasks(const QList<int>& rows);

    // Built first: each opens its own connection to data.db before the window's.
    std::unique_ptr<Product> productWindow;
    std::unique_ptr<Stat> statWindow;
    std::unique_ptr<JournalWindow> journalWindow;
    // Made when first asked for.
    std::unique_ptr<QualityWindow> qualityWindow;
    std::unique_ptr<Ui::M42_OrvaneClass> ui;

    // The line's core: the line, the record, the batch run on them.
    std::unique_ptr<LineSupervisor> line;
    std::unique_ptr<BatchRecord> record;
    // Who is signed in, and what their role allows.
    std::unique_ptr<SignInSession> people;
    std::unique_ptr<TouchWatch> touchWatch;
    // The settings file's audited values.
    std::unique_ptr<AuditedSettings> settingsTrail;
    // Made when first opened: it reads the users through the record's connection.
    std::unique_ptr<UsersWindow> usersWindow;
    std::unique_ptr<BatchController> batch;
    std::unique_ptr<PlantLink> plantLink;

    std::unique_ptr<M42DataPacket> workPacket;
    // Recipe working data, bounded whatever a recipe file holds.
    static constexpr int receiptFrameCount = 2 * deviceCount;
    std::array<std::array<quint8, 12>, receiptFrameCount> receiptFrames{};
    std::array<std::array<QString, 3>, deviceCount> receiptWeights;
    std::array<quint8, 12> receiptLoadBuffer{};
    QList<QString> receiptTaskRefusals;

    QMessageBox* questionBox = nullptr;
    QMessageBox* infoBox = nullptr;
    QPushButton* okButton = nullptr;
    // Not modal: the cycle must go on while the operator reads them; the task
    // box answers a field's signal, which must not run a nested event loop
    // under the polls' replies.
    QMessageBox* recordBox = nullptr;
    QMessageBox* taskBox = nullptr;
    LotDialog* lotDialog = nullptr; // owned by the window

    std::unique_ptr<rs232Settings> rs232;
    std::unique_ptr<m42Settings> m42;

    // The dispensed figure each panel shows, redrawn when the doser's number format is known.
    std::array<double, deviceCount> shownDispensed{};
    LineStatusStrip* statusStrip = nullptr;
    // The panel the operator touched since "Параметры M42" was last opened:
    // it opens on its doser; -1: on the doser chosen in it before.
    int touchedPanel = -1;
    QString plantLinkText;
    bool plantLinkAttention = false;
};
