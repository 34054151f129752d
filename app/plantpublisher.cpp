/*
 * Forwards the entries of the data file's outbox over MQTT and deletes them from the file once the
 * collector acknowledges them. Three sequence numbers steer this, kept so that removed <= acked <=
 * sent: what is deleted, what is acknowledged and what has gone out. Client signals, the poll
 * timer and the resend timer lead to pump(), which sends the next entries. Doser states and
 * weights bypass the outbox: the last state is kept and repeated on connecting, while a weight is
 * dropped when there is no connection. start() must run before the outbox is touched, since it
 * opens the file.
 */
#include "app/plantpublisher.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "net/mqttclient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Only weights go at the lower level, where a loss is made good by the next reading. The other
// messages may arrive twice.
constexpr int QosAtMostOnce = 0;
constexpr int QosAtLeastOnce = 1;
constexpr char Online[] = "online";
constexpr char Offline[] = "offline";
// The publisher's deletes must not hold the console's writes for long.
constexpr int BusyTimeoutMs = 200;

QString utcNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace

PlantPublisher::PlantPublisher(const PlantSettings& settings, const QString& dataFile, QObject* parent)
    : QObject(parent), settings(settings), dataFile(dataFile), poll(this), resend(this)
{
    poll.setInterval(PollMs);
    // Fires once per start; pump() arms it again while entries remain unacknowledged.
    resend.setInterval(ResendAfterMs);
    resend.setSingleShot(true);
    connect(&poll, &QTimer::timeout, this, &PlantPublisher::outboxChanged);
    connect(&resend, &QTimer::timeout, this, &PlantPublisher::resendAll);
}

// The client is still usable here, because members are destroyed only after this body has run.
PlantPublisher::~PlantPublisher()
{
    // A goodbye leaves no will: the status says so itself.
    if (client && client->state() == MqttClient::State::Connected)
        client->publish(topic(QStringLiteral("status")), Offline, QosAtLeastOnce, true);
}

void PlantPublisher::start()
{
    file = std::make_unique<DbConnection>(dataFile);
    file->setBusyTimeout(BusyTimeoutMs);
    readOutbox();
    client = std::make_unique<MqttClient>(settings.mqtt);
    // Signals and subscriptions are set up before the client starts, so its first connection is
    // not missed.
    connect(client.get(), &MqttClient::connected, this, &PlantPublisher::onConnected);
    connect(client.get(), &MqttClient::disconnected, this, &PlantPublisher::report);
    connect(client.get(), &MqttClient::refused, this, &PlantPublisher::report);
    connect(client.get(), &MqttClient::messageArrived, this, &PlantPublisher::onMessage);
    client->subscribe(topic(QStringLiteral("ack")), QosAtLeastOnce);
    client->subscribe(settings.collectorStatusTopic(), QosAtLeastOnce);
    client->start();
    poll.start();
    report();
}

// Where the outbox stands: everything below its first entry was acknowledged.
// A file held by another program at start is read again at the next poll.
bool PlantPublisher::readOutbox()
{
    // Read from the file only once; from then on the position is kept in memory.
    if (!outboxId.isEmpty())
        return true;
    const QString id = Outbox::id(*file);
    const auto span = Outbox::span(*file);
    if (id.isEmpty() || !span)
        return false;
    outboxId = id;
    // With entries 41 to 45 waiting, acked becomes 40 and sending begins at 41. With none waiting,
    // the span's last number is the mark, and sending goes on after it.
    acked = span->count > 0 ? span->first - 1 : span->last;
    removed = sent = acked;
    queued = span->count;
    return true;
}

void PlantPublisher::onConnected()
{
    trace(QStringLiteral("\nMQTT: connected to %1:%2\n").arg(settings.mqtt.host).arg(settings.mqtt.port));
    client->publish(topic(QStringLiteral("status")), Online, QosAtLeastOnce, true);
    for (int i = 0; i < Dosers; ++i) {
        // A doser that has reported nothing is skipped: an empty retained message would clear the
        // topic at the broker.
        if (!states[i].isEmpty())
            client->publish(topic(QStringLiteral("doser/%1/state").arg(i + 1)), states[i], QosAtLeastOnce, true);
    }
    resendAll();
}

void PlantPublisher::onMessage(const QString& topicName, const QByteArray& payload)
{
    if (topicName == topic(QStringLiteral("ack")))
        onAck(payload);
    else if (topicName == settings.collectorStatusTopic())
        onCollectorStatus(payload);
}

void PlantPublisher::onAck(const QByteArray& payload)
{
    const QJsonObject ack = QJsonDocument::fromJson(payload).object();
    // Another file's outbox (this line's data.db replaced) is not ours to clear.
    if (ack.value(QLatin1String("outbox")).toString() != outboxId)
        return;
    // An acknowledgement covers all entries up to its number. With acked 10 and sent 14, a 12
    // moves acked to 12, a 20 moves it only to 14, and a late 9 is ignored.
    const qint64 seq = ack.value(QLatin1String("seq")).toInteger();
    if (seq <= acked)
        return;
    // Never beyond what was sent: an acknowledgement cannot clear what the collector has not seen.
    acked = qMin(seq, qMax(sent, acked));
    removeAcknowledged();
    // Progress restarts the full wait for the entries still out; with none out, there is nothing
    // to repeat.
    if (sent > acked)
        resend.start();
    else
        resend.stop();
    pump();
}

void PlantPublisher::onCollectorStatus(const QByteArray& payload)
{
    const bool online = payload == Online;
    // A collector back from a restart may have lost what it held unstored.
    if (online && !collectorOnline)
        resendAll();
    collectorOnline = online;
}

// Moving sent back to acked makes pump() read the unacknowledged entries from the file again, so
// no copy of them is held in memory.
void PlantPublisher::resendAll()
{
    sent = acked;
    pump();
}

// Also run by the poll timer, which thereby retries a failed delete and a failed first reading.
void PlantPublisher::outboxChanged()
{
    if (!readOutbox())
        return;
    removeAcknowledged();
    pump();
    report();
}

void PlantPublisher::pump()
{
    if (!client || client->state() != MqttClient::State::Connected || outboxId.isEmpty()) {
        report();
        return;
    }
    // At most Window entries are unacknowledged at a time: with 3 out, no more than Window - 3 are
    // read.
    while (sent - acked < Window) {
        const auto entries = Outbox::entriesAfter(*file, sent, int(Window - (sent - acked)));
        if (!entries || entries->isEmpty())
            break;
        for (const Outbox::Entry& e : *entries) {
            if (!publishEntry(e.seq, e.kind, e.key, e.payload))
                break;
            sent = e.seq;
        }
    }
    // A running timer is left alone, or steady new entries would keep putting off the repeat of
    // older ones.
    if (sent > acked && !resend.isActive())
        resend.start();
    report();
}

bool PlantPublisher::publishEntry(qint64 seq, const QString& kind, const QString& key, const QByteArray& payload)
{
    // The outbox id and seq stay the same when an entry is repeated, so a receiver can recognise
    // it; first is the lowest number not yet acknowledged.
    QJsonObject envelope{{QLatin1String("schema"), SchemaVersion},
                         {QLatin1String("site"), settings.site},
                         {QLatin1String("line"), settings.line},
                         {QLatin1String("outbox"), outboxId},
                         {QLatin1String("seq"), seq},
                         {QLatin1String("first"), acked + 1},
                         {QLatin1String("type"), kind},
                         {QLatin1String("record"), QJsonDocument::fromJson(payload).object()}};
    const QString tail = kind == QLatin1String("batch") ? QStringLiteral("batch/%1").arg(key)
                                                        : QStringLiteral("event/%1").arg(seq);
    return client->publish(topic(tail), QJsonDocument(envelope).toJson(QJsonDocument::Compact), QosAtLeastOnce,
                           false);
}

void PlantPublisher::removeAcknowledged()
{
    // If the delete fails, removed stays behind acked and the next call tries again.
    if (acked > removed && Outbox::removeUpTo(*file, acked))
        removed = acked;
    if (const auto span = Outbox::span(*file))
        queued = span->count;
}

void PlantPublisher::doserState(int doser, const QString& state, const QString& alarm)
{
    // The time is left out of the key, so an unchanged state is not sent again just because the
    // clock moved.
    const QString key = state + QLatin1Char('\n') + alarm;
    if (doser < 1 || doser > Dosers || stateKeys[doser - 1] == key)
        return;
    stateKeys[doser - 1] = key;
    const QJsonObject json{{QLatin1String("utc"), utcNow()}, {QLatin1String("state"), state},
                           {QLatin1String("alarm"), alarm}};
    states[doser - 1] = QJsonDocument(json).toJson(QJsonDocument::Compact);
    if (client && client->state() == MqttClient::State::Connected)
        client->publish(topic(QStringLiteral("doser/%1/state").arg(doser)), states[doser - 1], QosAtLeastOnce, true);
}

// At most once a second and only when it moved: a plant screen's needs,
// not a flood of five dosers' polls.
void PlantPublisher::doserWeight(int doser, const QString& net, const QString& unit)
{
    if (doser < 1 || doser > Dosers || !client || client->state() != MqttClient::State::Connected)
        return;
    const int i = doser - 1;
    // A weight held back by the interval is not stored, so it still counts as new when reported
    // again later.
    if (weights[i] == net || (weightSent[i].isValid() && weightSent[i].elapsed() < WeightIntervalMs))
        return;
    weights[i] = net;
    weightSent[i].start();
    const QJsonObject weight{{QLatin1String("utc"), utcNow()}, {QLatin1String("net"), net},
                             {QLatin1String("unit"), unit}};
    client->publish(topic(QStringLiteral("doser/%1/weight").arg(doser)),
                    QJsonDocument(weight).toJson(QJsonDocument::Compact), QosAtMostOnce, false);
}

PlantPublisher::Link PlantPublisher::link() const
{
    if (!client)
        return Link::Off;
    switch (client->state()) {
    case MqttClient::State::Connected:
        return Link::Connected;
    case MqttClient::State::Refused:
        return Link::Refused;
    default:
        return Link::Connecting;
    }
}

void PlantPublisher::report()
{
    const Link now = link();
    const QString problem = client ? client->problem() : QString();
    if (now == reportedLink && queued == reportedQueued && problem == reportedProblem)
        return;
    // Stored before the signal, so a slot that leads back here with nothing changed does not set
    // off another one.
    reportedLink = now;
    reportedQueued = queued;
    reportedProblem = problem;
    emit linkChanged(now, queued, problem);
}

QString PlantPublisher::topic(const QString& tail) const
{
    // The tail is appended as it is, so any separator must already end the prefix.
    return settings.prefix() + tail;
}
