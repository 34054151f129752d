/*
 * Tests PlantStore directly against a real PostgreSQL server, without a broker or a collector
 * process. Envelopes are parsed into messages, handed to store() as one group, and checked twice:
 * by the returned Result with its counts, acks and rejections, and by SQL run beside the store.
 * The ack rule runs through most tests: it names the highest seq up to which nothing of an outbox
 * is missing. init() connects a new store and empties the tables, so each test starts with no
 * memory of earlier seqs even though they share one server and one outbox id.
 */
#include "testmain.h"

#include "plantenvelopes.h"
#include "postgresserver.h"

#include "collect/plantstore.h"

using namespace PlantEnvelopes;

namespace {

const QString Line = QStringLiteral("line-2");
const QString Outbox = QStringLiteral("6f1c0000-0000-4000-8000-000000000001");

// A malformed envelope also gives a message; it is the store that later reports it among the
// rejections.
PlantMessage parsed(const Envelope& envelope)
{
    return PlantMessage::parse(Site, envelope.topic, envelope.payload);
}

// Keeps the order of the list, which stands for the order of arrival within a group.
QList<PlantMessage> parsedAll(const QList<Envelope>& envelopes)
{
    QList<PlantMessage> messages;
    for (const Envelope& envelope : envelopes)
        messages.append(parsed(envelope));
    return messages;
}

// An ack belongs to a line and an outbox together, so both have to match. -1 means the group
// brought no ack for them, which differs from an ack that did not move.
qint64 ackOf(const PlantStore::Result& result, const QString& outbox = Outbox)
{
    for (const PlantStore::Ack& ack : result.acks) {
        if (ack.outbox == outbox && ack.line == Line)
            return ack.seq;
    }
    return -1;
}

} // namespace

class TestPlantStore : public QObject
{
    Q_OBJECT

private:
    // Declared before the store, so it is destroyed after it and the store never outlives its
    // server.
    PostgresServer server;
    std::unique_ptr<PlantStore> store;

    QString sql(const QString& query)
    {
        QString output;
        if (!server.runSql(query, &output))
            return QStringLiteral("<failed>");
        return output;
    }

    PlantStore::Result storeAll(const QList<Envelope>& envelopes)
    {
        return store->store(parsedAll(envelopes));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.problem()));
    }

    void init()
    {
        // A test that takes the server down may fail before it has started it again; the next one
        // then starts it here.
        QVERIFY2(server.isRunning() || server.start(), qPrintable(server.problem()));
        store = std::make_unique<PlantStore>(Site);
        QVERIFY2(store->connect(server.conninfo()), qPrintable(store->problem()));
        // Comes after connect(), since TRUNCATE needs the tables to be there. m42_outbox and
        // m42_received hold the state behind the acks; left filled, they would make the same seqs
        // look like repeats in the next test.
        QVERIFY(server.runSql(QStringLiteral(
            "TRUNCATE m42_dose, m42_task, m42_batch, m42_event, m42_rejected, m42_received, m42_outbox")));
    }

    void cleanup()
    {
        store.reset();
    }

    void batchStoredExactly()
    {
        const PlantStore::Result result = storeAll({ batchEnvelope(Line, Outbox, 1, QStringLiteral("b-1")) });
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 1);
        QCOMPARE(ackOf(result), 1);

        // The times are turned to UTC in the query, so the text does not depend on the server's
        // time zone. The line from the topic and the line's own name are separate columns with
        // different values.
        QCOMPARE(sql(QStringLiteral("SELECT site, number, start_utc AT TIME ZONE 'UTC', start_local, end_utc AT TIME "
                                    "ZONE 'UTC', end_local, end_kind, outbox, seq, line, line_name FROM m42_batch")),
                 QStringLiteral("plant-a|1|2026-12-14 08:00:00|2026-12-14 09:00:00|2026-12-14 08:10:00|"
                                "2026-12-14 09:10:00|done|%1|1|%2|Линия %2").arg(Outbox, Line));
        // The envelope's empty minus tolerance is stored as NULL, hence the t. The other weights
        // keep their trailing zeros, as in 25.00.
        QCOMPARE(sql(QStringLiteral("SELECT doser, product, unit, decimals, lot, task, done, dose_weight, "
                                    "plus_tolerance, minus_tolerance IS NULL, capacity FROM m42_task ORDER BY doser")),
                 QStringLiteral("1|Соль|кг|2|L-1|25.00|25.30|10.00|0.20|t|50.00\n"
                                "3|Соль|кг|2|L-7|25.00|25.30|10.00|0.20|t|50.00"));
        // The 0.005 comes back with all three places although its task has two decimals: weights
        // are neither rounded nor padded to the task's precision.
        QCOMPARE(sql(QStringLiteral("SELECT doser, number, ordered, discharged, counted, end_utc AT TIME ZONE 'UTC', "
                                    "end_local FROM m42_dose ORDER BY doser, number")),
                 QStringLiteral("1|1|10.00|10.10|reply|2026-12-14 08:02:00|2026-12-14 09:02:00\n"
                                "1|2|10.00|15.20|reply|2026-12-14 08:02:00|2026-12-14 09:02:00\n"
                                "3|1|10.00|0.005|reply|2026-12-14 08:02:00|2026-12-14 09:02:00"));
    }

    void eventStoredExactly()
    {
        // The quotation marks and Cyrillic letters check that the text comes through unchanged.
        // The JSON nulls for the batch become NULL columns.
        QVERIFY(storeAll({ eventEnvelope(Line, Outbox, 1, 1, QStringLiteral("Дозатор 3: «нет связи»")) }).committed);
        QCOMPARE(sql(QStringLiteral("SELECT line, seq, utc AT TIME ZONE 'UTC', local, batch_uuid IS NULL, "
                                    "batch_number IS NULL, doser, kind, text FROM m42_event")),
                 QStringLiteral("line-2|1|2026-12-14 08:12:04|2026-12-14 09:12:04|t|t|3|alarm|Дозатор 3: «нет связи»"));
    }

    // Repeats within a group, in a later group and after the store came back
    // are dropped, and each time the ack is given again.
    void repeatsDropped()
    {
        const Envelope theBatch = batchEnvelope(Line, Outbox, 1, QStringLiteral("b-1"));
        const Envelope theEvent = eventEnvelope(Line, Outbox, 2);
        // Four messages, two of them different: two are stored, two count as repeats, and the ack
        // reaches 2.
        PlantStore::Result result = storeAll({ theBatch, theEvent, theBatch, theEvent });
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.repeats, 2);
        QCOMPARE(ackOf(result), 2);

        // The order is turned round, so recognising a repeat cannot depend on the seqs arriving in
        // rising order.
        result = storeAll({ theEvent, theBatch });
        QCOMPARE(result.stored, 0);
        QCOMPARE(ackOf(result), 2);

        // The new object remembers nothing, so what it knows about seqs 1 and 2 has to come from
        // the database.
        store = std::make_unique<PlantStore>(Site);
        QVERIFY(store->connect(server.conninfo()));
        result = storeAll({ theBatch, theEvent });
        QCOMPARE(result.stored, 0);
        QCOMPARE(result.repeats, 2);
        QCOMPARE(ackOf(result), 2);

        // The same batch again under a new seq (written twice to the outbox).
        result = storeAll({ batchEnvelope(Line, Outbox, 3, QStringLiteral("b-1")) });
        // Nothing is stored because the uuid is known already, yet seq 3 counts as received.
        // Without that the console would keep sending it and the line's ack would stay at 2.
        QCOMPARE(result.stored, 0);
        QCOMPARE(ackOf(result), 3);

        // One batch with its two tasks and three doses, and one event, however often they were
        // sent.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_batch")), QStringLiteral("1"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_task")), QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_dose")), QStringLiteral("3"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("1"));
    }

    void contiguity()
    {
        // Seq 2 is missing, so the ack stops at 1 while 3 waits in the database. When 2 arrives
        // the ack goes straight to 3.
        PlantStore::Result result = storeAll({ eventEnvelope(Line, Outbox, 1), eventEnvelope(Line, Outbox, 3) });
        QCOMPARE(ackOf(result), 1);
        result = storeAll({ eventEnvelope(Line, Outbox, 2) });
        QCOMPARE(ackOf(result), 3);
        QCOMPARE(sql(QStringLiteral("SELECT acked_seq FROM m42_outbox")), QStringLiteral("3"));
        // Only what waits above the ack is kept for contiguity.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_received")), QStringLiteral("0"));

        // A new outbox whose console still holds 5 and up (4 and below were
        // acked into another database): the ack starts at 4.
        const QString other = QStringLiteral("other-outbox");
        // With first = 5 the ack starts at 5 - 1 = 4. Seq 7 does not raise it, because 5 and 6 are
        // still missing.
        result = storeAll({ eventEnvelope(Line, other, 7, 5) });
        QCOMPARE(ackOf(result, other), 4);
        // 6 comes before 5 within the group; after both, 5, 6 and 7 are complete and the ack is 7.
        result = storeAll({ eventEnvelope(Line, other, 6, 5), eventEnvelope(Line, other, 5, 5) });
        QCOMPARE(ackOf(result, other), 7);
        // The first outbox is not touched by that group: no ack for it.
        QCOMPARE(ackOf(result), -1);
    }

    // Each row makes one malformed message, the reason expected for it and whether its place in
    // the outbox can still be read. The builders below start from a valid message with seq 2 and
    // change a single field, so the reason can come from that field alone.
    void malformedRejected_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("counts");   // has a usable (line, outbox, seq)

        // An undefined value removes the field; any other value replaces it.
        const auto withRecord = [](const QString& key, const QJsonValue& value) {
            QJsonObject record = eventRecord(QStringLiteral("x"));
            if (value.isUndefined())
                record.remove(key);
            else
                record.insert(key, value);
            return compact(envelope(Line, Outbox, 2, 1, QStringLiteral("event"), record));
        };
        const auto withEnvelope = [](const QString& key, const QJsonValue& value) {
            QJsonObject object = envelope(Line, Outbox, 2, 1, QStringLiteral("event"), eventRecord(QStringLiteral("x")));
            object.insert(key, value);
            return compact(object);
        };
        // QJson containers are values, and toArray() and toObject() give copies. The changed task
        // therefore has to be put back into the array, and the array into the record.
        const auto withTask = [](const QString& key, const QJsonValue& value) {
            QJsonObject record = batchRecord(Line, QStringLiteral("b-2"), 2);
            QJsonArray tasks = record.value(QLatin1String("tasks")).toArray();
            QJsonObject first = tasks.at(0).toObject();
            first.insert(key, value);
            tasks.replace(0, first);
            record.insert(QStringLiteral("tasks"), tasks);
            return compact(envelope(Line, Outbox, 2, 1, QStringLiteral("batch"), record));
        };
        // Both topics fit the unspoiled messages, the event's by seq 2 and the batch's by uuid
        // b-2. A row that wants a mismatch changes one side itself.
        const QString eventTopic = topic(Line, QStringLiteral("event"), QStringLiteral("2"));
        const QString batchTopic = topic(Line, QStringLiteral("batch"), QStringLiteral("b-2"));

        // The seq can be seen in the text, but the object is not closed and does not parse, so the
        // message has no usable place in the outbox.
        QTest::newRow("not JSON") << eventTopic << QByteArray("{\"seq\": 2,") << "not JSON" << false;
        QTest::newRow("JSON, not an object") << eventTopic << QByteArray("[1,2]") << "not a JSON object" << false;
        // One byte over the limit, the smallest payload that has to be refused for its size.
        QTest::newRow("larger than 1 MB")
            << eventTopic << QByteArray(PlantMessage::MaxPayload + 1, ' ') << "larger than 1 MB" << false;
        QTest::newRow("no outbox") << eventTopic << withEnvelope(QStringLiteral("outbox"), QJsonValue(7)) << "outbox"
                                   << false;
        QTest::newRow("missing text") << eventTopic << withRecord(QStringLiteral("text"), QJsonValue::Undefined)
                                      << "record.text: missing" << true;
        // The literal keeps its full length of three characters, so the NUL reaches the JSON. A
        // PostgreSQL text column cannot hold that character.
        QTest::newRow("text with NUL") << eventTopic << withRecord(QStringLiteral("text"), QStringLiteral("a\u0000b"))
                                       << "record.text: holds a NUL" << true;
        QTest::newRow("text of a number") << eventTopic << withRecord(QStringLiteral("kind"), QJsonValue(5))
                                          << "record.kind: not a text" << true;
        QTest::newRow("no such day") << eventTopic << withRecord(QStringLiteral("utc"), QStringLiteral("2026-02-30T08:00:00Z"))
                                     << "record.utc" << true;
        QTest::newRow("local time with a zone")
            << eventTopic << withRecord(QStringLiteral("local"), QStringLiteral("2026-12-14T09:12:04Z")) << "record.local"
            << true;
        QTest::newRow("doser not whole") << eventTopic << withRecord(QStringLiteral("doser"), QJsonValue(1.5))
                                         << "record.doser" << true;
        // The message still counts for the topic's line: malformedRejected() looks for the ack
        // under Line, not under line-9.
        QTest::newRow("line of another topic") << eventTopic << withEnvelope(QStringLiteral("line"), QStringLiteral("line-9"))
                                               << "line: \"line-9\" is not the topic's line" << true;
        QTest::newRow("site of another plant") << eventTopic << withEnvelope(QStringLiteral("site"), QStringLiteral("plant-b"))
                                               << "site:" << true;
        QTest::newRow("schema 2") << eventTopic << withEnvelope(QStringLiteral("schema"), QJsonValue(2)) << "schema:" << true;
        // first names the lowest seq the console still holds, so it cannot lie above the message's
        // own seq, here 3 against 2.
        QTest::newRow("first above seq") << eventTopic << withEnvelope(QStringLiteral("first"), QJsonValue(3)) << "first:"
                                         << true;
        // The topic says 9 and the envelope 2. The envelope's seq is the one that counts, since
        // the ack then passes 2 and reaches 3.
        QTest::newRow("seq not the topic's")
            << topic(Line, QStringLiteral("event"), QStringLiteral("9")) << withEnvelope(QStringLiteral("seq"), QJsonValue(2))
            << "seq: 2 is not the topic's" << true;
        QTest::newRow("batch on an event topic")
            << eventTopic << withEnvelope(QStringLiteral("type"), QStringLiteral("batch")) << "type:" << true;
        QTest::newRow("weight with a comma") << batchTopic << withTask(QStringLiteral("done"), QStringLiteral("25,3"))
                                             << "record.tasks[0].done: \"25,3\" is not a decimal weight" << true;
        // A JSON number may already have lost its exact decimal places, so a weight is accepted as
        // text alone.
        QTest::newRow("weight as a number") << batchTopic << withTask(QStringLiteral("done"), QJsonValue(25.3))
                                            << "record.tasks[0].done: not a text" << true;
        QTest::newRow("weight in exponent form") << batchTopic << withTask(QStringLiteral("task"), QStringLiteral("1e3"))
                                                 << "record.tasks[0].task" << true;
        // The first task's doser becomes 3, which the second task already has. The double is
        // noticed on reaching the second, so the reason names tasks[1].
        QTest::newRow("same doser twice") << batchTopic << withTask(QStringLiteral("doser"), QJsonValue(3))
                                          << "record.tasks[1].doser: doser 3 is there twice" << true;
        QTest::newRow("doses not a list") << batchTopic << withTask(QStringLiteral("doses"), QStringLiteral("none"))
                                          << "record.tasks[0].doses: not a list" << true;
    }

    // A bad message between two good ones is kept raw with its reason and
    // does not hold the line up when its (line, outbox, seq) can be read.
    void malformedRejected()
    {
        QFETCH(QString, topic);
        QFETCH(QByteArray, payload);
        QFETCH(QString, why);
        QFETCH(bool, counts);

        // The bad message stands where seq 2 belongs. If its seq can be read, 1 to 3 are complete
        // and the ack is 3; if not, 2 is still missing and the ack stays at 1.
        const PlantStore::Result result = storeAll({ eventEnvelope(Line, Outbox, 1), { topic, payload }, eventEnvelope(Line, Outbox, 3) });
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.rejections.size(), 1);
        QVERIFY2(result.rejections.at(0).why.contains(why), qPrintable(result.rejections.at(0).why));
        QCOMPARE(ackOf(result), counts ? 3 : 1);

        // A payload over the limit is kept cut to MaxPayload bytes, which is why the expected
        // length is the smaller of the two.
        QCOMPARE(sql(QStringLiteral("SELECT site, line, topic, length(payload), why FROM m42_rejected")),
                 QStringLiteral("plant-a|%1|%2|%3|%4")
                     .arg(Line, topic)
                     .arg(qMin<qsizetype>(payload.size(), PlantMessage::MaxPayload))
                     .arg(result.rejections.at(0).why));
        // Its repeat is dropped, not rejected twice.
        if (counts) {
            // Done just for messages whose place is known, since a repeat is recognised by line,
            // outbox and seq.
            QCOMPARE(storeAll({ { topic, payload } }).rejections.size(), 0);
            QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_rejected")), QStringLiteral("1"));
        }
    }

    void rawPayloadKeptAsSent()
    {
        // Bytes that are not valid text, a NUL in the middle and a quote followed by SQL: storing
        // this as text or pasting it into a statement would change it or fail.
        static const char raw[] = "{\"seq\":\x01\xff\x00 '; DROP TABLE m42_event; --";
        // The length is given because a plain C string would end at the NUL inside. The 1 taken
        // off is the terminator the literal adds.
        const QByteArray payload(raw, sizeof raw - 1);
        const QString topicText = topic(Line, QStringLiteral("event"), QStringLiteral("5"));
        QVERIFY(storeAll({ { topicText, payload } }).committed);
        // Compared in hex, so bytes that cannot be printed are checked as well.
        QCOMPARE(sql(QStringLiteral("SELECT encode(payload, 'hex') FROM m42_rejected")), QString::fromLatin1(payload.toHex()));
        // Had the SQL in the payload been run, the table would be missing and sql() would return
        // its failure marker instead of 0.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("0"));
    }

    // One message the server itself refuses is rejected alone; the rest of
    // its group is stored and the line's ack passes it.
    void refusedByServerAlone()
    {
        // The message with this text is well formed and passes parsing, so the refusal comes from
        // the database while the group is being stored.
        QVERIFY(server.runSql(QStringLiteral(
            "ALTER TABLE m42_event ADD CONSTRAINT test_refuses_boom CHECK (text <> 'boom')")));
        const PlantStore::Result result =
            storeAll({ eventEnvelope(Line, Outbox, 1), eventEnvelope(Line, Outbox, 2, 1, QStringLiteral("boom")), eventEnvelope(Line, Outbox, 3) });
        // Dropped before the checks, because a failing one leaves the function and the constraint
        // would stay in the table for later tests.
        QVERIFY(server.runSql(QStringLiteral("ALTER TABLE m42_event DROP CONSTRAINT test_refuses_boom")));
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 2);
        // The refused message counts as received, so the ack passes 2 and reaches 3 even though
        // m42_event has rows for 1 and 3 only.
        QCOMPARE(ackOf(result), 3);
        QCOMPARE(result.rejections.size(), 1);
        QVERIFY(result.rejections.at(0).why.startsWith(QLatin1String("PostgreSQL refused it")));
        QCOMPARE(sql(QStringLiteral("SELECT seq FROM m42_event ORDER BY seq")), QStringLiteral("1\n3"));
    }

    // The server gone mid-run: nothing is acked, and once it is back the
    // same group is stored once.
    void serverGoneThenBack_data()
    {
        // The same steps run once after an orderly stop and once after the server was killed,
        // where it has to recover on its next start.
        QTest::addColumn<bool>("crash");
        QTest::newRow("stopped") << false;
        QTest::newRow("crashed") << true;
    }

    void serverGoneThenBack()
    {
        QFETCH(bool, crash);
        // Stored before the server goes, so the connection is known to work and the loss meets it
        // in use.
        QVERIFY(storeAll({ eventEnvelope(Line, Outbox, 1) }).committed);
        if (crash)
            server.kill();
        else
            server.stop();
        const QList<Envelope> group { eventEnvelope(Line, Outbox, 2), batchEnvelope(Line, Outbox, 3, QStringLiteral("b-3")) };
        // The store learns of the loss from this call: no ack may leave it, the problem has to be
        // named, and it no longer counts as connected.
        const PlantStore::Result lost = storeAll(group);
        QVERIFY(!lost.committed);
        QVERIFY(lost.acks.isEmpty());
        QVERIFY(!lost.problem.isEmpty());
        QVERIFY(!store->isConnected());
        // While the server is down connect() has to report failure by its return value, so that a
        // caller can try again later.
        QVERIFY(!store->connect(server.conninfo()));

        QVERIFY2(server.start(), qPrintable(server.problem()));
        // The same store object connects again; it does not have to be made anew after a loss.
        QVERIFY2(store->connect(server.conninfo()), qPrintable(store->problem()));
        const PlantStore::Result back = storeAll(group);
        QVERIFY(back.committed);
        // Both messages count as new, not as repeats, so the failed attempt left nothing of the
        // group behind.
        QCOMPARE(back.stored, 2);
        QCOMPARE(ackOf(back), 3);
        // The two events are seq 1 from before the loss and seq 2 from the group; the group's
        // other message is the one batch.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_batch")), QStringLiteral("1"));
    }
};

// Q_OBJECT is used in this .cpp, so its moc file follows here.
M42_TEST_MAIN(TestPlantStore)
#include "tst_plantstore.moc"
