#pragma once

#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A mosquitto broker of the test's own on 127.0.0.1 at a free port. Its
// persistence lives in the work dir, so a restart (same port, same dir) finds
// what the broker had saved: retained messages, sessions, queued messages.
class MosquittoServer
{
public:
    // workDir keeps the config, persistence, password file and log, and must
    // outlive the server; empty: a temporary dir of the server's own.
    explicit MosquittoServer(const QString& workDir = QString());
    ~MosquittoServer();
    MosquittoServer(const MosquittoServer&) = delete;
    MosquittoServer& operator=(const MosquittoServer&) = delete;

    // Settings taken by the next start. An empty user lets anyone in.
    void setCredentials(const QString& user, const QString& password);
    // Several users, each with its password; none lets anyone in.
    void setUsers(const QList<QPair<QString, QString>>& users);
    // The ACL file's text; empty: no ACL, every user may read and write anything.
    void setAcl(const QString& text);
    // Lines of mosquitto.conf taken as they are: global ones, and the listener's own.
    void setSettings(const QStringList& global, const QStringList& listener);
    // The listener speaks TLS only; empty paths: plain TCP again.
    void setTls(const QString& cafile, const QString& certfile, const QString& keyfile);
    // Off: the broker forgets everything at each stop.
    void setPersistent(bool on);

    // Waits until the port accepts connections; false with problem() when it
    // did not within a few seconds. The first start picks the port; later ones keep it.
    bool start();
    bool restart();              // stop() if running, then start() on the same port
    void stop();                 // SIGTERM: the broker saves its state and quits
    void kill();                 // SIGKILL: what the autosave had not written is lost
    void suspend();              // SIGSTOP: connections stay open but nothing is answered
    void resume();               // SIGCONT
    bool isRunning() const;

    int port() const { return listenPort; }
    QString workDir() const { return dir; }
    QString logPath() const;
    QString problem() const { return lastProblem; }

private:
    QString configPath() const;
    QString outputPath() const;
    QString aclPath() const;
    bool writePasswordFile();
    bool writeAcl();
    bool writeConfig(int port);
    bool launchOn(int port);
    void sendSignal(int number) const;
    void fail(const QString& why);

    std::unique_ptr<QTemporaryDir> ownDir;
    QString dir;
    QList<QPair<QString, QString>> users;
    QString acl;
    QStringList globalSettings;
    QStringList listenerSettings;
    QString cafile;
    QString certfile;
    QString keyfile;
    bool persistent = true;
    int listenPort = 0;
    std::unique_ptr<QProcess> process;
    QString lastProblem;
};
