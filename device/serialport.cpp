/*
 * Drives a serial line through a termios descriptor, with exclusive access, deadlines and RTS
 * switching for a half-duplex bus. open() takes the device and lets configure() save its settings
 * and apply raw mode; close() puts the saved settings back before it gives the device up. read()
 * and write() first check the driver's error counters, then loop on poll() until the count is
 * done, time runs out or the line fails. A hang-up or a fatal errno sets gone, which open()
 * clears. surveyPorts() uses the same exclusive open as a probe.
 */
#include "device/serialport.h"

#include "core/trace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// read() and write() refuse a larger count with -1; they do not cut it down.
constexpr int MaxTransfer = 0xFFFF;

// Leaves *speed unset for a rate outside the table, so callers must test the result before using
// it.
bool speedOf(int baud, speed_t* speed)
{
    static const struct { int baud; speed_t speed; } rates[] = {
        {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
        {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
        {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& r : rates) {
        if (r.baud == baud) {
            *speed = r.speed;
            return true;
        }
    }
    return false;
}

// Milliseconds left until the deadline, rounded up so poll never wakes early.
int msUntil(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<Ms>(left).count();
    // poll() takes an int and treats a negative one as no time limit, so a longer wait is capped.
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
}

// Each counter is widened before the addition, so the sum cannot overflow an int. Breaks count as
// errors too, although IGNBRK drops them from the input.
quint64 errorTotal(const serial_icounter_struct& c)
{
    return quint64(c.frame) + quint64(c.overrun) + quint64(c.parity) + quint64(c.brk)
           + quint64(c.buf_overrun);
}

// stat() follows links, so a by-id link to a tty passes as well.
bool isCharDevice(const QString& path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The device each link in the by-id directory leads to, and the link's path:
// a re-plugged adapter comes back under that name whatever tty it gets.
QHash<QString, QString> stableNames(const QString& byIdDir)
{
    QHash<QString, QString> byDevice;
    // QDir::System is needed to list links that lead to device nodes. Sorting by name settles
    // which link wins when two lead to one device: the first.
    const QFileInfoList links = QDir(byIdDir).entryInfoList(
        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : links) {
        const QString device = link.canonicalFilePath();
        // A dangling link has an empty canonical path and is skipped.
        if (link.isSymLink() && !device.isEmpty() && !byDevice.contains(device))
            byDevice.insert(device, link.absoluteFilePath());
    }
    return byDevice;
}

} // namespace

SerialPort::SerialPort()
{
    trace("SerialPort()\n");
}

SerialPort::~SerialPort()
{
    trace("~SerialPort()\n");
    close();
}

// A bare "ttyUSB0" becomes "/dev/ttyUSB0"; a name with a slash is used as it is.
QString SerialPort::devicePath(const QString& portName)
{
    return portName.contains(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
}

// Returns a descriptor to be given back through releaseExclusive(), or -1 with the errno value in
// *error. On success *error is not touched, so the caller must initialise it.
int SerialPort::openExclusive(const QString& portName, int* error)
{
    const auto fail = [error](int reason) {
        if (error)
            *error = reason;
        return -1;
    };
    if (portName.isEmpty())
        return fail(ENOENT);
    const QByteArray path = devicePath(portName).toLocal8Bit();
    // O_NONBLOCK keeps open() from waiting for a carrier, O_NOCTTY keeps the line from becoming
    // the controlling terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int handle = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return fail(errno);
    if (!::isatty(handle)) {
        ::close(handle);
        return fail(ENOTTY);
    }
    // The flock is what keeps out other programs (and other opens of ours):
    // TIOCEXCL alone does not stop a privileged process.
    if (::ioctl(handle, TIOCEXCL) != 0 || ::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close(), which may overwrite errno.
        const int reason = errno;
        ::close(handle);
        return fail(reason);
    }
    return handle;
}

void SerialPort::releaseExclusive(int handle)
{
    // A pseudo-terminal outlives our descriptor; leaving it exclusive would
    // lock out the next unprivileged open.
    ::ioctl(handle, TIOCNXCL);
    ::close(handle);
}

bool SerialPort::open(const QString& portName)
{
    close();
    openFlag = false;
    gone = false;
    if (fd >= 0)
        return false;
    fd = openExclusive(portName);
    if (fd < 0)
        return false;
    if (!configure()) {
        releaseExclusive(fd);
        // The other methods take fd >= 0 to mean an open port, so a released descriptor must not
        // stay here.
        fd = -1;
        return false;
    }
    openFlag = true;
    return true;
}

// Needs an open fd. The settings are read into saved before anything changes, because close()
// restores them from there.
bool SerialPort::configure()
{
    if (::tcgetattr(fd, &saved) != 0)
        return false;
    working = saved;
    ::tcflush(fd, TCIOFLUSH);

    ::cfmakeraw(&working);
    // cfmakeraw() does not touch stop bits or hardware flow control, so both are cleared here. The
    // result is eight data bits, no parity and one stop bit.
    working.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, so a port without one still works; CREAD turns the receiver
    // on.
    working.c_cflag |= CS8 | CLOCAL | CREAD;
    working.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    working.c_iflag |= IGNBRK;
    // With both at zero the system read() never waits for bytes; all waiting is done by poll(),
    // where the deadlines apply.
    working.c_cc[VMIN] = 0;
    working.c_cc[VTIME] = 0;
    speed_t speed;
    if (!speedOf(baud, &speed) || ::cfsetispeed(&working, speed) != 0
        || ::cfsetospeed(&working, speed) != 0 || !applyWorkingSettings())
        return false;

    setupDirectionControl();
    readMultiplier = readTimeoutMs ? 1 : 0;
    writeMultiplier = writeTimeoutMs ? 1 : 0;
    serial_icounter_struct counters {};
    // A driver without these counters turns the check off. Otherwise the present total is the
    // baseline, so errors from before the open are not reported.
    countsErrors = ::ioctl(fd, TIOCGICOUNT, &counters) == 0;
    lineErrors = countsErrors ? errorTotal(counters) : 0;
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

bool SerialPort::applyWorkingSettings()
{
    return ::tcsetattr(fd, TCSANOW, &working) == 0;
}

void SerialPort::setupDirectionControl()
{
    // RTS high only while sending: the driver does it where it can, else write() does.
    rts = RtsControl::None;
    // A successful query also fills savedRs485, which close() hands back to the driver.
    if (::ioctl(fd, TIOCGRS485, &savedRs485) == 0) {
        serial_rs485 conf = savedRs485;
        conf.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        conf.flags &= ~SER_RS485_RTS_AFTER_SEND;
        if (::ioctl(fd, TIOCSRS485, &conf) == 0)
            rts = RtsControl::Driver;
    }
    // Only the success of this call matters: it shows that the port has modem lines write() can
    // switch. The value itself is not used.
    int lines = 0;
    if (rts == RtsControl::None && ::ioctl(fd, TIOCMGET, &lines) == 0)
        rts = RtsControl::Manual;
    // RTS is lowered here only under manual control, so the line starts out receiving; otherwise
    // the driver handles it.
    if (rts != RtsControl::None)
        setModemLines(TIOCM_DTR | (rts == RtsControl::Manual ? TIOCM_RTS : 0), false);
}

void SerialPort::setModemLines(int lines, bool raise) const
{
    ::ioctl(fd, raise ? TIOCMBIS : TIOCMBIC, &lines);
}

bool SerialPort::close()
{
    if (fd < 0)
        return false;
    ::tcflush(fd, TCIOFLUSH);
    if (rts == RtsControl::Driver)
        ::ioctl(fd, TIOCSRS485, &savedRs485);
    ::tcsetattr(fd, TCSANOW, &saved);
    // Comes after the RS-485 settings are handed back, so RTS is put low whichever way it was
    // controlled.
    if (rts != RtsControl::None)
        setModemLines(TIOCM_RTS, false);
    // POSIX close() releases the descriptor even when it reports an error.
    releaseExclusive(fd);
    fd = -1;
    rts = RtsControl::None;
    return true;
}

// Returns the flag itself, so a hang-up noted earlier still gives true when revents is clean.
bool SerialPort::noteHangUp(short revents)
{
    if (revents & (POLLHUP | POLLERR | POLLNVAL))
        gone = true;
    return gone;
}

bool SerialPort::noteFailure(int error)
{
    if (error == EIO || error == ENXIO || error == ENODEV || error == EBADF)
        gone = true;
    return gone;
}

// Reports a change once: with a baseline of 3 and a total of 5 it returns true and keeps 5, so the
// next call returns false unless the total moves again.
bool SerialPort::lineErrorPending()
{
    if (!countsErrors)
        return false;
    serial_icounter_struct counters {};
    if (::ioctl(fd, TIOCGICOUNT, &counters) != 0)
        return false;
    const quint64 total = errorTotal(counters);
    const bool rose = total != lineErrors;
    lineErrors = total;
    return rose;
}

// Returns the bytes read, which may be fewer than count; 0 when time ran out with none; -1 on bad
// arguments, a new line error or a failure before the first byte.
int SerialPort::read(quint8* buffer, int count)
{
    readCount = 0;
    if (fd < 0 || !buffer || count < 0 || count > MaxTransfer || lineErrorPending())
        return -1;
    const Clock::time_point start = Clock::now();
    // One millisecond per byte on top of the timeout: 12 bytes at 150 ms give 162 ms. A zero
    // timeout has a zero multiplier, so only bytes already there are taken.
    const Clock::time_point deadline = start + Ms(qint64(readMultiplier) * count + readTimeoutMs);
    Clock::time_point gapEnd = deadline;
    int got = 0;
    while (got < count) {
        // The gap limit applies only after the first byte; until then the far end has the whole
        // deadline to start answering.
        const Clock::time_point until = got > 0 ? std::min(deadline, gapEnd) : deadline;
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msUntil(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            break;
        noteHangUp(p.revents);
        // Data can still be waiting behind a hang-up, so POLLIN decides whether to go on, not
        // gone.
        if (!(p.revents & POLLIN))
            return got > 0 ? got : -1;
        const ssize_t n = ::read(fd, buffer + got, size_t(count - got));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Readable yet nothing to read: a hung-up terminal's end of file.
        if (n == 0)
            gone = true;
        if (n < 0)
            noteFailure(errno);
        if (n <= 0)
            return got > 0 ? got : -1;
        got += int(n);
        // Restarts after each chunk, while the overall deadline stays fixed.
        gapEnd = Clock::now() + Ms(InterByteGapMs);
    }
    readCount = got;
    return got;
}

// Returns the bytes sent, or -1 when it failed with none sent. A timeout is not a failure: it
// gives a short count, possibly 0.
int SerialPort::write(const quint8* buffer, int count)
{
    writeCount = 0;
    if (fd < 0 || !buffer || count < 0 || count > MaxTransfer || lineErrorPending())
        return -1;
    const Clock::time_point deadline = Clock::now() + Ms(qint64(writeMultiplier) * count + writeTimeoutMs);
    // Must come before the first byte, or the start of the frame would go out with RTS still low.
    if (rts == RtsControl::Manual)
        setModemLines(TIOCM_RTS, true);
    int sent = 0;
    bool failed = false;
    while (sent < count) {
        pollfd p {fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            break; // write timeout: report what went out
        if (ready < 0 || noteHangUp(p.revents) || !(p.revents & POLLOUT)) {
            failed = true;
            break;
        }
        const ssize_t n = ::write(fd, buffer + sent, size_t(count - sent));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            if (n < 0)
                noteFailure(errno);
            failed = true;
            break;
        }
        sent += int(n);
    }
    if (rts == RtsControl::Manual) {
        // RTS may only fall once the last bit is out, but a wedged adapter must
        // not hold the caller past the write's own deadline.
        const int stuck = drainOutput(deadline);
        if (stuck > 0) {
            ::tcflush(fd, TCOFLUSH);
            // Flushed bytes never went out: 12 accepted with 4 stuck count as 8 sent.
            sent = std::max(0, sent - stuck);
        }
        setModemLines(TIOCM_RTS, false);
    }
    if (failed && sent == 0)
        return -1;
    writeCount = sent;
    return sent;
}

// A driver that cannot tell counts as empty, so drainOutput() does not wait on it.
int SerialPort::queuedOutput() const
{
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
}

int SerialPort::drainOutput(std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        const int queued = queuedOutput();
        // The queue is read before the clock is checked, so an empty queue gives 0 even past the
        // deadline; a positive result means bytes were left over.
        if (queued <= 0 || Clock::now() >= deadline)
            return queued;
        ::usleep(DrainPollUs);
    }
}

// Drops input that has arrived but was not read; queued output stays.
bool SerialPort::purgeReceive()
{
    return fd >= 0 && ::tcflush(fd, TCIFLUSH) == 0;
}

bool SerialPort::setBaudRate(int rate)
{
    speed_t speed;
    if (fd < 0 || !speedOf(rate, &speed))
        return false;
    // Changes go to a copy, so working and baud keep the old rate if the driver refuses.
    termios next = working;
    if (::cfsetispeed(&next, speed) != 0 || ::cfsetospeed(&next, speed) != 0
        || ::tcsetattr(fd, TCSANOW, &next) != 0)
        return false;
    working = next;
    baud = rate;
    return true;
}

bool SerialPort::setReadTimeout(int ms)
{
    if (fd < 0 || ms < 0)
        return false;
    readTimeoutMs = ms;
    // Kept in step with the timeout, so that zero means no waiting at all, whatever the byte
    // count.
    readMultiplier = ms ? 1 : 0;
    return true;
}

bool SerialPort::setWriteTimeout(int ms)
{
    if (fd < 0 || ms < 0)
        return false;
    writeTimeoutMs = ms;
    writeMultiplier = ms ? 1 : 0;
    return true;
}

// Opens each candidate exclusively and lets it go at once to see whether it can be used. A port
// that is already held fails the probe and is not listed.
SerialPort::PortSurvey SerialPort::surveyPorts(const QString& byIdDir)
{
    struct Candidate
    {
        QString name;
        bool named; // by M42_PORTS: whoever set it wants to hear what became of it
    };
    QList<Candidate> candidates;
    // A colon-separated list. Its names come first, so a port that is also enumerated keeps its
    // named mark when the duplicate is dropped.
    const QString fromEnv = qEnvironmentVariable("M42_PORTS");
    for (const QString& name : fromEnv.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        candidates.append({name, true});
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        candidates.append({info.portName(), false});

    const QHash<QString, QString> stable = stableNames(byIdDir);
    PortSurvey survey;
    QSet<QString> seen;
    for (const Candidate& candidate : candidates) {
        const QString path = devicePath(candidate.name);
        const QString device = QFileInfo(path).canonicalFilePath();
        // One device under two names (a by-id link and its tty) is offered once.
        const QString key = device.isEmpty() ? path : device;
        if (seen.contains(key))
            continue;
        seen.insert(key);

        int error = 0;
        const int handle = openExclusive(candidate.name, &error);
        // A refusal alone does not prove a serial port, since a plain file can give EACCES too;
        // the denied list therefore also requires a character device.
        const bool refused = error == EACCES || error == EPERM;
        if (handle >= 0) {
            releaseExclusive(handle);
            // Offers the by-id link where there is one, otherwise the name as it was found.
            survey.usable.append(stable.value(key, candidate.name));
        } else if (refused && isCharDevice(key)) {
            survey.denied.append(key);
            trace(QStringLiteral("No permission to open serial port %1\n").arg(key));
        } else if (candidate.named && (error == ENOENT || error == ENOTDIR)) {
            trace(QStringLiteral("M42_PORTS: no port %1\n").arg(candidate.name));
        } else if (candidate.named && (error == ENOTTY || refused)) {
            trace(QStringLiteral("M42_PORTS: %1 is not a serial port\n").arg(candidate.name));
        }
        // Anything else (held by another program, no hardware behind the
        // node) is left out silently, as it always was.
    }
    return survey;
}

QList<QString> SerialPort::availablePorts()
{
    return surveyPorts().usable;
}
