/*
 * Builds the access list, user list and settings for one site and hands them to a MosquittoServer,
 * which takes them at its next start. A line's name serves both as its login and as a topic level,
 * which ties the account to its own branch.
 */
#include "plantbroker.h"

#include "mosquittoserver.h"

QString PlantBroker::acl(const QString& site, const QStringList& lines)
{
    const QString root = QStringLiteral("v1/%1/").arg(site);
    QString text = QStringLiteral("user %1\n").arg(collectorUser())
        + QStringLiteral("topic read  %1dosing/#\n").arg(root)
        + QStringLiteral("topic write %1dosing/+/ack\n").arg(root)
        + QStringLiteral("topic readwrite %1collector/status\n").arg(root);
    for (const QString& line : lines) {
        // For site s1 and line l1 this gives v1/s1/dosing/l1/, so the first rule below reads
        // "topic write v1/s1/dosing/l1/status".
        const QString own = QStringLiteral("%1dosing/%2/").arg(root, line);
        text += QStringLiteral("\nuser %1\n").arg(line);
        for (const char* topic : { "status", "doser/#", "batch/#", "event/#", "audit/#", "signature/#" })
            text += QStringLiteral("topic write %1%2\n").arg(own, QLatin1String(topic));
        text += QStringLiteral("topic read  %1ack\n").arg(own)
            + QStringLiteral("topic read  %1collector/status\n").arg(root);
    }
    return text;
}

QStringList PlantBroker::globalSettings()
{
    return { QStringLiteral("message_size_limit %1").arg(MessageSizeLimit) };
}

QStringList PlantBroker::listenerSettings()
{
    return { QStringLiteral("use_username_as_clientid true") };
}

void PlantBroker::setUp(MosquittoServer& broker, const QString& site, const QStringList& lines)
{
    // The collector is in the list from the outset, so the list is not empty even without lines;
    // an empty one would let anyone in.
    QList<QPair<QString, QString>> users { { collectorUser(), passwordOf(collectorUser()) } };
    for (const QString& line : lines)
        users.append({ line, passwordOf(line) });
    broker.setUsers(users);
    broker.setAcl(acl(site, lines));
    broker.setSettings(globalSettings(), listenerSettings());
}
