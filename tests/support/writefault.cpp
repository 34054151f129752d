/*
 * Makes a file unwritable in one of four ways and undoes it again. on() applies the kind given at
 * construction and sets active only on success. off() does nothing unless active is set, so it may
 * be called repeatedly, and the destructor calls it too. The size limit, unlike the other kinds,
 * applies to the whole process and not to the one path.
 */
#include "writefault.h"

#include "foreignlock.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Long enough for several statements to fail, each after the busy timeout.
constexpr int LockHoldMs = 60000;

} // namespace

WriteFault::WriteFault(Kind k, const QString& fileName)
    : kind(k)
    , file(QFileInfo(fileName).absoluteFilePath())
{
}

WriteFault::~WriteFault()
{
    off();
}

// Root writes whatever the permissions say; the immutable flag stops it too.
bool WriteFault::setReadOnly(const QString& path, bool readOnly)
{
    if (::geteuid() != 0) {
        const bool dir = QFileInfo(path).isDir();
        // The permissions are set whole, whatever they were before: a file ends as 0444 or 0644, a
        // directory as 0555 or 0755.
        QFile::Permissions p = QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        if (dir)
            p |= QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        if (!readOnly)
            p |= QFile::WriteOwner | QFile::WriteUser;
        return QFile::setPermissions(path, p);
    }
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {readOnly ? QStringLiteral("+i") : QStringLiteral("-i"), path});
    if (!chattr.waitForFinished(5000) || chattr.exitCode() != 0) {
        reason = QStringLiteral("chattr cannot set the immutable flag here: ")
                 + QString::fromLocal8Bit(chattr.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}

bool WriteFault::on()
{
    switch (kind) {
    case Kind::LockedByOther:
        lock = std::make_unique<ForeignLock>(file, LockHoldMs);
        active = lock->isHeld();
        if (!active)
            reason = QStringLiteral("the sqlite3 shell could not lock the file");
        break;
    case Kind::ReadOnlyFile:
        active = setReadOnly(file, true);
        break;
    case Kind::ReadOnlyDirectory:
        active = setReadOnly(QFileInfo(file).absolutePath(), true);
        break;
    case Kind::DiskFull: {
        std::signal(SIGXFSZ, SIG_IGN); // a refused write, not a dead process
        rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit drops. The hard one stays, so off() can raise the soft limit again
        // without privileges. With room at 1024, a write starting at byte 1024 or later of any
        // file fails with EFBIG.
        limit.rlim_cur = rlim_t(room);
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        if (!active)
            reason = QStringLiteral("setrlimit refused");
        break;
    }
    }
    return active;
}

void WriteFault::off()
{
    if (!active)
        return;
    active = false;
    switch (kind) {
    case Kind::LockedByOther:
        lock->release();
        lock->waitReleased();
        lock.reset();
        break;
    case Kind::ReadOnlyFile:
        setReadOnly(file, false);
        break;
    case Kind::ReadOnlyDirectory:
        setReadOnly(QFileInfo(file).absolutePath(), false);
        break;
    case Kind::DiskFull: {
        rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_FSIZE, &limit);
        break;
    }
    }
}
