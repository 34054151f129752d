#pragma once

#include <QDate>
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
    // The setting in m42console.ini that names the directory: [backup] dir.
    static constexpr char SettingsFile[] = "m42console.ini";
    static constexpr char DirectoryKey[] = "backup/dir";
    static constexpr char DefaultDirectory[] = "backup";

    // db is only asked for its file's path; it must outlive the keeper.
    // A relative directory is taken from the working directory.
    BackupKeeper(const DbConnection& db, const QString& directory, QObject* parent = nullptr);
    // Stops a copy on the way; its partial file is removed.
    ~BackupKeeper() override;
    BackupKeeper(const BackupKeeper&) = delete;
    BackupKeeper& operator=(const BackupKeeper&) = delete;

    // The directory named in settingsFile, or backup/ in the working directory.
    static QString configuredDirectory(const QString& settingsFile = QString::fromLatin1(SettingsFile));
    // data-YYYY-MM-DD.db
    static QString fileNameFor(const QDate& day);
    // The day of a name fileNameFor made; invalid for any other name.
    static QDate dayOf(const QString& fileName);

    // Checks now, then every CheckIntervalMs.
    void start();
    // Starts today's copy unless it exists or a copy is running; true when started.
    bool check();
    bool isRunning() const { return worker != nullptr; }
    QString directory() const { return dir; }

signals:
    void backupMade(const QString& file);
    // reason is for the operator: what failed and what to do.
    void backupFailed(const QString& reason);

private:
    struct Job;

    void launch(const QString& source, const QString& target);
    void finish(const Job& job, const QString& target);
    void fail(const QString& target, const QString& why);
    void prune() const;

    const DbConnection& db;
    const QString dir;
    QTimer checkTimer;
    std::shared_ptr<Job> job;
    std::unique_ptr<QThread> worker;
};
