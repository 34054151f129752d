/*
 * Runs a broker, a database and the collector program together for a test. start() brings up both
 * servers, writes their connection settings to an ini file and then launches the collector with
 * that file's path on its command line.
 */
#include "plantside.h"

#include "plantbroker.h"

#include <QSettings>

#include <csignal>

PlantSide::PlantSide(const QString& site, const QString& line, bool keepLog)
    : siteName(site)
    , keepLog(keepLog)
{
    PlantBroker::setUp(broker, site, {line});
}

PlantSide::~PlantSide()
{
    collector.terminate();
    collector.waitForFinished();
}

bool PlantSide::start()
{
    if (!broker.start() || !database.start())
        return false;
    QSettings config(configPath(), QSettings::IniFormat);
    config.setValue("mqtt/host", "127.0.0.1");
    config.setValue("mqtt/port", broker.port());
    config.setValue("mqtt/site", siteName);
    config.setValue("mqtt/user", PlantBroker::collectorUser());
    config.setValue("mqtt/password", PlantBroker::passwordOf(PlantBroker::collectorUser()));
    config.setValue("postgresql/conninfo", database.conninfo());
    // Puts the file on disk now: config lives until this method returns, so its destructor would
    // save the values after the collector had been launched.
    config.sync();
    return startCollector();
}

bool PlantSide::startCollector()
{
    collector.setProcessChannelMode(keepLog ? QProcess::MergedChannels : QProcess::ForwardedErrorChannel);
    collector.start(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42collect"),
                    {QStringLiteral("--config"), configPath()});
    return collector.waitForStarted();
}

void PlantSide::killCollector()
{
    ::kill(pid_t(collector.processId()), SIGKILL);
    collector.waitForFinished();
}

QString PlantSide::sql(const QString& query) const
{
    QString out;
    database.runSql(query, &out);
    return out.trimmed();
}

QString PlantSide::output()
{
    // readAll() empties the process's buffer, so new text is appended to log and a later call
    // still returns the earlier lines.
    if (keepLog)
        log += QString::fromUtf8(collector.readAll());
    return log;
}

QString PlantSide::configPath() const
{
    return dir.filePath(QStringLiteral("m42collect.ini"));
}
