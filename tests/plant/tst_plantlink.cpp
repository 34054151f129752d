/*
 * Runs a PlantLink through a local MQTT broker, with OutboxFile writing events into data.db and
 * CollectorPeer answering in the collector's place. Entries are numbered from 1 and published one
 * per topic; the peer notes each by its number, and an acknowledgement carrying the file's outbox
 * id lets the link clear entries up to a number. The cases check when entries go out, go out
 * again, stay or are cleared, and what text the changed signal shows. A marker file beside data.db
 * keeps the id and the highest number sent, which is how a data.db put back from a copy is
 * noticed.
 */
#include "plant/plantlink.h"
#include "plant/plantsettings.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/outboxmarker.h"
#include "db/productionrecords.h"
#include "db/recordqueue.h"
#include "mosquittoserver.h"
#include "net/mqttclient.h"
#include "publishingini.h"
#include "testmain.h"
#include "tlsfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include <map>
#include <memory>

namespace {

const QString dataFile = QStringLiteral("data.db");
const QString site = QStringLiteral("plant-a");
const QString line = QStringLiteral("line-2");
// Spells out site and line, so it has to change together with the two constants above.
const QString prefix = QStringLiteral("v1/plant-a/dosing/line-2/");
// The limit of a wait in milliseconds; the waits end as soon as their condition holds.
constexpr int WaitMs = 15000;

// data.db with events in its outbox, written as the console writes them.
class OutboxFile
{
public:
    OutboxFile()
    {
        // The marker is removed along with the database. Left over from another case, it could
        // tell of more entries than the new file holds and make it look like an old copy.
        for (const char* suffix : {"", "-wal", "-shm", OutboxMarker::Suffix})
            QFile::remove(dataFile + QLatin1String(suffix));
        db = std::make_unique<DbConnection>(dataFile);
        db->makeDurable();
        ProductionRecords::createTables(*db);
        Outbox::createTables(*db);
        queue = std::make_unique<RecordQueue>(*db);
    }

    // Each event goes into one group with its outbox entry. The count in made runs on over several
    // calls, so the texts continue as "event 5", "event 6". No signal reaches the link from here;
    // it has to find new entries by its own polling.
    void journal(int count)
    {
        for (int i = 0; i < count; ++i) {
            queue->exec({ProductionRecords::event(ProductionRecords::RecordTime::now(), 0, 1,
                                                  ProductionRecords::EventKind::Alarm, QStringLiteral("event %1").arg(++made)),
                         Outbox::eventEntry()});
        }
    }

    // Gives -1 when the span cannot be read, a value no case expects, so a failed read is not
    // taken for an empty outbox.
    qint64 queued()
    {
        const auto span = Outbox::span(*db);
        return span ? span->count : -1;
    }

    QString id() { return Outbox::id(*db); }
    OutboxMarker marker() const { return OutboxMarker(dataFile); }
    // Compares the file with its marker and may give the file a new id, so an id fetched earlier
    // can be out of date after this call.
    Outbox::Start settle() { return Outbox::settleId(*db, marker()); }
    qsizetype retiredIds() { return Outbox::retired(*db).value().size(); }

private:
    // Declared before queue, which is built on it, so that the queue is destroyed first.
    std::unique_ptr<DbConnection> db;
    std::unique_ptr<RecordQueue> queue;
    int made = 0;
};

// Writes the settings file and reads it back, so the cases take the same way through
// PlantSettings::read() as a configured console. The empty defaults suit a broker without a login
// and without TLS.
PlantSettings settingsFor(int port, const QString& user = QString(), const QString& password = QString(),
                          const QString& cafile = QString())
{
    PublishingIni{site, line, user, password, cafile}.write(port);
    return PlantSettings::read(QStringLiteral("m42console.ini"), QStringLiteral("host"));
}

// The collector's side of the line, played by the test: it hears what the
// console publishes and acknowledges when the test says so.
class CollectorPeer
{
public:
    // The handler and the subscription are set before the client starts. The subscription covers
    // everything below the prefix, so the peer also receives its own acknowledgements; heard()
    // leaves them out.
    explicit CollectorPeer(int port)
    {
        MqttSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = port;
        client = std::make_unique<MqttClient>(s);
        QObject::connect(client.get(), &MqttClient::messageArrived, client.get(),
                         [this](const QString& topic, const QByteArray& payload) { heard(topic, payload); });
        client->subscribe(prefix + QStringLiteral("#"), 1);
        client->start();
    }

    // Called before a PlantLink is built, so that the peer is on the broker when the first entries
    // go out.
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return client->state() == MqttClient::State::Connected; }, WaitMs);
    }

    // An acknowledgement covers all entries up to seq: with five queued, 2 leaves three. It is
    // published as retained, so the broker keeps the latest one and hands it to a link that
    // connects later.
    void ack(const QString& outbox, qint64 seq)
    {
        const QJsonObject ack{{"outbox", outbox}, {"seq", seq}};
        client->publish(prefix + QStringLiteral("ack"), QJsonDocument(ack).toJson(QJsonDocument::Compact), 1, true);
    }

    void collectorStatus(const QByteArray& status)
    {
        client->publish(QStringLiteral("v1/%1/collector/status").arg(site), status, 1, true);
    }

    // Every envelope heard, by seq, and how often.
    std::map<qint64, QJsonObject> envelopes;
    // The cases clear this to see what is sent from then on. The size of envelopes cannot show
    // that, since a repeated entry only replaces the one already stored under its number.
    std::map<qint64, int> times;
    QString lastStatus;

private:
    // Keeps the last status text, takes in the events and ignores everything else under the
    // prefix.
    void heard(const QString& topic, const QByteArray& payload)
    {
        if (topic == prefix + QStringLiteral("status")) {
            lastStatus = QString::fromUtf8(payload);
            return;
        }
        if (!topic.startsWith(prefix + QStringLiteral("event/")))
            return;
        const QJsonObject envelope = QJsonDocument::fromJson(payload).object();
        const qint64 seq = envelope.value("seq").toInteger();
        // The number in the topic must match the one in the payload. A payload that is no JSON
        // object gives 0 and fails here, and the return inside QCOMPARE keeps it out of the maps.
        QCOMPARE(topic, prefix + QStringLiteral("event/%1").arg(seq));
        envelopes[seq] = envelope;
        ++times[seq];
    }

    std::unique_ptr<MqttClient> client;
};

} // namespace

// Every case that needs a broker or a data.db creates its own, so the cases do not depend on their
// order. They do share m42console.ini in the working directory, which settingsFor() writes anew.
class tst_PlantLink : public QObject
{
    Q_OBJECT

private slots:
    void settingsRefuseWhatIsNoTopicLevel_data();
    void settingsRefuseWhatIsNoTopicLevel();
    void clearsOnlyWhatTheCollectorAcknowledged();
    void resendsWhatIsUnacknowledged();
    void ackAboveTheFileIsRefused();
    void eachEntryGoesUnderItsOwnId();
    void unwrittenMarkerHoldsTheEntries();
    void refusalsInPlainWords_data();
    void refusalsInPlainWords();
};

void tst_PlantLink::settingsRefuseWhatIsNoTopicLevel_data()
{
    // The problem column holds the name of the key the message must mention; empty means that the
    // value is accepted.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("problem");

    // Letters outside ASCII and a space are allowed in a topic level.
    QTest::newRow("good") << "mqtt/line" << QVariant("Линия 2") << QString();
    // A slash would split the name into two topic levels, and + and # are wildcards that MQTT does
    // not allow in a topic one publishes to.
    QTest::newRow("slash") << "mqtt/line" << QVariant("a/b") << "line";
    QTest::newRow("wildcard +") << "mqtt/site" << QVariant("a+") << "site";
    QTest::newRow("wildcard #") << "mqtt/line" << QVariant("#") << "line";
    QTest::newRow("control") << "mqtt/site" << QVariant(QStringLiteral("a\u0001b")) << "site";
    QTest::newRow("too long") << "mqtt/line" << QVariant(QString(65, QLatin1Char('x'))) << "line";
    QTest::newRow("port") << "mqtt/port" << QVariant("abc") << "port";
    // A number, but above 65535, the highest TCP port.
    QTest::newRow("port range") << "mqtt/port" << QVariant(70000) << "port";
}

void tst_PlantLink::settingsRefuseWhatIsNoTopicLevel()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, problem);

    // Starts from settings that are in order and then replaces one key, so that a problem can only
    // come from the value under test.
    settingsFor(1883);
    {
        // QSettings writes its changes out when it is destroyed, so the block has to end before
        // the file is read again.
        QSettings ini(QStringLiteral("m42console.ini"), QSettings::IniFormat);
        ini.setValue(key, value);
    }
    const PlantSettings s = PlantSettings::read(QStringLiteral("m42console.ini"), QStringLiteral("host"));
    // Publishing counts as on even with a bad value, since the host is set; the bad value is
    // reported by problem() instead.
    QVERIFY(s.isOn());
    if (problem.isEmpty())
        QVERIFY2(s.problem().isEmpty(), qPrintable(s.problem()));
    else
        QVERIFY2(s.problem().contains(QStringLiteral("[mqtt] ") + problem), qPrintable(s.problem()));

    // No host: publishing is off, whatever else is set.
    QSettings(QStringLiteral("m42console.ini"), QSettings::IniFormat).remove("mqtt/host");
    // The temporary QSettings in the statement above is already destroyed here, so the removal is
    // in the file.
    QVERIFY(!PlantSettings::read(QStringLiteral("m42console.ini"), QStringLiteral("host")).isOn());
}

// The queue goes from 5 to 3 after the acknowledgement of 2, to 4 with one new event, and to 0
// after the acknowledgement of 6.
void tst_PlantLink::clearsOnlyWhatTheCollectorAcknowledged()
{
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(5);
    CollectorPeer peer(broker.port());
    QVERIFY(peer.waitConnected());

    // The link begins to connect and send on its own; building it is enough.
    PlantLink link(settingsFor(broker.port()), dataFile);
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 5; }, WaitMs));
    QCOMPARE(peer.lastStatus, QStringLiteral("online"));
    // The map is sorted by number, so this is entry 1.
    const QJsonObject first = peer.envelopes.begin()->second;
    QCOMPARE(first.value("schema").toInt(), 1);
    QCOMPARE(first.value("site").toString(), site);
    QCOMPARE(first.value("line").toString(), line);
    QCOMPARE(first.value("outbox").toString(), file.id());
    QCOMPARE(first.value("type").toString(), QStringLiteral("event"));
    // Carries the lowest number the file still holds under this id, which is 1 as long as nothing
    // has been cleared.
    QCOMPARE(first.value("first").toInteger(), 1);
    QCOMPARE(first.value("record").toObject().value("text").toString(), QStringLiteral("event 1"));

    // Sent is not stored: nothing leaves data.db before the collector says so.
    QTest::qWait(500);
    // That something does not happen can only be seen after a pause, hence the fixed wait before
    // this check.
    QCOMPARE(file.queued(), 5);
    // Another file's acknowledgement clears nothing.
    peer.ack(QStringLiteral("some-other-outbox"), 5);
    QTest::qWait(500);
    QCOMPARE(file.queued(), 5);
    // The id now fits, so entries 1 and 2 go and three are left.
    peer.ack(file.id(), 2);
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 3; }, WaitMs));

    // New records go out as they are written; the indicator counts what waits.
    QString shown;
    // The slot takes only the text and drops the signal's second argument, which this case does
    // not need.
    connect(&link, &PlantLink::changed, this, [&shown](const QString& text) { shown = text; });
    file.journal(1);
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 6; }, WaitMs));
    QVERIFY(QTest::qWaitFor([&] { return shown == QStringLiteral("Передача: связь есть, в очереди 4"); }, WaitMs));
    // Entries 1 and 2 were cleared before this one was sent, so the lowest number left in the file
    // is 3.
    QCOMPARE(peer.envelopes.rbegin()->second.value("first").toInteger(), 3);
    peer.ack(file.id(), 6);
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 0; }, WaitMs));
    // With nothing waiting, the text loses its count instead of showing 0.
    QVERIFY(QTest::qWaitFor([&] { return shown == QStringLiteral("Передача: связь есть"); }, WaitMs));
}

// Three things make the link send again: the collector reporting itself online, a lost broker
// connection and a new start. Each time entries 3 and 4 must come, while 1 and 2, already
// acknowledged, must not.
void tst_PlantLink::resendsWhatIsUnacknowledged()
{
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(4);
    CollectorPeer peer(broker.port());
    QVERIFY(peer.waitConnected());
    auto link = std::make_unique<PlantLink>(settingsFor(broker.port()), dataFile);
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 4; }, WaitMs));
    peer.ack(file.id(), 2);
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 2; }, WaitMs));

    // A collector back from a restart may have dropped what it had not stored.
    peer.times.clear();
    peer.collectorStatus("online");
    // Counts the different numbers heard since the clear, so two means that both waiting entries
    // came again.
    QVERIFY(QTest::qWaitFor([&] { return peer.times.size() == 2; }, WaitMs));
    QVERIFY(!peer.times.count(1) && !peer.times.count(2));

    // The broker killed: after the reconnect, from the first unacknowledged on.
    peer.times.clear();
    broker.kill();
    QVERIFY(broker.restart());
    // Allows more time than the other waits, because both the link and the peer first have to find
    // the broker again.
    QVERIFY(QTest::qWaitFor([&] { return peer.times.count(3) && peer.times.count(4); }, 45000));
    QVERIFY(!peer.times.count(1) && !peer.times.count(2));

    // A console restarted: its file still holds 3 and 4, and sends them again.
    link.reset();
    peer.times.clear();
    // The old link is gone before its successor opens the same file, as with a console that is
    // closed and started again.
    link = std::make_unique<PlantLink>(settingsFor(broker.port()), dataFile);
    QVERIFY(QTest::qWaitFor([&] { return peer.times.count(3) && peer.times.count(4); }, WaitMs));
    QVERIFY(!peer.times.count(1) && !peer.times.count(2));
    // Sending again clears nothing; without an acknowledgement both entries stay.
    QCOMPARE(file.queued(), 2);
}

// A collector that stored seq 17 under this id heard them from another file
// (this one put back from a copy): clearing on it would lose records.
void tst_PlantLink::ackAboveTheFileIsRefused()
{
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(5);
    CollectorPeer peer(broker.port());
    QVERIFY(peer.waitConnected());
    // Put together from the publisher's own text, so the case checks when the words appear and not
    // how they are phrased.
    const QString refused = QStringLiteral("Передача: ") + PlantPublisher::ackMismatchText();

    auto link = std::make_unique<PlantLink>(settingsFor(broker.port()), dataFile);
    QString shown;
    bool attention = false;
    // Kept as a lambda because a connection ends with the link it belongs to; the second link has
    // to be connected anew.
    const auto watch = [&] {
        connect(link.get(), &PlantLink::changed, this, [&](const QString& text, bool needs) {
            shown = text;
            attention = needs;
        });
    };
    watch();
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 5; }, WaitMs));
    // The file holds entries 1 to 5 only, so 17 cannot be an answer to what it sent.
    peer.ack(file.id(), 17);
    QVERIFY2(QTest::qWaitFor([&] { return shown == refused; }, WaitMs), qPrintable(shown));
    QVERIFY(attention);
    // Refused as a whole: the five entries that 17 would cover stay too.
    QCOMPARE(file.queued(), 5);

    // Retained, it meets the next start too.
    link.reset();
    // Without this the text from the first link would satisfy the next wait at once, whatever the
    // second link did.
    shown.clear();
    link = std::make_unique<PlantLink>(settingsFor(broker.port()), dataFile);
    watch();
    QVERIFY2(QTest::qWaitFor([&] { return shown == refused; }, WaitMs), qPrintable(shown));
    QCOMPARE(file.queued(), 5);

    // A sound acknowledgement clears what it covers, and the words.
    peer.ack(file.id(), 3);
    // Of five entries three are covered, which leaves 4 and 5.
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 2; }, WaitMs));
    QVERIFY2(QTest::qWaitFor([&] { return shown == QStringLiteral("Передача: связь есть, в очереди 2"); }, WaitMs),
             qPrintable(shown));
    // The refusal does not stick: one fitting acknowledgement also takes the call for attention
    // back.
    QVERIFY(!attention);
}

// data.db rolled back: what it held before the new id goes out, and is
// cleared, under the id it was first sent under; what came after, under the new.
void tst_PlantLink::eachEntryGoesUnderItsOwnId()
{
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(4);
    const QString old = file.id();
    // The marker says that 9 entries were sent under this id while the file knows only 4, which is
    // what a data.db put back from an older copy looks like. settle() therefore answers RolledBack
    // and gives the file a new id.
    QVERIFY(file.marker().write({old, 9}));
    QCOMPARE(file.settle(), Outbox::Start::RolledBack);
    const QString fresh = file.id();
    // The numbering goes on across the change of id: these are entries 5 and 6, the first ones
    // under the new id.
    file.journal(2);
    CollectorPeer peer(broker.port());
    QVERIFY(peer.waitConnected());

    PlantLink link(settingsFor(broker.port()), dataFile);
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 6; }, WaitMs));
    // Both fields are counted per id. Entries 1 to 4 carry the old id with 1 as the lowest number,
    // entries 5 and 6 the new id with 5.
    for (const auto& [seq, envelope] : peer.envelopes) {
        QCOMPARE(envelope.value("outbox").toString(), seq <= 4 ? old : fresh);
        QCOMPARE(envelope.value("first").toInteger(), seq <= 4 ? 1 : 5);
    }
    // The marker told of 6 before the broker heard of it.
    QCOMPARE(file.marker().read().value().outbox, fresh);
    // The marker now follows the new id and its highest number, 6; the 9 of the old id is no
    // longer in it.
    QCOMPARE(file.marker().read().value().seq, 6);

    // The old id acknowledged beyond the file (the file it was copied from
    // went on): only its own entries go, and with them the retired id.
    peer.ack(old, 17);
    // For a retired id a number beyond the file is accepted, unlike for the current one in
    // ackAboveTheFileIsRefused(). It clears the four old entries, 6 - 4 = 2 stay, and the id is
    // dropped as it has no entries left.
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 2 && file.retiredIds() == 0; }, WaitMs));
    QTest::qWait(500);
    // Still 2 after a pause: the 17 must not reach over to entries 5 and 6, though their numbers
    // are lower.
    QCOMPARE(file.queued(), 2);
    peer.ack(fresh, 6);
    QVERIFY(QTest::qWaitFor([&] { return file.queued() == 0; }, WaitMs));
}

// Nothing goes out that the marker beside data.db does not cover: sent
// unmarked, a copy put back later could not be told from the file.
void tst_PlantLink::unwrittenMarkerHoldsTheEntries()
{
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(3);
    // The marker is written by way of a file with this ending. A directory of the same name stands
    // in its place and makes the write fail, without any change to access rights.
    const QString blocker = file.marker().path() + QStringLiteral(".new");
    QVERIFY(QDir().mkdir(blocker));
    CollectorPeer peer(broker.port());
    QVERIFY(peer.waitConnected());

    PlantLink link(settingsFor(broker.port()), dataFile);
    QString shown;
    bool attention = false;
    connect(&link, &PlantLink::changed, this, [&](const QString& text, bool needs) {
        shown = text;
        attention = needs;
    });
    // The text names the marker's path, so that the operator can see which file cannot be written.
    const QString held = QStringLiteral("Передача: ") + PlantPublisher::markerText(file.marker().path());
    QVERIFY2(QTest::qWaitFor([&] { return shown == held; }, WaitMs), qPrintable(shown));
    QVERIFY(attention);
    // Checked after the text has appeared, when the link has tried to mark the entries and failed;
    // by then an unmarked entry could have gone out.
    QVERIFY(peer.envelopes.empty());

    // Writable again: the next poll marks and sends.
    QVERIFY(QDir().rmdir(blocker));
    QVERIFY(QTest::qWaitFor([&] { return peer.envelopes.size() == 3; }, WaitMs));
    // The marker stands at the highest number sent, which is 3.
    QCOMPARE(file.marker().read().value().seq, 3);
    // The complaint gives way to the usual text; all three still wait, since the peer has
    // acknowledged nothing.
    QVERIFY2(QTest::qWaitFor([&] { return shown == QStringLiteral("Передача: связь есть, в очереди 3"); }, WaitMs),
             qPrintable(shown));
}

void tst_PlantLink::refusalsInPlainWords_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<QString>("words");

    // Each row spoils one thing only: here the certificate is right and the password wrong, in the
    // next row the other way round. So the words can be put down to one cause.
    QTest::newRow("wrong password") << "wrong" << false << "не принял имя пользователя или пароль";
    QTest::newRow("certificate of another CA") << "secret" << true << "Сертификат брокера MQTT не принят";
}

void tst_PlantLink::refusalsInPlainWords()
{
    QFETCH(QString, password);
    QFETCH(bool, otherCa);
    QFETCH(QString, words);

    QTemporaryDir certificates;
    TlsFiles tls(certificates.path());
    QVERIFY2(tls.make(), qPrintable(tls.problem()));
    MosquittoServer broker;
    // The broker accepts this one login and shows a certificate signed by caCert().
    broker.setCredentials(QStringLiteral("line2"), QStringLiteral("secret"));
    broker.setTls(tls.caCert(), tls.serverCert(), tls.serverKey());
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    OutboxFile file;
    file.journal(1);

    // The file chosen here is the CA the link trusts. With otherCaCert() the broker's certificate
    // cannot be verified and the connection ends before a password matters.
    PlantLink link(settingsFor(broker.port(), QStringLiteral("line2"), password,
                               otherCa ? tls.otherCaCert() : tls.caCert()),
                   dataFile);
    QString shown;
    bool attention = false;
    connect(&link, &PlantLink::changed, this, [&](const QString& text, bool needs) {
        shown = text;
        attention = needs;
    });
    // Only a part of the text is compared, as the message may carry more around these words.
    QVERIFY2(QTest::qWaitFor([&] { return shown.contains(words); }, WaitMs), qPrintable(shown));
    QVERIFY(attention);
    // The text is shown on the console's screen, so the password must not be in it, not even a
    // wrong one.
    QVERIFY(!shown.contains(password));
    // A refused connection costs no records: the entry waits until the settings are put right.
    QCOMPARE(file.queued(), 1);
}

M42_TEST_MAIN(tst_PlantLink)
#include "tst_plantlink.moc"
