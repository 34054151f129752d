#include "foreignlock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

ForeignLock::ForeignLock(const QString& fileName, int holdMs)
    : file(fileName)
    , holdFlag(QFileInfo(fileName).absoluteFilePath() + QStringLiteral(".hold"))
    , heldFlag(QFileInfo(fileName).absoluteFilePath() + QStringLiteral(".held"))
{
    QFile flag(holdFlag);
    if (!flag.open(QIODevice::WriteOnly))
        return;
    flag.close();
    // user_version writes the header, so the file is a database even when new.
    // The shell keeps the transaction open while the flag file exists; it waits
    // out the brief read locks of the polling below instead of failing on them.
    // A reader is also refused during the first write's commit, so only the
    // shell's own word says the transaction is open.
    QFile::remove(heldFlag);
    const QString script = QStringLiteral(".timeout 5000\nPRAGMA user_version = 1;\nBEGIN EXCLUSIVE;\nPRAGMA user_version = 2;\n"
                                          ".shell touch '%2'\n"
                                          ".shell while [ -e '%1' ]; do sleep 0.01; done\nCOMMIT;\n")
                               .arg(holdFlag, heldFlag);
    shell.start(QStringLiteral("sqlite3"), { fileName });
    if (!shell.waitForStarted(5000))
        return;
    shell.write(script.toUtf8());
    shell.waitForBytesWritten(5000);
    shell.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    while (!held && clock.elapsed() < 10000 && shell.state() == QProcess::Running) {
        held = QFile::exists(heldFlag) && stillHeld();
        if (!held)
            QThread::msleep(5);
    }
    if (!held) {
        qWarning("the sqlite3 shell took no lock: state %d, %s %s", int(shell.state()),
                 shell.readAllStandardError().constData(), shell.readAllStandardOutput().constData());
    }
    const QString flagPath = holdFlag;
    releaser = std::thread([this, flagPath, holdMs] {
        std::unique_lock<std::mutex> guard(releaseLock);
        releaseNow.wait_for(guard, std::chrono::milliseconds(holdMs), [this] { return released; });
        QFile::remove(flagPath);
    });
}

ForeignLock::~ForeignLock()
{
    // A test that failed midway must not sit out the rest of the hold.
    release();
    waitReleased();
}

bool ForeignLock::stillHeld() const
{
    sqlite3* db = nullptr;
    const QByteArray name = file.toUtf8();
    bool locked = false;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const int code = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        locked = code == SQLITE_BUSY;
    }
    sqlite3_close(db);
    return locked;
}

void ForeignLock::release()
{
    {
        const std::lock_guard<std::mutex> guard(releaseLock);
        released = true;
    }
    releaseNow.notify_all();
}

bool ForeignLock::waitReleased(int timeoutMs)
{
    if (releaser.joinable())
        releaser.join();
    QFile::remove(holdFlag);
    QFile::remove(heldFlag);
    if (shell.state() == QProcess::NotRunning)
        return true;
    if (shell.waitForFinished(timeoutMs))
        return true;
    shell.kill();
    shell.waitForFinished(1000);
    return false;
}
