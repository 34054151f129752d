/*
 * Runs the built m42collect as a child process between a real MQTT broker and a real PostgreSQL
 * server, with the test playing the console. A test writes a config file, starts a
 * CollectorProcess, publishes envelopes and then waits for the ack and status messages that come
 * back, looking into the database and the collector's log where those do not tell enough. Broker
 * and database are started once and shared by the tests, while init() makes a new console client
 * and outbox id for each. A test that stops a server therefore has to start it again.
 */
#include "testmain.h"

#include "mosquittoserver.h"
#include "plantenvelopes.h"
#include "postgresserver.h"

#include "net/mqttclient.h"

#include <QProcess>
#include <QSignalSpy>

#include <csignal>

using namespace PlantEnvelopes;

namespace {

const QString Line = QStringLiteral("line-1");
constexpr int StartMs = 5000;
constexpr int ArriveMs = 20000;   // generous: a reconnect backoff may be in between
const QString BrokerUser = QStringLiteral("collector");
const QString BrokerPassword = QStringLiteral("Pw-never-shown-42");

// The built m42collect as a child process; its standard error is kept.
class CollectorProcess
{
public:
    explicit CollectorProcess(const QString& config)
    {
        // Both output channels go into one stream, so a search for a message or a password covers
        // whatever the process prints.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42collect"),
                      { QStringLiteral("--config"), config });
        process.waitForStarted(StartMs);
    }

    // A failed check leaves the test function early; the collector must still be gone before the
    // next test starts its own on the same broker.
    ~CollectorProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(StartMs);
        }
    }

    // readAll() empties the process buffer, so the text is gathered here and each call returns the
    // whole log from the start. That is what makes counting a message in it meaningful.
    QString output()
    {
        text += QString::fromUtf8(process.readAll());
        return text;
    }

    bool waitForOutput(const QString& wanted)
    {
        QElapsedTimer timer;
        timer.start();
        // The wait is cut into 100 ms pieces so that the deadline is looked at even when the
        // collector prints nothing. The search after the loop also takes in what came during the
        // last piece.
        while (!output().contains(wanted) && timer.elapsed() < ArriveMs)
            process.waitForReadyRead(100);
        return output().contains(wanted);
    }

    // The exit code, or -1 when it did not end.
    int endBy(int signalNumber)
    {
        ::kill(pid_t(process.processId()), signalNumber);
        if (!process.waitForFinished(ArriveMs))
            return -1;
        // Takes in the last lines printed before the end, so later searches cover the shutdown
        // too.
        output();
        // A process ended by a signal it does not handle has no exit code of its own, so it gives
        // -1 as well; a handled SIGTERM can give 0.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;

private:
    QString text;
};

// For runs that are expected to end by themselves. When the process does not end in time, output
// keeps its earlier content.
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
    MosquittoServer broker;
    PostgresServer database;
    // The client and its spy are made anew for each test, while the two servers above live as long
    // as the test object.
    std::unique_ptr<MqttClient> console;
    std::unique_ptr<QSignalSpy> arrived;
    QString outbox;

    // Writes the same file each time, so a later call replaces the earlier config. extraPostgres
    // is put directly behind the conninfo and has to bring its own leading space.
    QString writeConfig(const QString& password = BrokerPassword, const QString& extraPostgres = QString())
    {
        const QString path = QDir::current().filePath(QStringLiteral("m42collect.ini"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        // The port fills %1 first; the five strings then go in by one call, so a percent sign and
        // digit inside a password or conninfo is not taken for a placeholder.
        file.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nsite=%2\nuser=%3\npassword=%4\n"
                                  "[postgresql]\nconninfo=%5%6\n")
                       .arg(broker.port())
                       .arg(Site, BrokerUser, password, database.conninfo(), extraPostgres)
                       .toUtf8());
        return path;
    }

    void publish(const Envelope& envelope)
    {
        QVERIFY(console->publish(envelope.topic, envelope.payload, 1, false));
    }

    // The last retained or live payload on a topic, as the test console saw it.
    QByteArray last(const QString& topic) const
    {
        // Searched from the newest message back. With no message on the topic the result is empty,
        // which equals neither a status nor an ack, so a QTRY comparison goes on waiting.
        for (qsizetype i = arrived->size() - 1; i >= 0; --i) {
            if (arrived->at(i).at(0).toString() == topic)
                return arrived->at(i).at(1).toByteArray();
        }
        return QByteArray();
    }

    QString statusTopic() const { return QStringLiteral("v1/%1/collector/status").arg(Site); }
    QString ackTopic() const { return QStringLiteral("v1/%1/dosing/%2/ack").arg(Site, Line); }
    // Compared byte for byte, so the collector's ack must hold exactly these two fields in compact
    // form.
    QByteArray ack(qint64 seq) const
    {
        return compact({ { "outbox", outbox }, { "seq", seq } });
    }

    // The marker for a failed query equals no expected result, so the comparison fails and shows
    // it.
    QString sql(const QString& query)
    {
        QString output;
        return database.runSql(query, &output) ? output : QStringLiteral("<failed>");
    }

private slots:
    void initTestCase()
    {
        broker.setCredentials(BrokerUser, BrokerPassword);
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
        settings.user = BrokerUser;
        settings.password = BrokerPassword;
        // A broker drops an older client when a new one comes with the same id; the outbox in the
        // id keeps the tests' clients apart.
        settings.clientId = QStringLiteral("test-console-") + outbox;
        console = std::make_unique<MqttClient>(settings);
        // The spy has to exist before start(), or a status the broker has retained could arrive
        // before anyone records it.
        arrived = std::make_unique<QSignalSpy>(console.get(), &MqttClient::messageArrived);
        console->subscribe(statusTopic(), 1);
        console->subscribe(ackTopic(), 1);
        // Also made before start(), so that a quick connection is not missed.
        QSignalSpy connected(console.get(), &MqttClient::connected);
        QVERIFY(console->start());
        QVERIFY(connected.wait(StartMs));
    }

    void cleanup()
    {
        // The spy goes first, while the client it listens to still exists.
        arrived.reset();
        console.reset();
    }

    void storesAndAcks()
    {
        CollectorProcess collector(writeConfig());
        // Published only once the collector reports itself online, because a broker does not keep
        // a message for a client it has no session for.
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        publish(batchEnvelope(Line, outbox, 1, QStringLiteral("b-") + outbox));
        publish(eventEnvelope(Line, outbox, 3));
        // Seq 3 has arrived but 2 has not, so the ack stays at 1. Once 2 is in, the ack moves to 3
        // in one step.
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
        publish(eventEnvelope(Line, outbox, 2));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);

        // A repeat is acked again, not stored again.
        arrived->clear();
        publish(eventEnvelope(Line, outbox, 2));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(3), ArriveMs);
        // Seq 1 was the batch, so the two event rows are 2 and 3. The batch brings three doses,
        // two of doser 1 and one of doser 3.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_dose WHERE batch_uuid = 'b-%1'").arg(outbox)),
                 QStringLiteral("3"));

        QCOMPARE(collector.endBy(SIGTERM), 0);
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        QVERIFY(!collector.output().contains(BrokerPassword));
    }

    // Killed at any moment, the collector loses nothing: the broker queues
    // for its session, and what it held unstored comes again from the console.
    void killedAndStartedAgain()
    {
        {
            CollectorProcess collector(writeConfig());
            QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
            publish(eventEnvelope(Line, outbox, 1));
            QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);
            QCOMPARE(collector.endBy(SIGKILL), -1);   // killed: no exit code
        }
        // A killed process can send nothing itself, so this status comes from the broker, as an
        // MQTT will does. Waiting for it makes sure the broker has noticed the end before more is
        // published.
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        // These 39 events are sent while no collector is running.
        for (int seq = 2; seq <= 40; ++seq)
            publish(eventEnvelope(Line, outbox, seq));

        CollectorProcess again(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(40), ArriveMs);
        // Forty rows with forty different seqs from 1 to 40 leave room for neither a gap nor a
        // double.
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
        publish(eventEnvelope(Line, outbox, 1));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(1), ArriveMs);

        database.stop();
        for (int seq = 2; seq <= 5; ++seq)
            publish(eventEnvelope(Line, outbox, seq));
        QVERIFY(collector.waitForOutput(QStringLiteral("lost PostgreSQL")));
        // The process is still running here; its status tells whether it can store, not just
        // whether it is alive.
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("offline"), ArriveMs);
        // Long enough for a few reconnect attempts (1 s, 2 s, ...).
        QTest::qWait(4000);
        QCOMPARE(last(ackTopic()), ack(1));

        // Needed by the tests that follow as well, since they use the same server.
        QVERIFY2(database.start(), qPrintable(database.problem()));
        QTRY_COMPARE_WITH_TIMEOUT(last(ackTopic()), ack(5), ArriveMs);
        QCOMPARE(last(statusTopic()), QByteArray("online"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event WHERE outbox = '%1'").arg(outbox)),
                 QStringLiteral("5"));
        // The outage is reported on its changes, not on each attempt: one line when the connection
        // is lost, at most one on failing to get it back, and one on the return.
        const QString log = collector.output();
        QCOMPARE(log.count(QStringLiteral("lost PostgreSQL")), 1);
        QVERIFY2(log.count(QStringLiteral("PostgreSQL cannot be used")) <= 1, qPrintable(log));
        QCOMPARE(log.count(QStringLiteral("PostgreSQL is back")), 1);
    }

    void rejectedLogged()
    {
        CollectorProcess collector(writeConfig());
        QTRY_COMPARE_WITH_TIMEOUT(last(statusTopic()), QByteArray("online"), ArriveMs);
        // The local variable hides the function of the same name, so the call has to name its
        // namespace.
        const QString topic = PlantEnvelopes::topic(Line, QStringLiteral("event"), QStringLiteral("1"));
        QVERIFY(console->publish(topic, QByteArray("{ not json"), 1, false));
        QVERIFY(collector.waitForOutput(QStringLiteral("rejected %1: not JSON").arg(topic)));
        // One unreadable message must not end the collector.
        QCOMPARE(collector.process.state(), QProcess::Running);
    }

    void passwordNeverShown()
    {
        // The wrong password contains the right one, so a single search for the right one finds
        // either in the log. The second password, added to the conninfo, is looked for separately.
        CollectorProcess collector(writeConfig(QStringLiteral("wrong-") + BrokerPassword,
                                               QStringLiteral(" password=Pg-secret-7")));
        QVERIFY(collector.waitForOutput(QStringLiteral("refused")));
        // SIGTERM has to end it with 0 even though the broker never let it in.
        QCOMPARE(collector.endBy(SIGTERM), 0);
        QVERIFY2(!collector.output().contains(BrokerPassword), qPrintable(collector.output()));
        QVERIFY2(!collector.output().contains(QStringLiteral("Pg-secret-7")), qPrintable(collector.output()));
    }

    void badConfig_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("named");

        // Each row spoils or adds one thing in this config, so the key named in the output can be
        // traced to that change. replace() works in place, hence the copies.
        const QString good = QStringLiteral("[mqtt]\nhost=127.0.0.1\nsite=plant-a\n[postgresql]\nconninfo=dbname=x\n");
        QTest::newRow("no host") << QString(good).replace(QStringLiteral("host=127.0.0.1\n"), QString()) << "mqtt/host";
        QTest::newRow("no site") << QString(good).replace(QStringLiteral("site=plant-a\n"), QString()) << "mqtt/site";
        // In MQTT a slash separates topic levels and # is a wildcard, so such a site could not
        // stand as one level of a topic.
        QTest::newRow("site with a wildcard") << QString(good).replace(QStringLiteral("plant-a"), QStringLiteral("plant/#"))
                                              << "mqtt/site";
        // 70000 is above 65535, the highest port number. The row opens the [mqtt] section a second
        // time, and its key counts along with those of the first.
        QTest::newRow("port out of range") << good + QStringLiteral("[mqtt]\nport=70000\n") << "mqtt/port";
        QTest::newRow("no conninfo") << QString(good).replace(QStringLiteral("conninfo=dbname=x\n"), QString())
                                     << "postgresql/conninfo";
        // The quote is opened and not closed, so libpq cannot split the string into its settings.
        QTest::newRow("conninfo not libpq's")
            << QString(good).replace(QStringLiteral("dbname=x"), QStringLiteral("dbname='x")) << "postgresql/conninfo";
        // The password must stay the same text as BrokerPassword, because badConfig() searches the
        // output for that constant.
        QTest::newRow("password without user") << good + QStringLiteral("[mqtt]\npassword=Pw-never-shown-42\n")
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
        // Closed before the collector starts, so that the whole text is on disk. The child process
        // inherits the working directory, which is why the relative name is enough.
        file.close();
        QString output;
        QCOMPARE(exitCodeFor({ QStringLiteral("--config"), file.fileName() }, output), 2);
        QVERIFY2(output.contains(named), qPrintable(output));
        QVERIFY(!output.contains(BrokerPassword));
    }

    // A call without arguments has to name the option it lacks, and an unreadable config file has
    // to be named by its path; both end with 2, like a bad config.
    void badUsage()
    {
        QString output;
        QCOMPARE(exitCodeFor({}, output), 2);
        QVERIFY(output.contains(QStringLiteral("--config")));
        QCOMPARE(exitCodeFor({ QStringLiteral("--config"), QStringLiteral("/nonexistent/m42collect.ini") }, output), 2);
        QVERIFY(output.contains(QStringLiteral("/nonexistent/m42collect.ini")));
    }
};

// As the class is declared in this .cpp, its moc file is included after the main function.
M42_TEST_MAIN(TestCollector)
#include "tst_collector.moc"
