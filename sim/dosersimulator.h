#pragma once

#include "sim/simdoser.h"
#include "sim/simframereader.h"
#include "sim/uniquefd.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// A line of simulated M42 dosers on a pseudo-terminal.
//
// The constructor opens a pty pair (slave left in raw mode) and starts a thread
// that serves the master side: it reads command frames, lets the addressed
// SimDoser answer, and writes one twelve-byte reply per command. Open
// slavePath() as the serial port. Closing and reopening the slave is waited
// out. The destructor (or stop()) ends the thread and closes the pty.
//
// Every public method is thread-safe. Methods taking an address return false
// (or an empty result) when that address is not simulated.
//
//     DoserSimulator sim;                       // dosers 1..5, fast profile
//     port.open(sim.slavePath());
//     sim.setSilent(3, true);                   // doser 3 stops answering
//     QTRY_COMPARE(sim.state(1).doseCount, 1u);
class DoserSimulator : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        SimDoser::Profile profile = SimDoser::Profile::Fast;
        quint32 seed = 1;                        // fill deviations repeat for one seed
        bool exact = false;                      // every dose lands on its target
        QList<int> addresses { 1, 2, 3, 4, 5 };  // 1..127
        int replyDelayMs = 0;                    // turnaround of a normal reply
        int lateDelayMs = 400;                   // well past the console's 150 ms
        QMap<int, SimDoser::Config> configs;     // per address; default: the profile's
    };

    // Line faults of one doser. A count of -1 means every reply until answerNormally().
    struct LineFaults
    {
        bool silent = false;
        int corruptLeft = 0;
        int lateLeft = 0;
        int garbleLeft = 0;
        int onlyCode = -1; // damage and delay only replies to this command code (-1: any)
    };

    explicit DoserSimulator(QObject* parent = nullptr);
    explicit DoserSimulator(const Options& options, QObject* parent = nullptr);
    ~DoserSimulator() override;

    bool isValid() const { return running.load(); }
    QString errorString() const { return error; }
    QString slavePath() const { return slave; }
    QList<int> addresses() const;
    bool hasDoser(int address) const;

    // Line faults. count > 0: the next count replies; count <= 0: until answerNormally().
    bool setSilent(int address, bool silent);       // hears nothing, answers nothing
    // onlyCode >= 0: only replies to that command code count (a discharge's, say).
    bool corruptReplies(int address, int count = 0, int onlyCode = -1); // wrong checksum
    bool delayReplies(int address, int count = 0, int onlyCode = -1);   // sent lateDelayMs after the command
    // A valid checksum over a wrong value: what a CRC-7 lets through when two
    // or three bits flip. The garbled replies of a doser take turns: the value
    // off by 2^22 steps, then the decimal count off by two, then both.
    bool garbleReplies(int address, int count = 0, int onlyCode = -1);
    bool answerNormally(int address);                // ends all line faults
    LineFaults lineFaults(int address) const;

    // Doser faults.
    bool raiseAlarm(int address, quint8 errorNumber);
    bool clearAlarm(int address);
    bool armNegativeDischarge(int address, double weight = 0.0);
    bool preloadHopper(int address, double weight);
    // The total weight counters, in the doser's resolution.
    bool setCounter(int address, quint32 total);

    // Inspection; the state is brought up to the present first.
    SimDoser::State state(int address) const;
    // Valid commands the doser has heard, of one code or (code -1) of all codes.
    int commandCount(int address, int code = -1) const;
    int replyCount(int address) const;

    // Ends the serving thread and closes the pty; the destructor calls it.
    void stop();

signals:
    // Emitted from the serving thread for every command a doser heard, before
    // its reply goes out; replyLost: that reply is damaged, garbled or late,
    // so the console must not take it.
    void commandServed(int address, int code, int param, bool replyLost);

private:
    struct Unit;
    struct PendingReply
    {
        qint64 dueMs;
        QByteArray bytes;
    };

    bool openPty();
    void serve();
    void pause(int timeoutMs) const;
    int pollTimeout(qint64 nowMs) const;
    bool readLine(qint64 nowMs);
    void handleFrame(const QByteArray& frame, qint64 nowMs);
    void flushDue(qint64 nowMs);
    void dropLineState();
    void wake() const;
    qint64 now() const { return clock.elapsed(); }
    // Units are created once; their contents are guarded by lock.
    Unit* unit(int address) const;
    template <typename Action>
    bool withUnit(int address, Action action) const;

    Options opts;
    QString slave;
    QString error;
    UniqueFd master;
    UniqueFd wakeFd;
    QElapsedTimer clock;

    mutable std::mutex lock;
    std::map<int, std::unique_ptr<Unit>> units;

    // Owned by the serving thread.
    SimFrameReader reader;
    QList<PendingReply> pending;

    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };
    std::thread thread;
};
