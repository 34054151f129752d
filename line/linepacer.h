#pragma once

#include <QString>
#include <QtGlobal>

// Which read the console puts on the line next.
//
// The dosers' pace (the default): the line is fed whenever it has nothing
// queued. A lost doser's probe and an answering doser's net weight go out
// when their ticks have made them due, and in between a running batch reads
// its dosers' counters one after another, as fast as the port's speed could
// carry them. A silent doser costs the others its own reply timeouts and no
// more. The design's pace: each tick sends its own read and nothing else
// does (for dosers that must not be asked more often).
class LinePacer
{
public:
    enum class Pace { Dosers, Design };
    enum class Read {
        None,      // nothing to ask now
        Probe,     // a lost doser's net weight
        NetWeight, // an answering doser's net weight
        Counter,   // the next working doser's counter
        Wait,      // a counter, after msUntilCounter()
    };
    struct Candidates
    {
        bool lost = false;      // a lost doser waits for its probe
        bool answering = false; // a doser's net weight may be read
        bool counters = false;  // the cycle runs and a doser has a part to dose
    };

    // The setting's words; an unknown or empty word is the dosers' pace.
    static constexpr const char* DosersWord = "dosers";
    static constexpr const char* DesignWord = "design";
    static Pace paceFromText(const QString& text, bool* known = nullptr);
    static QString paceText(Pace pace);

    // A command and its reply on the wire: two frames of twelve 10-bit bytes.
    static double exchangeWireMs(int baud);

    explicit LinePacer(Pace pace = Pace::Dosers) : current(pace) {}

    Pace pace() const { return current; }
    void setPace(Pace pace) { current = pace; }
    void setBaudRate(int baud) { rate = baud; }

    // The ticks' part in the dosers' pace.
    void makeProbeDue() { probeDue = true; }
    void makeNetWeightDue() { netDue = true; }

    // For a line with nothing queued at nowMs: a due probe first, then a due
    // net weight, then a counter. A due read with no doser to ask lapses.
    Read next(const Candidates& candidates, qint64 nowMs);
    qint64 msUntilCounter(qint64 nowMs) const;

private:
    static constexpr int FrameBytes = 12;
    static constexpr int BitsPerByte = 10;
    static constexpr int DefaultBaud = 38400;

    Pace current;
    int rate = DefaultBaud;
    bool probeDue = false;
    bool netDue = false;
    bool counterSent = false;
    qint64 lastCounterMs = 0;
};
