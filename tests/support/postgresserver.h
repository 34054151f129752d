#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

// A PostgreSQL server of the test's own, listening on 127.0.0.1 at a free
// port only (no Unix socket), with its cluster in a temporary dir removed
// with the server. Anyone connecting as user m42 is trusted.
// As root it runs as the user "postgres", since PostgreSQL refuses root.
class PostgresServer
{
public:
    PostgresServer();
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Waits until connections are accepted; false with problem() when not.
    // The first start makes the cluster (initdb, a few seconds) and the
    // database, and picks the port; later ones keep both.
    bool start();
    bool restart();      // stop() if running, then start() on the same port and cluster
    void stop();         // fast shutdown (SIGINT): sessions are ended, a checkpoint written
    // Immediate shutdown (SIGQUIT): the postmaster and every backend quit at
    // once without a checkpoint, as after a crash; the next start recovers
    // from the WAL. (A SIGKILL to the postmaster alone would leave backends
    // holding its shared memory, and a restart would be refused.)
    void kill();
    bool isRunning() const;

    int port() const { return listenPort; }
    QString conninfo() const;    // libpq keyword form, for the collector's settings
    QString databaseName() const;
    QString logPath() const;
    QString problem() const { return lastProblem; }

    // Runs the test's own SQL (never outside input) through psql on the
    // database; output: the rows, fields separated by '|', one row a line.
    bool runSql(const QString& sql, QString* output = nullptr) const;
    // The plant database into a file of pg_dump's own format, and back from
    // one, as the plant's own backup and restore would do it.
    bool dump(const QString& file) const;
    bool restore(const QString& file) const;

private:
    QString dataDir() const;
    QString conninfoFor(const QString& database) const;
    QString tool(const QString& name) const;
    void prepare(QProcess& process) const;
    bool makeCluster();
    bool giveDataDirToService();
    bool launchOn(int port);
    bool acceptsConnections(int port) const;
    bool runSqlOn(const QString& database, const QString& sql, QString* output) const;
    bool runClient(const QString& name, const QStringList& arguments) const;
    void sendSignal(int number) const;
    void waitForExit();
    void fail(const QString& why);

    QTemporaryDir baseDir;
    QString binDir;
    bool asService = false;      // running as root: the server runs as "postgres"
    uid_t serviceUid = 0;
    gid_t serviceGid = 0;
    bool clusterMade = false;
    bool databaseMade = false;
    int listenPort = 0;
    std::unique_ptr<QProcess> process;
    QString lastProblem;
};
