/*
 * Runs the built m42collect as a child process between a real Mosquitto broker and a real
 * PostgreSQL server, and checks it from outside. A test writes a config, starts the collector,
 * waits for "online" on the status topic, publishes envelopes as a line's console and then looks
 * at three things: the ack on the line's topic, the rows in the database and the collector's log.
 * Broker and database are shared by the tests, while console client, signal spy and outbox id are
 * new for each one. Waiting for "online" before publishing matters, because it shows that the
 * collector is up and taking part.
 */
#include "testmain.h"

#include "mosquittoserver.h"
#include "plantbroker.h"
#include "plantenvelopes.h"
#include "postgresserver.h"

#include "collect/collector.h"
#include "collect/plantmessage.h"
#include "collect/rejectedquota.h"
#include "net/mqttclient.h"

#include <QProcess>
#include <QSignalSpy>

#include <csignal>

using namespace PlantEnvelopes;

namespace {

// Also the line's user name at the broker, so its password comes from the same string.
const QString Line = QStringLiteral("line-1");
const QString OtherLine = QStringLiteral("line-2");
constexpr int StartMs = 5000;
constexpr int ArriveMs = 20000;   // generous: a reconnect backoff may be in between
const QString BrokerUser = PlantBroker::collectorUser();
const QString BrokerPassword = PlantBroker::passwordOf(BrokerUser);
const QString Lost = QStringLiteral("lost the broker");

// The built m42collect as a child process; its standard error is kept.
class CollectorProcess
{
public:
    // Waits for the process to start, not for it to be connected; callers wait for the "online"
    // status or for a log line.
    explicit CollectorProcess(const QString& config)
    {
        // Both channels are merged so that one read returns the log whichever of them it was
        // written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42collect"),
                      { QStringLiteral("--config"), config });
        process.waitForStarted(StartMs);
    }

    ~CollectorProcess()
    {
        // A failed check returns from the test at once, so the process may still be running here.
        // Killing it keeps it from taking the messages of the next test.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(StartMs);
        }
    }

    QString output()
    {
        // readAll() hands out each byte once, so the pieces are gathered in text and a later call
        // still sees the whole log from the start.
        text += QString::fromUtf8(process.readAll());
        return text;
    }

    bool waitForOutput(const QString& wanted)
    {
        QElapsedTimer timer;
        timer.start();
        // The wait of up to 100 ms lets output come in between two looks. It ends early when
        // something arrives, so a match is noticed soon after it was written.
        while (!output().contains(wanted) && timer.elapsed() < ArriveMs)
            process.waitForReadyRead(100);
        // Looked at once more, since the text may have come in during the last wait.
        return output().contains(wanted);
    }

    // The exit code, or -1 when it did not end.
    int endBy(int signalNumber)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        // Gives a collector that shuts down in an orderly way time to finish what it holds.
        if (!process.waitForFinished(ArriveMs))
            return -1;
        // Takes in what was written while the process was ending, the last log lines included.
        output();
        // A process ended by a signal has no exit code of its own, so SIGKILL gives -1 as well,
        // the same as a process that did not end.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;

private:
    // The log since the start of the process, grown by output().
    QString text;
};

// Runs m42collect to its end, for configs and arguments it should refuse. On a timeout it returns
// -1 and leaves output as it was, so a collector that wrongly keeps running fails the comparison
// with 2.
int exitCodeFor(const QStringList& arguments, QString& output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42collect"), arguments);
    if (!process.waitForFinished(ArriveMs))
        return -1;
    output = QString::fromUtf8(process.readAll());
    return process.exitCode();
}

} // namespace

class TestCollector : public QObject
{
    Q_OBJECT

private:
    // Both servers live as long as the test object. A test that stops the database has to start it
    // again before it ends.
    MosquittoServer broker;
    PostgresServer database;
    // The client playing the console of Line, logged in as that line; made anew in init().
    std::unique_ptr<MqttClient> console;
    // What the console client received, oldest first: argument 0 is the topic, argument 1 the
    // payload.
    std::unique_ptr<QSignalSpy> arrived;
    // A new id per test, so that rows and acks left by earlier tests can be told from this one's.
    QString outbox;

    // Writes to the same path each time, replacing the previous config. extraPostgres is put
    // straight behind the conninfo, so it has to begin with a space.
    QString writeConfig(const QString& password = BrokerPassword, const QString& extraPostgres = QString())
    {
        const QString path = QDir::current().filePath(QStringLiteral("m42collect.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        // The texts go in through one arg() call with several arguments. That replaces them in a
        // single pass, so a percent sign in a password or in the conninfo is not taken for a place
        // marker.
        file.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nsite=%2\nuser=%3\npassword=%4\n"
                                  "[postgresql]\nconninfo=%5%6\n")
                       .arg(broker.port())
                       .arg(Site, BrokerUser, password, database.conninfo(), extraPostgres)
                       .toUtf8());
        return path;
    }

    void publish(const Envelope& envelope)
    {
        // QoS 1, so the broker confirms the message, and not retained, so it is not handed to
        // later subscribers. A failed QVERIFY leaves this helper and marks the test as failed.
        QVERIFY(console->publish(envelope.topic, envelope.payload, 1, false));
    }

    // A client of a line's own login, connected.
    std::unique_ptr<MqttClient> lineClient(const QString& line, const QString& clientId = QString(),
                                           bool cleanSession = true)
    {
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.port();
        settings.user = line;
        settings.password = PlantBroker::passwordOf(line);
        settings.clientId = clientId;
        settings.cleanSession = cleanSession;
        auto client = std::make_unique<MqttClient>(settings);
        // The spy is set before start(), or a quick connection could be missed.
        QSignalSpy connected(client.get(), &MqttClient::connected);
        // Callers have to check for null: it means the client did not start or was not connected
        // within StartMs.
        if (!client->start() || !connected.wait(StartMs))
            return nullptr;
        return client;
    }

    // The last retained or live payload on a topic, as the test console saw it.
    QByteArray last(const QString& topic) const
    {
        // Searched from the newest back, since older payloads on the same topic are still in the
        // list.
        for (qsizetype i = arrived->size() - 1; i >= 0; --i) {
            if (arrived->at(i).at(0).toString() == topic)
                return arrived->at(i).at(1).toByteArray();
        }
        // Empty when nothing has come on the topic. Tests that expect a repeated payload clear the
        // list first, so that the old one cannot pass for the new one.
        return QByteArray();
    }

    QString statusTopic() const { return QStringLiteral("v1/%1/collector/status").arg(Site); }
    // The ack topic of Line; acks for the other line do not reach this console.
    QString ackTopic() const { return QStringLiteral("v1/%1/dosing/%2/ack").arg(Site, Line); }
    QByteArray ack(qint64 seq) const
    {
        // The exact bytes expected of an ack. The outbox id is part of them, so an ack belonging
        // to another test's outbox cannot match.
        return compact({ { "outbox", outbox }, { "seq", seq } });
    }

    QString sql(const QString& query)
    {
        QString output;
        // A marker instead of an empty string, so that a failed query is not mistaken for one
        // without rows.
        return database.runSql(query, &output) ? output : QStringLiteral("<failed>");
    }

private slots:
    void initTestCase()
    {
        // The plant guide's broker: the collector and each line a user of its own, under its ACL.
        PlantBroker::setUp(broker, Site, { Line, OtherLine });
        QVERIFY2(broker.start(), qPrintable(broker.problem()));
        QVERIFY2(database.start(), qPrintable(database.problem()));
    }

    void init()
    {
        // A fresh outbox per test: acks and queues of the previous ones do not count.
        outbox = QUuid::createUuid().toString(QUuid::WithoutBraces);
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.port();
        settings.user = Line;
        settings.password = PlantBroker::passwordOf(Line);
        console = std::make_unique<MqttClient>(settings);
        arrived = std::make_unique<QSignalSpy>(console.get(), &MqttClient::messageArrived);
        // Subscribed before start(), so the topics are known to the client when it connects.
        // Whatever is retained on them then turns up in arrived as well.
        console->subscribe(statusTopic(), 1);
        console->subscribe(ackTopic(), 1);
        QSignalSpy connected(console.get(), &MqttClient::connected);
        QVERIFY(console->start());
        QVERIFY(connected.wait(StartMs));
    }

    void cleanup()
    {
        // The spy watches the client, so it goes first.
        arrived.reset();
        console.reset();
    }

    void storesAndAcks()
    {
        // Sends seq 1, 3 and then 2. The ack stops at 1 while 2 is missing and jumps to 3 when 2
        // fills the gap.
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        publish(batchEnvelope(Line, outbox, 1, QStringLiteral("b-") + outbox));
        publish(eventEnvelope(Line, outbox, 3));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
        publish(eventEnvelope(Line, outbox, 2));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);

        // A repeat is acked again, not stored again.
        arrived->clear();
        publish(eventEnvelope(Line, outbox, 2));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);
        // Seqs 2 and 3 were events and seq 1 a batch, so two rows are right even though seq 2 was
        // sent twice.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_dose WHERE batch_uuid = 'b-%1'").arg(outbox)),
                 QStringLiteral("3"));

        // SIGTERM is the orderly way to stop: exit code 0, with the status turning to "offline".
        QCOMPARE(collector.endBy(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        QVERIFY(!collector.output().contains(BrokerPassword));
    }

    // Killed at any moment, the collector loses nothing: the broker queues
    // for its session, and what it held unstored comes again from the console.
    void killedAndStartedAgain()
    {
        {
            // The braces end this collector's life before the second one starts.
            CollectorProcess collector(writeConfig());
            QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
            publish(eventEnvelope(Line, outbox, 1));
            QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
            QCOMPARE(collector.endBy(SIGKILL), -1);   // killed: no exit code
        }
        // A killed process cannot publish this itself, so it has to come from the broker, as an
        // MQTT will does. Waiting for it also makes sure that the broker has noticed the loss
        // before more events are sent.
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        for (int seq = 2; seq <= 40; ++seq)
            publish(eventEnvelope(Line, outbox, seq));

        // The same config means the same site and user, so the second process can pick up what was
        // queued for the first.
        CollectorProcess again(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(40), ArriveMs);
        // Rows, distinct seqs, lowest and highest: 40|40|1|40 leaves room neither for a missing
        // event nor for a double one.
        QCOMPARE(sql(QStringLiteral("SELECT count(*), count(DISTINCT seq), min(seq), max(seq) FROM m42_event "
                                    "WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("40|40|1|40"));
    }

    // PostgreSQL gone: said once, nothing acked, the queue kept; once back,
    // everything is stored and acked.
    void postgresOutage()
    {
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        // One acked event before the outage gives a known ack to compare with while the database
        // is away.
        publish(eventEnvelope(Line, outbox, 1));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);

        database.stop();
        for (int seq = 2; seq <= 5; ++seq)
            publish(eventEnvelope(Line, outbox, seq));
        QVERIFY(collector.waitForOutput(QStringLiteral("lost PostgreSQL")));
        // The status follows the database as well: the collector is running and connected to the
        // broker, yet reports "offline" because it cannot store.
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        // Long enough for a few reconnect attempts (1 s, 2 s, ...).
        QTest::qWait(4000);
        // Still the ack from before the outage: what is not stored must not be acked, or the
        // console would delete it.
        QCOMPARE(last(ackTopic()), ack(1));

        QVERIFY2(database.start(), qPrintable(database.problem()));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(5), ArriveMs);
        // Compared without waiting: "online" has to be out by the time the ack for 5 arrives.
        QCOMPARE(last(statusTopic()), QByteArray("online"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("5"));
        const QString log = collector.output();
        // The several reconnect attempts during the wait must not repeat the message.
        QCOMPARE(log.count(QStringLiteral("lost PostgreSQL")), 1);
        QVERIFY2(log.count(QStringLiteral("PostgreSQL cannot be used")) <= 1, qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("PostgreSQL is back")), 1);
    }

    // data.db put back from an older copy of its own: its counter is behind,
    // so new records come under seqs already stored. They are kept as
    // rejected, said once however often they come, and the ack stays below
    // them, so the console keeps them.
    void otherContentsUnderSeenSeqs()
    {
        // Seqs 1 to 3 are stored first. Then 2, 3 and 4 come with another text: 2 and 3 clash with
        // what is stored, while 4 is new and goes in.
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        for (int seq = 1; seq <= 3; ++seq)
            publish(eventEnvelope(Line, outbox, seq));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);

        const QString restored = QStringLiteral("Партия 9 выполнена: 9.0 кг");
        const auto sendRestored = [&] {
            for (int seq = 2; seq <= 4; ++seq)
                publish(eventEnvelope(Line, outbox, seq, 2, restored));
        };
        sendRestored();
        QTRY_COMPARE_WITH_TIMEOUT(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(outbox)),
                                  QStringLiteral("4"), ArriveMs);
        // The ack goes back from 3 to 1, just below the first seq that clashed, so the console
        // does not delete records that were not stored as events.
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
        // Sent again, as a console that cannot move on does every 30 s.
        arrived->clear();
        sendRestored();
        // Waits for whichever ack comes and compares it afterwards. Waiting for ack 1 directly
        // would pass over a wrong one that came before it.
        QTRY_VERIFY_WITH_TIMEOUT(!last(ackTopic()).isEmpty(), ArriveMs);
        QCOMPARE(last(ackTopic()), ack(1));

        // Events 1 to 3 keep their first text; just 4 has the new one.
        QCOMPARE(sql(QStringLiteral("SELECT string_agg(seq || ':' || text, ',' ORDER BY seq) FROM m42_event "
                                    "WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("1:Дозатор 3: авария,2:Дозатор 3: авария,3:Дозатор 3: авария,4:%1").arg(restored));
        // Each clashing seq is kept once although it was sent twice. The payload is searched as
        // text to show that the new contents are what was kept.
        QCOMPARE(sql(QStringLiteral("SELECT string_agg(seq::text, ',' ORDER BY seq) FROM m42_rejected "
                                    "WHERE outbox = '%1' AND strpos(convert_from(payload, 'UTF8'), '%2') > 0")
                         .arg(outbox, restored)),
                 QStringLiteral("2,3"));
        const QString log = collector.output();
        // Two lines in the log, one per clashing seq, not four for the two rounds.
        QCOMPARE(log.count(QStringLiteral("taken before with other contents")), 2);
        QVERIFY2(log.contains(QStringLiteral("rejected %1: seq 2 of outbox %2")
                                  .arg(PlantEnvelopes::topic(Line, QStringLiteral("event"), QStringLiteral("2")), outbox)),
                 qPrintable(log));
    }

    // The plant database restored from an older dump holds less than the
    // consoles know was acked: their outboxes begin above its marks. It takes
    // "first" as the place to ack from, and says so once.
    void plantDatabaseOlderThanTheConsole()
    {
        QTemporaryDir dir;
        const QString dumpFile = dir.filePath(QStringLiteral("plant.dump"));
        {
            CollectorProcess collector(writeConfig());
            QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
            for (int seq = 1; seq <= 3; ++seq)
                publish(eventEnvelope(Line, outbox, seq));
            QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);
            // Dumped with the mark at 3; seqs 4 to 6 are stored and acked after it, so the
            // restored database knows nothing of them.
            QVERIFY(database.dump(dumpFile));
            for (int seq = 4; seq <= 6; ++seq)
                publish(eventEnvelope(Line, outbox, seq, 4));
            QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(6), ArriveMs);
            // Ended before the restore, so that no collector is connected while the database is
            // replaced.
            QCOMPARE(collector.endBy(SIGTERM), 0);
        }
        QVERIFY(database.restore(dumpFile));
        // Confirms the starting point: the database says 3 while the console was told 6.
        QCOMPARE(sql(QStringLiteral("SELECT acked_seq FROM m42_outbox WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("3"));

        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        // The console deleted up to 6 when it was acked: it holds 7 and up.
        for (int seq = 7; seq <= 9; ++seq)
            publish(eventEnvelope(Line, outbox, seq, 7));
        // From a mark of 3, waiting for 4 would hold the line forever, as the console no longer
        // has it. With first = 7 the count starts at 6, and 7, 8 and 9 carry it to 9.
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(9), ArriveMs);
        arrived->clear();
        // Still first = 7, but the mark is now at 9, so nothing has to be skipped and the message
        // must not be logged again.
        publish(eventEnvelope(Line, outbox, 10, 7));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(10), ArriveMs);

        // 4 to 6 are gone for good: the dump was older and the console had already deleted them.
        QCOMPARE(sql(QStringLiteral("SELECT string_agg(seq::text, ',' ORDER BY seq) FROM m42_event WHERE outbox = '%1'")
                         .arg(outbox)),
                 QStringLiteral("1,2,3,7,8,9,10"));
        const QString said = QStringLiteral("outbox %1 of line %2: nothing below seq 7 is held by the console; "
                                            "acknowledging from there (the plant database is older than the console)")
                                 .arg(outbox, Line);
        QCOMPARE(collector.output().count(said), 1);
    }

    // A line's login floods m42_rejected with junk: what is kept stays under
    // the line's cap, the rest is counted and said, and good records of that
    // line and another still go through.
    void floodOfRejectedCapped()
    {
        // 200 messages of 1,000,000 bytes, 200 MB in all.
        constexpr int FloodCount = 200;
        constexpr int FloodSize = 1000 * 1000;
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        // The junk is no JSON, so the collector reads no seq from it. The 77 in the topic neither
        // opens a gap nor moves the ack.
        const QString floodTopic = PlantEnvelopes::topic(Line, QStringLiteral("event"), QStringLiteral("77"));
        const QByteArray junk(FloodSize, 'x');
        for (int i = 0; i < FloodCount; ++i)
            QVERIFY(console->publish(floodTopic, junk, 1, false));
        // Sent behind the flood on the same connection, so its ack shows that the flood did not
        // stop this line.
        publish(eventEnvelope(Line, outbox, 1));

        const std::unique_ptr<MqttClient> other = lineClient(OtherLine);
        QVERIFY(other);
        // The other line gets an outbox of its own, so its event can be counted apart.
        const QString otherOutbox = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const Envelope otherEvent = eventEnvelope(OtherLine, otherOutbox, 1);
        QVERIFY(other->publish(otherEvent.topic, otherEvent.payload, 1, false));

        // Three times the usual wait, since 200 MB have to be worked through first.
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs * 3);
        QTRY_COMPARE_WITH_TIMEOUT(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(otherOutbox)),
                                  QStringLiteral("1"), ArriveMs);

        const QString rows = QStringLiteral("FROM m42_rejected WHERE topic = '%1'").arg(floodTopic);
        // coalesce turns the NULL that sum() gives for no rows into 0.
        const qint64 keptBytes = sql(QStringLiteral("SELECT coalesce(sum(length(payload)), 0) ") + rows).toLongLong();
        QVERIFY2(keptBytes <= RejectedQuota::BytesPerLine, qPrintable(QString::number(keptBytes)));
        // Every message of the flood is either kept or counted in a row of its minute.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FILTER (WHERE length(payload) > 0) + coalesce(sum(substring(why "
                                    "FROM '^([0-9]+) rejected messages')::int) FILTER (WHERE length(payload) = 0), 0) ")
                     + rows),
                 QString::number(FloodCount));
        QVERIFY2(collector.output().contains(QStringLiteral("line %1: more than %2 rejected messages")
                                                 .arg(Line).arg(RejectedQuota::RowsPerWindow)),
                 qPrintable(collector.output().right(2000)));
        // Dropped messages are not logged one by one, or the flood would go on in the log; fewer
        // than 100 lines for 200 messages show it.
        QVERIFY(collector.output().count(QStringLiteral("rejected %1").arg(floodTopic)) < FloodCount / 2);
    }

    // Client ids are the users' names: a line's login asking for the
    // collector's id neither knocks the collector off nor gets its session.
    void collectorsClientIdCannotBeTaken()
    {
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        // Asks for the collector's id with a persistent session. Were the id granted, the broker
        // would drop the collector's connection and hand its queued messages to this client.
        const std::unique_ptr<MqttClient> thief = lineClient(OtherLine, QStringLiteral("m42collect-%1").arg(Site), false);
        QVERIFY(thief);
        QSignalSpy stolen(thief.get(), &MqttClient::messageArrived);
        publish(eventEnvelope(Line, outbox, 1));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
        // The ack has come by now, so the event went through the collector; this client must have
        // seen none of it.
        QCOMPARE(stolen.size(), 0);
        QVERIFY2(!collector.output().contains(Lost), qPrintable(collector.output()));
        QCOMPARE(last(statusTopic()), QByteArray("online"));
    }

    // The broker setup the plant's guide shows is the one these tests run with.
    void guideShowsTheBrokerSetup()
    {
        QFile guide(QStringLiteral(M42_SOURCE_DIR "/docs/several-lines.md"));
        QVERIFY(guide.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(guide.readAll());
        const QString acl = PlantBroker::acl(Site, { Line, OtherLine });
        // The file's name in front and the closing fence behind tie both ends, so a rule added to
        // the guide alone fails as well as one left out of it.
        QVERIFY2(text.contains(QStringLiteral("# /etc/mosquitto/m42.acl\n") + acl + QStringLiteral("```")), qPrintable(acl));
        // A line break on both sides matches whole lines, so a setting that is commented out or
        // has something after it does not count.
        for (const QString& setting : PlantBroker::globalSettings())
            QVERIFY2(text.contains(QLatin1Char('\n') + setting + QLatin1Char('\n')), qPrintable(setting));
        // Options of a listener go below its line.
        const qsizetype listener = text.indexOf(QStringLiteral("\nlistener 8883\n"));
        // Must be found: the search below starts at this position, and a miss there gives -1,
        // which is not greater than it.
        QVERIFY(listener > 0);
        for (const QString& setting : PlantBroker::listenerSettings())
            QVERIFY2(text.indexOf(QLatin1Char('\n') + setting + QLatin1Char('\n'), listener) > listener, qPrintable(setting));
        // The broker's limit and the parser's have to stay equal, or one would let through or
        // refuse sizes that the other treats differently.
        QCOMPARE(PlantBroker::MessageSizeLimit, PlantMessage::MaxPayload);
    }

    // PostgreSQL away while a line's login sends megabytes: what waits in
    // memory is bounded in bytes as well, the rest is dropped unacked, and
    // the records come again from their console once it is back.
    void queueBoundedInBytes()
    {
        constexpr int FloodSize = 1000 * 1000;
        // Twenty messages more than the byte cap can hold, so some have to be dropped.
        const int floodCount = int(Collector::QueueCapBytes / FloodSize) + 20;
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        database.stop();
        // Gives the collector something to store, which makes it notice that the server is gone
        // before the flood starts.
        publish(eventEnvelope(Line, outbox, 1));
        QVERIFY(collector.waitForOutput(QStringLiteral("lost PostgreSQL")));
        const QString floodTopic = PlantEnvelopes::topic(Line, QStringLiteral("event"), QStringLiteral("78"));
        const QByteArray junk(FloodSize, 'y');
        for (int i = 0; i < floodCount; ++i)
            QVERIFY(console->publish(floodTopic, junk, 1, false));
        QVERIFY2(collector.waitForOutput(QStringLiteral("new ones are dropped unacked")), qPrintable(collector.output()));

        QVERIFY2(database.start(), qPrintable(database.problem()));
        // Records sent before this line appears could be dropped like the flood, and nobody in
        // this test would send them a third time.
        QVERIFY(collector.waitForOutput(QStringLiteral("taking messages again")));
        // Seq 1 is sent again as a console would do it. Whether the first copy was stored or not,
        // it ends up stored once and the ack can reach 2.
        publish(eventEnvelope(Line, outbox, 1));
        publish(eventEnvelope(Line, outbox, 2));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(2), ArriveMs);
    }

    void rejectedLogged()
    {
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        const QString topic = PlantEnvelopes::topic(Line, QStringLiteral("event"), QStringLiteral("1"));
        // The broker takes payloads of whatever form, so the collector has to be the one to
        // notice.
        QVERIFY(console->publish(topic, QByteArray("{ not json"), 1, false));
        QVERIFY(collector.waitForOutput(QStringLiteral("rejected %1: not JSON").arg(topic)));
        // A bad message is refused by itself and does not end the process.
        QCOMPARE(collector.process.state(), QProcess::Running);
    }

    void passwordNeverShown()
    {
        // The wrong password contains the right one, so the search below finds either of them in
        // the log. The PostgreSQL password goes in behind the conninfo, to be searched for in the
        // same way.
        CollectorProcess collector(writeConfig(QStringLiteral("wrong-") + BrokerPassword,
                                               QStringLiteral(" password=Pg-secret-7")));
        QVERIFY(collector.waitForOutput(QStringLiteral("refused")));
        // A refused login does not keep the collector from ending in an orderly way.
        QCOMPARE(collector.endBy(SIGTERM), 0);
        QVERIFY2(!collector.output().contains(BrokerPassword), qPrintable(collector.output()));
        QVERIFY2(!collector.output().contains(QStringLiteral("Pg-secret-7")), qPrintable(collector.output()));
    }

    void badConfig_data()
    {
        // The whole config text, followed by the section/key that the error message has to name.
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("named");

        // A config complete enough to be accepted; each row below spoils one thing in it.
        const QString good = QStringLiteral("[mqtt]\nhost=127.0.0.1\nsite=plant-a\n[postgresql]\nconninfo=dbname=x\n");
        QTest::newRow("no host") << QString(good).replace(QStringLiteral("host=127.0.0.1\n"), QString()) << "mqtt/host";
        QTest::newRow("no site") << QString(good).replace(QStringLiteral("site=plant-a\n"), QString()) << "mqtt/site";
        // "#" is an MQTT wildcard and "/" parts topic levels, so a site holding them would change
        // the meaning of every topic built from it.
        QTest::newRow("site with a wildcard") << QString(good).replace(QStringLiteral("plant-a"), QStringLiteral("plant/#"))
                                              << "mqtt/site";
        // One above 65535, the highest port there is, would do as well.
        QTest::newRow("port out of range") << good + QStringLiteral("[mqtt]\nport=70000\n") << "mqtt/port";
        QTest::newRow("no conninfo") << QString(good).replace(QStringLiteral("conninfo=dbname=x\n"), QString())
                                     << "postgresql/conninfo";
        // The opening quote has no partner, so libpq cannot parse the string.
        QTest::newRow("conninfo not libpq's")
            << QString(good).replace(QStringLiteral("dbname=x"), QStringLiteral("dbname='x")) << "postgresql/conninfo";
        // Carries the real password, so the check in badConfig that it is not printed has
        // something to find.
        QTest::newRow("password without user") << good + QStringLiteral("[mqtt]\npassword=%1\n").arg(BrokerPassword)
                                               << "mqtt/user";
        QTest::newRow("CA file not there") << good + QStringLiteral("[mqtt]\ncafile=/nonexistent/ca.pem\n") << "mqtt/cafile";
    }

    void badConfig()
    {
        QFETCH(QString, ini);
        QFETCH(QString, named);
        QFile file(QStringLiteral("bad.ini"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(ini.toUtf8());
        // Closed here so that the contents are on disk before the other process reads them.
        file.close();
        QString output;
        // 2 is the exit code for a config or command line that cannot be used; -1 would mean that
        // the collector went on running.
        QCOMPARE(exitCodeFor({ QStringLiteral("--config"), file.fileName() }, output), 2);
        QVERIFY2(output.contains(named), qPrintable(output));
        QVERIFY(!output.contains(BrokerPassword));
    }

    void badUsage()
    {
        // Without arguments the message has to name the option that is missing; with a path that
        // does not exist it has to name the path.
        QString output;
        QCOMPARE(exitCodeFor({}, output), 2);
        QVERIFY(output.contains(QStringLiteral("--config")));
        QCOMPARE(exitCodeFor({ QStringLiteral("--config"), QStringLiteral("/nonexistent/m42collect.ini") }, output), 2);
        QVERIFY(output.contains(QStringLiteral("/nonexistent/m42collect.ini")));
    }
};

// The class has Q_OBJECT in a .cpp file, so the code moc makes for it has to be included below.
M42_TEST_MAIN(TestCollector)
#include "tst_collector.moc"
