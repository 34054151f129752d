#pragma once

#include <QProcess>
#include <QString>

// Another process (the sqlite3 shell) holding an exclusive lock on a database
// file for a while, the way a backup or an operator's shell would.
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
    // Waits for the shell to let go and end.
    bool waitReleased(int timeoutMs = 10000);

private:
    QString file;
    QProcess shell;
    bool held = false;
};
