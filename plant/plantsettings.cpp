/*
 * Turns the [mqtt] section of an ini file into connection settings and builds the topic names the
 * line uses. Reading rejects nothing: unusable values are stored as found or as a value that
 * problem() turns down, so a caller has to ask problem() before connecting. The topics come from
 * site and line, which must therefore be filled in before prefix() is called.
 */
#include "plant/plantsettings.h"

#include <QSettings>

namespace {

constexpr char HostKey[] = "mqtt/host";
constexpr char PortKey[] = "mqtt/port";
constexpr char SiteKey[] = "mqtt/site";
constexpr char LineKey[] = "mqtt/line";
constexpr char UserKey[] = "mqtt/user";
constexpr char PasswordKey[] = "mqtt/password";
constexpr char CaFileKey[] = "mqtt/cafile";
constexpr char DefaultSite[] = "plant";
constexpr int MaxPort = 65535;

} // namespace

PlantSettings PlantSettings::read(const QString& file, const QString& fallbackLine)
{
    const QSettings ini(file, QSettings::IniFormat);
    PlantSettings s;
    s.mqtt.host = ini.value(QLatin1String(HostKey)).toString().trimmed();
    bool numeric = false;
    const int port = ini.value(QLatin1String(PortKey), MqttSettings::DefaultPort).toInt(&numeric);
    // A port that is not a number becomes 0, which problem() refuses; a missing key gives the
    // default port.
    s.mqtt.port = numeric ? port : 0;
    s.site = ini.value(QLatin1String(SiteKey), QLatin1String(DefaultSite)).toString().trimmed();
    s.line = ini.value(QLatin1String(LineKey)).toString().trimmed();
    if (s.line.isEmpty())
        s.line = fallbackLine;
    s.mqtt.user = ini.value(QLatin1String(UserKey)).toString();
    s.mqtt.password = ini.value(QLatin1String(PasswordKey)).toString();
    s.mqtt.cafile = ini.value(QLatin1String(CaFileKey)).toString().trimmed();
    s.mqtt.clientId = QStringLiteral("m42console-%1-%2").arg(s.site, s.line);
    // Nothing is owed to a panel that is off: its acknowledgement is retained.
    s.mqtt.cleanSession = true;
    // Site and line must be final here: "plant" and "2" give "v1/plant/dosing/2/status", the topic
    // PlantPublisher also writes its own status to.
    s.mqtt.willTopic = s.prefix() + QStringLiteral("status");
    s.mqtt.willPayload = QByteArrayLiteral("offline");
    return s;
}

QString PlantSettings::problem() const
{
    // The first fault found is the one returned, so a bad port hides a bad site or line.
    if (mqtt.port <= 0 || mqtt.port > MaxPort)
        return QStringLiteral("Настройка [mqtt] port неверна");
    if (!MqttSettings::isTopicLevel(site))
        return QStringLiteral("Настройка [mqtt] site неверна: нужны буквы и цифры без / + #");
    if (!MqttSettings::isTopicLevel(line))
        return QStringLiteral("Настройка [mqtt] line неверна: нужны буквы и цифры без / + #");
    return QString();
}

QString PlantSettings::prefix() const
{
    return QStringLiteral("v1/%1/dosing/%2/").arg(site, line);
}

QString PlantSettings::collectorStatusTopic() const
{
    return QStringLiteral("v1/%1/collector/status").arg(site);
}
