/*
 * Turns a byte stream into commands: the notifier calls readAvailable(), which adds a chunk to
 * buffer, and answerLines() cuts off each complete line, runs it and writes the answer. A partial
 * line waits in buffer for its rest. The interpreter is held by reference and must outlive the
 * channel.
 */
#include "sim/controlchannel.h"

#include "sim/controlinterpreter.h"

#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A line longer than this is no command; it is answered and dropped.
constexpr int MaxLineLength = 1024;

// Picks the call in writeLine(): send() works on sockets only, while stdout may be a terminal,
// pipe or file.
bool isSocket(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

ControlChannel::ControlChannel(int inFd, int outFd, UniqueFd ownedFd, const ControlInterpreter& interpreter,
                               QObject* parent)
    : QObject(parent)
    , in(inFd)
    , out(outFd)
    , owned(std::move(ownedFd))
    , interp(interpreter)
    , notifier(std::make_unique<QSocketNotifier>(inFd, QSocketNotifier::Read))
{
    connect(notifier.get(), &QSocketNotifier::activated, this, &ControlChannel::readAvailable);
}

// Members are destroyed in reverse order, so the notifier goes before owned closes the descriptor
// it watches.
ControlChannel::~ControlChannel() = default;

void ControlChannel::readAvailable()
{
    char chunk[512];
    const ssize_t n = ::read(in, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        finish();
        return;
    }
    buffer.append(chunk, static_cast<int>(n));
    answerLines();
}

void ControlChannel::answerLines()
{
    for (int end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n')) {
        const QString line = QString::fromUtf8(buffer.left(end));
        buffer.remove(0, end + 1);
        const QString answer = interp.execute(line);
        if (!answer.isEmpty())
            writeLine(answer.toUtf8());
    }
    // Complete lines are already gone, so this measures only an unfinished one.
    if (buffer.size() > MaxLineLength) {
        buffer.clear();
        writeLine("error: line too long");
    }
}

void ControlChannel::writeLine(const QByteArray& line) const
{
    const QByteArray bytes = line + '\n';
    const bool socket = isSocket(out);
    qsizetype done = 0;
    // One call may take only part of the bytes; done marks where the next continues.
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a script that hangs up early must not kill the simulator.
        const ssize_t n = socket ? ::send(out, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL)
                                 : ::write(out, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void ControlChannel::finish()
{
    // A descriptor at end of input stays readable, so an enabled notifier would keep firing.
    notifier->setEnabled(false);
    emit finished();
}
