/*
 * Keeps a symbolic link to a target for the lifetime of the object, replacing an earlier link at
 * that path but no other kind of file.
 */
#include "sim/ptylink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readLink(const QByteArray& path)
{
    // readlink() adds no terminating zero, so the length comes from its result; failure gives an
    // empty array.
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, static_cast<int>(n)) : QByteArray();
}

} // namespace

PtyLink::~PtyLink()
{
    // A link that has since been pointed elsewhere is left alone.
    if (!path.isEmpty() && readLink(path) == pointsTo)
        ::unlink(path.constData());
}

bool PtyLink::create(const QString& linkPath, const QString& target)
{
    const QByteArray link = QFile::encodeName(linkPath);
    const QByteArray to = QFile::encodeName(target);
    struct stat info {};
    // lstat looks at the link itself, so a dangling one still counts as replaceable.
    if (::lstat(link.constData(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        error = QStringLiteral("%1 exists and is not a symbolic link; not replacing it").arg(linkPath);
        return false;
    }
    // Made under a temporary name and renamed, so the path never dangles half-made.
    const QByteArray temporary = link + ".tmp" + QByteArray::number(::getpid());
    ::unlink(temporary.constData());
    if (::symlink(to.constData(), temporary.constData()) != 0 || ::rename(temporary.constData(), link.constData()) != 0) {
        error = QStringLiteral("cannot link %1 to %2: %3").arg(linkPath, target, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    // Set only on success, so a failed first create leaves the destructor nothing to remove.
    path = link;
    pointsTo = to;
    return true;
}
