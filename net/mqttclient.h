#pragma once

#include "net/mqttsettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

// One connection to an MQTT broker. libmosquitto runs the network in a thread
// of its own (connect, reconnect with backoff, keep-alive); everything it
// reports is handed over to the thread this object lives in as queued calls,
// so its owner never waits for the network and never sees another thread.
// MQTT 5 is asked for; a broker that does not speak it gets 3.1.1.
class MqttClient : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Off,         // not started
        Connecting,  // trying, or lost and trying again
        Connected,
        Refused      // the broker or its certificate said no: settings must change
    };

    // MQTT protocol levels as libmosquitto numbers them.
    static constexpr int ProtocolV5 = 5;
    static constexpr int ProtocolV311 = 4;
    // How long the broker keeps a session (cleanSession false) while the client is away.
    static constexpr int SessionExpiryS = 7 * 24 * 3600;
    static constexpr int ReconnectMinS = 1;
    static constexpr int ReconnectMaxS = 30;

    explicit MqttClient(const MqttSettings& settings, QObject* parent = nullptr);
    // Disconnects without the last will and stops the network thread.
    ~MqttClient() override;
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Connects in the background. False, with problem(), when the settings
    // cannot be used at all (an unreadable CA file).
    bool start();
    // Queued for sending; false when libmosquitto refuses it at once. A QoS 1
    // message queued while disconnected goes out after the reconnect.
    bool publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* messageId = nullptr);
    // Made now when connected and again after every reconnect.
    bool subscribe(const QString& pattern, int qos);

    State state() const { return current; }
    // The last failure in the operator's words; empty when none.
    QString problem() const { return lastProblem; }

signals:
    void connected();
    void disconnected(const QString& why);
    void refused(const QString& why);
    void messageArrived(const QString& topic, const QByteArray& payload);
    // The broker has a QoS 1 message (or a QoS 0 one has been sent).
    void delivered(int messageId);

private:
    struct Deleter
    {
        void operator()(mosquitto* handle) const;
    };
    struct Subscription
    {
        QString pattern;
        int qos = 0;
    };

    static void onConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
    static void onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int messageId);
    static void onLog(mosquitto*, void* self, int level, const char* text);

    bool configure();
    void restartNetwork();
    int connectOnce();
    void handleConnect(int rc);
    void handleDisconnect(int rc);
    void handleLog(const QString& text);
    void setProblem(const QString& why);
    QString unreachable() const;

    MqttSettings settings;
    std::unique_ptr<mosquitto, Deleter> handle;
    QList<Subscription> subscriptions;
    State current = State::Off;
    QString lastProblem;
    QTimer revive;
    int protocol = ProtocolV5;
    int retryDelayS = ReconnectMinS;
};
