/*
 * Runs a private PostgreSQL server as a child process and drives it through PostgreSQL's own
 * command line tools. start() makes the cluster once, launches the server, waits until pg_isready
 * succeeds and creates the plant database once; clusterMade and databaseMade carry that over
 * restarts. SQL, dumps and restores each run a separate client process against the port in
 * listenPort. Stopping goes from a fast shutdown to an immediate one and then to SIGKILL, each
 * step taken when the one before has not ended the server in time.
 */
#include "postgresserver.h"

#include "servertools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QVersionNumber>

#include <algorithm>
#include <csignal>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString clusterUser = QStringLiteral("m42");
const QString plantDatabase = QStringLiteral("m42plant");
const QString maintenanceDatabase = QStringLiteral("postgres");
const QString loopback = QStringLiteral("127.0.0.1");
const char* const serviceAccount = "postgres";   // made by Debian's postgresql package
const QString debianVersionsDir = QStringLiteral("/usr/lib/postgresql");
constexpr int readyCheckSeconds = 1;
constexpr mode_t traversable = 0755;
constexpr mode_t clusterMode = 0700;   // initdb and postgres insist on it
// Exit code of a child that could not change its user; it quits before the server program is
// executed.
constexpr int childSetupFailed = 126;

// The dir of the server binaries: where "postgres" on PATH really lives, else
// the newest of Debian's versioned dirs (not on PATH there).
QString findBinDir()
{
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("postgres"));
    // Links are resolved so that the other tools are found beside the real binary: a link
    // /usr/local/bin/postgres to /opt/pg/bin/postgres gives /opt/pg/bin.
    if (!onPath.isEmpty())
        return QFileInfo(QFileInfo(onPath).canonicalFilePath()).absolutePath();
    QStringList versions = QDir(debianVersionsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, newest first: 16 comes before 9.6, while a plain text sort in
    // descending order would put 9.6 first.
    std::sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString& version : versions) {
        const QString dir = debianVersionsDir + QLatin1Char('/') + version + QStringLiteral("/bin");
        // A version's dir can exist without the server in it, for instance with client tools
        // alone, so the binary itself is looked for.
        if (QFileInfo(dir + QStringLiteral("/postgres")).isExecutable())
            return dir;
    }
    return QString();
}

// PG* variables of the caller's environment would redirect psql and friends.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QStringList names = environment.keys();
    for (const QString& name : names) {
        if (name.startsWith(QStringLiteral("PG")))
            environment.remove(name);
    }
    return environment;
}

} // namespace

PostgresServer::PostgresServer() = default;

// Stops the server while process and baseDir still exist; the members go afterwards, process
// before the dir that holds its data.
PostgresServer::~PostgresServer()
{
    stop();
}

QString PostgresServer::dataDir() const
{
    return baseDir.path() + QStringLiteral("/data");
}

QString PostgresServer::logPath() const
{
    return baseDir.path() + QStringLiteral("/postgres.log");
}

QString PostgresServer::databaseName() const
{
    return plantDatabase;
}

QString PostgresServer::conninfo() const
{
    return conninfoFor(plantDatabase);
}

QString PostgresServer::conninfoFor(const QString& database) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4").arg(loopback).arg(listenPort).arg(database, clusterUser);
}

QString PostgresServer::tool(const QString& name) const
{
    const QString inBinDir = binDir + QLatin1Char('/') + name;
    return QFileInfo(inBinDir).isExecutable() ? inBinDir : findTool(name);
}

// Used for both initdb and postgres, so the cluster is made and served by the same account; the
// server refuses a data dir owned by another user.
void PostgresServer::prepare(QProcess& child) const
{
    child.setProcessEnvironment(cleanEnvironment());
    child.setWorkingDirectory(baseDir.path());
    if (!asService)
        return;
    // Copied into locals so that the modifier holds plain values and no pointer to this object.
    const uid_t uid = serviceUid;
    const gid_t gid = serviceGid;
    // Between fork and exec: only async-signal-safe calls.
    child.setChildProcessModifier([uid, gid] {
        // The order matters: once setuid() has given up root, the process may no longer change its
        // groups.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(childSetupFailed);
    });
}

bool PostgresServer::start()
{
    if (isRunning())
        return true;
    lastProblem.clear();
    // clusterMade is set after initdb has succeeded, so a failed attempt is made again by the next
    // start.
    if (!clusterMade && !makeCluster())
        return false;
    if (!launchOnPort(listenPort, [this](int port) { return launchOn(port); }))
        return false;
    if (!databaseMade) {
        QString output;
        // Connects to the maintenance database, because a client must name an existing database
        // and the plant's does not exist yet.
        databaseMade = runSqlOn(maintenanceDatabase, QStringLiteral("CREATE DATABASE ") + plantDatabase, &output);
        if (!databaseMade) {
            fail(QStringLiteral("cannot create the database: ") + output);
            return false;
        }
    }
    return true;
}

bool PostgresServer::restart()
{
    stop();
    return start();
}

bool PostgresServer::makeCluster()
{
    if (!baseDir.isValid()) {
        fail(QStringLiteral("no temporary dir: ") + baseDir.errorString());
        return false;
    }
    binDir = findBinDir();
    if (binDir.isEmpty()) {
        fail(QStringLiteral("postgres not found on PATH nor in ") + debianVersionsDir + QStringLiteral(" (package postgresql)"));
        return false;
    }
    if (!QDir().mkpath(dataDir()) || !QFile::setPermissions(dataDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        fail(QStringLiteral("cannot make ") + dataDir());
        return false;
    }
    // Has to come before initdb: it sets asService and the ids that prepare() reads, and gives the
    // service account a data dir it can write.
    if (::geteuid() == 0 && !giveDataDirToService())
        return false;
    // The C locale keeps sorting and messages independent of the machine's locales, and skipping
    // the sync saves time on a cluster that is thrown away anyway.
    const ToolRun run = runTool(tool(QStringLiteral("initdb")),
                                { QStringLiteral("-D"), dataDir(), QStringLiteral("-A"), QStringLiteral("trust"),
                                  QStringLiteral("-U"), clusterUser, QStringLiteral("-E"), QStringLiteral("UTF8"),
                                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync") },
                                [this](QProcess& child) { prepare(child); });
    if (!run.ok) {
        fail(QStringLiteral("initdb failed: ") + run.output);
        return false;
    }
    clusterMade = true;
    return true;
}

bool PostgresServer::giveDataDirToService()
{
    const passwd* account = ::getpwnam(serviceAccount);
    if (!account) {
        fail(QStringLiteral("running as root, but there is no user \"postgres\" to run the server as (package postgresql)"));
        return false;
    }
    // getpwnam() returns storage that a later call may overwrite, so the ids are kept in members
    // for the launches to come.
    asService = true;
    serviceUid = account->pw_uid;
    serviceGid = account->pw_gid;
    const QByteArray base = QFile::encodeName(baseDir.path());
    const QByteArray data = QFile::encodeName(dataDir());
    // The temporary dir is made private to root; the service only needs to pass through it.
    if (::chmod(base.constData(), traversable) != 0 || ::chown(data.constData(), serviceUid, serviceGid) != 0
        || ::chmod(data.constData(), clusterMode) != 0) {
        fail(QStringLiteral("cannot hand ") + dataDir() + QStringLiteral(" to the user postgres"));
        return false;
    }
    return true;
}

bool PostgresServer::launchOn(int port)
{
    // Each attempt gets a fresh QProcess, while the log is appended to, so it still shows earlier
    // runs and failed ports. Merging the channels matters because the server logs to stderr.
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardOutputFile(logPath(), QIODevice::Append);
    prepare(*process);
    process->start(tool(QStringLiteral("postgres")),
                   { QStringLiteral("-D"), dataDir(), QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-c"), QStringLiteral("listen_addresses=") + loopback,
                     QStringLiteral("-c"), QStringLiteral("unix_socket_directories="),
                     // After a crash the data dir is flushed before recovery: one
                     // syncfs() instead of an fsync() per file, seconds quicker.
                     QStringLiteral("-c"), QStringLiteral("recovery_init_sync_method=syncfs") });
    if (waitUntilReady(*process, [this, port] { return acceptsConnections(port); }))
        return true;
    // Read before kill(), after which the process would be gone in either case and the message
    // could not tell an exit from a timeout.
    const bool exited = process->state() != QProcess::Running;
    kill();
    fail(QStringLiteral("postgres on port %1 %2").arg(port).arg(exited ? QStringLiteral("exited") : QStringLiteral("did not accept connections in time")));
    return false;
}

bool PostgresServer::acceptsConnections(int port) const
{
    // pg_isready exits with 0 once the server takes connections; while it is still starting or
    // recovering the code is another one, so the wait goes on.
    return runTool(tool(QStringLiteral("pg_isready")),
                   { QStringLiteral("-q"), QStringLiteral("-h"), loopback, QStringLiteral("-p"), QString::number(port),
                     QStringLiteral("-d"), maintenanceDatabase, QStringLiteral("-U"), clusterUser,
                     QStringLiteral("-t"), QString::number(readyCheckSeconds) },
                   [](QProcess& child) { child.setProcessEnvironment(cleanEnvironment()); })
        .ok;
}

bool PostgresServer::runSql(const QString& sql, QString* output) const
{
    return runSqlOn(plantDatabase, sql, output);
}

bool PostgresServer::runSqlOn(const QString& database, const QString& sql, QString* output) const
{
    // -X skips the user's psqlrc, and -A with -t leaves bare rows: two rows of two columns come
    // out as "a|1" and "b|2" on separate lines.
    const ToolRun run = runTool(tool(QStringLiteral("psql")),
                                { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"),
                                  QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"), conninfoFor(database),
                                  QStringLiteral("-c"), sql },
                                [](QProcess& child) { child.setProcessEnvironment(cleanEnvironment()); });
    // Filled on failure too: start() puts this text into its problem message.
    if (output)
        *output = run.output.trimmed();
    if (!run.ok)
        qWarning("psql: %s", qPrintable(run.output));
    return run.ok;
}

bool PostgresServer::dump(const QString& file) const
{
    return runClient(QStringLiteral("pg_dump"), { QStringLiteral("--format=custom"), QStringLiteral("--file"), file,
                                                  QStringLiteral("--dbname"), conninfo() });
}

// Every table of the dump is dropped and made again with the dump's rows.
bool PostgresServer::restore(const QString& file) const
{
    // In a single transaction a restore that fails is rolled back and leaves the database as it
    // was; --if-exists keeps the drops from failing on objects that are not there.
    return runClient(QStringLiteral("pg_restore"), { QStringLiteral("--clean"), QStringLiteral("--if-exists"),
                                                     QStringLiteral("--single-transaction"), QStringLiteral("--exit-on-error"),
                                                     QStringLiteral("--dbname"), conninfo(), file });
}

bool PostgresServer::runClient(const QString& name, const QStringList& arguments) const
{
    const ToolRun run = runTool(tool(name), arguments,
                                [](QProcess& child) { child.setProcessEnvironment(cleanEnvironment()); });
    if (!run.ok)
        qWarning("%s: %s", qPrintable(name), qPrintable(run.output));
    return run.ok;
}

void PostgresServer::sendSignal(int number) const
{
    // The check also protects the caller: processId() is 0 without a running process, and kill()
    // with pid 0 would signal the test's own process group.
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), number);
}

void PostgresServer::waitForExit()
{
    // Waits at most serverStopMs for the signal already sent, then sends SIGKILL and waits at most
    // as long again.
    if (process->waitForFinished(serverStopMs))
        return;
    process->kill();
    process->waitForFinished(serverStopMs);
}

void PostgresServer::stop()
{
    if (!isRunning())
        return;
    sendSignal(SIGINT);
    if (process->waitForFinished(serverStopMs))
        return;
    // The fast shutdown did not finish in time. Together with the waits in waitForExit(), stop()
    // can take up to three times serverStopMs.
    kill();
}

void PostgresServer::kill()
{
    if (!isRunning())
        return;
    sendSignal(SIGQUIT);
    waitForExit();
}

// The order of the tests counts: process is null before the first launch, and waitForFinished()
// also returns false for a process that has already ended, so the state is checked first. A
// timeout of 0 does not block.
bool PostgresServer::isRunning() const
{
    // Without an event loop only a wait notices that the server has exited.
    return process && process->state() == QProcess::Running && !process->waitForFinished(0);
}

void PostgresServer::fail(const QString& why)
{
    // The end of the server's log is added to the reason, since the cause of a failed launch is
    // usually found there.
    lastProblem = why + QStringLiteral("\n--- ") + logPath() + QLatin1Char('\n') + fileTail(logPath());
    qWarning("%s", qPrintable(lastProblem));
}
