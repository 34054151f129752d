#pragma once

#include <QString>
#include <QtGlobal>

// One console per working directory: two writing the same data.db would split
// one batch's records between them. The lock is an flock on a file beside
// data.db, so the kernel drops it however the holder ends, a crash included.
class WorkLock
{
public:
    enum class State { Held, HeldByOther, Unavailable };

    explicit WorkLock(const QString& path);
    ~WorkLock();
    WorkLock(const WorkLock&) = delete;
    WorkLock& operator=(const WorkLock&) = delete;

    State state() const { return current; }
    // The holder's process id as it wrote it, 0 when unknown.
    qint64 holder() const { return holderPid; }
    QString path() const { return filePath; }

private:
    void writeOwnPid() const;
    qint64 readHolder() const;

    QString filePath;
    int fd = -1;
    State current = State::Unavailable;
    qint64 holderPid = 0;
};
