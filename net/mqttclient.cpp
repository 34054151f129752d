#include "net/mqttclient.h"

#include "core/trace.h"

#include <QMetaObject>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <mutex>

namespace {

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// CONNACK codes of 3.1.1 and reason codes of 5 that mean "change the settings".
bool isCredentialRefusal(int rc)
{
    return rc == CONNACK_REFUSED_BAD_USERNAME_PASSWORD || rc == CONNACK_REFUSED_NOT_AUTHORIZED
        || rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED || rc == MQTT_RC_BANNED
        || rc == MQTT_RC_CLIENTID_NOT_VALID || rc == CONNACK_REFUSED_IDENTIFIER_REJECTED;
}

bool isProtocolRefusal(int rc)
{
    return rc == CONNACK_REFUSED_PROTOCOL_VERSION || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION;
}

// What OpenSSL logs when the broker's certificate is not signed by the CA given.
constexpr char CertificateRefusal[] = "certificate verify failed";

} // namespace

void MqttClient::Deleter::operator()(mosquitto* mosq) const
{
    mosquitto_destroy(mosq);
}

MqttClient::MqttClient(const MqttSettings& settings, QObject* parent)
    : QObject(parent), settings(settings), revive(this)
{
    initLibrary();
    revive.setSingleShot(true);
    connect(&revive, &QTimer::timeout, this, &MqttClient::restartNetwork);
}

MqttClient::~MqttClient()
{
    if (!handle)
        return;
    const bool flush = current == State::Connected;
    mosquitto_disconnect(handle.get());
    // A connection up flushes its goodbye; one still being made may hang in
    // a connect to an unreachable host, and the program must not wait for it.
    mosquitto_loop_stop(handle.get(), !flush);
}

bool MqttClient::start()
{
    if (handle)
        return true;
    const QByteArray id = settings.clientId.toUtf8();
    handle.reset(mosquitto_new(id.isEmpty() ? nullptr : id.constData(), settings.cleanSession, this));
    if (!handle) {
        setProblem(tr("Подключение MQTT не создано: неверный идентификатор клиента"));
        return false;
    }
    if (!configure())
        return false;
    current = State::Connecting;
    restartNetwork();
    return true;
}

bool MqttClient::configure()
{
    mosquitto* mosq = handle.get();
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    // Small messages one after another: Nagle would hold each for an acknowledgement.
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(mosq, &MqttClient::onConnect);
    mosquitto_disconnect_v5_callback_set(mosq, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq, &MqttClient::onMessage);
    mosquitto_publish_callback_set(mosq, &MqttClient::onPublish);
    mosquitto_log_callback_set(mosq, &MqttClient::onLog);
    mosquitto_reconnect_delay_set(mosq, ReconnectMinS, ReconnectMaxS, true);
    if (!settings.user.isEmpty()) {
        const QByteArray user = settings.user.toUtf8();
        const QByteArray password = settings.password.toUtf8();
        mosquitto_username_pw_set(mosq, user.constData(), password.isEmpty() ? nullptr : password.constData());
    }
    if (!settings.willTopic.isEmpty()) {
        const QByteArray topic = settings.willTopic.toUtf8();
        mosquitto_will_set(mosq, topic.constData(), int(settings.willPayload.size()), settings.willPayload.constData(),
                           1, settings.willRetain);
    }
    if (!settings.cafile.isEmpty()) {
        const QByteArray cafile = settings.cafile.toLocal8Bit();
        if (mosquitto_tls_set(mosq, cafile.constData(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
            setProblem(tr("Файл сертификата MQTT не прочитан: %1").arg(settings.cafile));
            current = State::Refused;
            return false;
        }
    }
    return true;
}

// (Re)starts libmosquitto's thread: at start, and after a refusal or a TLS
// failure, which end that thread.
void MqttClient::restartNetwork()
{
    mosquitto* mosq = handle.get();
    mosquitto_loop_stop(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
    // libmosquitto's thread retries a connection it once had, not a first
    // one: that is tried again here, with the same backoff.
    if (connectOnce() != MOSQ_ERR_SUCCESS) {
        if (current != State::Refused)
            setProblem(unreachable());
        revive.start(retryDelayS * 1000);
        retryDelayS = qMin(retryDelayS * 2, ReconnectMaxS);
        return;
    }
    mosquitto_loop_start(mosq);
}

// A session kept under MQTT 5 must say for how long, or it ends with the
// connection; only the blocking connect takes that, and reconnects reuse it.
// This object's thread may wait for it; the GUI never owns one.
int MqttClient::connectOnce()
{
    mosquitto* mosq = handle.get();
    const QByteArray host = settings.host.toUtf8();
    if (protocol != ProtocolV5 || settings.cleanSession)
        return mosquitto_connect_async(mosq, host.constData(), settings.port, settings.keepAliveS);
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL, SessionExpiryS);
    const int rc = mosquitto_connect_bind_v5(mosq, host.constData(), settings.port, settings.keepAliveS, nullptr,
                                             properties);
    mosquitto_property_free_all(&properties);
    return rc;
}

bool MqttClient::publish(const QString& topic, const QByteArray& payload, int qos, bool retain, int* messageId)
{
    if (!handle)
        return false;
    const QByteArray name = topic.toUtf8();
    return mosquitto_publish(handle.get(), messageId, name.constData(), int(payload.size()), payload.constData(), qos,
                             retain)
        == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QString& pattern, int qos)
{
    subscriptions.append({pattern, qos});
    if (current != State::Connected)
        return true;
    const QByteArray name = pattern.toUtf8();
    return mosquitto_subscribe(handle.get(), nullptr, name.constData(), qos) == MOSQ_ERR_SUCCESS;
}

// Callbacks run on libmosquitto's thread: each hands its data to this
// object's thread and touches nothing else.
void MqttClient::onConnect(mosquitto*, void* self, int rc, int, const mqtt5__property*)
{
    auto* client = static_cast<MqttClient*>(self);
    QMetaObject::invokeMethod(client, [client, rc] { client->handleConnect(rc); }, Qt::QueuedConnection);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*)
{
    auto* client = static_cast<MqttClient*>(self);
    QMetaObject::invokeMethod(client, [client, rc] { client->handleDisconnect(rc); }, Qt::QueuedConnection);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    QMetaObject::invokeMethod(
        client, [client, topic, payload] { emit client->messageArrived(topic, payload); }, Qt::QueuedConnection);
}

void MqttClient::onPublish(mosquitto*, void* self, int messageId)
{
    auto* client = static_cast<MqttClient*>(self);
    QMetaObject::invokeMethod(client, [client, messageId] { emit client->delivered(messageId); },
                              Qt::QueuedConnection);
}

void MqttClient::onLog(mosquitto*, void* self, int level, const char* text)
{
    if (level != MOSQ_LOG_ERR)
        return;
    auto* client = static_cast<MqttClient*>(self);
    const QString line = QString::fromUtf8(text);
    QMetaObject::invokeMethod(client, [client, line] { client->handleLog(line); }, Qt::QueuedConnection);
}

void MqttClient::handleConnect(int rc)
{
    if (rc == 0) {
        current = State::Connected;
        lastProblem.clear();
        retryDelayS = ReconnectMinS;
        for (const Subscription& s : subscriptions) {
            const QByteArray name = s.pattern.toUtf8();
            mosquitto_subscribe(handle.get(), nullptr, name.constData(), s.qos);
        }
        emit connected();
        return;
    }
    if (isProtocolRefusal(rc) && protocol == ProtocolV5) {
        protocol = ProtocolV311;
        revive.start(0);
        return;
    }
    current = State::Refused;
    setProblem(isCredentialRefusal(rc) ? tr("Брокер MQTT не принял имя пользователя или пароль")
                                       : tr("Брокер MQTT отказал в подключении (код %1)").arg(rc));
    emit refused(lastProblem);
    revive.start(ReconnectMaxS * 1000);
}

void MqttClient::handleDisconnect(int rc)
{
    if (current == State::Refused)
        return;
    const bool wasConnected = current == State::Connected;
    current = State::Connecting;
    if (rc == MOSQ_ERR_SUCCESS)
        return;
    setProblem(wasConnected ? tr("Связь с брокером MQTT потеряна") : unreachable());
    emit disconnected(lastProblem);
}

void MqttClient::handleLog(const QString& text)
{
    if (!text.contains(QLatin1String(CertificateRefusal)))
        return;
    // The thread ends on a TLS failure: try again later, a certificate may be renewed.
    current = State::Refused;
    // Short enough for the operator's status line; the file is for whoever mends it.
    trace(QStringLiteral("\nMQTT: the broker's certificate is not signed by a CA of %1\n").arg(settings.cafile));
    setProblem(tr("Сертификат брокера MQTT не принят"));
    emit refused(lastProblem);
    revive.start(ReconnectMaxS * 1000);
}

void MqttClient::setProblem(const QString& why)
{
    if (why == lastProblem)
        return;
    lastProblem = why;
    trace(QStringLiteral("\nMQTT: %1\n").arg(why));
}

QString MqttClient::unreachable() const
{
    return tr("Брокер MQTT %1:%2 недоступен").arg(settings.host).arg(settings.port);
}
