#include "sim/dosersimulator.h"

#include "sim/simwire.h"


#include <algorithm>
#include <type_traits>
#include <cerrno>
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
constexpr int MaxPollMs = 100;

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

void DoserSimulator::serve()
{
    while (!stopping) {
        const qint64 t = now();
        flushDue(t);
        reader.expire(t);

        pollfd fds[2] = { { master.get(), POLLIN, 0 }, { wakeFd.get(), POLLIN, 0 } };
        if (::poll(fds, 2, pollTimeout(t)) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            quint64 count = 0;
            [[maybe_unused]] const auto drained = ::read(wakeFd.get(), &count, sizeof count);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !readLine(now())) {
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

int DoserSimulator::pollTimeout(qint64 nowMs) const
{
    qint64 timeout = MaxPollMs;
    if (!pending.isEmpty())
        timeout = std::min(timeout, pending.first().dueMs - nowMs);
    const qint64 frameDeadline = reader.deadlineMs();
    if (frameDeadline >= 0)
        timeout = std::min(timeout, frameDeadline - nowMs);
    return static_cast<int>(std::max<qint64>(0, timeout));
}

bool DoserSimulator::readLine(qint64 nowMs)
{
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
        if (n > 0) {
            for (const QByteArray& frame : reader.feed(buffer, static_cast<int>(n), nowMs))
                handleFrame(frame, nowMs);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void DoserSimulator::handleFrame(const QByteArray& frame, qint64 nowMs)
{
    M42DataPacket command;
    if (!SimWire::decode(frame, command) || command.source != 0)
        return;
    const int address = command.deviceId & 0x7F;

    PendingReply reply { nowMs + opts.replyDelayMs, QByteArray() };
    bool lost = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        Unit* const u = unit(address);
        if (!u || u->faults.silent)
            return;
        ++u->commands;
        ++u->commandsByCode[command.code];

        M42DataPacket answer = u->doser.handle(command, now());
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
            reply.dueMs = nowMs + opts.lateDelayMs;
            spend(u->faults.lateLeft);
        }
        ++u->replies;
    }
    const auto at = std::upper_bound(pending.begin(), pending.end(), reply.dueMs,
                                     [](qint64 due, const PendingReply& p) { return due < p.dueMs; });
    pending.insert(at, reply);
    emit commandServed(address, command.code, command.param, lost);
}

void DoserSimulator::flushDue(qint64 nowMs)
{
    while (!pending.isEmpty() && pending.first().dueMs <= nowMs) {
        const QByteArray bytes = pending.takeFirst().bytes;
        // A reply the line cannot take now is lost, as on a real line.
        [[maybe_unused]] const auto written = ::write(master.get(), bytes.constData(), static_cast<size_t>(bytes.size()));
    }
}

void DoserSimulator::dropLineState()
{
    reader.reset();
    pending.clear();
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
        action(*u, now());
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

bool DoserSimulator::preloadHopper(int address, double weight)
{
    return withUnit(address, [weight](Unit& u, qint64 t) { u.doser.preload(weight, t); });
}

bool DoserSimulator::setCounter(int address, quint32 total)
{
    return withUnit(address, [total](Unit& u) { u.doser.setTotal(total); });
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

int DoserSimulator::replyCount(int address) const
{
    int count = 0;
    withUnit(address, [&count](const Unit& u) { count = u.replies; });
    return count;
}
