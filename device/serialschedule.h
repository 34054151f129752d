#pragma once

#include "device/linkstatus.h"
#include "device/serialport.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

// A queue of exchanges between the GUI thread and a worker thread. submit()
// copies the frame into the queue and returns at once; the worker takes the
// frames in the order they came, one at a time: it purges what the line holds,
// writes the frame, collects the reply frames and passes them to
// handleReply(). After each exchange it tells how many wait (exchangeEnded).
//
// The link state: Idle (nothing queued or under way), ReadyToSend (queued, the
// worker not at it yet), AwaitingReply, Delivering. The worker stays alive
// between exchanges and sleeps on the queue; it is stopped only while the port
// or its settings change, and what waits in the queue stays for after.
class SerialSchedule : public QThread
{
    Q_OBJECT

public:
    enum LinkState { ReadyToSend = 1, AwaitingReply = 2, Delivering = 3, Idle = 4 };
    // A line that long behind is a line that does not move: refused, not queued.
    static constexpr int MaxQueued = 256;
    static constexpr int WorkerStopTimeoutMs = 5000;

    explicit SerialSchedule(const QString& portName = QString(), QObject* parent = nullptr);
    ~SerialSchedule() override;

    // openPort() to submit() return a LinkStatus::Code and keep it as the last status.
    int openPort(const QString& name);
    int closePort();
    int setReadTimeout(int ms);
    int setWriteTimeout(int ms);
    int setBaudRate(int baud);

    // Called in the GUI thread; never waits for the line. Ok once queued.
    int submit(quint16 txLength, const quint8* tx, quint16 replyLength, int replies);
    // Exchanges queued or under way.
    int pendingExchanges() const;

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
    // From the worker, after the replies of an exchange were handed over:
    // waiting is what was queued behind it then.
    void exchangeEnded(int waiting);
    // From the worker, once per opening, before the failed exchange's
    // substitute reply: the port itself went away (an adapter unplugged). The
    // port stays as it is until it is closed or opened again.
    void portLost(const QString& portName);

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
    struct Exchange
    {
        QByteArray tx;
        quint16 replyLength = 0;
        int replies = 0;
    };

    void startWorker();
    void setPhase(LinkState next);
    bool takeNext(Exchange& next);
    int finishExchange();
    void dropQueue();
    void exchange(const Exchange& current);
    int receiveReplies(const Exchange& current);
    void reportIfGone();
    int applyToPort(bool (SerialPort::*setter)(int), int value, const QString& done,
                    const QString& failed, LinkStatus::Code failCode);

    std::atomic<int> status {LinkStatus::Ok};
    std::atomic<bool> slaveMode {false};
    const QThread::Priority priority = QThread::NormalPriority;
    SerialPort serialPort;
    QSemaphore idleGuard {1};

    mutable std::mutex stateLock;
    std::condition_variable stateChanged;
    std::deque<Exchange> queue;
    int phase = Idle;
    bool inFlight = false;
    bool stopRequested = false;

    QString currentPortName;
    // The worker's only.
    QByteArray rxBuffer;
    bool lossReported = false;
};
