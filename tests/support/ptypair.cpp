/*
 * Opens a raw pseudo-terminal pair and gives tests timed access to its master end. Reads go
 * through waitReadable(), which polls the master first, and drainMaster() repeats readMaster()
 * until nothing is pending. The slave descriptor stays open for the object's life and carries the
 * line settings. closeMaster() may drop the master earlier; it is then -1, which reading and
 * writing check for.
 */
#include "ptypair.h"

#include <QElapsedTimer>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    termios raw {};
    ::cfmakeraw(&raw);
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        master = slave = -1;
        return;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    path = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (slave >= 0)
        ::close(slave);
}

void PtyPair::closeMaster()
{
    if (master >= 0)
        ::close(master);
    // Marks the end as closed, so the destructor's own call does not close the number twice.
    master = -1;
}

bool PtyPair::waitReadable(int timeoutMs) const
{
    pollfd p {master, POLLIN, 0};
    return master >= 0 && ::poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN);
}

QByteArray PtyPair::readMaster(int count, int timeoutMs) const
{
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    while (out.size() < count) {
        // Each poll gets only the rest of the total: of 500 ms with 200 gone, 300. The floor of 0
        // matters because poll() takes a negative timeout as endless.
        const int left = qMax(0, timeoutMs - int(clock.elapsed()));
        if (!waitReadable(left))
            break;
        char buf[256];
        const ssize_t n = ::read(master, buf, size_t(qMin<qsizetype>(sizeof buf, count - out.size())));
        if (n > 0)
            out.append(buf, n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
    }
    return out;
}

bool PtyPair::writeMaster(const QByteArray& bytes) const
{
    qsizetype done = 0;
    while (master >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return done == bytes.size();
}

void PtyPair::drainMaster() const
{
    while (!readMaster(256, 0).isEmpty()) {
    }
}

termios PtyPair::slaveSettings() const
{
    termios t {};
    ::tcgetattr(slave, &t);
    return t;
}

bool PtyPair::setSlaveSettings(const termios& settings) const
{
    return ::tcsetattr(slave, TCSANOW, &settings) == 0;
}
