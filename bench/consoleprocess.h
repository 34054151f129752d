#pragma once

// The real m42console and m42sim as separate processes, for the benchmarks
// that time the console's start: m42sim as tools/run-console.sh starts it, and
// the console in a working directory given, its stderr watched for the lines
// that tell how far its start has come.
// M42_BINARY_DIR overrides where m42console and m42sim are looked for.

#include "bench/eventwait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <map>

namespace BenchConsole {

constexpr int SimStartTimeoutMs = 5000;
constexpr int StopTimeoutMs = 5000;
inline const QByteArray ShownLine = "Console window shown";

inline QString binaryDir()
{
    const QString dir = qEnvironmentVariable("M42_BINARY_DIR");
    return dir.isEmpty() ? QStringLiteral(M42_BUILD_DIR) : dir;
}

// Other builds on the machine slow the starts: the figures are read beside this.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

// m42sim as tools/run-console.sh starts it, with its control channel on stdin.
class Simulator
{
public:
    bool start(QTextStream& out)
    {
        process.setWorkingDirectory(work.path());
        process.setStandardErrorFile(work.filePath(QStringLiteral("m42sim.log")));
        process.start(binaryDir() + QStringLiteral("/m42sim"),
                      { QStringLiteral("--profile"), QStringLiteral("real"), QStringLiteral("--link"),
                        work.filePath(QStringLiteral("m42sim-port")), QStringLiteral("--control"),
                        work.filePath(QStringLiteral("m42sim.control")) });
        port = QString::fromLocal8Bit(readLine()).trimmed();
        if (port.isEmpty()) {
            out << "m42sim did not start (" << process.program() << "): " << process.errorString() << "\n";
            return false;
        }
        return true;
    }

    ~Simulator()
    {
        process.terminate();
        if (!process.waitForFinished(StopTimeoutMs))
            process.kill();
    }

    const QString& portPath() const { return port; }
    qint64 pid() const { return process.processId(); }

    // Commands all dosers have heard so far, from the "status" control command.
    qint64 commandsHeard()
    {
        process.write("status\n");
        static const QRegularExpression count(QStringLiteral("commands=(\\d+)"));
        qint64 total = 0;
        auto matches = count.globalMatch(QString::fromUtf8(readLine()));
        while (matches.hasNext())
            total += matches.next().captured(1).toLongLong();
        return total;
    }

private:
    QByteArray readLine()
    {
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < SimStartTimeoutMs)
            process.waitForReadyRead(100);
        return process.readLine();
    }

    QTemporaryDir work;
    QProcess process;
    QString port;
};

// The real console in a working directory, its stderr watched for the line
// that tells the window is shown, and for any other lines asked for.
class ConsoleProcess
{
public:
    ConsoleProcess(const QString& port, const QString& platform, const QString& workDir,
                   const QList<QByteArray>& watched = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("M42_PORTS"), port);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (platform != QLatin1String("xcb"))
            arguments = { QStringLiteral("-platform"), platform };
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(workDir);
        process.setStandardOutputFile(QProcess::nullDevice());
        seen[ShownLine] = -1;
        for (const QByteArray& line : watched)
            seen[line] = -1;
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { readStderr(); });
    }

    ~ConsoleProcess()
    {
        QObject::disconnect(&process, nullptr, nullptr, nullptr);
        process.terminate();
        if (!process.waitForFinished(StopTimeoutMs))
            process.kill();
        process.waitForFinished(1000);
    }

    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    // True once the window is shown; false if the console ended or took longer than timeoutMs.
    bool startAndWaitShown(int timeoutMs)
    {
        clock.start();
        process.start(binaryDir() + QStringLiteral("/m42console"), arguments);
        return waitFor(ShownLine, timeoutMs);
    }

    // True once line has come (it must be watched); false if the console ended first or timeoutMs passed.
    bool waitFor(const QByteArray& line, int timeoutMs)
    {
        return EventWait::until([&] { return seen[line] >= 0 || process.state() == QProcess::NotRunning; },
                                timeoutMs)
            && seen[line] >= 0;
    }

    double shownSeconds() const { return secondsTo(ShownLine); }
    // From the start to the arrival of a watched line; negative until it came.
    double secondsTo(const QByteArray& line) const
    {
        const auto found = seen.find(line);
        return found == seen.end() || found->second < 0 ? -1 : double(found->second) / 1e9;
    }
    qint64 pid() const { return process.processId(); }
    bool running() const { return process.state() == QProcess::Running; }
    // Everything the console wrote to stderr, up to KeptStderrBytes.
    const QByteArray& stderrText() const { return log; }

    QString failure() const
    {
        return QStringLiteral("console %1 (exit %2, %3); last stderr: %4")
            .arg(process.state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("still running"))
            .arg(process.exitCode())
            .arg(process.errorString(), QString::fromUtf8(log.right(300)));
    }

private:
    static constexpr int KeptStderrBytes = 1 << 20;

    void readStderr()
    {
        const QByteArray bytes = process.readAllStandardError();
        const qint64 now = clock.nsecsElapsed();
        for (auto& [line, at] : seen) {
            // Keep enough of the previous read for a line split across two.
            if (at < 0 && (log.right(line.size()) + bytes).contains(line))
                at = now;
        }
        if (log.size() < KeptStderrBytes)
            log += bytes;
    }

    QProcess process;
    QStringList arguments;
    QElapsedTimer clock;
    std::map<QByteArray, qint64> seen;
    QByteArray log;
};

} // namespace BenchConsole
