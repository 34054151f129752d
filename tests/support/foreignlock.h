#pragma once

#include <QProcess>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Another process (the sqlite3 shell) holding an exclusive lock on a database
// file, the way a backup or an operator's shell would. The lock is let go
// holdMs after it was seen held, however long the shell took to start.
class ForeignLock
{
public:
    // Returns once the lock is held (isHeld) or could not be taken.
    ForeignLock(const QString& fileName, int holdMs);
    ~ForeignLock();
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    bool isHeld() const { return held; }
    // True while a reader would still be locked out.
    bool stillHeld() const;
    // Lets go now instead of at the end of holdMs.
    void release();
    // Waits for the shell to let go and end.
    bool waitReleased(int timeoutMs = 10000);

private:
    QString file;
    QString holdFlag;
    QString heldFlag;
    QProcess shell;
    std::thread releaser;
    std::mutex releaseLock;
    std::condition_variable releaseNow;
    bool released = false;
    bool held = false;
};
