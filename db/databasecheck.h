#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

// The console's check of data.db at its start, behind the window: on a file of
// ten years a cold PRAGMA quick_check reads all of it (about half a minute on
// a panel PC's card after a power cut), which the window cannot wait for.
//
// The check runs on a worker thread with a connection of its own; on a
// write-ahead log its read transaction never holds up the console's writes.
// How far it has come is told every ProgressIntervalMs, and its result once,
// on the thread that made the object.
class DatabaseCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr int ProgressIntervalMs = 500;
    // Short of the end until the result is in: the reads are an estimate.
    static constexpr int MostPercentBeforeResult = 99;

    explicit DatabaseCheck(const QString& fileName, QObject* parent = nullptr);
    // A check on the way is interrupted and waited for.
    ~DatabaseCheck() override;
    DatabaseCheck(const DatabaseCheck&) = delete;
    DatabaseCheck& operator=(const DatabaseCheck&) = delete;

    void start();
    bool isRunning() const { return worker != nullptr; }
    bool isDone() const { return !health.isEmpty(); }
    bool passed() const { return health == QLatin1String("ok"); }
    // "ok", or what DbConnection::quickCheck() found; empty until done.
    const QString& result() const { return health; }
    // 0 to MostPercentBeforeResult while running, 100 once done.
    int percent() const;

signals:
    void progressed(int percent);
    void finished(const QString& health);

private:
    struct Job;

    void tick();
    void finish();

    const QString file;
    QTimer progressTimer;
    std::shared_ptr<Job> job;
    std::unique_ptr<QThread> worker;
    QString health;
    int lastPercent = 0;
};
