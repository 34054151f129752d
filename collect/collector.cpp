/*
 * Moves messages from the MQTT broker into PostgreSQL and answers with acks. take() parses each
 * message into a bounded queue, and flushTimer then runs flush(), which stores a group, removes it
 * from the queue and publishes its acks. A message leaves the queue only once its transaction has
 * committed, so the queue lasts through a database outage while connectStore() retries on
 * retryTimer. The retained status topic follows both connections through announce(). Once stopping
 * is set, nothing more is queued, stored or reconnected.
 */
#include "collect/collector.h"

#include "core/trace.h"
#include "net/mqttclient.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int QosAtLeastOnce = 1;
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

void say(const QString& text)
{
    trace(QStringLiteral("m42collect: %1\n").arg(text));
}

MqttSettings brokerSettings(const CollectorSettings& settings)
{
    MqttSettings mqtt;
    mqtt.host = settings.host;
    mqtt.port = settings.port;
    mqtt.user = settings.user;
    mqtt.password = settings.password;
    mqtt.cafile = settings.cafile;
    mqtt.clientId = settings.clientId;
    // The broker queues for a fixed client id while the collector is down.
    mqtt.cleanSession = false;
    // Must be the topic announce() publishes on: if the connection breaks without a goodbye, the
    // broker itself replaces the retained "online" with this will.
    mqtt.willTopic = QStringLiteral("v1/%1/collector/status").arg(settings.site);
    mqtt.willPayload = Offline;
    mqtt.willRetain = true;
    return mqtt;
}

} // namespace

Collector::Collector(const CollectorSettings& settings, QObject* parent)
    : QObject(parent), settings(settings), store(settings.site),
      mqtt(std::make_unique<MqttClient>(brokerSettings(settings)))
{
    flushTimer.setSingleShot(true);
    // Zero interval: flush() runs from the event loop, not inside take(), so messages arriving
    // together can share a transaction.
    flushTimer.setInterval(0);
    connect(&flushTimer, &QTimer::timeout, this, &Collector::flush);
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &Collector::connectStore);
    connect(mqtt.get(), &MqttClient::connected, this, &Collector::brokerConnected);
    connect(mqtt.get(), &MqttClient::disconnected, this, &Collector::brokerLost);
    connect(mqtt.get(), &MqttClient::refused, this, &Collector::brokerRefused);
    connect(mqtt.get(), &MqttClient::messageArrived, this, &Collector::take);
}

// Defined here, where MqttClient is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
Collector::~Collector() = default;

bool Collector::start()
{
    mqtt->subscribe(siteTopic(QStringLiteral("dosing/+/batch/+")), QosAtLeastOnce);
    mqtt->subscribe(siteTopic(QStringLiteral("dosing/+/event/+")), QosAtLeastOnce);
    mqtt->subscribe(siteTopic(QStringLiteral("dosing/+/audit/+")), QosAtLeastOnce);
    mqtt->subscribe(siteTopic(QStringLiteral("dosing/+/signature/+")), QosAtLeastOnce);
    if (!mqtt->start())
        return false;
    say(QStringLiteral("site %1, broker %2:%3 as %4").arg(settings.site, settings.host).arg(settings.port)
            .arg(settings.clientId));
    // The result of start() doesn't depend on PostgreSQL: if it is down, retryTimer takes over and
    // messages queue meanwhile.
    connectStore();
    return true;
}

QString Collector::problem() const
{
    return mqtt->problem();
}

// Connect to stopped() before calling this: without a broker connection it is emitted before
// stop() returns.
void Collector::stop()
{
    if (stopping)
        return;
    // From here announce() does nothing, so "offline" is published directly below.
    stopping = true;
    flushTimer.stop();
    retryTimer.stop();
    say(QStringLiteral("stopping; %1 messages not stored stay with the consoles").arg(queue.size()));
    int id = -1;
    if (mqtt->state() != MqttClient::State::Connected
        || !mqtt->publish(siteTopic(QStringLiteral("collector/status")), Offline, QosAtLeastOnce, true, &id)) {
        emit stopped();
        return;
    }
    connect(mqtt.get(), &MqttClient::delivered, this, [this, id](int delivered) {
        if (delivered == id)
            emit stopped();
    });
    // The wait is bounded, so a broker that never confirms "offline" cannot hold up the stop.
    QTimer::singleShot(GoodbyeWaitMs, this, &Collector::stopped);
}

void Collector::brokerConnected()
{
    say(QStringLiteral("connected to the broker %1:%2").arg(settings.host).arg(settings.port));
    // Forget the last status: the will may have overwritten the retained one meanwhile, so it has
    // to be published again even if unchanged.
    announced.clear();
    announce();
}

void Collector::brokerLost(const QString& why)
{
    say(QStringLiteral("lost the broker: %1").arg(why));
    announced.clear();
}

void Collector::brokerRefused(const QString& why)
{
    say(QStringLiteral("the broker refused the connection: %1").arg(why));
    announced.clear();
}

void Collector::take(const QString& topic, const QByteArray& payload)
{
    if (stopping)
        return;
    // Dropped unacked: the console keeps it and sends it again.
    if (queueFull()) {
        // Only the first drop is logged; flush() reports the total once there is room.
        if (dropped++ == 0)
            say(QStringLiteral("%1 messages (%2 bytes) wait: new ones are dropped unacked until PostgreSQL takes them")
                    .arg(queue.size())
                    .arg(queuedBytes));
        return;
    }
    queue.append(PlantMessage::parse(settings.site, topic, payload));
    // Counts the parsed message's payload, the same field flush() subtracts, so the sum returns to
    // zero with an empty queue.
    queuedBytes += queue.constLast().payload.size();
    scheduleFlush();
}

// Checked before a message is added, so the last one taken may carry queuedBytes past its cap by
// up to its own payload.
bool Collector::queueFull() const
{
    return queue.size() >= QueueCap || queuedBytes >= QueueCapBytes;
}

void Collector::scheduleFlush()
{
    if (!stopping && store.isConnected() && !queue.isEmpty() && !flushTimer.isActive())
        flushTimer.start();
}

// Stores one group per call and reschedules itself: 1,200 waiting messages go as 500, 500 and 200,
// with the event loop running in between.
void Collector::flush()
{
    if (stopping || !store.isConnected() || queue.isEmpty())
        return;
    const int count = int(qMin<qsizetype>(queue.size(), GroupSize));
    const PlantStore::Result result = store.store(queue.mid(0, count));
    // The queue is still untouched here, so the same messages are tried again after the reconnect.
    if (!result.committed) {
        storeLost(result.problem);
        return;
    }
    for (int i = 0; i < count; ++i)
        queuedBytes -= queue.at(i).payload.size();
    queue.remove(0, count);
    report(result);
    // Only after the commit: a console keeps what is unacked, so an earlier ack could lose a
    // message whose transaction then failed.
    sendAcks(result.acks);
    if (dropped > 0 && !queueFull()) {
        say(QStringLiteral("taking messages again; %1 were dropped and come again from the consoles").arg(dropped));
        dropped = 0;
    }
    scheduleFlush();
}

// Rejected messages don't hold up the queue: flush() has already removed them with the rest of the
// committed group.
void Collector::report(const PlantStore::Result& result)
{
    for (const PlantStore::Rejection& rejection : result.rejections)
        say(QStringLiteral("rejected %1: %2").arg(rejection.topic, rejection.why));
    for (const PlantStore::Break& broken : result.breaks)
        say(QStringLiteral("audit trail of line %1 broken at row %2: %3 (kept in m42_audit_break)")
                .arg(broken.line)
                .arg(broken.seq)
                .arg(broken.why));
    for (const PlantStore::Jump& jump : result.jumps)
        say(QStringLiteral("outbox %1 of line %2: nothing below seq %3 is held by the console; acknowledging from "
                           "there (the plant database is older than the console)")
                .arg(jump.outbox, jump.line)
                .arg(jump.first));
    for (const QString& line : result.overflows)
        say(QStringLiteral("line %1: more than %2 rejected messages or %3 MB a minute (or %4 MB kept in all); the "
                           "rest of this minute's are counted in m42_rejected, not kept")
                .arg(line)
                .arg(RejectedQuota::RowsPerWindow)
                .arg(RejectedQuota::BytesPerWindow / RejectedQuota::Megabyte)
                .arg(RejectedQuota::BytesPerLine / RejectedQuota::Megabyte));
}

void Collector::connectStore()
{
    if (stopping)
        return;
    if (!store.connect(settings.conninfo)) {
        // One log line per outage; after storeLost() the flag is already set, so failed retries
        // stay quiet.
        if (!storeDown)
            say(QStringLiteral("PostgreSQL cannot be used (not reached, or its tables not made), "
                               "trying again every %1 to %2 s: %3")
                    .arg(RetryMinS).arg(RetryMaxS).arg(store.problem()));
        storeDown = true;
        retryTimer.start(retryDelayS * 1000);
        // Doubles for the next attempt: waits of 1, 2, 4, 8, 16, then 30 seconds until a connect
        // succeeds.
        retryDelayS = qMin(retryDelayS * 2, RetryMaxS);
        return;
    }
    say(storeDown ? QStringLiteral("PostgreSQL is back; %1 messages wait").arg(queue.size())
                  : QStringLiteral("connected to PostgreSQL"));
    storeDown = false;
    retryDelayS = RetryMinS;
    announce();
    scheduleFlush();
}

void Collector::storeLost(const QString& why)
{
    say(QStringLiteral("lost PostgreSQL, %1 messages kept for later: %2").arg(queue.size()).arg(why));
    // Must precede announce(), which reads isConnected() to choose "offline".
    store.disconnect();
    storeDown = true;
    announce();
    retryDelayS = RetryMinS;
    retryTimer.start(retryDelayS * 1000);
}

// "online" while both the broker and PostgreSQL are there: a console that
// sees it turn online sends again what is not acked.
void Collector::announce()
{
    if (stopping || mqtt->state() != MqttClient::State::Connected)
        return;
    const QByteArray status = store.isConnected() ? Online : Offline;
    if (status == announced)
        return;
    // Remembered only if publish() accepted it, so a failed attempt is repeated at the next call.
    if (mqtt->publish(siteTopic(QStringLiteral("collector/status")), status, QosAtLeastOnce, true))
        announced = status;
}

void Collector::sendAcks(const QList<PlantStore::Ack>& acks)
{
    for (const PlantStore::Ack& ack : acks) {
        // Each line has a single ack topic, so the body names the outbox that seq belongs to.
        const QJsonObject body { { QStringLiteral("outbox"), ack.outbox }, { QStringLiteral("seq"), ack.seq } };
        mqtt->publish(siteTopic(QStringLiteral("dosing/%1/ack").arg(ack.line)),
                      QJsonDocument(body).toJson(QJsonDocument::Compact), QosAtLeastOnce, true);
    }
}

QString Collector::siteTopic(const QString& rest) const
{
    // Both values go in with one arg() call, so a "%2" inside the site name would not be replaced.
    return QStringLiteral("v1/%1/%2").arg(settings.site, rest);
}
