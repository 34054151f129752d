#pragma once

#include <QByteArray>
#include <QString>

// Where and how one MQTT connection goes. The password is kept for the
// connection only: nothing here is ever traced.
struct MqttSettings
{
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultKeepAliveS = 30;
    // Topic levels taken from settings (site, line) are kept this short.
    static constexpr int MaxTopicLevel = 64;

    QString host;
    int port = DefaultPort;
    QString user;
    QString password;
    // TLS, verified against this CA file, when set.
    QString cafile;
    QString clientId;
    // false: the broker keeps the subscriptions and queues QoS 1 messages
    // while the client is away.
    bool cleanSession = true;
    int keepAliveS = DefaultKeepAliveS;
    // Published by the broker when the connection dies without a goodbye.
    QString willTopic;
    QByteArray willPayload;
    bool willRetain = true;

    // A site or line name usable as one topic level: no separator, no
    // wildcard, nothing invisible, not empty, not too long.
    static bool isTopicLevel(const QString& level);
};
