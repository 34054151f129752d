/*
 * Runs the console's record keeper and plant link against a broker, a collector and PostgreSQL,
 * and checks that audit rows and report signatures reach the plant unchanged. init() gives each
 * case an empty data.db and the next line name; the case then drives one or two Console objects
 * and reads both databases back as text to compare them. The global lineName ties it all together:
 * it goes into the console's settings, the broker login and the plant queries, so it must be set
 * before a Console is built. A separate watcher client collects the payloads, one of which is sent
 * again and all of which are searched for PINs.
 */
#include "plantbroker.h"
#include "plantside.h"
#include "publishingini.h"
#include "tablerows.h"
#include "testmain.h"

#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/outboxmarker.h"
#include "db/recordqueue.h"
#include "db/userstore.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "net/mqttclient.h"
#include "plant/plantlink.h"
#include "plant/plantsettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <memory>

namespace {

const QString site = QStringLiteral("plant-a");
// Each test case has a line of its own: what a line before it still sends
// (a resend in flight when its console ended) never meets its rows.
const QStringList lines {QStringLiteral("line-1"), QStringLiteral("line-2"), QStringLiteral("line-3"),
                         QStringLiteral("line-4"), QStringLiteral("line-5"), QStringLiteral("line-6")};
// Set by init() and read by Console, loginOf() and the plant queries. It is at once the broker
// user, a level of the topic and the value of the line column in the plant's tables.
QString lineName;
// The name written inside the audit rows. It differs from lineName on purpose of the queries: the
// plant keeps this one in line_name and selects by line.
const QString recordsLine = QStringLiteral("Линия 2");
const QString dataFile = QStringLiteral("data.db");
const QString watcher = QStringLiteral("watcher");
// Secrets only the hashes may carry; none of them is anywhere the plant sees.
const QString adminPin = QStringLiteral("482917");
const QString newAdminPin = QStringLiteral("639051");
const QString wrongPin = QStringLiteral("570316");
const QString operatorPin = QStringLiteral("2846");
// An upper limit in milliseconds, not a delay: the waits return as soon as their condition holds.
constexpr int ArriveMs = 60000;
constexpr qint64 BackupBudget = 0;

// Joins fields with '|' and rows with line breaks, the shape the plant queries build with ||, so
// that both sides compare as plain strings. An empty result gives an empty string.
QString rows(const QString& sql)
{
    QStringList lines;
    for (const QStringList& row : tableRows(dataFile, sql))
        lines << row.join(QLatin1Char('|'));
    return lines.join(QLatin1Char('\n'));
}

// Every field of every row, as data.db and as PostgreSQL hold them.
QString trailHere()
{
    // The left join keeps the rows that belong to no batch (idButch 0) or to a batch without a
    // record; ifnull turns their uuid into an empty string. A plain join would drop them from the
    // comparison.
    return rows(QStringLiteral("SELECT a.seq, a.utcTime, a.localTime, a.login, a.fullName, a.authLogin, a.authName, "
                               "a.line, a.action, a.object, a.field, a.oldValue, a.newValue, a.reason, a.idButch, "
                               "ifnull(r.uuid, ''), a.prevHash, a.hash FROM auditTrail a LEFT JOIN butchRecord r "
                               "ON r.idButch = a.idButch AND a.idButch != 0 ORDER BY a.seq"));
}

QString trailThere(const PlantSide& plant)
{
    // The columns must follow trailHere() one for one. In PostgreSQL a NULL in a || chain makes
    // the whole row NULL, hence the coalesce around batch_uuid, which also matches the empty
    // string on the SQLite side.
    return plant.sql(QStringLiteral(
        "SELECT seq || '|' || utc_time || '|' || local_time || '|' || login || '|' || full_name || '|' || auth_login "
        "|| '|' || auth_name || '|' || line_name || '|' || action || '|' || object || '|' || field || '|' || old_value "
        "|| '|' || new_value || '|' || reason || '|' || id_butch || '|' || coalesce(batch_uuid, '') || '|' || "
        "prev_hash || '|' || hash FROM m42_audit WHERE line = '%1' ORDER BY seq").arg(lineName));
}

QString signaturesHere()
{
    // Ordered by the audit row each signature refers to, the same order as in signaturesThere(),
    // since the two texts are compared as a whole.
    return rows(QStringLiteral("SELECT idButch, position, login, fullName, meaning, utcTime, localTime, auditSeq "
                               "FROM reportSignature ORDER BY auditSeq"));
}

QString signaturesThere(const PlantSide& plant)
{
    return plant.sql(QStringLiteral(
        "SELECT id_butch || '|' || position || '|' || login || '|' || full_name || '|' || meaning || '|' || utc_time "
        "|| '|' || local_time || '|' || audit_seq FROM m42_signature WHERE line = '%1' ORDER BY audit_seq")
                         .arg(lineName));
}

QString breaks(const PlantSide& plant)
{
    // Gives one row number per text line; an empty string means that the plant has flagged no
    // break for this line.
    return plant.sql(QStringLiteral("SELECT seq FROM m42_audit_break WHERE line = '%1' ORDER BY seq").arg(lineName));
}

// Every plant table that holds what the console sent, as text.
QString everythingThere(const PlantSide& plant)
{
    // Casting a whole row to text takes in every column, also ones added later. The query does not
    // filter by line, so the rows of earlier cases are searched as well.
    QString all;
    for (const char* table : {"m42_audit", "m42_signature", "m42_audit_break", "m42_event", "m42_rejected",
                              "m42_outbox"})
        all += plant.sql(QStringLiteral("SELECT t::text FROM %1 t").arg(QLatin1String(table))) + QLatin1Char('\n');
    return all;
}

// The actor of rows written with nobody signed in: the login stays empty and only the full name
// tells where the change came from.
AuditEntry commandLine()
{
    AuditEntry actor;
    actor.fullName = QStringLiteral("командная строка");
    actor.line = recordsLine;
    actor.reason = QStringLiteral("ввод в работу");
    return actor;
}

// The console's record keeper with its plant link, as the console wires them.
class Console
{
public:
    // The settings file is written here because link() reads it later. copyToOutbox() is part of
    // the start: the cases that use addOnTheSide() count on a new Console to queue what was
    // written there.
    explicit Console(int brokerPort)
    {
        PublishingIni{site, lineName, lineName, PlantBroker::passwordOf(lineName), QString()}.write(brokerPort);
        record = std::make_unique<BatchRecord>(dataFile, dataFile + QStringLiteral(".waiting"), recordsLine,
                                               QStringLiteral("backups"), BackupBudget);
        people = std::make_unique<SignInSession>(*record, recordsLine);
        record->copyToOutbox();
    }

    // Publishing begins: what is in the outbox goes out.
    void link()
    {
        // Kept apart from the constructor so that a case can change data.db before anything goes
        // out. Entries written before the connect have raised no signal the link could hear, so
        // outboxChanged() is called once by hand.
        plant = std::make_unique<PlantLink>(PlantSettings::read(QStringLiteral("m42console.ini"), recordsLine),
                                            dataFile);
        QObject::connect(record.get(), &BatchRecord::outboxWritten, plant.get(), &PlantLink::outboxChanged);
        plant->outboxChanged();
    }

    // Adds two audit rows, one for the name and one for the role. The PIN is hashed before
    // UserStore sees it, which is what the search for PINs at the end of trailAndSignatureArrive()
    // depends on.
    RecordQueue::Outcome addUser(const QString& login, const QString& name, Role role, const QString& pin)
    {
        return record->write(UserStore::add(commandLine(), login, name, role, Credentials::hash(pin), QByteArray()));
    }

    // Hands the audit row and the signature to the record keeper as one group, the audit row
    // first. The login and full name of the signature are taken from the session's entry, so both
    // tell of the same person.
    void sign(qint64 idButch, const QString& meaning)
    {
        AuditEntry row = people->entry(AuditAction::SignReport, QStringLiteral("Задание %1").arg(idButch),
                                       QString(), QString(), meaning, QString(), idButch);
        // The time is taken once and reused below; asking the clock again for the signature could
        // give it another second than its audit row.
        row.when = QDateTime::currentDateTime();
        RecordQueue::Group group = AuditTrail::rows(row);
        group.append({QString::fromUtf8(AuditStatements::insertSignature),
                      {idButch, row.login, row.fullName, meaning, AuditTrail::utcText(row.when),
                       AuditTrail::localText(row.when)}});
        // A failed QCOMPARE returns from this method only. The failure is recorded, but the
        // calling case runs on; the same holds for the checks in addOnTheSide().
        QCOMPARE(record->write(group), RecordQueue::Outcome::Done);
    }

    // Members are destroyed from the last to the first: the link goes before the session, and the
    // record, on which the session was built, goes last. Keep this order.
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
    std::unique_ptr<PlantLink> plant;
};

qint64 count(const char* sql)
{
    // Reads the first field of the first row. value() gives an empty default when there is no row,
    // so a query without a result counts as 0.
    return tableRows(dataFile, QString::fromLatin1(sql)).value(0).value(0).toLongLong();
}

} // namespace

// All cases share one plant, whose tables keep the rows of the cases before. What separates them
// is the line name, so each query that expects an exact result has to filter by it.
class TestPlantAudit : public QObject
{
    Q_OBJECT

private:
    PlantSide plant{site, lines.first(), true};
    // Qt Test calls init() for every data row, not just every slot. The trail case takes one line,
    // the two changed rows take two and the command line case one, so four of the six names are
    // used.
    int casesRun = 0;
    std::unique_ptr<MqttClient> watching;
    // What the watcher has received since the last init(). A late message from the line of an
    // earlier case can still land here, so a search has to look at the line too.
    QByteArrayList heard;

    // An empty outbox only says that the entries were acknowledged; the two comparisons show that
    // the plant holds the same rows, field by field. The local count comes first, so PostgreSQL is
    // not asked while entries still wait.
    bool arrived()
    {
        return count("SELECT count(*) FROM outbox") == 0 && trailThere(plant) == trailHere()
               && signaturesThere(plant) == signaturesHere();
    }

    // On a timeout it prints the outbox count, both trails and the plant's log, since a bare false
    // would not tell where a row got stuck. The caller has to check the result.
    bool waitArrived()
    {
        if (QTest::qWaitFor([this] { return arrived(); }, ArriveMs))
            return true;
        qWarning().noquote() << "outbox" << count("SELECT count(*) FROM outbox") << "\nhere:\n" << trailHere()
                             << "\nthere:\n" << trailThere(plant) << "\nlog:\n" << plant.output();
        return false;
    }

    // The client id is the user name. A broker keeps one connection per client id, so two clients
    // made from the same user here would push each other out.
    MqttSettings loginOf(const QString& user) const
    {
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = plant.broker.port();
        settings.user = user;
        settings.password = PlantBroker::passwordOf(user);
        settings.clientId = user;
        return settings;
    }

    // Rows written on their own connection, as m42console --add-user writes them: no outbox entry.
    void addOnTheSide(const QString& login, Role role, const QString& pin)
    {
        // Writes through a second connection and past Console::record, so a running link gets no
        // signal about these rows. The full name is simply the login in capitals.
        DbConnection side(dataFile);
        QVERIFY(AuditTrail::install(side));
        RecordQueue queue(side);
        QCOMPARE(queue.exec(UserStore::add(commandLine(), login, login.toUpper(), role, Credentials::hash(pin),
                                           QByteArray())),
                 RecordQueue::Outcome::Done);
    }

private slots:
    // Users and access rules are set before the plant starts. The wait for the last table matters
    // because the cases query the plant's tables straight away, and psql-style queries on a table
    // that is not there would fail.
    void initTestCase()
    {
        // A reader of every line's messages beside the collector, for the test only.
        QList<QPair<QString, QString>> users{{PlantBroker::collectorUser(),
                                              PlantBroker::passwordOf(PlantBroker::collectorUser())},
                                             {watcher, PlantBroker::passwordOf(watcher)}};
        // Each line logs in under its own name, so the accounts for all the names are made up
        // front, before init() picks one.
        for (const QString& line : lines)
            users.append({line, PlantBroker::passwordOf(line)});
        plant.broker.setUsers(users);
        // Adds to the usual rules a read right on the whole site for the watcher, which is neither
        // a line nor the collector.
        plant.broker.setAcl(PlantBroker::acl(site, lines)
                            + QStringLiteral("\nuser %1\ntopic read v1/%2/dosing/#\n").arg(watcher, site));
        QVERIFY2(plant.start(), qPrintable(plant.broker.problem() + plant.database.problem()));
        // The collector makes its tables once it has PostgreSQL.
        QTRY_COMPARE_WITH_TIMEOUT(plant.sql(QStringLiteral("SELECT to_regclass('m42_audit_break')")),
                                  QStringLiteral("m42_audit_break"), ArriveMs);
        watching = std::make_unique<MqttClient>(loginOf(watcher));
        // The handler and the subscription are in place before start(), so no message can come in
        // unheard between connecting and listening.
        connect(watching.get(), &MqttClient::messageArrived, this,
                [this](const QString&, const QByteArray& payload) { heard.append(payload); });
        watching->subscribe(QStringLiteral("v1/%1/dosing/#").arg(site), 1);
        QVERIFY(watching->start());
        QTRY_VERIFY_WITH_TIMEOUT(watching->state() == MqttClient::State::Connected, ArriveMs);
    }

    // The side files must go together with data.db: a write-ahead log, a waiting file or an outbox
    // marker left from the last case describes a database that no longer exists.
    void init()
    {
        for (const char* suffix : {"", "-wal", "-shm", ".waiting", OutboxMarker::Suffix})
            QFile::remove(dataFile + QLatin1String(suffix));
        // Fails once the cases outnumber the names, so a new slot or data row may need another
        // entry in lines.
        QVERIFY(casesRun < lines.size());
        lineName = lines.at(casesRun++);
        heard.clear();
    }

    // People signing in, a wrong PIN, a user added and a report signed: every
    // row reaches the plant with every field and its signature, the chain
    // verifies there, a repeat is stored once, and no secret is anywhere.
    void trailAndSignatureArrive()
    {
        // The link is up before the first row is written, so here the rows go out through the
        // outboxWritten signal, one write after another.
        Console console(plant.broker.port());
        console.link();
        QCOMPARE(console.addUser(QStringLiteral("ivanova"), QStringLiteral("Иванова А. П."), Role::Administrator,
                                 adminPin),
                 RecordQueue::Outcome::Done);
        QCOMPARE(console.people->signIn(QStringLiteral("ivanova"), wrongPin), SignInSession::Outcome::Wrong);
        // The PIN given by addUser() has to be replaced at the first sign-in, so the right PIN
        // answers MustChange. An empty string from changeSecret() means that the new PIN was
        // taken.
        QCOMPARE(console.people->signIn(QStringLiteral("ivanova"), adminPin), SignInSession::Outcome::MustChange);
        QCOMPARE(console.people->changeSecret(newAdminPin), QString());
        QVERIFY(console.people->isSignedIn());
        QCOMPARE(console.addUser(QStringLiteral("petrov"), QStringLiteral("Петров И. С."), Role::Operator,
                                 operatorPin),
                 RecordQueue::Outcome::Done);
        // This case writes no batch record 7, so trailHere() finds no uuid for the row and the
        // plant has to show an empty one as well.
        console.sign(7, QStringLiteral("Проверил"));
        // Two users give four rows and the signature a fifth; the sign-in steps must add at least
        // one more.
        QVERIFY(count("SELECT count(*) FROM auditTrail") >= 6);
        QVERIFY(waitArrived());
        QCOMPARE(count("SELECT count(*) FROM reportSignature"), qint64(1));
        QCOMPARE(breaks(plant), QString());

        // The same audit row again, as a resend would bring it: stored once.
        const QByteArray ofThisLine = QStringLiteral("\"line\":\"%1\"").arg(lineName).toUtf8();
        // Searches the raw text, so it relies on JSON without spaces after the colons. Both
        // conditions are needed, as heard also holds other kinds of messages.
        const auto audit = std::find_if(heard.cbegin(), heard.cend(), [&ofThisLine](const QByteArray& payload) {
            return payload.contains("\"type\":\"audit\"") && payload.contains(ofThisLine);
        });
        QVERIFY(audit != heard.cend());
        const QByteArray again = *audit;
        // A client of its own, logged in as the line, sends the copy; the console's link takes no
        // part in it.
        MqttClient line(loginOf(lineName));
        QVERIFY(line.start());
        QTRY_VERIFY_WITH_TIMEOUT(line.state() == MqttClient::State::Connected, ArriveMs);
        // The topic ends in the row's number, so it is read back from the payload to make the copy
        // match the first message in topic as well as in content.
        const qint64 firstSeq = QJsonDocument::fromJson(again).object().value(QLatin1String("seq")).toInteger();
        line.publish(QStringLiteral("v1/%1/dosing/%2/audit/%3").arg(site, lineName).arg(firstSeq), again, 1, false);
        console.people->signOut();
        QVERIFY(waitArrived());
        // Equal counts show that the repeat added no second row, and the empty break list after it
        // that the repeat did not upset the check of the chain.
        QCOMPARE(plant.sql(QStringLiteral("SELECT count(*) FROM m42_audit WHERE line = '%1'").arg(lineName)),
                 QString::number(count("SELECT count(*) FROM auditTrail")));
        QCOMPARE(breaks(plant), QString());

        // Brings together the three places where a PIN could show up: the plant's tables, the log
        // output and the messages themselves. The mistyped PIN is searched for too, since a failed
        // sign-in also leaves its trace.
        const QString plantText = everythingThere(plant) + plant.output() + QString::fromUtf8(heard.join('\n'));
        for (const QString& pin : {adminPin, newAdminPin, wrongPin, operatorPin})
            QVERIFY2(!plantText.contains(pin), qPrintable(pin));
    }

    // A row changed in data.db before it went out, in its outbox entry or in
    // the row itself (one written on the side, sent at the console's start),
    // is stored for the record and flagged in m42_audit_break and the log.
    void tamperedRowFlagged_data()
    {
        QTest::addColumn<QString>("change");
        // Row 3 is the first row of the second user, as the first user takes rows 1 and 2. Only
        // newValue in the payload is changed and the hash stays, so the two no longer agree.
        QTest::newRow("outbox entry") << QStringLiteral(
            "UPDATE outbox SET payload = json_set(payload, '$.newValue', 'подделано') WHERE kind = 'audit' AND key = '3'");
        QTest::newRow("audit row") << QStringLiteral("UPDATE auditTrail SET reason = 'подделано' WHERE seq = 3");
    }

    // The outbox entry is changed before the link starts and sent by the same console. The audit
    // row is changed while it has no entry yet, and a second console queues and sends it in its
    // changed form.
    void tamperedRowFlagged()
    {
        QFETCH(QString, change);
        // The case is told by the table its SQL names; the outbox statement contains 'audit' but
        // not auditTrail.
        const bool inRow = change.contains(QLatin1String("auditTrail"));
        {
            // The inner block ends this console, link included, before the second one opens the
            // same data.db.
            Console console(plant.broker.port());
            QCOMPARE(console.addUser(QStringLiteral("ivanova"), QStringLiteral("Иванова А. П."), Role::Administrator,
                                     adminPin),
                     RecordQueue::Outcome::Done);
            // Written through the console, the row would already have its outbox entry, and a
            // later change in auditTrail would not show in what is sent.
            if (inRow)
                addOnTheSide(QStringLiteral("sidorov"), Role::Operator, operatorPin);
            else
                QCOMPARE(console.addUser(QStringLiteral("petrov"), QStringLiteral("Петров И. С."), Role::Operator,
                                         operatorPin),
                         RecordQueue::Outcome::Done);
            DbConnection shell(dataFile);
            QCOMPARE(shell.exec(change), 0);
            // The link comes only after the change, so the plant never gets the unchanged row
            // first. In the other case the count of 2 shows that only the first user's rows are
            // queued and row 3 is still without an entry.
            if (!inRow)
                console.link();
            else
                QCOMPARE(count("SELECT count(*) FROM outbox WHERE kind = 'audit'"), qint64(2));
            // Waits inside the block, because the link that has to send the row is destroyed at
            // its end.
            if (!inRow)
                QTRY_COMPARE_WITH_TIMEOUT(breaks(plant), QStringLiteral("3"), ArriveMs);
        }
        if (inRow) {
            Console again(plant.broker.port());
            again.link();
            QTRY_COMPARE_WITH_TIMEOUT(breaks(plant), QStringLiteral("3"), ArriveMs);
        }
        // The log has to name the line, the row and the reason, so that the break can be found
        // without a look into the tables.
        QTRY_VERIFY_WITH_TIMEOUT(plant.output().contains(
            QStringLiteral("audit trail of line %1 broken at row 3: row 3 does not give its hash").arg(lineName)), ArriveMs);
        // A row that fails the check is still kept, and kept once: the break is recorded beside
        // it, not instead of it.
        QCOMPARE(plant.sql(QStringLiteral("SELECT count(*) FROM m42_audit WHERE line = '%1' AND seq = 3").arg(lineName)),
                 QStringLiteral("1"));
    }

    // Users added on the command line beside a running console have no
    // outbox entry; the console's next start sends them, in order, and the
    // chain verifies at the plant.
    void commandLineRowsArriveAfterStart()
    {
        {
            Console console(plant.broker.port());
            console.link();
            QCOMPARE(console.addUser(QStringLiteral("ivanova"), QStringLiteral("Иванова А. П."), Role::Administrator,
                                     adminPin),
                     RecordQueue::Outcome::Done);
            // Waits until the outbox is empty, so that the count of 0 further down proves that the
            // two users added on the side were not queued.
            QVERIFY(waitArrived());
            addOnTheSide(QStringLiteral("petrov"), Role::Operator, operatorPin);
            addOnTheSide(QStringLiteral("sidorov"), Role::Technologist, operatorPin);
            QCOMPARE(count("SELECT count(*) FROM outbox"), qint64(0));
        }
        // Each user added is two rows: the name and the role.
        QCOMPARE(count("SELECT count(*) FROM auditTrail"), qint64(6));
        // Starts on the same data.db and under the same line name, so the plant continues the
        // chain it already holds from row 2 on.
        Console again(plant.broker.port());
        again.link();
        QVERIFY(waitArrived());
        QCOMPARE(breaks(plant), QString());
        // The chain is checked at both ends: breaks() asks the plant, and this goes through
        // data.db itself.
        QVERIFY(AuditTrail::verify(again.record->connection()).sound);
    }
};

M42_TEST_MAIN(TestPlantAudit)
#include "tst_plantaudit.moc"
