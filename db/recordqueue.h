#pragma once

#include "db/dbvalue.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class DbConnection;

// The batch record's writes to data.db, kept in order when the file cannot
// take them (a full disk, a read-only file or directory, a lock held too
// long, a damaged file). A waiting write is made again before any later
// statement and once a second until none is left, so the file ends as if
// nothing had failed: every write of the cycle sets values, it adds nothing.
//
// Waiting writes survive a kill: they are kept in a side file beside data.db
// (synced before exec() returns) and replayed at the next start. Replay runs
// only the console's own write statements, with their values bound. Each
// waiting group has an id that the transaction making it records in data.db,
// so a group made just before a kill is skipped when the side file that still
// holds it is replayed: every group is made once.
class RecordQueue : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Done, Waiting, Failed };

    struct Statement
    {
        QString sql;
        QList<DbValue> params;
    };
    // Statements made together in one transaction, or not at all.
    using Group = QList<Statement>;

    // Waits for a lock while writes wait: the GUI thread must not stall on
    // every statement of a dosing cycle.
    static constexpr int RetryBusyTimeoutMs = 100;
    static constexpr int RetryIntervalMs = 1000;

    // sideFile: where waiting writes are kept across a kill; empty keeps them
    // in memory only.
    explicit RecordQueue(DbConnection& connection, const QString& sideFile = QString(), QObject* parent = nullptr);

    // Runs a statement after the waiting writes. A write the file cannot take
    // now waits (Waiting), unless keep is false; any other failure is Failed.
    Outcome exec(const QString& sql, const QList<DbValue>& params, bool keep = true);
    // The same for statements that belong together.
    Outcome exec(const Group& group, bool keep = true);
    // Runs body in one transaction now, after the waiting writes: Failed (and
    // nothing of it made) when writes still wait, body returns false, or the
    // file refuses. For a start, whose later rows need the id SQLite gives.
    Outcome transaction(const std::function<bool(DbConnection&)>& body);

    int waiting() const { return int(writes.size()); }
    // Makes the waiting writes; true when none is left.
    bool retry();
    // SQLite's code of the last failure.
    int lastFailure() const { return failure; }
    // Every waiting write is in the side file (or none waits).
    bool isDurable() const { return durable; }
    // Writes left by a console that ended with writes waiting: made first, or
    // kept waiting. Returns how many groups were found.
    int replaySaved();
    // The queue's own table (the ids of the groups made), made at start like
    // the record's tables, so that the file's tables do not depend on whether
    // a write ever had to wait.
    Outcome createTable();

    // The file can take a write later, unlike when its failure is a fault in
    // the statement.
    static bool isPassing(int code);

signals:
    // The first write of a run of failures that could not be made.
    void writeFailed(int code, const QString& message);
    // A write refused for itself (not for the file's state): it is not made.
    void writeLost(int code, const QString& message);
    // Every waiting write has been made.
    void caughtUp();

private:
    struct Waiting
    {
        QString id; // empty without a side file: nothing replays it
        Group group;
    };

    static bool isWrite(const QString& sql);
    static bool isWrite(const Group& group);
    static bool isReplayable(const QString& sql);
    int run(const Group& group, const QString& id = QString());
    int claim(const QString& id, bool& madeBefore);
    void append(const Group& group);
    Outcome keepWaiting(const Group& group, int code, bool keep);
    bool flush();
    bool save();
    // The ids of made groups no side file holds any more: in table appliedGroup.
    void forgetApplied(const QStringList& ids);
    bool readSaved(QList<Waiting>& found, bool& renumbered) const;
    void setAside();

    DbConnection& db;
    QString sidePath;
    QList<Waiting> writes;
    QTimer retryTimer;
    int failure = 0;
    bool durable = true;
};
