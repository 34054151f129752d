#pragma once

#include "core/consolesettings.h"

#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

class DbConnection;

// A copy of data.db once a day, the last KeptCopies of them kept, in a
// directory that can be on another disk or a USB drive, so that a worn-out
// SD card does not take the production record with it.
//
// Each copy is the size of data.db, so the copies are kept within a budget:
// [backup] maxMB, or else half the filesystem they are on. A copy is made only
// when it fits beside the others (the oldest go first, the newest is always
// kept) with FreeMarginBytes still free on that filesystem; when even that is
// not enough the operator is told and the old copies stay.
//
// A copy named for a day after today was made while the clock ran ahead: it
// is no day's copy and does not count among the KeptCopies; once today's copy
// is made it goes, since it was made before it.
//
// The copy runs on a worker thread with a connection of its own: copying a
// large file and syncing it to a slow card takes seconds, which the GUI thread
// (polling the dosers) cannot spare, and on a write-ahead log the copy's read
// transaction never holds up the console's writes meanwhile.
class BackupKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int KeptCopies = 7;
    static constexpr int CheckIntervalMs = 60 * 60 * 1000;
    // Without [backup] maxMB the copies take at most this share of their filesystem.
    static constexpr double DefaultDiskShare = 0.5;
    // Left free on the copies' filesystem after a copy: data.db may share it and grow.
    static constexpr qint64 FreeMarginBytes = 64LL * 1024 * 1024;

    // db is only asked for its file's path; it must outlive the keeper.
    // A relative directory is taken from the working directory.
    BackupKeeper(const DbConnection& db, const QString& directory, QObject* parent = nullptr);
    // Stops a copy on the way; its partial file is removed.
    ~BackupKeeper() override;
    BackupKeeper(const BackupKeeper&) = delete;
    BackupKeeper& operator=(const BackupKeeper&) = delete;

    // The directory named by [backup] dir in settingsFile, or backup/ in the working directory.
    static QString configuredDirectory(const QString& settingsFile = ConsoleSettings::fileName());
    // [backup] maxMB in bytes; 0 when not set or not a positive number.
    static qint64 configuredBudgetBytes(const QString& settingsFile = ConsoleSettings::fileName());
    // data-YYYY-MM-DD.db
    static QString fileNameFor(const QDate& day);
    // The day of a name fileNameFor made; invalid for any other name.
    static QDate dayOf(const QString& fileName);

    // 0: DefaultDiskShare of the copies' filesystem.
    void setBudgetBytes(qint64 bytes) { budgetBytes = bytes; }

    // Removes what a copy killed on its way left behind, checks now, then every CheckIntervalMs.
    void start();
    // Starts today's copy unless it exists, a copy is running or it does not
    // fit; true when started.
    bool check();
    bool isRunning() const { return worker != nullptr; }
    QString directory() const { return dir; }

signals:
    void backupMade(const QString& file);
    // reason is for the operator: what failed and what to do.
    void backupFailed(const QString& reason);

private:
    struct Job;
    struct Copy
    {
        QString name;
        qint64 bytes = 0;
    };
    // The keeper's copies in the directory: for days up to today, newest
    // first, and those named for later days.
    struct Copies
    {
        QList<Copy> made;
        QList<Copy> ahead;
    };

    void launch(const QString& source, const QString& target);
    void finish(const Job& job, const QString& target);
    void fail(const QString& target, const QString& why);
    void removeParts() const;
    Copies copies() const;
    qint64 budgetFor(const QString& directory) const;
    bool makeRoom(qint64 copyBytes, const QString& target);
    void prune() const;
    void remove(const QString& name) const;

    const DbConnection& db;
    const QString dir;
    qint64 budgetBytes = 0;
    QTimer checkTimer;
    std::shared_ptr<Job> job;
    std::unique_ptr<QThread> worker;
};
