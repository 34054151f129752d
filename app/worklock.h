#pragma once

#include <QString>
#include <QtGlobal>

// One console per data.db: two writing the same file would split one batch's
// records between them. The lock is an flock on a file beside data.db, so the
// kernel drops it however the holder ends, a crash included.
class WorkLock
{
public:
    enum class State { Held, HeldByOther, Unavailable };

    static constexpr char FileName[] = "m42console.lock";
    // Symbolic links are followed so that every way of naming one database
    // (a linked data.db, a linked directory) leads to one lock file: the one
    // beside the file that is written.
    static QString pathFor(const QString& databaseFile);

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
