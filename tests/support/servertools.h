#pragma once

#include "localsocket.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

// What the servers the tests start (broker, database) have in common: a port
// on 127.0.0.1 only, tools run with argument lists (never a shell), and the
// tail of a log as the reason a start failed.

inline constexpr int serverReadyMs = 10000;    // a start that takes longer has failed
inline constexpr int serverStopMs = 30000;     // a clean shutdown that takes longer is forced
inline constexpr int serverPollMs = 100;
inline constexpr int firstStartPorts = 3;      // another process may take a free port first
inline constexpr int restartRetryMs = 5000;    // a socket of the previous run may still hold the port
inline constexpr int restartPauseMs = 200;
inline constexpr int toolRunMs = 60000;
inline constexpr int logTailLines = 25;

// The first of name found on PATH, then in fallbackDirs; empty when none.
inline QString findTool(const QString& name, const QStringList& fallbackDirs = {})
{
    const QString onPath = QStandardPaths::findExecutable(name);
    return onPath.isEmpty() && !fallbackDirs.isEmpty() ? QStandardPaths::findExecutable(name, fallbackDirs) : onPath;
}

struct ToolRun
{
    bool ok = false;   // started, exited normally with status 0, in time
    QString output;    // standard output and error together
};

// Runs program with arguments to its end. prepare may set up the process
// further before it starts (environment, user).
inline ToolRun runTool(const QString& program, const QStringList& arguments,
                       const std::function<void(QProcess&)>& prepare = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(toolRunMs)) {
        run.output = program + QStringLiteral(": ") + process.errorString();
        return run;
    }
    const bool finished = process.waitForFinished(toolRunMs);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    if (!finished)
        run.output += program + QStringLiteral(": timed out");
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// The last lines of the file at path, for the reason a server did not start.
inline QString fileTail(const QString& path, int lines = logTailLines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList all = QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'));
    return all.mid(qMax(0, all.size() - lines - 1)).join(QLatin1Char('\n'));
}

// Waits until ready() holds while process runs: false when it exits first or
// readyMs pass.
inline bool waitUntilReady(QProcess& process, const std::function<bool()>& ready, int readyMs = serverReadyMs)
{
    const QDeadlineTimer deadline(readyMs);
    if (!process.waitForStarted(readyMs))
        return false;
    while (!deadline.hasExpired()) {
        if (process.state() != QProcess::Running)
            return false;
        if (ready())
            return process.state() == QProcess::Running;
        // Doubles as the pause between polls; notices an early exit.
        if (process.waitForFinished(serverPollMs))
            return false;
    }
    return false;
}

// Starts a server with launchOn(port). On the first start (port 0) a port
// taken by someone else is given up for another free one; a restart keeps
// its port and retries for a while. port is 0 again when a first start failed.
inline bool launchOnPort(int& port, const std::function<bool(int)>& launchOn)
{
    const bool first = port == 0;
    const QDeadlineTimer deadline(restartRetryMs);
    for (int attempt = 1;; ++attempt) {
        if (first)
            port = LocalSocket::freePort();
        if (port != 0 && launchOn(port))
            return true;
        if (first ? attempt >= firstStartPorts : deadline.hasExpired())
            break;
        if (!first)
            QThread::msleep(restartPauseMs);
    }
    if (first)
        port = 0;
    return false;
}
