#include "mosquittoserver.h"

#include "servertools.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {

const QStringList sbinDirs = { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin") };
constexpr qint64 maxQueuedBytes = 256LL * 1024 * 1024;   // a cap the console's outbox never reaches

} // namespace

MosquittoServer::MosquittoServer(const QString& workDir)
    : dir(workDir)
{
    // The temporary directory goes away with this object; a directory given by the caller stays.
    if (dir.isEmpty()) {
        ownDir = std::make_unique<QTemporaryDir>();
        dir = ownDir->path();
    }
}

MosquittoServer::~MosquittoServer()
{
    // Ends the broker before the members go, so it no longer writes into ownDir when that is
    // removed.
    stop();
}

void MosquittoServer::setCredentials(const QString& name, const QString& secret)
{
    // An empty name leaves no users, which writeConfig() turns into anonymous access.
    users.clear();
    if (!name.isEmpty())
        users.append({ name, secret });
}

void MosquittoServer::setUsers(const QList<QPair<QString, QString>>& all)
{
    users = all;
}

void MosquittoServer::setAcl(const QString& text)
{
    acl = text;
}

void MosquittoServer::setSettings(const QStringList& global, const QStringList& listener)
{
    globalSettings = global;
    listenerSettings = listener;
}

void MosquittoServer::setTls(const QString& ca, const QString& cert, const QString& key)
{
    cafile = ca;
    certfile = cert;
    keyfile = key;
}

void MosquittoServer::setPersistent(bool on)
{
    persistent = on;
}

QString MosquittoServer::logPath() const
{
    return dir + QStringLiteral("/mosquitto.log");
}

QString MosquittoServer::configPath() const
{
    return dir + QStringLiteral("/mosquitto.conf");
}

QString MosquittoServer::outputPath() const
{
    return dir + QStringLiteral("/mosquitto.out");
}

QString MosquittoServer::aclPath() const
{
    return dir + QStringLiteral("/mosquitto.acl");
}

bool MosquittoServer::start()
{
    // A running broker is left as it is, with the settings it was started with.
    if (isRunning())
        return true;
    lastProblem.clear();
    if (!users.isEmpty() && !writePasswordFile())
        return false;
    if (!acl.isEmpty() && !writeAcl())
        return false;
    // The config names the port, so launchOn() writes it anew for the port it is given.
    return launchOnPort(listenPort, [this](int port) { return launchOn(port); });
}

bool MosquittoServer::restart()
{
    stop();
    return start();
}

bool MosquittoServer::writePasswordFile()
{
    const QString tool = findTool(QStringLiteral("mosquitto_passwd"), sbinDirs);
    if (tool.isEmpty()) {
        fail(QStringLiteral("mosquitto_passwd not found (package mosquitto)"));
        return false;
    }
    const QString file = dir + QStringLiteral("/passwords");
    // Users of an earlier start would otherwise stay in the file, as later entries are added to
    // it.
    QFile::remove(file);
    // The first user finds no file and gets -c, which creates it; for users a and b, only a's call
    // has -c, since with it b's call would wipe out a.
    for (const auto& [user, password] : std::as_const(users)) {
        // The output never holds the password: it may go into the problem text.
        const QStringList arguments = QFile::exists(file)
            ? QStringList { QStringLiteral("-b"), file, user, password }
            : QStringList { QStringLiteral("-b"), QStringLiteral("-c"), file, user, password };
        const ToolRun run = runTool(tool, arguments);
        if (!run.ok) {
            fail(QStringLiteral("mosquitto_passwd failed: ") + run.output);
            return false;
        }
    }
    return true;
}

bool MosquittoServer::writeAcl()
{
    QSaveFile file(aclPath());
    // Nothing replaces the old file until commit(), so a failed write leaves no half-written ACL.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(acl.toUtf8()) < 0 || !file.commit()) {
        fail(QStringLiteral("cannot write ") + aclPath());
        return false;
    }
    return true;
}

bool MosquittoServer::writeConfig(int port)
{
    QSaveFile file(configPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    // Options of a listener belong to the listener line above them, so these and the TLS lines
    // come first.
    out << "listener " << port << " 127.0.0.1\n";
    for (const QString& line : std::as_const(listenerSettings))
        out << line << '\n';
    // The certificate path alone switches TLS on; the other two paths must be set with it.
    if (!certfile.isEmpty())
        out << "cafile " << cafile << "\ncertfile " << certfile << "\nkeyfile " << keyfile << '\n';
    if (users.isEmpty())
        out << "allow_anonymous true\n";
    else
        out << "allow_anonymous false\npassword_file " << dir << "/passwords\n";
    if (!acl.isEmpty())
        out << "acl_file " << aclPath() << '\n';
    for (const QString& line : std::as_const(globalSettings))
        out << line << '\n';
    // Saved after every change, as a plant broker set up against losing
    // records would be: a SIGKILL loses only what was not yet written.
    out << "persistence " << (persistent ? "true" : "false") << '\n'
        << "persistence_location " << dir << "/\n"
        << "autosave_on_changes true\nautosave_interval 1\n";
    // Unlimited queue for a console that is away, bounded by bytes only.
    out << "max_queued_messages 0\nmax_queued_bytes " << maxQueuedBytes << '\n';
    out << "log_dest file " << logPath() << "\nlog_type all\nlog_timestamp_format %H:%M:%S\n";
    // As root, mosquitto would otherwise switch to the user "mosquitto", who
    // cannot read the test's dir.
    if (::geteuid() == 0)
        out << "user root\n";
    // The stream buffers its text; without the flush, commit() could put a file in place that
    // lacks the end.
    out.flush();
    return file.commit();
}

bool MosquittoServer::launchOn(int port)
{
    const QString binary = findTool(QStringLiteral("mosquitto"), sbinDirs);
    if (binary.isEmpty()) {
        fail(QStringLiteral("mosquitto not found (package mosquitto)"));
        return false;
    }
    if (!writeConfig(port)) {
        fail(QStringLiteral("cannot write ") + configPath());
        return false;
    }
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Appended, so the output of earlier launches survives a restart; merged channels bring the
    // error output here too.
    process->setStandardOutputFile(outputPath(), QIODevice::Append);
    process->start(binary, { QStringLiteral("-c"), configPath() });
    if (waitUntilReady(*process, [port] { return LocalSocket::accepts(port); }))
        return true;
    // Read before kill(), after which the process is not running in either case.
    const bool exited = process->state() != QProcess::Running;
    kill();
    fail(QStringLiteral("mosquitto on port %1 %2").arg(port).arg(exited ? QStringLiteral("exited") : QStringLiteral("did not listen in time")));
    return false;
}

void MosquittoServer::sendSignal(int number) const
{
    // Without a process the id is 0, and a signal sent to 0 would hit the test's own process
    // group.
    if (isRunning())
        ::kill(static_cast<pid_t>(process->processId()), number);
}

void MosquittoServer::stop()
{
    if (!isRunning())
        return;
    process->terminate();
    sendSignal(SIGCONT);   // a suspended broker would not see the SIGTERM
    // A broker that outlasts serverStopMs gets SIGKILL.
    if (!process->waitForFinished(serverStopMs))
        kill();
}

void MosquittoServer::kill()
{
    if (!isRunning())
        return;
    // SIGKILL also ends a suspended process, so no SIGCONT is needed.
    process->kill();
    process->waitForFinished(serverStopMs);
}

void MosquittoServer::suspend()
{
    // The process still counts as running, and the kernel may still complete TCP connects to its
    // listening socket.
    sendSignal(SIGSTOP);
}

void MosquittoServer::resume()
{
    sendSignal(SIGCONT);
}

bool MosquittoServer::isRunning() const
{
    // Without an event loop only a wait notices that the broker has exited.
    return process && process->state() == QProcess::Running && !process->waitForFinished(0);
}

void MosquittoServer::fail(const QString& why)
{
    // Both file tails go into the text, so a failed start can be understood after the directory is
    // gone.
    lastProblem = why + QStringLiteral("\n--- ") + outputPath() + QLatin1Char('\n') + fileTail(outputPath())
                  + QStringLiteral("\n--- ") + logPath() + QLatin1Char('\n') + fileTail(logPath());
    qWarning("%s", qPrintable(lastProblem));
}
