#pragma once

#include "core/clockwatch.h"
#include "db/auditaction.h"
#include "db/auditentry.h"
#include "db/productionrecords.h"
#include "db/recordqueue.h"
#include "line/batchrecord.h"
#include "line/batchstate.h"
#include "line/dosecorrection.h"
#include "line/dosecycle.h"
#include "line/driftwatch.h"
#include "line/doserwork.h"
#include "line/linefaults.h"
#include "line/linesupervisor.h"
#include "line/productionlog.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class DbConnection;
class OperatorPrompts;
class SignInSession;

// A production batch from start to end: its tasks checked, the batch begun,
// held, continued, restored after a restart or closed, each part's end and the
// batch's written to its record; the dosing cycle it runs orders and counts
// the doses. The operator's actions come in as calls, the dosers' replies from
// the line, and everything the operator must answer or read goes out through
// OperatorPrompts; no widget is involved.
class BatchController : public QObject, public LineSupervisor::Work, public DoseCycle::Batch
{
    Q_OBJECT

public:
    static constexpr int DoserCount = LineSupervisor::DoserCount;
    // A doser reports its capacity in its connection test, which takes well
    // under this even when every request waits out its reply timeout.
    static constexpr int CapacityWaitMs = 2000;
    static constexpr int CapacityWaitSliceMs = 10;

    // Which batch controls the operator may use now.
    enum class Controls {
        Running,         // only stop and pause
        Halted,          // all but stop and pause; continue as it was
        HaltedResumable, // all but stop and pause, continue too
        Done,            // all but stop, pause and continue
    };

    // A task weight typed for a doser, as taken.
    struct TaskEntry
    {
        QString refusal; // why not, for the operator; empty when taken or ignored
        bool taken = false;
        QString shown;   // in the doser's number format
        bool newPart = false;
        bool refused = false; // not permitted, or no reason given: shown is the task kept
    };

    // people: who is signed in; their role decides what they may do, and
    // they are named in the audit rows of what they do.
    BatchController(LineSupervisor& line, BatchRecord& record, SignInSession& people, OperatorPrompts& prompts,
                    QObject* parent = nullptr);

    static QString messageTitle();
    static QString doserTitle(int number);

    BatchState state() const { return batch; }
    bool isRunning() const override { return batch == BatchState::Running; }
    LineFaults::Batch lineBatch() const;
    quint64 butchId() const override { return currentIdButch; }
    int partsLeft() const { return leftParts; }
    DoserWork& work(int index) { return works[index]; }
    const DoserWork& work(int index) const { return works[index]; }

    // The operator's actions.
    void start();
    void stop();
    void pause();
    void resume();
    void prepare();
    void endPreparing() { dosing.setPreparing(false); }
    // The actions once their questions are answered.
    void startActions();
    void pauseActions();
    void continueActions();
    // A working doser's part is counted and its doser prepared.
    void prepareDevicesForStart(int index);
    // Offers back a batch left unfinished: in memory, or in data.db after a restart.
    void restore();
    // The unfinished batch in data.db is closed: finished, or deleted when empty.
    // A Мастер's action with a reason: false when refused or cancelled, and
    // nothing is closed then.
    bool closeUnfinished();
    // A fault's stop, and the stop of a batch that cannot go on.
    void stopActions();
    // Switches a doser on or off; switching off one with an unfinished part
    // closes the batch, when the operator agrees. False when he does not.
    bool switchDoser(int index, bool on);
    // The line can take a batch or a recipe: every doser switched on answers.
    bool lineReady();
    // The faults and the drift notices on the status strip are seen:
    // acknowledged, and who did it recorded.
    void acknowledgeFaults();
    // The dosers whose doses drift, as the strip says it until it is seen.
    QStringList driftNotices() const { return drift.texts(); }
    // A notice of the record closed by "Ok": who saw it. Never refused, and
    // no authorisation is used up by it.
    void acknowledgeNotice(const QString& text);
    // The signed-in user may load a recipe (or a Мастер authorised it).
    bool mayLoadRecipe();
    // Before the console ends: true when nothing only memory holds is lost
    // and any unfinished batch may be left for the next start.
    bool mayClose();

    // The batch in data.db left unfinished, found or not; false when the read failed.
    bool findUnfinishedButch();
    // A halted batch waiting for Continue is as unfinished as a running one.
    bool isButchUnfinished() const;
    bool hasUnfinishedPart(int index) const override;
    bool isNetReadable(int index) const override;
    bool partOpen(int index) const override { return !works[index].partDone; }

    // A task typed on a doser's panel, checked against its own capacity.
    TaskEntry enterTask(int index, const QString& text);
    // A recipe's task for the doser; the refusal names the doser.
    TaskEntry recipeTask(int index, const QString& text);
    // Recipe work: replies come through the event loop, user input waits.
    void waitForCapacities(const QList<int>& indices);
    // A typed tolerance goes to the doser only if it can take it.
    void sendTolerance(int index, const QString& text, bool plus);
    void sendDoseWeight(int index, const QString& text);

    // What the dosers report of themselves.
    void hasGetDoseFaultPlus(int number, const QString& text);
    void hasGetDoseFaultMinus(int number, const QString& text);
    void hasGetScale(int number, quint8 places);
    void hasGetNPD(int number, const QString& text);
    void hasGetWeightScale(int number, const QString& text);

    // The dosing cycle the batch runs.
    DoseCycle& cycle() { return dosing; }
    // The correction learnt per doser and product; its settings are read at each start.
    const DoseCorrection& correction() const { return corrections; }

    // The journal, with the batch an event belongs to.
    void journal(ProductionRecords::EventKind kind, int number, const QString& text);
    void journalRecipe(ProductionRecords::EventKind kind, const QString& path);
    // Each part's task, what was dispensed and its deviation.
    QString partsSummary() const;

signals:
    void controlsChanged(BatchController::Controls controls);
    // The line's status strip is out of date.
    void statusChanged();
    // The figure a doser's panel shows as dispensed (index).
    void dispensedChanged(int index, double value);
    void toleranceShown(int index, bool plus, const QString& text);
    void unitShown(int index, const QString& unit);
    // The number format is known now: the panel's figures are redrawn.
    void formatTaken(int index);
    void netWeightShown(int index, double weight, quint8 decimals);
    // A doser's panel: put back with a restored part, switched off, or kept on
    // when the operator would not switch it off.
    void restoredOnPanel(int index, const QString& product, const QString& task, const QString& dispensed);
    void switchedOff(int index);
    void keptOn(int index);
    // A doser the user may not switch on stays off.
    void keptOff(int index);
    // The operator asked for the finished batch's report.
    void reportAsked(qint64 idButch);

private:
    // Puts the batch in a state without running it there.
    friend class TestMainWindow;

    template <typename T>
    using PerDoser = std::array<T, DoserCount>;
    // What a part dispensed against its task, for the end message.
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

    bool ask(const QString& question, const QString& title = messageTitle());
    // The audited actions: who may, why, and the row in the change's group.
    bool allowed(AuditAction action);
    std::optional<QString> reasonFor(AuditAction action, const QString& what);
    std::optional<QString> changeReason(AuditAction action, int index, const QString& field, const QString& oldValue,
                                        const QString& newValue);
    AuditEntry audit(AuditAction action, const QString& object, const QString& field, const QString& oldValue,
                     const QString& newValue, const QString& reason = QString()) const;
    void journalAudited(ProductionRecords::EventKind kind, int number, const QString& text, const AuditEntry& row);
    void recordAudited(RecordQueue::Group group, const AuditEntry& row);
    QString batchObject() const;
    static QString stateText(BatchState state);
    void switchDevice(int index, bool on);
    void tell(const QString& message, const QString& title = messageTitle());
    M42Device& device(int index) const { return line.device(index); }
    bool isWorking(int index) const { return line.isWorking(index); }
    void setState(BatchState next);

    // Batch control.
    bool mayStartOnDosers();
    bool insertButchRecord(DbConnection& file);
    bool insertProductionStart(DbConnection& file, qint64 id);
    QList<ProductionLog::TaskStart> taskStarts() const;
    bool askLots();
    // counted: anything dispensed, in memory or in the file (or unread): finished, else deleted.
    void closeUnfinishedNow(bool counted, const QString& reason);
    void refuseStart();
    void holdUnfinishedParts();
    void dischargeHeldParts();
    void haltButch(bool paused);
    void makeFaultStopLinks();
    void removeFaultStopLinks();
    void endCyclesOfClosedButch();
    void butchDone();
    void restoreFromRecord();
    int restoreTask(const BatchRecord::Rows& tasks, int row);
    void resumeDoseNumbers();
    bool hasUnfinishedButchInMemory() const;
    bool hasCountedWeight() const;
    void resumeAfterLine(int index);
    void resumeAfterPort();
    void doserLost();
    qint64 journaledButch() const;

    void endPart(int number);
    void endButch();

    // The record when data.db refuses writes, and replies that stop a batch.
    void recordFailed(int code, const QString& message);
    void recordCaughtUp();
    void recordLost(int code, const QString& message);
    void journalRecordFailure(const QString& text);
    void holdForRecord();
    void formatRefused(int number, const QString& what, const QString& before, const QString& now);
    void dischargeUnclear(int number);
    void watchDrift(const CountedDose& dose);
    void acknowledgeDrift();

    LineSupervisor& line;
    BatchRecord& record;
    SignInSession& people;
    OperatorPrompts& prompts;
    PerDoser<DoserWork> works;
    DoseCycle dosing;
    DriftWatch drift;
    DoseCorrection corrections;
    PerDoser<PartResult> partResults;
    BatchState batch = BatchState::Idle;
    bool restoring = false;
    int leftParts = 0;
    quint64 currentIdButch = 0;
    // The lots typed for the start, written with its rows.
    QList<AuditEntry> lotRows;
    // A wall clock set while the console runs is journaled with both readings.
    ClockWatch clockWatch;
};
