/*
 * Makes file changes last through a power cut: syncPath() opens a path just long enough to fsync
 * it, and replace() syncs the data before its rename and the directory after it.
 */
#include "filesync.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : fd(fd)
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

bool syncPath(const QString& path, int flags)
{
    const Descriptor file(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC));
    return file.get() >= 0 && ::fsync(file.get()) == 0;
}

} // namespace

namespace FileSync {

bool syncFile(const QString& path)
{
    return syncPath(path, O_RDONLY);
}

bool syncDirectoryOf(const QString& path)
{
    return syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY);
}

bool replace(const QString& from, const QString& to)
{
    // Renaming first could put the new name on data that had not reached the disk.
    if (!syncFile(from))
        return false;
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    // False here comes after the rename: to already shows the new content, but that may not
    // outlast a power cut.
    return syncDirectoryOf(to);
}

} // namespace FileSync
