#pragma once

#include "device/linkstatus.h"
#include "device/serialport.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Hands one frame at a time from the GUI thread to a worker thread, which
// writes it, collects the reply frames and passes them to handleReply().
//
// The link state is a count of four permits: 4 idle, 0 claimed (the GUI thread
// fills the buffers), 1 ready to send, 2 awaiting reply, 3 delivering. The
// worker stays alive between exchanges and sleeps on the state; it is stopped
// only while the port or its settings change.
class SerialSchedule : public QThread
{
    Q_OBJECT

public:
    enum LinkState { Claimed = 0, ReadyToSend = 1, AwaitingReply = 2, Delivering = 3, Idle = 4 };
    static constexpr int ClaimTimeoutMs = 5000;
    static constexpr int WorkerStopTimeoutMs = 5000;

    explicit SerialSchedule(const QString& portName = QString(), QObject* parent = nullptr);
    ~SerialSchedule() override;

    // openPort() to submit() return a LinkStatus::Code and keep it as the last status.
    int openPort(const QString& name);
    int closePort();
    int setReadTimeout(int ms);
    int setWriteTimeout(int ms);
    int setBaudRate(int baud);

    // Called in the GUI thread; blocks up to ClaimTimeoutMs for the link.
    int submit(quint16 txLength, const quint8* tx, quint16 replyLength, int replies);

    void setSlaveMode(bool slave);
    bool isSlaveMode() const { return slaveMode; }

    virtual QString statusText(qint8 code) const;
    virtual qint8 lastStatus() const;

    QString portName() const { return currentPortName; }
    int linkState() const;
    const SerialPort& port() const { return serialPort; }

signals:
    void linkMaster(bool master);
    void hasSysMes(const QString& line);

protected:
    void run() override;
    // In the worker thread. rx is null and count 0 when no complete reply came.
    virtual void handleReply(const quint8* tx, quint16 txLength, const quint8* rx,
                             quint16 replyLength, int count, int expected) = 0;

    void log(const QString& message);
    void setStatus(LinkStatus::Code code) { status.store(code); }
    // Logs message and traces traceLine (each when given), keeps code as the
    // status and returns it: the end of every call that reports a status.
    int report(LinkStatus::Code code, const QString& message = QString(), const char* traceLine = nullptr);
    // Lets the worker finish its exchange and end; derived destructors call it
    // so that handleReply never runs on a half-destroyed object.
    void stopWorker();

private:
    void startWorker();
    bool claimLink(int timeoutMs);
    void releasePermits(int count);
    void releaseToIdle();
    bool waitForWork();
    void exchange();
    int receiveReplies();
    int applyToPort(bool (SerialPort::*setter)(int), int value, const QString& done,
                    const QString& failed, LinkStatus::Code failCode);
    void ensureBuffers();

    std::atomic<int> status {LinkStatus::Ok};
    std::atomic<bool> slaveMode {false};
    const QThread::Priority priority = QThread::NormalPriority;
    SerialPort serialPort;
    QSemaphore idleGuard {1};

    mutable std::mutex stateLock;
    std::condition_variable stateChanged;
    int permits = Idle;
    bool stopRequested = false;

    QString currentPortName;
    // Written by the GUI thread only while it holds the link claimed.
    QByteArray txBuffer;
    quint16 txLength = 0;
    QByteArray rxBuffer;
    quint16 replyLength = 0;
    int repliesExpected = 0;
};
