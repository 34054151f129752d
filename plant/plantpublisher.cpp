#include "plant/plantpublisher.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "net/mqttclient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace {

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
    : QObject(parent), settings(settings), dataFile(dataFile), marker(dataFile), poll(this), resend(this)
{
    poll.setInterval(PollMs);
    resend.setInterval(ResendAfterMs);
    resend.setSingleShot(true);
    connect(&poll, &QTimer::timeout, this, &PlantPublisher::outboxChanged);
    connect(&resend, &QTimer::timeout, this, &PlantPublisher::resendAll);
}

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

// Where the outbox stands: everything below an id's first entry was
// acknowledged; an id with none held is acknowledged up to the file's
// counter, so the collector is never told to wait for seq it will not get.
// A file held by another program at start is read again at the next poll.
bool PlantPublisher::readOutbox()
{
    if (!parts.isEmpty())
        return true;
    Outbox::dropSpentRetired(*file);
    const QString id = Outbox::id(*file);
    const auto retired = Outbox::retired(*file);
    const auto written = Outbox::counter(*file);
    if (id.isEmpty() || !retired || !written)
        return false;
    QList<Part> read;
    qint64 below = 0;
    for (const Outbox::Retired& r : *retired) {
        read.append({r.outbox, below, r.lastSeq});
        below = r.lastSeq;
    }
    read.append({id, below, std::numeric_limits<qint64>::max()});
    queued = 0;
    for (Part& part : read) {
        const auto held = Outbox::spanBetween(*file, part.below, part.last);
        if (!held)
            return false;
        part.acked = part.removed = held->count > 0 ? held->first - 1 : qMax(part.below, *written);
        queued += held->count;
    }
    parts = read;
    sent = parts.constFirst().acked;
    const auto known = marker.read();
    marked = known && known->outbox == id ? known->seq : 0;
    return true;
}

void PlantPublisher::onConnected()
{
    trace(QStringLiteral("\nMQTT: connected to %1:%2\n").arg(settings.mqtt.host).arg(settings.mqtt.port));
    client->publish(topic(QStringLiteral("status")), Online, QosAtLeastOnce, true);
    for (int i = 0; i < Dosers; ++i) {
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
    const QString id = ack.value(QLatin1String("outbox")).toString();
    // Another file's outbox (this line's data.db replaced) is not ours to clear.
    auto part = std::find_if(parts.begin(), parts.end(), [&id](const Part& p) { return p.id == id; });
    if (part == parts.end())
        return;
    const qint64 seq = ack.value(QLatin1String("seq")).toInteger();
    if (!ackFitsTheFile(*part, seq))
        return;
    if (seq <= part->acked)
        return;
    // Never beyond what was sent: an acknowledgement cannot clear what the
    // collector has not seen, nor another id's entries.
    part->acked = qMin(qMin(seq, part->last), qMax(sent, part->acked));
    removeAcknowledged();
    if (outstanding() > 0)
        resend.start();
    else
        resend.stop();
    pump();
}

// The file's own id acknowledged above anything the file has written: the
// collector holds those seq from another file (data.db put back without the
// console noticing). Clearing on it would delete records never stored.
bool PlantPublisher::ackFitsTheFile(const Part& part, qint64 seq)
{
    if (&part == &parts.constLast()) {
        const auto written = Outbox::counter(*file);
        // Unread, it waits for the next acknowledgement, which a resend brings.
        if (!written)
            return false;
        if (seq > *written) {
            if (ackProblem.isEmpty())
                trace(QStringLiteral("\nMQTT: acknowledgement %1 of outbox %2 refused: data.db has written "
                                     "only up to %3\n")
                          .arg(seq)
                          .arg(part.id)
                          .arg(*written));
            ackProblem = ackMismatchText();
            report();
            return false;
        }
    }
    if (!ackProblem.isEmpty()) {
        trace(QStringLiteral("\nMQTT: acknowledgements agree with data.db again\n"));
        ackProblem.clear();
        report();
    }
    return true;
}

void PlantPublisher::onCollectorStatus(const QByteArray& payload)
{
    const bool online = payload == Online;
    // A collector back from a restart may have lost what it held unstored.
    if (online && !collectorOnline)
        resendAll();
    collectorOnline = online;
}

void PlantPublisher::resendAll()
{
    if (!parts.isEmpty())
        sent = parts.constFirst().acked;
    pump();
}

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
    if (!client || client->state() != MqttClient::State::Connected || parts.isEmpty()) {
        report();
        return;
    }
    bool going = true;
    while (going && outstanding() < Window) {
        const auto entries = Outbox::entriesAfter(*file, sent, int(Window - outstanding()));
        if (!entries || entries->isEmpty() || !markUpTo(entries->constLast().seq))
            break;
        for (const Outbox::Entry& e : *entries) {
            const Part& part = partOf(e.seq);
            if (e.seq > part.acked && !publishEntry(part, e.seq, e.kind, e.key, e.payload)) {
                going = false;
                break;
            }
            sent = e.seq;
        }
    }
    if (outstanding() > 0 && !resend.isActive())
        resend.start();
    report();
}

// Sent beyond the acknowledgements, over all ids.
qint64 PlantPublisher::outstanding() const
{
    qint64 total = 0;
    for (const Part& part : parts)
        total += qMax<qint64>(0, qMin(sent, part.last) - qMax(part.acked, part.below));
    return total;
}

const PlantPublisher::Part& PlantPublisher::partOf(qint64 seq) const
{
    for (const Part& part : parts) {
        if (seq <= part.last)
            return part;
    }
    return parts.constLast();
}

// The marker beside data.db says, before the broker hears it, how far the
// file's own id has gone: a copy put back, or a file rolled back, is then
// known at the next start. Once per read of entries, not per entry.
bool PlantPublisher::markUpTo(qint64 seq)
{
    const Part& own = parts.constLast();
    if (seq <= own.below || seq <= marked)
        return true;
    if (!marker.write({own.id, seq})) {
        if (markerProblem.isEmpty())
            trace(QStringLiteral("\nMQTT: outbox marker %1 not written; entries wait\n").arg(marker.path()));
        markerProblem = markerText(marker.path());
        return false;
    }
    marked = seq;
    markerProblem.clear();
    return true;
}

bool PlantPublisher::publishEntry(const Part& part, qint64 seq, const QString& kind, const QString& key,
                                  const QByteArray& payload)
{
    QJsonObject envelope{{QLatin1String("schema"), SchemaVersion},
                         {QLatin1String("site"), settings.site},
                         {QLatin1String("line"), settings.line},
                         {QLatin1String("outbox"), part.id},
                         {QLatin1String("seq"), seq},
                         {QLatin1String("first"), part.acked + 1},
                         {QLatin1String("type"), kind},
                         {QLatin1String("record"), QJsonDocument::fromJson(payload).object()}};
    // A batch goes under its uuid; an event, an audit row or a signature under its seq.
    const QString tail = kind == QLatin1String("batch") ? QStringLiteral("batch/%1").arg(key)
                                                        : QStringLiteral("%1/%2").arg(kind).arg(seq);
    return client->publish(topic(tail), QJsonDocument(envelope).toJson(QJsonDocument::Compact), QosAtLeastOnce,
                           false);
}

void PlantPublisher::removeAcknowledged()
{
    for (Part& part : parts) {
        if (part.acked > part.removed && Outbox::removeBetween(*file, part.below, part.acked))
            part.removed = part.acked;
    }
    // A retired id with nothing left goes, in data.db and here.
    bool spent = false;
    for (int i = int(parts.size()) - 2; i >= 0; --i) {
        const auto held = Outbox::spanBetween(*file, parts[i].below, parts[i].last);
        if (held && held->count == 0) {
            parts.removeAt(i);
            spent = true;
        }
    }
    if (spent)
        Outbox::dropSpentRetired(*file);
    if (const auto span = Outbox::span(*file))
        queued = span->count;
}

void PlantPublisher::doserState(int doser, const QString& state, const QString& alarm)
{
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
    const QString outboxProblem = markerProblem.isEmpty() ? ackProblem : markerProblem;
    if (now == reportedLink && queued == reportedQueued && problem == reportedProblem
        && outboxProblem == reportedOutboxProblem)
        return;
    reportedLink = now;
    reportedQueued = queued;
    reportedProblem = problem;
    reportedOutboxProblem = outboxProblem;
    emit linkChanged(now, queued, problem, outboxProblem);
}

QString PlantPublisher::ackMismatchText()
{
    return QStringLiteral("подтверждение от сборщика не сходится с базой data.db, записи остаются в очереди");
}

QString PlantPublisher::markerText(const QString& path)
{
    return QStringLiteral("не удаётся записать файл %1, записи остаются в очереди").arg(path);
}

QString PlantPublisher::topic(const QString& tail) const
{
    return settings.prefix() + tail;
}
