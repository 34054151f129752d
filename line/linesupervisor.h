#pragma once

#include "db/productionrecords.h"
#include "line/linefaults.h"
#include "line/linepacer.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <array>
#include <memory>

class M42Device;
class M42Link;

// The line itself: the link, the five dosers on it, which of them answer, the
// polls that keep them watched at the line's pace, the serial port going and
// coming back, and the faults the operator must see. It decides nothing about
// a batch: what a batch needs to know of its dosers it asks through Work, and
// what happens on the line it says in signals.
class LineSupervisor : public QObject
{
    Q_OBJECT

public:
    static constexpr int DoserCount = 5;

    // Answering dosers' net weight, lost dosers' probe, the dosing cycle's
    // tick. At the dosers' pace the cycle's tick only wakes a line that
    // stood still; the counters are read whenever the line is free.
    static constexpr int NetWeightPollMs = 190;
    static constexpr int LostDoserPollMs = 500;
    static constexpr int CyclePollMs = 160;
    // A port gone is tried again this often, by the name the operator chose.
    static constexpr int PortRetryMs = 1500;

    // What the polls need to know of the batch.
    class Work
    {
    public:
        virtual ~Work() = default;
        // The doser's part of the running batch is not done.
        virtual bool hasUnfinishedPart(int index) const = 0;
        // Its net weight may be read: no discharge of its own is being weighed.
        virtual bool isNetReadable(int index) const = 0;
        virtual bool partOpen(int index) const = 0;
    };

    explicit LineSupervisor(LinePacer::Pace pace, QObject* parent = nullptr);
    ~LineSupervisor() override;

    void setWork(const Work* batchWork) { work = batchWork; }
    // The polls of lost and answering dosers begin.
    void start();

    M42Link& link() const { return *lineLink; }
    M42Device& device(int index) const { return *devices[index]; }
    int indexOfDevice(int number) const;
    const LineFaults& faults() const { return lineFaults; }
    LinePacer::Pace pace() const { return pacer.pace(); }

    // Switched on, and answering or not.
    bool isWorking(int index) const;
    bool isLost(int index) const;
    bool isActive(int index) const;
    const QList<int>& answering() const { return onDeviceArray; }
    const QList<int>& lost() const { return offDeviceArray; }

    // The doser's parameters are asked, as when it is switched on.
    void deviceConnectionTest(int index);
    // Working dosers only.
    void forWorking(int index, void (M42Device::*command)());
    void stopAllWork();

    // The polls: paused while recipe work holds the line, and the net weight
    // not read while a batch runs at the design's pace.
    void stopTimers();
    void startTimers();
    void restartNetWeightPoll();
    void holdNetWeightPoll();
    bool netPollRunning() const { return weightNettoTimer.isActive(); }
    const QTimer& netWeightTimer() const { return weightNettoTimer; }
    const QTimer& probeTimer() const { return deviceActivityTimer; }
    void holdProbes();
    void resumeProbes();
    // The dosing cycle's tick, while a batch runs.
    void startCycle();
    void stopCycle();
    bool cycleRunning() const { return doseDownloadTimer.isActive(); }
    // The line has nothing queued: at the dosers' pace, the next read goes out.
    void feedLine();
    // One poll step each: an answering doser's net weight, a lost doser's
    // probe, a working doser's counter.
    void requestWeightNETTO();
    void checkDeviceActivity();
    void checkDoseDownload();

    // The serial port, by the name the operator chose; rate as the dialog has it.
    void openPort(const QString& name, const QString& rate);
    void setRate(const QString& rate);
    // The port chosen last is not there at start: waited for like a port gone.
    void waitForMissingPort(const QString& name, const QString& rate);
    bool isPortGone() const { return portGone; }
    QString portGoneText() const;

    // The doser's replies as the line sees them.
    void connectionErrorActions(int number);
    void hasCurrentStateActions(int number, const QString& state);
    void workErrorActions(int number, const QString& message);
    // A doser switched off: its faults are no longer the line's.
    void forgetFaults(int number);
    void acknowledgeFaults();

signals:
    // For the journal, with the batch the controller knows.
    void event(ProductionRecords::EventKind kind, int number, const QString& text);
    void faultsChanged();
    // A doser did not answer (index); every one of them, when no port is open.
    void doserSilent(int index);
    void allSilent();
    // What a doser says of itself (index), with the alarm journaled for it.
    void doserState(int index, const QString& state, const QString& alarm);
    // A doser switched on in alarm (index); any doser's alarm, as told.
    void doserAlarm(int index, const QString& message);
    void alarmTold(int index, const QString& message);
    // Lost after it stayed silent, or answering again (index).
    void doserLost(int index);
    void doserAnswering(int index);
    // The port went away under the line, or is open again.
    void portLost();
    void portOpenAgain();

private:
    template <typename T>
    using PerDoser = std::array<T, DoserCount>;
    using Qualifies = bool (LineSupervisor::*)(int) const;

    void connectPolls();
    void connectDevices();
    bool hasUnfinishedPart(int index) const { return work && work->hasUnfinishedPart(index); }
    bool isNetReadable(int index) const { return work && work->isNetReadable(index); }
    int nextPolled(const QList<int>& list, int& cursor, Qualifies qualifies) const;
    bool anyQualifies(const QList<int>& list, Qualifies qualifies) const;
    void moveToLostList(int index);
    void moveToAnsweringList(int index);
    void portLostActions();
    void stopWaitingForPort();
    void retryPort();
    void portBackActions();
    void applyRate();

    std::unique_ptr<M42Link> lineLink;
    PerDoser<std::unique_ptr<M42Device>> devices;
    const Work* work = nullptr;
    LinePacer pacer;
    QTimer weightNettoTimer;
    QTimer deviceActivityTimer;
    QTimer doseDownloadTimer;
    // A counter read held back to the port's speed.
    QTimer lineFeedTimer;
    QTimer portRetryTimer;
    QElapsedTimer paceClock;
    // As the operator chose it (a by-id link is opened anew at each try).
    QString chosenPort;
    QString chosenRate;
    bool portGone = false;

    QList<int> onDeviceArray;
    QList<int> offDeviceArray;
    int onDeviceCursor = 0;
    int offDeviceCursor = 0;
    int downloadCursor = 0;

    LineFaults lineFaults;
    // A lost doser's connection errors, counted once until it answers again.
    struct LinkWatch
    {
        int connectionErrorCount = 0;
        bool offlineShown = false;
    };
    PerDoser<LinkWatch> linkWatch;
    // The alarm last journaled per doser: a repeated report is journaled once.
    PerDoser<QString> journaledAlarm;
};
