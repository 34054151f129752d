#include "batchsteps.h"
#include "db/backupkeeper.h"
#include "db/dbconnection.h"
#include "consoleonline.h"
#include "mosquittoserver.h"
#include "plantbroker.h"
#include "plantside.h"
#include "postgresserver.h"
#include "publishingini.h"
#include "tablerows.h"
#include "testmain.h"
#include "tlsfiles.h"

#include "net/mqttclient.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

using namespace BatchSteps;

namespace {

// The collector's ini and the console's ini both get this value, so the two meet on the same
// topics.
const QString site = QStringLiteral("plant-a");
const QString lineName = QStringLiteral("line-2");
// Long enough for a whole backlog through one broker and one collector.
constexpr int ArriveMs = 60000;
// The broker's outage, as long as a restarted machine's.
constexpr int OutageMs = 60000;
// The outage and a minute more, 120000 ms in all, for a batch that has to run on through the
// outage.
constexpr int BatchMs = OutageMs + 60000;

// With M42_BINARY_DIR unset the path becomes "/m42collect"; the process then does not start and
// waitForStarted() returns false.
QString binary(const char* name)
{
    return qEnvironmentVariable("M42_BINARY_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// The console logs in as its line, as the broker setup in docs/several-lines.md has it.
void setPublishing(int port, const QString& password = PlantBroker::passwordOf(lineName),
                   const QString& cafile = QString())
{
    PublishingIni{site, lineName, lineName, password, cafile}.write(port);
}

// The plant's side of this line.
class Plant : public PlantSide
{
public:
    Plant() : PlantSide(site, lineName) {}
};

// Gives the text form the PostgreSQL queries build for themselves: rows {a, b} and {c, d} become
// "a|b", a line break, "c|d".
QString joined(const QList<QStringList>& rows)
{
    QStringList lines;
    for (const QStringList& row : rows)
        lines << row.join(QLatin1Char('|'));
    return lines.join(QLatin1Char('\n'));
}

// What data.db holds and PostgreSQL must hold, once, in the same words.
struct Records
{
    QString events;
    QString batches;
    QString tasks;
    QString doses;
    // Each field is a whole table in a fixed order, so a lost row, a row stored twice or a changed
    // word makes the texts differ.
    bool operator==(const Records& o) const
    {
        return events == o.events && batches == o.batches && tasks == o.tasks && doses == o.doses;
    }
};

// The records of a file made after event afterEvent and batch afterButch.
Records inFile(const QString& path, qint64 afterEvent = 0, qint64 afterButch = 0)
{
    const auto rows = [&path](const QString& sql) { return joined(tableRows(path, sql)); };
    return {rows(QStringLiteral("SELECT kind, text FROM eventRecord WHERE idEvent > %1 ORDER BY idEvent").arg(afterEvent)),
            rows(QStringLiteral("SELECT uuid, idButch, endKind FROM butchRecord WHERE endKind != '' AND idButch > %1 "
                                "ORDER BY idButch")
                     .arg(afterButch)),
            rows(QStringLiteral("SELECT r.uuid, t.deviceId, t.productName, t.haveDoneWeight, k.lot FROM task t "
                                "JOIN butchRecord r USING (idButch) JOIN taskRecord k USING (idButch, deviceId) "
                                "WHERE r.endKind != '' AND t.idButch > %1 ORDER BY t.idButch, t.deviceId")
                     .arg(afterButch)),
            rows(QStringLiteral("SELECT r.uuid, d.deviceId, d.doseNumber, d.discharged, d.counted FROM doseRecord d "
                                "JOIN butchRecord r USING (idButch) WHERE r.endKind != '' AND d.idButch > %1 "
                                "ORDER BY d.idButch, d.deviceId, d.doseNumber")
                     .arg(afterButch))};
}

Records inDataDb()
{
    return inFile(QStringLiteral("data.db"));
}

// Values are compared as text, so "12.0" here and "12" there would not be equal. Tasks and doses
// are joined to their batch to sort by its number, since a uuid says nothing about order. In SQL a
// null joined with || makes the whole row null, hence the coalesce around the weight.
Records inPostgres(const Plant& plant)
{
    return {plant.sql("SELECT kind || '|' || text FROM m42_event ORDER BY seq"),
            plant.sql("SELECT uuid || '|' || number || '|' || end_kind FROM m42_batch ORDER BY number"),
            plant.sql("SELECT t.batch_uuid || '|' || t.doser || '|' || t.product || '|' || coalesce(t.done::text, '') "
                      "|| '|' || t.lot FROM m42_task t JOIN m42_batch b ON b.line = t.line AND b.uuid = t.batch_uuid "
                      "ORDER BY b.number, t.doser"),
            plant.sql("SELECT d.batch_uuid || '|' || d.doser || '|' || d.number || '|' || d.discharged || '|' || "
                      "d.counted FROM m42_dose d JOIN m42_batch b ON b.line = d.line AND b.uuid = d.batch_uuid "
                      "ORDER BY b.number, d.doser, d.number")};
}

// A result without rows reads as 0, because value(0) of an empty list is empty and converts to 0.
qint64 outboxCount()
{
    return rowsOf("SELECT count(*) FROM outbox").value(0).value(0).toLongLong();
}

// Everything data.db holds has arrived, nothing twice, and left the outbox.
bool arrived(const Plant& plant)
{
    // Both halves are needed: an empty outbox alone does not show what was stored, and equal
    // tables alone do not show that the acknowledgements came back. The count goes first, so
    // PostgreSQL is not queried while records still wait. With nothing written at all this is true
    // too, so callers write records first.
    return outboxCount() == 0 && inPostgres(plant) == inDataDb();
}

void explain(const Plant& plant)
{
    const Records here = inDataDb();
    const Records there = inPostgres(plant);
    // The journals can be long, so their last 600 characters are shown. Doses are given as counts
    // of line breaks, one less than the number of rows.
    qWarning().noquote() << "outbox" << outboxCount() << "\nevents here:\n"
                         << here.events.right(600) << "\nthere:\n"
                         << there.events.right(600) << "\nbatches here:" << here.batches << "\nthere:" << there.batches
                         << "\ndoses here:" << here.doses.count('\n') << "there:" << there.doses.count('\n');
}

// The console lives in this process, and qWaitFor() keeps the event loop turning, so publishing
// goes on during the wait.
bool waitArrived(const Plant& plant, int timeoutMs = ArriveMs)
{
    if (QTest::qWaitFor([&plant] { return arrived(plant); }, timeoutMs))
        return true;
    explain(plant);
    return false;
}

// A batch on two dosers, 25 on doser 1 and 12 of flour on doser 3. "Да" is the yes to the question
// at the start.
bool runBatch(ConsoleOnLine& line, int timeoutMs = 30000)
{
    if (!setUp(line, 1, QStringLiteral("25")) || !setUp(line, 3, QStringLiteral("12"), QStringLiteral("Мука")))
        return false;
    line.press("startButton", QStringLiteral("Да"));
    return waitDone(line, timeoutMs);
}

MqttSettings loginOf(const Plant& plant, const QString& user)
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = plant.broker.port();
    settings.user = user;
    settings.password = PlantBroker::passwordOf(user);
    return settings;
}

// Rows in any order, each as often as it is there.
QStringList multiset(const QString& rows)
{
    QStringList lines = rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

QStringList multiset(const QString& rows, const QString& more)
{
    return multiset(rows + QLatin1Char('\n') + more);
}

qint64 number(const QString& path, const char* sql)
{
    return tableRows(path, QString::fromLatin1(sql)).value(0).value(0).toLongLong();
}

// The backup keeper's copy of data.db, taken while the console runs.
QString keepersCopy(const QString& directory)
{
    const DbConnection source(QStringLiteral("data.db"));
    BackupKeeper keeper(source, directory);
    QSignalSpy made(&keeper, &BackupKeeper::backupMade);
    if (!keeper.check() || !made.wait(30000))
        return QString();
    return made.at(0).at(0).toString();
}

void putBack(const QString& copy)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(QStringLiteral("data.db") + QLatin1String(suffix));
    QVERIFY(QFile::copy(copy, QStringLiteral("data.db")));
}

// Turns true at the first discharge written to data.db, which marks the moment when a batch is
// under way.
bool anyDoseRecorded()
{
    return rowsOf("SELECT count(*) FROM doseRecord").value(0).value(0).toInt() > 0;
}

} // namespace

class tst_PlantRecords : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(QStringLiteral("data.db") + QLatin1String(suffix));
    }
    void cleanup() { setPublishing(0); }

    void aBatchReachesPostgres()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        ConsoleOnLine line;
        QVERIFY(runBatch(line));
        QVERIFY(waitArrived(plant));
        // Every dose and the batch's own events are there.
        QVERIFY(inPostgres(plant).doses.count('\n') >= 3);
        // waitArrived() would accept two equally empty sides, so the content is checked as well:
        // at least four dose rows and the event saying that batch 1 is done.
        QVERIFY(inPostgres(plant).events.contains(QStringLiteral("batchEnd|Партия 1 выполнена")));
        QCOMPARE(plant.sql("SELECT count(*) FROM m42_batch"), QStringLiteral("1"));
    }

    void brokerKilledMidBatch()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("40")));
        QVERIFY(setUp(line, 3, QStringLiteral("30"), QStringLiteral("Мука")));
        // The end message may appear during the outage, when the test sits in a plain wait, so its
        // "Ok" is arranged before the start and stays armed for BatchMs.
        ModalClicker::clickLater(QStringLiteral("Ok"), BatchMs);
        line.press("startButton", QStringLiteral("Да"));
        // Killing the broker before the first dose would test an outage from the start instead of
        // one in mid batch.
        QVERIFY(QTest::qWaitFor(anyDoseRecorded, 30000));
        plant.broker.kill();
        // qWait() runs the event loop, so the batch goes on dosing and recording with no broker.
        QTest::qWait(OutageMs);
        QVERIFY(plant.broker.restart());
        QVERIFY(QTest::qWaitFor([&line] { return !line.running(); }, BatchMs));
        QVERIFY(waitArrived(plant));
    }

    void brokerAwayForAWholeBatch()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        ConsoleOnLine line;
        plant.broker.stop();
        QVERIFY(runBatch(line));
        // Shows that records really waited; without this the arrival below would prove nothing
        // about the outage.
        QVERIFY(outboxCount() > 0);
        // The console and the collector keep the port they were given at first, so the broker has
        // to come back on that one.
        QVERIFY(plant.broker.start());
        QVERIFY(waitArrived(plant));
    }

    void collectorDownWhileRecordsPileUp()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        ConsoleOnLine line;
        plant.killCollector();
        for (int i = 0; i < 1000; ++i)
            line.journal(QStringLiteral("Запись %1").arg(i));
        QVERIFY(runBatch(line));
        // A thousand journal entries and the batch's own records: with the collector gone nothing
        // is acknowledged, so all of them wait.
        QVERIFY(outboxCount() > 1000);
        QVERIFY(plant.startCollector());
        QVERIFY(waitArrived(plant));
    }

    void postgresDownWhileTheCollectorRuns()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        ConsoleOnLine line;
        plant.database.kill();
        QVERIFY(runBatch(line));
        // Gives the records time to pass the broker and reach a collector that cannot store them;
        // the outbox must still hold records, for an acknowledgement means stored.
        QTest::qWait(2000);
        QVERIFY(outboxCount() > 0);
        QVERIFY(plant.database.restart());
        QVERIFY(waitArrived(plant));
    }

    // A console killed while it sends a backlog sends again what was not
    // acknowledged; the collector stores it once.
    void consoleKilledMidPublish()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        plant.broker.stop();
        {
            // The backlog, written while publishing was set up but the broker was away.
            ConsoleOnLine line;
            // The broker is down, so the whole backlog stays in the outbox. The scope then closes
            // this console, which leaves the file to the separate process below.
            for (int i = 0; i < 3000; ++i)
                line.journal(QStringLiteral("Запись %1").arg(i));
        }
        QVERIFY(plant.broker.start());
        QProcess console;
        // data.db and the ini are found relative to the working directory, so the console process
        // must share the test's.
        console.setWorkingDirectory(QDir::currentPath());
        console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        console.start(binary("m42console"), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(console.waitForStarted());
        // The first row in PostgreSQL shows that sending has begun; the kill follows at once, to
        // fall inside the backlog.
        QVERIFY(QTest::qWaitFor([&plant] { return plant.sql("SELECT count(*) FROM m42_event").toInt() > 0; }, ArriveMs));
        ::kill(pid_t(console.processId()), SIGKILL);
        QVERIFY(console.waitForFinished());
        // If everything was acknowledged before the kill, nothing is left to send again, so the
        // test fails instead of passing without proof.
        QVERIFY2(outboxCount() > 0, "the console was killed after it had sent everything");

        console.start(binary("m42console"), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(console.waitForStarted());
        QVERIFY(waitArrived(plant));
        console.terminate();
        console.waitForFinished();
    }

    // Only the collector writes an ack: one forged with the console's own
    // login while the collector is away is refused by the broker, and the
    // console keeps what it has sent ahead until the collector stores it.
    void aForgedAckIsRefused()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        plant.killCollector();
        // What the console sends, seen by the collector's login while the collector is away.
        auto watcher = std::make_unique<MqttClient>(loginOf(plant, PlantBroker::collectorUser()));
        QSignalSpy sent(watcher.get(), &MqttClient::messageArrived);
        QSignalSpy watching(watcher.get(), &MqttClient::connected);
        watcher->subscribe(QStringLiteral("v1/%1/dosing/%2/+/+").arg(site, lineName), 1);
        QVERIFY(watcher->start());
        QVERIFY(watching.wait(ArriveMs));

        ConsoleOnLine line;
        QVERIFY(runBatch(line));
        const qint64 waiting = outboxCount();
        QVERIFY2(QTest::qWaitFor([&] { return sent.size() >= waiting; }, ArriveMs), qPrintable(QString::number(sent.size())));
        watcher.reset();

        const QString outbox = rowsOf("SELECT value FROM outboxState WHERE name = 'id'").value(0).value(0);
        QVERIFY(!outbox.isEmpty());
        {
            MqttClient forger(loginOf(plant, lineName));
            QSignalSpy connected(&forger, &MqttClient::connected);
            QSignalSpy delivered(&forger, &MqttClient::delivered);
            QVERIFY(forger.start());
            QVERIFY(connected.wait(ArriveMs));
            int id = -1;
            QVERIFY(forger.publish(QStringLiteral("v1/%1/dosing/%2/ack").arg(site, lineName),
                                   QStringLiteral("{\"outbox\":\"%1\",\"seq\":1000000}").arg(outbox).toUtf8(), 1, true, &id));
            // The broker has had it and answered.
            QVERIFY(QTest::qWaitFor([&] { return !delivered.isEmpty() && delivered.last().at(0).toInt() == id; }, ArriveMs));
        }
        // The forger had the console's id (its user name) for a moment; the console is back.
        QVERIFY2(QTest::qWaitFor([&] { return line.plantLinkText().startsWith(QStringLiteral("Передача: связь есть")); },
                                 ArriveMs),
                 qPrintable(line.plantLinkText()));
        QCOMPARE(outboxCount(), waiting);
        QVERIFY(plant.startCollector());
        QVERIFY(waitArrived(plant));
    }

    // data.db put back from its backup, as the console tells the operator to
    // do with a damaged one: what was made after it (a 9 kg batch, events)
    // reaches PostgreSQL, nothing twice, even though the copy's outbox had
    // entries already stored and the collector's retained ack is far above
    // the copy's seq.
    void restoredBackupLosesNothing()
    {
        Plant plant;
        QVERIFY(plant.start());
        setPublishing(plant.broker.port());
        auto line = std::make_unique<ConsoleOnLine>();
        for (int i = 0; i < 3; ++i)
            line->journal(QStringLiteral("До копии %1").arg(i));
        QVERIFY(runBatch(*line));
        QVERIFY(waitArrived(plant));
        // Held in the outbox when copied, stored after.
        plant.killCollector();
        for (int i = 0; i < 3; ++i)
            line->journal(QStringLiteral("В копии %1").arg(i));
        QTemporaryDir backups;
        const QString copy = keepersCopy(backups.path());
        QVERIFY(!copy.isEmpty());
        QVERIFY(number(copy, "SELECT count(*) FROM outbox") >= 3);
        QVERIFY(plant.startCollector());
        QVERIFY(waitArrived(plant));
        // Made after the copy: lost with the damaged file, but already stored.
        for (int i = 0; i < 3; ++i)
            line->journal(QStringLiteral("После копии %1").arg(i));
        QVERIFY(runBatch(*line));
        QVERIFY(waitArrived(plant));
        const Records stored = inPostgres(plant);
        line.reset();

        plant.killCollector();
        putBack(copy);
        const qint64 copyEvents = number(copy, "SELECT max(idEvent) FROM eventRecord");
        const qint64 copyBatches = number(copy, "SELECT max(idButch) FROM butchRecord");
        const qint64 copySeq = number(copy, "SELECT seq FROM sqlite_sequence WHERE name = 'outbox'");
        line = std::make_unique<ConsoleOnLine>();
        QVERIFY(setUp(*line, 1, QStringLiteral("9.0")));
        line->press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(*line));
        for (int i = 0; i < 2; ++i)
            line->journal(QStringLiteral("После возврата %1").arg(i));
        QVERIFY(number(QStringLiteral("data.db"), "SELECT count(*) FROM task WHERE haveDoneWeight + 0 >= 9") > 0);

        // No collector: its retained ack, heard again after everything is
        // sent (the broker restarted), must clear nothing made since the copy.
        const auto linked = [&] {
            return QTest::qWaitFor(
                [&] { return line->plantLinkText().startsWith(QStringLiteral("Передача: связь есть")); }, ArriveMs);
        };
        QVERIFY2(linked(), qPrintable(line->plantLinkText()));
        QVERIFY(plant.broker.restart());
        QTest::qWait(1000);
        QVERIFY2(linked(), qPrintable(line->plantLinkText()));
        QTest::qWait(3000);
        const qint64 made = number(QStringLiteral("data.db"), "SELECT seq FROM sqlite_sequence WHERE name = 'outbox'");
        QVERIFY(made > copySeq);
        QCOMPARE(rowsOf(QStringLiteral("SELECT count(*) FROM outbox WHERE seq > %1").arg(copySeq)).value(0).value(0)
                     .toLongLong(),
                 made - copySeq);

        QVERIFY(plant.startCollector());
        const Records added = inFile(QStringLiteral("data.db"), copyEvents, copyBatches);
        QVERIFY(!added.batches.isEmpty());
        const auto complete = [&] {
            const Records now = inPostgres(plant);
            return outboxCount() == 0 && multiset(now.events) == multiset(stored.events, added.events)
                   && multiset(now.batches) == multiset(stored.batches, added.batches)
                   && multiset(now.tasks) == multiset(stored.tasks, added.tasks)
                   && multiset(now.doses) == multiset(stored.doses, added.doses);
        };
        if (!QTest::qWaitFor(complete, ArriveMs))
            explain(plant);
        QVERIFY(complete());
    }

    // A link the broker refuses is said in plain words and holds nothing up:
    // the batch runs, its records wait in the outbox.
    void refusedLinkHoldsNothingUp_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("otherCa");
        QTest::addColumn<QString>("words");

        QTest::newRow("wrong password") << "wrong" << false << "Передача: Брокер MQTT не принял имя пользователя или пароль";
        QTest::newRow("refused certificate") << PlantBroker::passwordOf(lineName) << true
                                             << "Передача: Сертификат брокера MQTT не принят";
    }

    void refusedLinkHoldsNothingUp()
    {
        QFETCH(QString, password);
        QFETCH(bool, otherCa);
        QFETCH(QString, words);

        QTemporaryDir certificates;
        TlsFiles tls(certificates.path());
        QVERIFY(tls.make());
        MosquittoServer broker;
        PlantBroker::setUp(broker, site, {lineName});
        broker.setTls(tls.caCert(), tls.serverCert(), tls.serverKey());
        QVERIFY2(broker.start(), qPrintable(broker.problem()));
        setPublishing(broker.port(), password, otherCa ? tls.otherCaCert() : tls.caCert());
        ConsoleOnLine line;
        QVERIFY(runBatch(line));
        QVERIFY2(QTest::qWaitFor([&] { return line.plantLinkText().startsWith(words); }, 15000),
                 qPrintable(line.plantLinkText()));
        QVERIFY(!line.plantLinkText().contains(password));
        // Every record waits: each event, the batch, each row of the audit trail.
        const auto countOf = [](const char* table) {
            return rowsOf(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))).value(0).value(0).toLongLong();
        };
        QCOMPARE(outboxCount(), qint64(countOf("eventRecord") + 1 + countOf("auditTrail")));
    }
};

M42_TEST_MAIN(tst_PlantRecords)
#include "tst_plantrecords.moc"
