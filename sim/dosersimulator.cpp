#include "sim/dosersimulator.h"

#include "sim/simwire.h"

#include <algorithm>
#include <type_traits>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How often a hung-up line (no slave open) is looked at again.
constexpr int HangupRetryMs = 20;
// Longest poll, so a missed wake-up costs little.
constexpr qint64 MaxPollNs = 100'000'000;
constexpr qint64 NsPerMs = 1'000'000;
constexpr qint64 NsPerSecond = 1'000'000'000;
// A byte on the line: start bit, eight data bits, stop bit.
constexpr int BitsPerByte = 10;

// Bit 22 of the 24-bit value field (2^22 steps), and the decimal count's bit 1.
constexpr quint8 GarbledValueBit = 0x40;
constexpr quint8 GarbledDecimalsBit = 0x02;
constexpr int GarbleKinds = 3;

// Flips bits of the value or the decimal count, by turns; the checksum is
// made afterwards, so it holds.
void garble(M42DataPacket& reply, int turn)
{
    const int kind = turn % GarbleKinds;
    if (kind != 1)
        reply.data2 ^= GarbledValueBit;
    if (kind != 0)
        reply.data3 ^= GarbledDecimalsBit;
}

// Counts down a fault's replies; -1 (every reply) stays.
void spend(int& left)
{
    if (left > 0)
        --left;
}

} // namespace

struct DoserSimulator::Unit
{
    Unit(int address, const SimDoser::Config& config, quint32 seed)
        : doser(address, config, seed)
    {
    }

    SimDoser doser;
    LineFaults faults;
    int garbled = 0;
    std::map<int, int> commandsByCode;
    int commands = 0;
    int replies = 0;
};

DoserSimulator::DoserSimulator(QObject* parent)
    : DoserSimulator(Options(), parent)
{
}

DoserSimulator::DoserSimulator(const Options& options, QObject* parent)
    : QObject(parent)
    , opts(options)
    , frameNs(frameWireNs(options.baud))
{
    clock.start();
    for (const int address : opts.addresses) {
        if (address < 1 || address > 127 || units.count(address))
            continue;
        SimDoser::Config config = opts.configs.value(address, SimDoser::Config::forProfile(opts.profile));
        if (opts.exact)
            config.makeExact();
        units.emplace(address, std::make_unique<Unit>(address, config, opts.seed));
    }
    if (!openPty())
        return;
    running = true;
    // A plain thread: its join is what orders the serving thread's last
    // touches before the teardown, in a way ThreadSanitizer can see too
    // (QThread::wait synchronises inside Qt, out of its sight).
    thread = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "DoserSimulator");
        serve();
    });
}

DoserSimulator::~DoserSimulator()
{
    stop();
}

bool DoserSimulator::openPty()
{
    UniqueFd fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    char name[128] = {};
    if (!fd.isValid() || ::grantpt(fd.get()) != 0 || ::unlockpt(fd.get()) != 0
        || ::ptsname_r(fd.get(), name, sizeof name) != 0) {
        error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Raw from the start, so whoever opens the slave gets bytes unedited and unechoed.
    const UniqueFd slaveFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios attributes {};
    if (!slaveFd.isValid() || ::tcgetattr(slaveFd.get(), &attributes) != 0) {
        error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::cfmakeraw(&attributes);
    attributes.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(slaveFd.get(), TCSANOW, &attributes);

    const int flags = ::fcntl(fd.get(), F_GETFL);
    // Non-blocking: a slave nobody reads must not stall the serving thread.
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);

    wakeFd.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd.isValid()) {
        error = QStringLiteral("cannot create an eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    master = std::move(fd);
    slave = QString::fromLocal8Bit(name);
    return true;
}

void DoserSimulator::stop()
{
    stopping = true;
    if (thread.joinable()) {
        wake();
        thread.join();
    }
    master.reset();
    wakeFd.reset();
    running = false;
}

void DoserSimulator::wake() const
{
    const quint64 one = 1;
    if (wakeFd.isValid())
        [[maybe_unused]] const auto written = ::write(wakeFd.get(), &one, sizeof one);
}

qint64 DoserSimulator::frameWireNs(int baud)
{
    if (baud <= 0)
        return 0;
    const double bits = double(SimFrameReader::FrameLength * BitsPerByte);
    return qint64(std::llround(bits * double(NsPerSecond) / double(baud)));
}

void DoserSimulator::serve()
{
    while (!stopping) {
        const qint64 t = nowNs();
        hearDue(t);
        flushDue(t);
        reader.expire(t / NsPerMs);

        // ppoll: a paced frame's deadline falls between whole milliseconds.
        const qint64 timeoutNs = std::max<qint64>(0, nextDeadlineNs() - t);
        const timespec timeout { time_t(timeoutNs / NsPerSecond), long(timeoutNs % NsPerSecond) };
        pollfd fds[2] = { { master.get(), POLLIN, 0 }, { wakeFd.get(), POLLIN, 0 } };
        if (::ppoll(fds, 2, &timeout, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const auto drained = ::read(wakeFd.get(), &count, sizeof count);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !readLine(nowNs())) {
            // Nobody holds the slave open: forget the half-heard exchange and wait
            // for the port to be opened again.
            dropLineState();
            pause(HangupRetryMs);
        }
    }
}

// Sleeps, but wakes at once for stop().
void DoserSimulator::pause(int timeoutMs) const
{
    pollfd fd = { wakeFd.get(), POLLIN, 0 };
    ::poll(&fd, 1, timeoutMs);
}

// The earliest moment something is due on the serving thread.
qint64 DoserSimulator::nextDeadlineNs() const
{
    qint64 deadline = nowNs() + MaxPollNs;
    if (!hearing.isEmpty())
        deadline = std::min(deadline, hearing.first().heardNs);
    if (sending)
        deadline = std::min(deadline, sending->endNs);
    else if (!pending.isEmpty())
        deadline = std::min(deadline, pending.first().readyNs);
    const qint64 frameDeadlineMs = reader.deadlineMs();
    if (frameDeadlineMs >= 0)
        deadline = std::min(deadline, frameDeadlineMs * NsPerMs);
    return deadline;
}

bool DoserSimulator::readLine(qint64 nowNs)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
        if (n > 0) {
            // The pty hands over a frame at once; on the wire it ends a frame
            // time after it began, and not before the frame ahead of it ended.
            for (const QByteArray& frame : reader.feed(buffer, static_cast<int>(n), nowNs / NsPerMs)) {
                lastHeardNs = std::max(nowNs, lastHeardNs) + frameNs;
                hearing.append({ lastHeardNs, frame });
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void DoserSimulator::hearDue(qint64 nowNs)
{
    while (!hearing.isEmpty() && hearing.first().heardNs <= nowNs) {
        const HeardFrame frame = hearing.takeFirst();
        handleFrame(frame.bytes, frame.heardNs);
    }
}

void DoserSimulator::handleFrame(const QByteArray& frame, qint64 heardNs)
{
    M42DataPacket command;
    if (!SimWire::decode(frame, command) || command.source != 0)
        return;
    const int address = command.deviceId & 0x7F;

    PendingReply reply { heardNs + opts.replyDelayMs * NsPerMs, address, command.code, QByteArray() };
    bool lost = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        Unit* const u = unit(address);
        if (!u || u->faults.silent)
            return;
        ++u->commands;
        ++u->commandsByCode[command.code];

        // At the moment it was heard, not when this thread got round to it.
        M42DataPacket answer = u->doser.handle(command, heardNs / NsPerUs);
        const bool chosen = u->faults.onlyCode < 0 || u->faults.onlyCode == command.code;
        lost = chosen && (u->faults.corruptLeft != 0 || u->faults.lateLeft != 0 || u->faults.garbleLeft != 0);
        if (chosen && u->faults.garbleLeft != 0) {
            garble(answer, u->garbled++);
            spend(u->faults.garbleLeft);
        }
        reply.bytes = SimWire::encode(answer);
        if (chosen && u->faults.corruptLeft != 0) {
            reply.bytes[11] = static_cast<char>(reply.bytes.at(11) ^ 0x01); // only the checksum is wrong
            spend(u->faults.corruptLeft);
        }
        if (chosen && u->faults.lateLeft != 0) {
            reply.readyNs = heardNs + opts.lateDelayMs * NsPerMs;
            spend(u->faults.lateLeft);
        }
        ++u->replies;
    }
    const auto at = std::upper_bound(pending.begin(), pending.end(), reply.readyNs,
                                     [](qint64 ready, const PendingReply& p) { return ready < p.readyNs; });
    pending.insert(at, reply);
    emit commandServed(address, command.code, command.param, lost);
    emit commandHeard(address, command.code, command.param, heardNs / NsPerUs);
}

// Half duplex: a reply goes on the wire once it is ready and the one before
// it has left, and is written whole when its last bit would have.
void DoserSimulator::flushDue(qint64 nowNs)
{
    for (;;) {
        if (!sending) {
            if (pending.isEmpty() || pending.first().readyNs > nowNs)
                return;
            PendingReply next = pending.takeFirst();
            const qint64 endNs = std::max(next.readyNs, lineFreeNs) + frameNs;
            lineFreeNs = endNs;
            sending = Transmission { endNs, std::move(next) };
        }
        if (sending->endNs > nowNs)
            return;
        const Transmission done = std::move(*sending);
        sending.reset();
        const QByteArray& bytes = done.reply.bytes;
        // A reply the line cannot take now is lost, as on a real line.
        if (::write(master.get(), bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size())
            emit replyWritten(done.reply.address, done.reply.code, done.endNs / NsPerUs);
    }
}

void DoserSimulator::dropLineState()
{
    reader.reset();
    hearing.clear();
    pending.clear();
    sending.reset();
}

DoserSimulator::Unit* DoserSimulator::unit(int address) const
{
    const auto it = units.find(address);
    return it == units.end() ? nullptr : it->second.get();
}

QList<int> DoserSimulator::addresses() const
{
    QList<int> result;
    for (const auto& entry : units)
        result.append(entry.first);
    return result;
}

bool DoserSimulator::hasDoser(int address) const
{
    return units.count(address) != 0;
}

template <typename Action>
bool DoserSimulator::withUnit(int address, Action action) const
{
    Unit* const u = unit(address);
    if (!u)
        return false;
    const std::lock_guard<std::mutex> guard(lock);
    // The clock is read under the lock: a time read before it could be older
    // than a command served meanwhile, and the doser would run backwards.
    if constexpr (std::is_invocable_v<Action, Unit&, qint64>)
        action(*u, clockUs());
    else
        action(*u);
    return true;
}

bool DoserSimulator::setSilent(int address, bool silent)
{
    return withUnit(address, [silent](Unit& u) { u.faults.silent = silent; });
}

bool DoserSimulator::corruptReplies(int address, int count, int onlyCode)
{
    return withUnit(address, [count, onlyCode](Unit& u) {
        u.faults.corruptLeft = count > 0 ? count : -1;
        u.faults.onlyCode = onlyCode;
    });
}

bool DoserSimulator::delayReplies(int address, int count, int onlyCode)
{
    return withUnit(address, [count, onlyCode](Unit& u) {
        u.faults.lateLeft = count > 0 ? count : -1;
        u.faults.onlyCode = onlyCode;
    });
}

bool DoserSimulator::garbleReplies(int address, int count, int onlyCode)
{
    return withUnit(address, [count, onlyCode](Unit& u) {
        u.faults.garbleLeft = count > 0 ? count : -1;
        u.faults.onlyCode = onlyCode;
    });
}

bool DoserSimulator::answerNormally(int address)
{
    return withUnit(address, [](Unit& u) { u.faults = LineFaults(); });
}

DoserSimulator::LineFaults DoserSimulator::lineFaults(int address) const
{
    LineFaults faults;
    withUnit(address, [&faults](const Unit& u) { faults = u.faults; });
    return faults;
}

bool DoserSimulator::raiseAlarm(int address, quint8 errorNumber)
{
    return withUnit(address, [errorNumber](Unit& u, qint64 t) { u.doser.raiseAlarm(errorNumber, t); });
}

bool DoserSimulator::clearAlarm(int address)
{
    return withUnit(address, [](Unit& u) { u.doser.clearAlarm(); });
}

bool DoserSimulator::armNegativeDischarge(int address, double weight)
{
    return withUnit(address, [weight](Unit& u) { u.doser.armNegativeDischarge(weight); });
}

bool DoserSimulator::setOverfill(int address, double percent)
{
    return withUnit(address, [percent](Unit& u) { u.doser.setOverfill(percent); });
}

bool DoserSimulator::preloadHopper(int address, double weight)
{
    return withUnit(address, [weight](Unit& u, qint64 t) { u.doser.preload(weight, t); });
}

bool DoserSimulator::setCounter(int address, quint32 total)
{
    return withUnit(address, [total](Unit& u) { u.doser.setTotal(total); });
}

bool DoserSimulator::setDecimals(int address, quint8 decimals)
{
    bool set = false;
    return withUnit(address, [decimals, &set](Unit& u, qint64 t) { set = u.doser.setDecimals(decimals, t); }) && set;
}

SimDoser::State DoserSimulator::state(int address) const
{
    SimDoser::State result;
    withUnit(address, [&result](Unit& u, qint64 t) {
        u.doser.advance(t);
        result = u.doser.state();
    });
    return result;
}

int DoserSimulator::commandCount(int address, int code) const
{
    int count = 0;
    withUnit(address, [&count, code](const Unit& u) {
        if (code < 0) {
            count = u.commands;
        } else {
            const auto it = u.commandsByCode.find(code);
            count = it == u.commandsByCode.end() ? 0 : it->second;
        }
    });
    return count;
}

QList<SimDoser::PhaseEvent> DoserSimulator::phaseHistory(int address) const
{
    QList<SimDoser::PhaseEvent> result;
    withUnit(address, [&result](Unit& u, qint64 t) {
        u.doser.advance(t);
        result = u.doser.phaseHistory();
    });
    return result;
}

int DoserSimulator::replyCount(int address) const
{
    int count = 0;
    withUnit(address, [&count](const Unit& u) { count = u.replies; });
    return count;
}
