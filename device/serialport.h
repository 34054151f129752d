#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>

#include <termios.h>

#include <linux/serial.h>

// One serial port, used synchronously: open by name with the fixed line
// settings (8N1, raw, no flow control), reads and writes bounded by timeouts,
// and the port's own settings put back at close. No thread, no signals.
class SerialPort
{
public:
    SerialPort();
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(const QString& portName);
    bool close();

    // Bytes transferred (fewer than count on timeout, 0 if none), or -1.
    int read(quint8* buffer, int count);
    int write(const quint8* buffer, int count);
    bool purgeReceive();

    bool setBaudRate(int baud);
    bool setReadTimeout(int ms);
    bool setWriteTimeout(int ms);

    bool isOpen() const { return openFlag; }
    // The device went away under the open descriptor (an adapter unplugged, a
    // relay's pseudo-terminal closed): nothing more will pass until it is
    // opened again. A quiet line is not a gone one.
    bool isGone() const { return gone.load(); }
    bool hasHandle() const { return fd >= 0; }
    int baudRate() const { return baud; }
    int readTimeout() const { return readTimeoutMs; }
    int writeTimeout() const { return writeTimeoutMs; }
    int lastReadCount() const { return readCount; }
    int lastWriteCount() const { return writeCount; }

    // The ports found now: those that open exclusively, under the names to
    // offer, and the devices that exist but this user may not open.
    struct PortSurvey
    {
        QList<QString> usable;
        QList<QString> denied; // device paths, for telling the operator
    };
    static PortSurvey surveyPorts(const QString& byIdDir = QStringLiteral("/dev/serial/by-id"));
    static QList<QString> availablePorts();
    static QString devicePath(const QString& portName);

    // Once bytes have come, a pause this long ends a read.
    static constexpr int InterByteGapMs = 10;
    // Until set otherwise: timeouts of a read and a write, and the speed.
    static constexpr int DefaultTimeoutMs = 100;
    static constexpr int DefaultBaudRate = 115200;

protected:
    // Bytes written but not yet sent by the driver (TIOCOUTQ); overridable so a
    // test can play an adapter that never sends.
    virtual int queuedOutput() const;

private:
    friend class TestSerialPort;
    static constexpr int DrainPollUs = 500;

    // Waits until the output queue is empty or the deadline passes; returns
    // what is still queued.
    int drainOutput(std::chrono::steady_clock::time_point deadline) const;
    enum class RtsControl { None, Driver, Manual };

    // A descriptor, or -1 with the reason in *error (ENOTTY for a file that is
    // no terminal).
    static int openExclusive(const QString& portName, int* error = nullptr);
    static void releaseExclusive(int handle);
    bool configure();
    void setupDirectionControl();
    bool applyWorkingSettings();
    bool lineErrorPending();
    void setModemLines(int lines, bool raise) const;
    // A hang-up or error in poll's events, or an errno that only a vanished
    // device gives, marks the port gone; true when it did.
    bool noteHangUp(short revents);
    bool noteFailure(int error);

    int readTimeoutMs = DefaultTimeoutMs;
    int writeTimeoutMs = DefaultTimeoutMs;
    int readMultiplier = 1;
    int writeMultiplier = 1;
    int baud = DefaultBaudRate;
    bool openFlag = false;
    int fd = -1;
    // Set by the link's worker, read by the GUI thread.
    std::atomic<bool> gone {false};

    termios working {};
    termios saved {};
    serial_rs485 savedRs485 {};
    RtsControl rts = RtsControl::None;
    bool countsErrors = false;
    quint64 lineErrors = 0;

    int readCount = 0;
    int writeCount = 0;
};
