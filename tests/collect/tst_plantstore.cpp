/*
 * Tests PlantStore directly against a real PostgreSQL server, without broker or process. Envelopes
 * are parsed into messages and given to store() as one group. The result says what was stored,
 * repeated, rejected or flagged as a break and up to which seq each outbox may be acked, and the
 * tables are then read with plain SQL. The thread through the tests is the ack: it rises while
 * seqs follow each other without a gap, and it stays below a seq whose contents clash with what
 * was stored. Each test gets a new store and emptied tables, while the server is shared.
 */
#include "testmain.h"

#include "plantenvelopes.h"
#include "postgresserver.h"

#include "collect/plantstore.h"
#include "collect/rejectedquota.h"

using namespace PlantEnvelopes;

namespace {

// A message's line is taken from here both for its topic and its envelope; ackOf looks at this
// line's acks.
const QString Line = QStringLiteral("line-2");
const QString Outbox = QStringLiteral("6f1c0000-0000-4000-8000-000000000001");

PlantMessage parsed(const Envelope& envelope)
{
    // Bad input gives a message too, which store() then turns into a rejection. That is why the
    // tests need no separate path for it.
    return PlantMessage::parse(Site, envelope.topic, envelope.payload);
}

QList<PlantMessage> parsedAll(const QList<Envelope>& envelopes)
{
    QList<PlantMessage> messages;
    for (const Envelope& envelope : envelopes)
        messages.append(parsed(envelope));
    return messages;
}

qint64 ackOf(const PlantStore::Result& result, const QString& outbox = Outbox)
{
    // An ack belongs to a line and an outbox together, so both have to match.
    for (const PlantStore::Ack& ack : result.acks) {
        if (ack.outbox == outbox && ack.line == Line)
            return ack.seq;
    }
    // No ack for this outbox in the result. -1 cannot be mixed up with a seq.
    return -1;
}

} // namespace

class TestPlantStore : public QObject
{
    Q_OBJECT

private:
    PostgresServer server;
    // Made anew in init(). Tests also replace it midway to check that what matters is in the
    // database and not in memory.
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
        // One call, one group: what is in the list is committed together. Tests that need messages
        // to meet what is already stored call this once per message.
        return store->store(parsedAll(envelopes));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.problem()));
    }

    void init()
    {
        // A test about a lost server may have failed before starting it again, so the server is
        // started here when it is not running.
        QVERIFY2(server.isRunning() || server.start(), qPrintable(server.problem()));
        store = std::make_unique<PlantStore>(Site);
        // Connected before the tables are emptied, since TRUNCATE fails on tables that do not
        // exist yet, as on the first run.
        QVERIFY2(store->connect(server.conninfo()), qPrintable(store->problem()));
        QVERIFY(server.runSql(QStringLiteral(
            "TRUNCATE m42_dose, m42_task, m42_batch, m42_event, m42_rejected, m42_received, m42_outbox, m42_audit, "
            "m42_signature, m42_audit_break")));
    }

    void cleanup()
    {
        store.reset();
    }

    void batchStoredExactly()
    {
        const PlantStore::Result result = storeAll({ batchEnvelope(Line, Outbox, 1, QStringLiteral("b-1")) });
        QVERIFY(result.committed);
        // Counts messages, not rows: one batch, although it fills two task rows and three dose
        // rows.
        QCOMPARE(result.stored, 1);
        QCOMPARE(ackOf(result), 1);

        // AT TIME ZONE 'UTC' makes the printed time independent of the time zone of the database
        // session. The columns come out parted by "|", the rows by line breaks.
        QCOMPARE(sql(QStringLiteral("SELECT site, number, start_utc AT TIME ZONE 'UTC', start_local, end_utc AT TIME "
                                    "ZONE 'UTC', end_local, end_kind, outbox, seq, line, line_name FROM m42_batch")),
                 QStringLiteral("plant-a|1|2026-12-14 08:00:00|2026-12-14 09:00:00|2026-12-14 08:10:00|"
                                "2026-12-14 09:10:00|done|%1|1|%2|Линия %2").arg(Outbox, Line));
        // The minus tolerance was sent as an empty text and is stored as NULL, hence the "t".
        QCOMPARE(sql(QStringLiteral("SELECT doser, product, unit, decimals, lot, task, done, dose_weight, "
                                    "plus_tolerance, minus_tolerance IS NULL, capacity FROM m42_task ORDER BY doser")),
                 QStringLiteral("1|Соль|кг|2|L-1|25.00|25.30|10.00|0.20|t|50.00\n"
                                "3|Соль|кг|2|L-7|25.00|25.30|10.00|0.20|t|50.00"));
        // A dose sent without its target (an older console's) was meant to weigh what it ordered.
        QCOMPARE(sql(QStringLiteral("SELECT doser, number, target, ordered, discharged, counted, end_utc AT TIME ZONE "
                                    "'UTC', end_local FROM m42_dose ORDER BY doser, number")),
                 QStringLiteral("1|1|10.30|10.00|10.10|reply|2026-12-14 08:02:00|2026-12-14 09:02:00\n"
                                "1|2|10.00|10.00|15.20|reply|2026-12-14 08:02:00|2026-12-14 09:02:00\n"
                                "3|1|10.00|10.00|0.005|reply|2026-12-14 08:02:00|2026-12-14 09:02:00"));
    }

    void eventStoredExactly()
    {
        QVERIFY(storeAll({ eventEnvelope(Line, Outbox, 1, 1, QStringLiteral("Дозатор 3: «нет связи»")) }).committed);
        // The two JSON nulls have to arrive as SQL NULL, not as empty texts.
        QCOMPARE(sql(QStringLiteral("SELECT line, seq, utc AT TIME ZONE 'UTC', local, batch_uuid IS NULL, "
                                    "batch_number IS NULL, doser, kind, text FROM m42_event")),
                 QStringLiteral("line-2|1|2026-12-14 08:12:04|2026-12-14 09:12:04|t|t|3|alarm|Дозатор 3: «нет связи»"));
    }

    // An audit row and its signature with every field as sent; a repeat, and
    // the same row in another outbox (a copy of data.db sending again), are
    // stored once.
    void auditStoredOnce()
    {
        const QList<QJsonObject> chain = auditChain(2);
        // Row 3 continues the chain from row 2, so it verifies like the others; its action and new
        // value make it the signing that the signature refers to.
        QJsonObject signing = auditRecord(3, chain.at(1).value(QLatin1String("hash")).toString(),
                                          QStringLiteral("Проверил"), QStringLiteral("signReport"));
        const QList<Envelope> sent { auditEnvelope(Line, Outbox, 1, chain.at(0)),
                                     auditEnvelope(Line, Outbox, 2, chain.at(1)),
                                     auditEnvelope(Line, Outbox, 3, signing),
                                     signatureEnvelope(Line, Outbox, 4, signatureRecord(3, QStringLiteral("Проверил"))) };
        // Eight messages in one group: the first four are stored, and the second four are repeats
        // of messages from the same group.
        PlantStore::Result result = storeAll(sent + sent);
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 4);
        QCOMPARE(result.repeats, 4);
        QCOMPARE(ackOf(result), 4);
        QCOMPARE(result.breaks.size(), 0);
        // Other outbox, same contents: the rows are recognised by their own place in the trail,
        // not by the outbox and seq they came under.
        result = storeAll({ auditEnvelope(Line, QStringLiteral("another-outbox"), 1, chain.at(0)),
                            signatureEnvelope(Line, QStringLiteral("another-outbox"), 2,
                                              signatureRecord(3, QStringLiteral("Проверил"))) });
        QCOMPARE(result.stored, 0);
        QCOMPARE(result.repeats, 2);
        QCOMPARE(result.breaks.size(), 0);

        // Row 1 has no row before it, so its prev_hash is empty. The hash is compared by its
        // length of 64 characters, not by value.
        QCOMPARE(sql(QStringLiteral("SELECT site, line, seq, utc_time, local_time, login, full_name, auth_login, "
                                    "auth_name, line_name, action, object, field, old_value, new_value, reason, "
                                    "id_butch, batch_uuid, outbox, outbox_seq, prev_hash = '', length(hash) "
                                    "FROM m42_audit WHERE seq = 1")),
                 QStringLiteral("plant-a|line-2|1|2026-12-14T08:12:04.125Z|2026-12-14T09:12:04.125+01:00|ivanova|"
                                "Иванова А. П.|||Линия 2|taskWeight|Дозатор 1|Задание|25.0|v1|ошибка ввода|7|b-7|%1|1|"
                                "t|64").arg(Outbox));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_audit")), QStringLiteral("3"));
        // The last two columns differ on purpose: 3 is the audit row that was signed, 4 the
        // signature's own seq in the outbox.
        QCOMPARE(sql(QStringLiteral("SELECT line, batch_uuid, id_butch, position, login, full_name, meaning, utc_time, "
                                    "local_time, audit_seq, seq FROM m42_signature")),
                 QStringLiteral("line-2|b-7|7|1|ivanova|Иванова А. П.|Проверил|2026-12-14T08:12:04.125Z|"
                                "2026-12-14T09:12:04.125+01:00|3|4"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_audit_break")), QStringLiteral("0"));
    }

    // Rows as they come, in any order: what does not verify against what is
    // stored is flagged at the row that fails (and kept); a gap filled later
    // by the right row is none, and the gap view shows what has not come.
    void auditChainChecked_data()
    {
        QTest::addColumn<QList<QJsonObject>>("rows");
        // The audit seqs at which a break is expected, one per line, with a seq listed twice when
        // two checks fail there.
        QTest::addColumn<QString>("breaks");
        // Expected output of the gap view as "first|last" missing seq; empty when there is no gap.
        QTest::addColumn<QString>("gaps");

        const QList<QJsonObject> chain = auditChain(3);
        const auto hashOf = [](const QJsonObject& row) { return row.value(QLatin1String("hash")).toString(); };
        // The new value is replaced but the hash stays, so the row no longer fits its own hash.
        QJsonObject changed = chain.at(1);
        changed.insert("newValue", QStringLiteral("подделано"));
        // Hashed properly over row 1, so it verifies by itself. What gives it away is row 3, whose
        // prevHash names the original row 2.
        const QJsonObject forgedTwo = auditRecord(2, hashOf(chain.at(0)), QStringLiteral("вставлено"));
        // The original row 2 moved to seq 3 without a new hash. seq is part of what is hashed, so
        // its own hash fails, and its prevHash still names row 1.
        QJsonObject renumbered = chain.at(1);
        renumbered.insert("seq", 3);
        // Verifies against its own hash, but a first row must not name one before it.
        const QJsonObject firstWithPrevious = auditRecord(1, QStringLiteral("00ff"), QStringLiteral("v1"));

        QTest::newRow("in order") << chain << QString() << QString();
        // Row 3 waits for row 2 without being flagged, and when row 2 comes both ends fit.
        QTest::newRow("out of order") << QList<QJsonObject> { chain.at(0), chain.at(2), chain.at(1) } << QString()
                                      << QString();
        // With row 2 absent nothing can be compared, so this is a gap from 2 to 2 and not a break.
        QTest::newRow("a row deleted before it was sent") << QList<QJsonObject> { chain.at(0), chain.at(2) } << QString()
                                                          << QStringLiteral("2|2");
        // One break and not two: the hash that row 2 carries is still the one row 3 names.
        QTest::newRow("a value changed") << QList<QJsonObject> { chain.at(0), changed, chain.at(2) }
                                         << QStringLiteral("2") << QString();
        // Two breaks at row 3: its own hash does not fit its new number, and its prevHash does not
        // name the inserted row 2.
        QTest::newRow("a row inserted, the next renumbered")
            << QList<QJsonObject> { chain.at(0), forgedTwo, renumbered } << QStringLiteral("3\n3") << QString();
        // A second, different row 2 arrives when row 3 is already stored. It is flagged at 2 for
        // clashing with the first, and at 3 because row 3 does not follow from it.
        QTest::newRow("rolled back and written again") << (chain + QList<QJsonObject> { forgedTwo })
                                                       << QStringLiteral("2\n3") << QString();
        // The late row fits row 1 but not the row 3 already stored, so the break is put at 3.
        QTest::newRow("a gap filled by another row")
            << QList<QJsonObject> { chain.at(0), chain.at(2), forgedTwo } << QStringLiteral("3") << QString();
        QTest::newRow("row 1 names a row before it") << QList<QJsonObject> { firstWithPrevious } << QStringLiteral("1")
                                                     << QString();
    }

    void auditChainChecked()
    {
        QFETCH(QList<QJsonObject>, rows);
        QFETCH(QString, breaks);
        QFETCH(QString, gaps);
        QList<Envelope> sent;
        // Outbox seqs run 1, 2, 3 whatever the audit seqs are, so the order of arrival is free of
        // gaps and just the trail itself is put to the test.
        for (const QJsonObject& row : rows)
            sent.append(auditEnvelope(Line, Outbox, sent.size() + 1, row));
        // One group each: each row meets what the ones before it stored.
        QStringList found;
        for (const Envelope& envelope : sent) {
            const PlantStore::Result result = storeAll({ envelope });
            QVERIFY(result.committed);
            for (const PlantStore::Break& broken : result.breaks)
                found.append(QString::number(broken.seq));
        }
        QCOMPARE(found.join(QLatin1Char('\n')), breaks);
        // The table has to hold the same breaks as the results reported. string_agg over no rows
        // gives NULL, which is printed as an empty text.
        QCOMPARE(sql(QStringLiteral("SELECT string_agg(seq::text, E'\\n' ORDER BY seq, id) FROM m42_audit_break")),
                 found.isEmpty() ? QString() : found.join(QLatin1Char('\n')));
        // Flagged rows are kept as well, so the table has as many rows as were sent.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_audit")), QString::number(rows.size()));
        QCOMPARE(sql(QStringLiteral("SELECT first_missing || '|' || last_missing FROM m42_audit_gap")), gaps);
    }

    // An audit row sent again in its entry with other contents (the outbox
    // edited after it went out) is a break, said once, and kept as rejected.
    void auditEntryChangedAfterItWasSent()
    {
        const QList<QJsonObject> chain = auditChain(2);
        QVERIFY(storeAll({ auditEnvelope(Line, Outbox, 1, chain.at(0)), auditEnvelope(Line, Outbox, 2, chain.at(1)) })
                    .committed);
        // Same entry, same audit seq, another reason and the old hash.
        QJsonObject changed = chain.at(1);
        changed.insert("reason", QStringLiteral("подделано"));
        // Reported in two ways: as a break in the trail and as a message whose contents clash with
        // a seq already taken.
        PlantStore::Result result = storeAll({ auditEnvelope(Line, Outbox, 2, changed) });
        QCOMPARE(result.breaks.size(), 1);
        QCOMPARE(result.breaks.at(0).seq, 2);
        QCOMPARE(result.rejections.size(), 1);
        // The same bad row once more gives no second break, as a console may go on sending it.
        result = storeAll({ auditEnvelope(Line, Outbox, 2, changed) });
        QCOMPARE(result.breaks.size(), 0);
        QCOMPARE(sql(QStringLiteral("SELECT seq FROM m42_audit_break")), QStringLiteral("2"));
        // The row that came first stays as it was.
        QCOMPARE(sql(QStringLiteral("SELECT reason FROM m42_audit WHERE seq = 2")), QStringLiteral("ошибка ввода"));
    }

    // A signature whose audit row is not the signing it claims is flagged,
    // whichever of the two comes first.
    void signatureAgainstItsRow_data()
    {
        QTest::addColumn<QString>("meaning");
        QTest::addColumn<bool>("signatureFirst");
        // The expected number is the same for both orders: the check has to run when the signature
        // arrives and also when the row does.
        QTest::addColumn<int>("breaks");
        QTest::newRow("its own row") << QStringLiteral("Проверил") << false << 0;
        QTest::newRow("its own row, after it") << QStringLiteral("Проверил") << true << 0;
        QTest::newRow("another meaning") << QStringLiteral("Утвердил") << false << 1;
        QTest::newRow("another meaning, after it") << QStringLiteral("Утвердил") << true << 1;
    }

    void signatureAgainstItsRow()
    {
        QFETCH(QString, meaning);
        QFETCH(bool, signatureFirst);
        QFETCH(int, breaks);
        // The signing's new value holds the meaning that was signed. A signature with "Утвердил"
        // therefore does not fit a row that says "Проверил".
        const QJsonObject signing = auditRecord(1, QString(), QStringLiteral("Проверил"), QStringLiteral("signReport"));
        const Envelope row = auditEnvelope(Line, Outbox, 1, signing);
        const Envelope signature = signatureEnvelope(Line, Outbox, 2, signatureRecord(1, meaning));
        int found = 0;
        // Stored one at a time, so the second message has to be checked against what the first
        // left in the database.
        for (const Envelope& envelope : signatureFirst ? QList<Envelope> { signature, row } : QList<Envelope> { row, signature }) {
            const PlantStore::Result result = storeAll({ envelope });
            QVERIFY(result.committed);
            for (const PlantStore::Break& broken : result.breaks) {
                QVERIFY2(broken.why.contains(QLatin1String("does not match its row 1")), qPrintable(broken.why));
                ++found;
            }
        }
        QCOMPARE(found, breaks);
        // A signature that does not match is flagged and still stored.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_signature")), QStringLiteral("1"));
    }

    // Repeats within a group, in a later group and after the store came back
    // are dropped, and each time the ack is given again.
    void repeatsDropped()
    {
        const Envelope theBatch = batchEnvelope(Line, Outbox, 1, QStringLiteral("b-1"));
        const Envelope theEvent = eventEnvelope(Line, Outbox, 2);
        // Each message twice in one group: the repeats have to be noticed before the group is
        // committed.
        PlantStore::Result result = storeAll({ theBatch, theEvent, theBatch, theEvent });
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.repeats, 2);
        QCOMPARE(ackOf(result), 2);

        result = storeAll({ theEvent, theBatch });
        QCOMPARE(result.stored, 0);
        QCOMPARE(ackOf(result), 2);

        // A new store knows nothing from memory, so the repeats have to be recognised from the
        // tables.
        store = std::make_unique<PlantStore>(Site);
        QVERIFY(store->connect(server.conninfo()));
        result = storeAll({ theBatch, theEvent });
        QCOMPARE(result.stored, 0);
        QCOMPARE(result.repeats, 2);
        QCOMPARE(ackOf(result), 2);

        // The same batch again under a new seq (written twice to the outbox).
        const QJsonObject sameRecord = batchRecord(Line, QStringLiteral("b-1"), 1);
        result = storeAll({ { theBatch.topic, compact(envelope(Line, Outbox, 3, 1, QStringLiteral("batch"), sameRecord)) } });
        QCOMPARE(result.stored, 0);
        // Nothing is stored, yet seq 3 counts as received and the ack moves past it.
        QCOMPARE(ackOf(result), 3);

        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_batch")), QStringLiteral("1"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_task")), QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_dose")), QStringLiteral("3"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("1"));
    }

    // A repeat is what holds the same type and record, however it was sent;
    // other contents under a seen key are kept as rejected, said once, never
    // stored over what is there, and the ack never passes them.
    void seenKeyOtherContents_data()
    {
        // What is stored first, what then comes under a seen key, and what is sent after it
        // together with its repeat.
        QTest::addColumn<QList<Envelope>>("before");
        QTest::addColumn<Envelope>("again");
        QTest::addColumn<QList<Envelope>>("after");
        // Whether the second message counts as other contents and so has to be rejected.
        QTest::addColumn<bool>("other");
        // The ack for the outbox once the later messages are in.
        QTest::addColumn<qint64>("ack");

        const Envelope one = eventEnvelope(Line, Outbox, 1);
        const Envelope two = eventEnvelope(Line, Outbox, 2);
        const Envelope three = eventEnvelope(Line, Outbox, 3);
        const QList<Envelope> oneToThree { one, two, three };
        const Envelope otherTwo = eventEnvelope(Line, Outbox, 2, 1, QStringLiteral("Партия 9: 9.0 кг"));
        // Keys in another order, other spacing, a later "first": the same entry.
        const QByteArray reordered = QStringLiteral(
            "{ \"record\": {\"text\": \"Дозатор 3: авария\", \"kind\": \"alarm\", \"doser\": 3, \"batchNumber\": null,"
            " \"batch\": null, \"local\": \"2026-12-14 09:12:04\", \"utc\": \"2026-12-14T08:12:04Z\"},"
            " \"type\": \"event\", \"first\": 2, \"seq\": 2, \"outbox\": \"%1\", \"line\": \"%2\", \"site\": \"%3\","
            " \"schema\": 1 }").arg(Outbox, Line, Site).toUtf8();

        // "first" moves up as the console deletes acked entries, so it is not part of what makes a
        // repeat.
        QTest::newRow("resent with a later first") << oneToThree << eventEnvelope(Line, Outbox, 2, 2)
                                                   << QList<Envelope>() << false << qint64(3);
        QTest::newRow("keys in another order") << oneToThree << Envelope { two.topic, reordered } << QList<Envelope>()
                                               << false << qint64(3);
        // Seqs 1 to 3 had been acked; the clash at 2 takes the ack back to 1.
        QTest::newRow("other text, below the ack") << oneToThree << otherTwo << QList<Envelope>() << true << qint64(1);
        // Seq 3 clashes while 2 is still missing. When 2 comes, the ack goes to 2 and stops there,
        // held by the clash at 3.
        QTest::newRow("other text, above a gap")
            << QList<Envelope> { one, three } << eventEnvelope(Line, Outbox, 3, 1, QStringLiteral("другое"))
            << QList<Envelope> { two } << true << qint64(2);
        // The type counts as well as the record, so a batch is not a repeat of an event.
        QTest::newRow("a batch under an event's seq") << oneToThree << batchEnvelope(Line, Outbox, 2, QStringLiteral("b-2"))
                                                      << QList<Envelope>() << true << qint64(1);
        // Same uuid under seq 2, but the number in the record is then 2 instead of 1. The clash
        // holds seq 2, so event 3 cannot lift the ack above 1.
        QTest::newRow("another batch under a seen uuid")
            << QList<Envelope> { batchEnvelope(Line, Outbox, 1, QStringLiteral("b-1")) }
            << batchEnvelope(Line, Outbox, 2, QStringLiteral("b-1")) << QList<Envelope> { three } << true << qint64(1);
    }

    void seenKeyOtherContents()
    {
        QFETCH(QList<Envelope>, before);
        QFETCH(Envelope, again);
        QFETCH(QList<Envelope>, after);
        QFETCH(bool, other);
        QFETCH(qint64, ack);

        QVERIFY(storeAll(before).committed);
        // A picture of events and batches before the clash, to compare with afterwards.
        const QString storedBefore = sql(QStringLiteral(
            "SELECT string_agg(seq || ':' || text, ',' ORDER BY seq) FROM m42_event UNION ALL "
            "SELECT string_agg(uuid || ':' || number, ',') FROM m42_batch"));
        const PlantStore::Result result = storeAll({ again });
        QVERIFY(result.committed);
        QCOMPARE(result.rejections.size(), other ? 1 : 0);
        if (other)
            QVERIFY2(result.rejections.at(0).why.contains(QLatin1String("taken before with other contents")),
                     qPrintable(result.rejections.at(0).why));

        // Sent again (every 30 s by a console that cannot move on) and after what fills a gap.
        const PlantStore::Result resent = storeAll(QList<Envelope> { again } + after);
        QVERIFY(resent.committed);
        QCOMPARE(resent.rejections.size(), 0);
        QCOMPARE(ackOf(resent), ack);
        // A new connection reads the hold back from the table.
        store = std::make_unique<PlantStore>(Site);
        QVERIFY(store->connect(server.conninfo()));
        QCOMPARE(ackOf(storeAll({ again })), ack);

        // Compared as bytes through hex, so the row holds the payload as it was sent. The second
        // and third sending must not add rows.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_rejected WHERE payload = decode('%1', 'hex')")
                         .arg(QString::fromLatin1(again.payload.toHex()))),
                 QString::number(other ? 1 : 0));
        // Rows stored from the later messages would differ from the picture taken before, so the
        // comparison is made just for cases without any.
        if (after.isEmpty()) {
            QCOMPARE(sql(QStringLiteral("SELECT string_agg(seq || ':' || text, ',' ORDER BY seq) FROM m42_event UNION ALL "
                                        "SELECT string_agg(uuid || ':' || number, ',') FROM m42_batch")),
                     storedBefore);
        }
    }

    // A database made by the collector before digests were kept gets its
    // columns at connect; what waits there without a digest is taken as the
    // same when it comes again.
    void olderDatabaseUpgraded()
    {
        // Leaves the ack at 1 with seq 3 waiting behind the gap, to have a stored seq without a
        // digest later.
        QVERIFY(storeAll({ eventEnvelope(Line, Outbox, 1), eventEnvelope(Line, Outbox, 3) }).committed);
        store.reset();
        // Takes away the columns an older database would not have. The digests of seqs 1 and 3 are
        // lost with them.
        QVERIFY(server.runSql(QStringLiteral(
            "ALTER TABLE m42_outbox DROP COLUMN held_seq; ALTER TABLE m42_received DROP COLUMN digest; "
            "ALTER TABLE m42_batch DROP COLUMN digest; ALTER TABLE m42_dose DROP COLUMN target; "
            "ALTER TABLE m42_rejected DROP COLUMN outbox, DROP COLUMN seq, DROP COLUMN digest")));
        store = std::make_unique<PlantStore>(Site);
        QVERIFY2(store->connect(server.conninfo()), qPrintable(store->problem()));
        // Seq 3 comes with another text, but there is no digest to compare it with, so it passes
        // as a repeat. Seq 2 closes the gap and 4 follows on, which gives ack 4.
        const PlantStore::Result result = storeAll(
            { eventEnvelope(Line, Outbox, 2), eventEnvelope(Line, Outbox, 3, 1, QStringLiteral("другое")),
              batchEnvelope(Line, Outbox, 4, QStringLiteral("b-4")) });
        QVERIFY(result.committed);
        QCOMPARE(result.rejections.size(), 0);
        QCOMPARE(ackOf(result), 4);
        // Just the seqs received after the upgrade have a digest; the old ones are not filled in
        // later.
        QCOMPARE(sql(QStringLiteral("SELECT seq, digest IS NULL FROM m42_received ORDER BY seq")),
                 QStringLiteral("1|t\n2|f\n3|t\n4|f"));
        // Shows that the target column is back and that new doses are written to it.
        QCOMPARE(sql(QStringLiteral("SELECT target FROM m42_dose WHERE batch_uuid = 'b-4' AND doser = 1 AND number = 1")),
                 QStringLiteral("10.30"));
    }

    void contiguity()
    {
        // Seq 3 is stored but waits for 2, so the ack stays at 1; with 2 in place it goes straight
        // to 3.
        PlantStore::Result result = storeAll({ eventEnvelope(Line, Outbox, 1), eventEnvelope(Line, Outbox, 3) });
        QCOMPARE(ackOf(result), 1);
        result = storeAll({ eventEnvelope(Line, Outbox, 2) });
        QCOMPARE(ackOf(result), 3);
        QCOMPARE(sql(QStringLiteral("SELECT acked_seq FROM m42_outbox")), QStringLiteral("3"));
        // What each seq held stays known below the ack, to tell a repeat from other contents.
        QCOMPARE(sql(QStringLiteral("SELECT count(*), count(digest) FROM m42_received")), QStringLiteral("3|3"));

        // A new outbox whose console still holds 5 and up (4 and below were
        // acked into another database): the ack starts at 4.
        const QString other = QStringLiteral("other-outbox");
        result = storeAll({ eventEnvelope(Line, other, 7, 5) });
        // The ack is first - 1 = 4, although 7 has been stored: 5 and 6 are still to come.
        QCOMPARE(ackOf(result, other), 4);
        result = storeAll({ eventEnvelope(Line, other, 6, 5), eventEnvelope(Line, other, 5, 5) });
        // 5 and 6 arrive in the wrong order within one group; together with the stored 7 they lift
        // the ack from 4 to 7.
        QCOMPARE(ackOf(result, other), 7);
        // The first outbox is not touched by that group: no ack for it.
        QCOMPARE(ackOf(result), -1);
    }

    void malformedRejected_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("counts");   // has a usable (line, outbox, seq)

        // A good event under seq 2 with one field of its record replaced, or taken out when the
        // value is Undefined.
        const auto withRecord = [](const QString& key, const QJsonValue& value) {
            QJsonObject record = eventRecord(QStringLiteral("x"));
            if (value.isUndefined())
                record.remove(key);
            else
                record.insert(key, value);
            return compact(envelope(Line, Outbox, 2, 1, QStringLiteral("event"), record));
        };
        // Does the same one level up, to a key of the envelope itself.
        const auto withEnvelope = [](const QString& key, const QJsonValue& value) {
            QJsonObject object = envelope(Line, Outbox, 2, 1, QStringLiteral("event"), eventRecord(QStringLiteral("x")));
            object.insert(key, value);
            return compact(object);
        };
        // QJson values are copies, so the changed task has to be put back into the list and the
        // list back into the record. The first of the two tasks, doser 1, is the one altered.
        const auto withTask = [](const QString& key, const QJsonValue& value) {
            QJsonObject record = batchRecord(Line, QStringLiteral("b-2"), 2);
            QJsonArray tasks = record.value(QLatin1String("tasks")).toArray();
            QJsonObject first = tasks.at(0).toObject();
            first.insert(key, value);
            tasks.replace(0, first);
            record.insert(QStringLiteral("tasks"), tasks);
            return compact(envelope(Line, Outbox, 2, 1, QStringLiteral("batch"), record));
        };
        const QString eventTopic = topic(Line, QStringLiteral("event"), QStringLiteral("2"));
        const QString batchTopic = topic(Line, QStringLiteral("batch"), QStringLiteral("b-2"));

        // The payload shows a seq to a reader, but it cannot be parsed, so there is no key to
        // count it under.
        QTest::newRow("not JSON") << eventTopic << QByteArray("{\"seq\": 2,") << "not JSON" << false;
        QTest::newRow("JSON, not an object") << eventTopic << QByteArray("[1,2]") << "not a JSON object" << false;
        // One byte above the limit. The size is the reason given, although blanks alone are no
        // JSON either.
        QTest::newRow("larger than 1 MB")
            << eventTopic << QByteArray(PlantMessage::MaxPayload + 1, ' ') << "larger than 1 MB" << false;
        QTest::newRow("no outbox") << eventTopic << withEnvelope(QStringLiteral("outbox"), QJsonValue(7)) << "outbox"
                                   << false;
        QTest::newRow("missing text") << eventTopic << withRecord(QStringLiteral("text"), QJsonValue::Undefined)
                                      << "record.text: missing" << true;
        // The literal keeps the NUL inside the string, since its length is known at compile time.
        QTest::newRow("text with NUL") << eventTopic << withRecord(QStringLiteral("text"), QStringLiteral("a\u0000b"))
                                       << "record.text: holds a NUL" << true;
        QTest::newRow("text of a number") << eventTopic << withRecord(QStringLiteral("kind"), QJsonValue(5))
                                          << "record.kind: not a text" << true;
        // The form of the text is right, but February has no 30th day, so a check of the pattern
        // alone would let it pass.
        QTest::newRow("no such day") << eventTopic << withRecord(QStringLiteral("utc"), QStringLiteral("2026-02-30T08:00:00Z"))
                                     << "record.utc" << true;
        QTest::newRow("local time with a zone")
            << eventTopic << withRecord(QStringLiteral("local"), QStringLiteral("2026-12-14T09:12:04Z")) << "record.local"
            << true;
        QTest::newRow("doser not whole") << eventTopic << withRecord(QStringLiteral("doser"), QJsonValue(1.5))
                                         << "record.doser" << true;
        // Still counts: the seq is taken under the line of the topic, not the one named in the
        // payload.
        QTest::newRow("line of another topic") << eventTopic << withEnvelope(QStringLiteral("line"), QStringLiteral("line-9"))
                                               << "line: \"line-9\" is not the topic's line" << true;
        QTest::newRow("site of another plant") << eventTopic << withEnvelope(QStringLiteral("site"), QStringLiteral("plant-b"))
                                               << "site:" << true;
        QTest::newRow("schema 2") << eventTopic << withEnvelope(QStringLiteral("schema"), QJsonValue(2)) << "schema:" << true;
        QTest::newRow("first above seq") << eventTopic << withEnvelope(QStringLiteral("first"), QJsonValue(3)) << "first:"
                                         << true;
        // Here the envelope's seq 2 is the one counted, not the 9 from the topic; the ack reaches
        // 3 because of it.
        QTest::newRow("seq not the topic's")
            << topic(Line, QStringLiteral("event"), QStringLiteral("9")) << withEnvelope(QStringLiteral("seq"), QJsonValue(2))
            << "seq: 2 is not the topic's" << true;
        QTest::newRow("batch on an event topic")
            << eventTopic << withEnvelope(QStringLiteral("type"), QStringLiteral("batch")) << "type:" << true;
        QTest::newRow("weight with a comma") << batchTopic << withTask(QStringLiteral("done"), QStringLiteral("25,3"))
                                             << "record.tasks[0].done: \"25,3\" is not a decimal weight" << true;
        QTest::newRow("weight as a number") << batchTopic << withTask(QStringLiteral("done"), QJsonValue(25.3))
                                            << "record.tasks[0].done: not a text" << true;
        QTest::newRow("weight in exponent form") << batchTopic << withTask(QStringLiteral("task"), QStringLiteral("1e3"))
                                                 << "record.tasks[0].task" << true;
        // The first task becomes doser 3, which the second task already is, so the error is
        // reported at tasks[1].
        QTest::newRow("same doser twice") << batchTopic << withTask(QStringLiteral("doser"), QJsonValue(3))
                                          << "record.tasks[1].doser: doser 3 is there twice" << true;
        // Replaces the two doses by one whose target is written with a comma.
        QTest::newRow("target with a comma")
            << batchTopic << withTask(QStringLiteral("doses"), QJsonArray { dose(1, "10.10", "10,3") })
            << "record.tasks[0].doses[0].target: \"10,3\" is not a decimal weight" << true;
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

        // The bad message stands in for seq 2 between events 1 and 3.
        const PlantStore::Result result = storeAll({ eventEnvelope(Line, Outbox, 1), { topic, payload }, eventEnvelope(Line, Outbox, 3) });
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 2);
        QCOMPARE(result.rejections.size(), 1);
        QVERIFY2(result.rejections.at(0).why.contains(why), qPrintable(result.rejections.at(0).why));
        // With a readable key seq 2 counts as received and the ack goes to 3. Without one the
        // collector cannot know that it was seq 2, so a gap remains and the ack stops at 1.
        QCOMPARE(ackOf(result), counts ? 3 : 1);

        // A payload above the limit is kept cut to MaxPayload bytes, hence the smaller of the two
        // sizes.
        QCOMPARE(sql(QStringLiteral("SELECT site, line, topic, length(payload), why FROM m42_rejected")),
                 QStringLiteral("plant-a|%1|%2|%3|%4")
                     .arg(Line, topic)
                     .arg(qMin<qsizetype>(payload.size(), PlantMessage::MaxPayload))
                     .arg(result.rejections.at(0).why));
        // Its repeat is dropped, not rejected twice.
        if (counts) {
            QCOMPARE(storeAll({ { topic, payload } }).rejections.size(), 0);
            QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_rejected")), QStringLiteral("1"));
        }
    }

    // What one line may put into m42_rejected: rows and bytes a minute, bytes
    // in all; beyond it each message is only counted, and another line is
    // not held to the first one's count.
    void rejectedQuota_data()
    {
        // How many messages of which size are sent, what the line is said to hold already, how
        // many of them must be kept, and whether one more fits a minute later.
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("keptBefore");
        QTest::addColumn<int>("kept");
        QTest::addColumn<bool>("keptNextMinute");

        constexpr qint64 megabyte = RejectedQuota::Megabyte;
        // Small messages, so the limit on rows is reached first; the last five are dropped.
        QTest::newRow("rows a minute") << RejectedQuota::RowsPerWindow + 5 << qint64(100) << qint64(0)
                                       << RejectedQuota::RowsPerWindow << true;
        // Ten messages of one megabyte use up the bytes of the window long before its rows.
        QTest::newRow("bytes a minute") << 10 << megabyte << qint64(0) << int(RejectedQuota::BytesPerWindow / megabyte)
                                        << true;
        // Starts two megabytes below the cap: two messages fit and the third does not. A new
        // minute does not help, as this limit is not counted by the minute.
        QTest::newRow("bytes in all") << 3 << megabyte << RejectedQuota::BytesPerLine - 2 * megabyte << 2 << false;
    }

    void rejectedQuota()
    {
        QFETCH(int, count);
        QFETCH(qint64, size);
        QFETCH(qint64, keptBefore);
        QFETCH(int, kept);
        QFETCH(bool, keptNextMinute);

        // RejectedQuota needs no database; the time is passed in, so a minute can go by without
        // waiting.
        RejectedQuota quota;
        quota.setKept(Line, keptBefore);
        quota.setKept(QStringLiteral("line-9"), 0);
        constexpr qint64 start = 5000;
        int firstDrops = 0;
        RejectedQuota::Verdict last;
        for (int i = 0; i < count; ++i) {
            // The messages are a millisecond apart, so they all fall into one window.
            last = quota.take(Line, size, start + i);
            QCOMPARE(last.keep, i < kept);
            firstDrops += last.firstDrop ? 1 : 0;
        }
        // Reported for the first dropped message alone, so that a flood can be logged once.
        QCOMPARE(firstDrops, 1);
        // The dropped rows and bytes add up over the window; the last verdict has the totals.
        QCOMPARE(last.droppedRows, count - kept);
        QCOMPARE(last.droppedBytes, (count - kept) * size);
        // The other line still has its full share after the first one used up its own.
        QVERIFY(quota.take(QStringLiteral("line-9"), size, start + count).keep);
        // Exactly WindowMs after the first message a new window has begun.
        QCOMPARE(quota.take(Line, size, start + RejectedQuota::WindowMs).keep, keptNextMinute);
    }

    void rawPayloadKeptAsSent()
    {
        static const char raw[] = "{\"seq\":\x01\xff\x00 '; DROP TABLE m42_event; --";
        // sizeof takes in the closing NUL of the literal, so one is taken off. The length is given
        // because the payload has a NUL inside, where a plain C string would end.
        const QByteArray payload(raw, sizeof raw - 1);
        const QString topicText = topic(Line, QStringLiteral("event"), QStringLiteral("5"));
        QVERIFY(storeAll({ { topicText, payload } }).committed);
        // Compared as hex, so the control byte, the NUL and the byte that is no valid UTF-8 all
        // show. The quote and the SQL behind it must arrive as data.
        QCOMPARE(sql(QStringLiteral("SELECT encode(payload, 'hex') FROM m42_rejected")), QString::fromLatin1(payload.toHex()));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("0"));
    }

    // One message the server itself refuses is rejected alone; the rest of
    // its group is stored and the line's ack passes it.
    void refusedByServerAlone()
    {
        // A constraint made for this test gives the server a reason to refuse one message that the
        // parser accepts.
        QVERIFY(server.runSql(QStringLiteral(
            "ALTER TABLE m42_event ADD CONSTRAINT test_refuses_boom CHECK (text <> 'boom')")));
        const PlantStore::Result result =
            storeAll({ eventEnvelope(Line, Outbox, 1), eventEnvelope(Line, Outbox, 2, 1, QStringLiteral("boom")), eventEnvelope(Line, Outbox, 3) });
        // Removed before the checks, because a failed check returns at once and would leave the
        // constraint to the tests after it.
        QVERIFY(server.runSql(QStringLiteral("ALTER TABLE m42_event DROP CONSTRAINT test_refuses_boom")));
        QVERIFY(result.committed);
        QCOMPARE(result.stored, 2);
        // The refused seq 2 counts as received, since sending it again would be refused again and
        // would hold the line up.
        QCOMPARE(ackOf(result), 3);
        QCOMPARE(result.rejections.size(), 1);
        QVERIFY(result.rejections.at(0).why.startsWith(QLatin1String("PostgreSQL refused it")));
        QCOMPARE(sql(QStringLiteral("SELECT seq FROM m42_event ORDER BY seq")), QStringLiteral("1\n3"));
    }

    // The server gone mid-run: nothing is acked, and once it is back the
    // same group is stored once.
    void serverGoneThenBack_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("stopped") << false;
        QTest::newRow("crashed") << true;
    }

    void serverGoneThenBack()
    {
        QFETCH(bool, crash);
        QVERIFY(storeAll({ eventEnvelope(Line, Outbox, 1) }).committed);
        if (crash)
            server.kill();
        else
            server.stop();
        // Kept in a variable because the very same group is sent again after the outage.
        const QList<Envelope> group { eventEnvelope(Line, Outbox, 2), batchEnvelope(Line, Outbox, 3, QStringLiteral("b-3")) };
        const PlantStore::Result lost = storeAll(group);
        // A group that could not be committed gives no acks, so the console keeps its records.
        QVERIFY(!lost.committed);
        QVERIFY(lost.acks.isEmpty());
        QVERIFY(!lost.problem.isEmpty());
        QVERIFY(!store->isConnected());
        // The store notices the loss by itself in store(), and connecting fails while the server
        // is away without spoiling the later attempt.
        QVERIFY(!store->connect(server.conninfo()));

        QVERIFY2(server.start(), qPrintable(server.problem()));
        QVERIFY2(store->connect(server.conninfo()), qPrintable(store->problem()));
        const PlantStore::Result back = storeAll(group);
        QVERIFY(back.committed);
        // Both messages count as stored and not as repeats: the failed attempt left nothing
        // behind, neither in the database nor in the store's memory.
        QCOMPARE(back.stored, 2);
        QCOMPARE(ackOf(back), 3);
        // Event 1 from before the outage and event 2 from the group.
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_event")), QStringLiteral("2"));
        QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM m42_batch")), QStringLiteral("1"));
    }
};

// As the class has Q_OBJECT in a .cpp file, moc's output for it is included below.
M42_TEST_MAIN(TestPlantStore)
#include "tst_plantstore.moc"
