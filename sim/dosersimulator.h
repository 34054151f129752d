#pragma once

#include "sim/simdoser.h"
#include "sim/simframereader.h"
#include "core/uniquefd.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// A line of simulated M42 dosers on a pseudo-terminal.
//
// The constructor opens a pty pair (slave left in raw mode) and starts a thread
// that serves the master side: it reads command frames, lets the addressed
// SimDoser answer, and writes one twelve-byte reply per command. Open
// slavePath() as the serial port. Closing and reopening the slave is waited
// out. The destructor (or stop()) ends the thread and closes the pty.
//
// A pty moves bytes at once. With Options::baud set, the line is paced as a
// real one at that speed (8N1, ten bits a byte): a command is heard one frame
// time after it arrived (or after the command before it was heard), the doser
// acts on it then, and its reply is written whole once it would have finished
// on the wire: replyDelayMs and one frame time after the command was heard.
// One reply is on the wire at a time, in the order they became ready.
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
        int baud = 0;                            // bits per second to pace frames at; 0: bytes move at once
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
    // Fills land percent of their target above it (below when negative).
    bool setOverfill(int address, double percent);
    // The total weight counters, in the doser's resolution.
    bool setCounter(int address, quint32 total);
    // The doser's number format (SimDoser::setDecimals); false while it fills or discharges.
    bool setDecimals(int address, quint8 decimals);

    // Inspection; the state is brought up to the present first.
    SimDoser::State state(int address) const;
    // Valid commands the doser has heard, of one code or (code -1) of all codes.
    int commandCount(int address, int code = -1) const;
    int replyCount(int address) const;

    // The moments each phase of the doser began and ended, oldest first (up to
    // SimDoser::PhaseHistoryLimit), on clockUs(); brought up to the present first.
    QList<SimDoser::PhaseEvent> phaseHistory(int address) const;
    // The simulator's clock: microseconds since it was made. Every time it
    // reports is on this clock.
    qint64 clockUs() const { return clock.nsecsElapsed() / NsPerUs; }
    // Wire time of one twelve-byte frame at baud (8N1); 0 when baud is not positive.
    static qint64 frameWireNs(int baud);

    // Ends the serving thread and closes the pty; the destructor calls it.
    void stop();

signals:
    // Emitted from the serving thread for every command a doser heard, before
    // its reply goes out; replyLost: that reply is damaged, garbled or late,
    // so the console must not take it.
    void commandServed(int address, int code, int param, bool replyLost);
    // Beside commandServed: the moment the command was heard, on clockUs();
    // the doser acted on it at that moment.
    void commandHeard(int address, int code, int param, qint64 atUs);
    // A reply was written to the line; atUs is when its last bit left the
    // doser on the paced line, which the write follows as closely as the
    // thread wakes.
    void replyWritten(int address, int code, qint64 atUs);

private:
    static constexpr qint64 NsPerUs = 1000;

    struct Unit;
    struct HeardFrame
    {
        qint64 heardNs;
        QByteArray bytes;
    };
    struct PendingReply
    {
        qint64 readyNs;     // when it may start on the wire
        int address;
        int code;
        QByteArray bytes;
    };
    struct Transmission
    {
        qint64 endNs;
        PendingReply reply;
    };

    bool openPty();
    void serve();
    void pause(int timeoutMs) const;
    qint64 nextDeadlineNs() const;
    bool readLine(qint64 nowNs);
    void hearDue(qint64 nowNs);
    void handleFrame(const QByteArray& frame, qint64 heardNs);
    void flushDue(qint64 nowNs);
    void dropLineState();
    void wake() const;
    qint64 nowNs() const { return clock.nsecsElapsed(); }
    // Units are created once; their contents are guarded by lock.
    Unit* unit(int address) const;
    template <typename Action>
    bool withUnit(int address, Action action) const;

    Options opts;
    const qint64 frameNs;   // 0: unpaced
    QString slave;
    QString error;
    UniqueFd master;
    UniqueFd wakeFd;
    QElapsedTimer clock;

    mutable std::mutex lock;
    std::map<int, std::unique_ptr<Unit>> units;

    // Owned by the serving thread.
    SimFrameReader reader;
    QList<HeardFrame> hearing;          // arrived, heard once their wire time is over
    qint64 lastHeardNs = 0;
    QList<PendingReply> pending;        // by readyNs
    std::optional<Transmission> sending;
    qint64 lineFreeNs = 0;              // when the last reply left the wire

    std::atomic<bool> running { false };
    std::atomic<bool> stopping { false };
    std::thread thread;
};
