/*
 * Listens on a Unix-domain socket and gives each accepted connection a ControlChannel of its own.
 * listen() clears away a dead socket file, binds, and fills the members only once that has worked;
 * on failure it leaves the reason in error. The inode noted there lets the destructor recognise
 * its own socket file. The interpreter is passed by reference to every channel and must outlive
 * them.
 */
#include "sim/controlserver.h"

#include "sim/controlchannel.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool fillAddress(const QByteArray& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that a zero byte from memset() is left to end it.
    if (path.isEmpty() || path.size() >= static_cast<int>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool peerIsOwner(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    // Accepts the user running the simulator and root. A failed query above counts as a refusal.
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

} // namespace

ControlServer::ControlServer(const ControlInterpreter& interpreter, QObject* parent)
    : QObject(parent)
    , interp(interpreter)
{
}

ControlServer::~ControlServer()
{
    // The notifier goes before the descriptor it watches is closed.
    notifier.reset();
    listener.reset();
    removeOwnSocket();
}

bool ControlServer::listen(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address {};
    if (!fillAddress(encoded, address)) {
        error = QStringLiteral("control socket path is empty or too long: %1").arg(path);
        return false;
    }
    // bind() fails if the file already exists, even when nobody listens on it any more.
    if (!removeStale(encoded))
        return false;

    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.isValid()) {
        error = QStringLiteral("cannot create the control socket: %1").arg(lastError());
        return false;
    }
    // Owner-only from the moment it exists.
    const mode_t previous = ::umask(0077);
    // umask belongs to the whole process, so it is changed for this one call and put back at once,
    // whether or not bind() worked.
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0 || ::listen(fd.get(), 4) != 0) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, lastError());
        return false;
    }
    struct stat info {};
    if (::stat(encoded.constData(), &info) == 0)
        socketInode = info.st_ino;
    socketPath = encoded;
    listener = std::move(fd);
    notifier = std::make_unique<QSocketNotifier>(listener.get(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ControlServer::acceptConnection);
    return true;
}

bool ControlServer::removeStale(const QByteArray& path)
{
    struct stat info {};
    // lstat() doesn't follow links, so a symbolic link at this path is refused as not being a
    // socket.
    if (::lstat(path.constData(), &info) != 0)
        return true;
    if (!S_ISSOCK(info.st_mode)) {
        error = QStringLiteral("%1 exists and is not a socket; not replacing it").arg(QFile::decodeName(path));
        return false;
    }
    sockaddr_un address {};
    // The result can be ignored: listen() has already passed the same path through this function.
    fillAddress(path, address);
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A connection that succeeds proves a live listener; otherwise the file is taken for a
    // leftover and removed.
    if (probe.isValid() && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        error = QStringLiteral("%1 is in use by another process").arg(QFile::decodeName(path));
        return false;
    }
    ::unlink(path.constData());
    return true;
}

void ControlServer::removeOwnSocket()
{
    struct stat info {};
    // Only the socket this server made: another process may have replaced it since.
    if (!socketPath.isEmpty() && ::lstat(socketPath.constData(), &info) == 0 && S_ISSOCK(info.st_mode)
        && info.st_ino == socketInode)
        ::unlink(socketPath.constData());
    socketPath.clear();
}

void ControlServer::acceptConnection()
{
    UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // On this return the UniqueFd closes the refused connection.
    if (!client.isValid() || !peerIsOwner(client.get()))
        return;
    // Read before the move below, which leaves client without its descriptor.
    const int fd = client.get();
    auto* const channel = new ControlChannel(fd, fd, std::move(client), interp, this);
    // finished() is emitted from inside the channel's own method, so deletion has to wait for the
    // event loop. Channels still open go with the server, their parent.
    connect(channel, &ControlChannel::finished, channel, &QObject::deleteLater);
}
