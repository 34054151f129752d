#pragma once

#include "db/dbvalue.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class DbConnection;

// The batch record's writes to data.db, kept in order when the file cannot
// take them (a full disk, a read-only file or directory, a lock held too
// long). A waiting write is made again before any later statement and once a
// second until none is left, so the file ends as if nothing had failed: every
// write of the cycle sets values, it adds nothing.
class RecordQueue : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Done, Waiting, Failed };

    // Waits for a lock while writes wait: the GUI thread must not stall on
    // every statement of a dosing cycle.
    static constexpr int RetryBusyTimeoutMs = 100;
    static constexpr int RetryIntervalMs = 1000;

    explicit RecordQueue(DbConnection& connection, QObject* parent = nullptr);

    // Runs a statement after the waiting writes. A write the file cannot take
    // now waits (Waiting), unless keep is false; any other failure is Failed.
    Outcome exec(const QString& sql, const QList<DbValue>& params, bool keep = true);
    int waiting() const { return int(writes.size()); }
    // Makes the waiting writes; true when none is left.
    bool retry();
    // SQLite's code of the last failure.
    int lastFailure() const { return failure; }

    // The file can take a write, unlike when its failure is a fault in the statement.
    static bool isPassing(int code);

signals:
    // The first write of a run of failures that could not be made.
    void writeFailed(int code, const QString& message);
    // Every waiting write has been made.
    void caughtUp();

private:
    struct Write
    {
        QString sql;
        QList<DbValue> params;
    };

    static bool isWrite(const QString& sql);
    bool flush();

    DbConnection& db;
    QList<Write> writes;
    QTimer retryTimer;
    int failure = 0;
};
