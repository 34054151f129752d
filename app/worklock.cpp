#include "app/worklock.h"

#include "core/trace.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// As the kernel gives up on a loop of links.
constexpr int MaxLinkHops = 40;

} // namespace

QString WorkLock::pathFor(const QString& databaseFile)
{
    // The file itself may not exist yet (a first start, or a link to a
    // database still to be made), so links are followed one by one and only
    // the directory, which must exist, is resolved whole.
    QFileInfo file(databaseFile);
    for (int hop = 0; file.isSymLink() && hop < MaxLinkHops; ++hop)
        file = QFileInfo(file.symLinkTarget());
    const QString directory = QFileInfo(file.absolutePath()).canonicalFilePath();
    return QDir(directory.isEmpty() ? file.absolutePath() : directory).filePath(QString::fromLatin1(FileName));
}

WorkLock::WorkLock(const QString& path)
    : filePath(path)
{
    fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // A directory we may not write: data.db cannot be written either, and
        // the record queue tells the operator so; refusing here would only hide it.
        const int error = errno;
        trace("Cannot create the lock file " + path.toLocal8Bit() + ": " + std::strerror(error) + "\n");
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        current = State::Held;
        writeOwnPid();
        return;
    }
    current = errno == EWOULDBLOCK ? State::HeldByOther : State::Unavailable;
    if (current == State::HeldByOther)
        holderPid = readHolder();
    ::close(fd);
    fd = -1;
}

WorkLock::~WorkLock()
{
    // The file stays: removing it would let a third console lock a new file
    // while a second still waits on the old one.
    if (fd >= 0)
        ::close(fd);
}

void WorkLock::writeOwnPid() const
{
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        trace("Cannot write the process id into " + filePath.toLocal8Bit() + "\n");
}

qint64 WorkLock::readHolder() const
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? QByteArray(text, int(got)).trimmed().toLongLong() : 0;
}
