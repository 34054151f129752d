/*
 * Reads the INI file in one pass, fetching values with textOf() and testing them with check(). The
 * first problem found is the one reported: later checks still run but cannot replace it. Values
 * are gathered in a local copy, so the caller's settings stay as they were unless the whole file
 * passes.
 */
#include "collect/collectorsettings.h"

#include "net/mqttsettings.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <libpq-fe.h>

namespace {

constexpr int MaxPort = 65535;

// An unquoted value with commas comes back from QSettings as a list.
QString textOf(const QSettings& ini, const QString& key)
{
    // A password written as ab,cd arrives as the list "ab", "cd" and is joined back to "ab,cd".
    const QVariant value = ini.value(key);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

bool isConninfo(const QString& text)
{
    char* message = nullptr;
    // Only the syntax is tested, as key=value pairs or as a URI; no server is contacted. A null
    // result means the text did not parse.
    PQconninfoOption* options = PQconninfoParse(text.toUtf8().constData(), &message);
    PQfreemem(message);
    PQconninfoFree(options);
    return options != nullptr;
}

// Returns whether all checks so far have passed, not just this one.
bool check(bool good, const QString& problem, QString& error)
{
    if (!good && error.isEmpty())
        error = problem;
    return error.isEmpty();
}

} // namespace

bool CollectorSettings::load(const QString& path, CollectorSettings& settings, QString& error)
{
    error.clear();
    const QFileInfo file(path);
    // QSettings takes a file that does not exist for an empty one, so that case is caught first.
    if (!file.isFile() || !file.isReadable()) {
        error = QStringLiteral("cannot read the config file %1").arg(path);
        return false;
    }
    const QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        error = QStringLiteral("%1 is not an INI file").arg(path);
        return false;
    }

    CollectorSettings read;
    read.host = textOf(ini, QStringLiteral("mqtt/host"));
    check(!read.host.isEmpty(), QStringLiteral("mqtt/host is missing"), error);

    const QString port = textOf(ini, QStringLiteral("mqtt/port"));
    // When the key is left out the port stays at DefaultPort; "0", "65536" and "abc" are refused.
    if (!port.isEmpty()) {
        bool ok = false;
        read.port = port.toInt(&ok);
        check(ok && read.port >= 1 && read.port <= MaxPort, QStringLiteral("mqtt/port is not a port number 1 to 65535"),
              error);
    }

    read.site = textOf(ini, QStringLiteral("mqtt/site"));
    check(!read.site.isEmpty(), QStringLiteral("mqtt/site is missing"), error);
    // The site becomes a level of the topics, where '/' would add a level and '+' or '#' would act
    // as a wildcard.
    check(MqttSettings::isTopicLevel(read.site), QStringLiteral("mqtt/site must be 1 to 64 characters without '/', '+' or '#'"), error);

    read.user = textOf(ini, QStringLiteral("mqtt/user"));
    read.password = textOf(ini, QStringLiteral("mqtt/password"));
    check(read.password.isEmpty() || !read.user.isEmpty(), QStringLiteral("mqtt/password is set but mqtt/user is not"),
          error);

    read.cafile = textOf(ini, QStringLiteral("mqtt/cafile"));
    if (!read.cafile.isEmpty()) {
        const QFileInfo ca(read.cafile);
        check(ca.isFile() && ca.isReadable(), QStringLiteral("mqtt/cafile %1 cannot be read").arg(read.cafile), error);
    }

    read.clientId = textOf(ini, QStringLiteral("mqtt/clientid"));
    // Site "north" gives "m42collect-north". A broker drops the older of two connections with the
    // same client id, so two collectors of one site need ids of their own.
    if (read.clientId.isEmpty())
        read.clientId = QStringLiteral("m42collect-") + read.site;

    read.conninfo = textOf(ini, QStringLiteral("postgresql/conninfo"));
    check(!read.conninfo.isEmpty(), QStringLiteral("postgresql/conninfo is missing"), error);
    check(isConninfo(read.conninfo), QStringLiteral("postgresql/conninfo is not a libpq connection string"), error);

    if (!error.isEmpty())
        return false;
    settings = read;
    return true;
}
