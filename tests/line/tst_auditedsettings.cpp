/*
 * Runs AuditedSettings against a real ini file and a real data.db in the working directory, then
 * reads the audit rows back with SQL. A Console stands for one start of the program: reconcile()
 * records values the trail does not know, and change() records a new value and stores it.
 * Destroying one Console and building another plays a restart, so state passes between starts
 * through the files alone and init() has to delete them. Rows are compared with every selected
 * column, in the order of seq.
 */
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "line/auditedsettings.h"
#include "line/batchrecord.h"
#include "line/signinsession.h"
#include "signedinuser.h"
#include "tablerows.h"
#include "testmain.h"

#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

// The relative name is opened in the working directory, and the same text is the object that
// SettingRows filters on, so the two have to change together.
const QString Ini = QStringLiteral("m42console.ini");
// The expected lists in the tests follow this column order; a column added or moved here has to be
// added or moved there too.
const QString SettingRows = QStringLiteral(
    "SELECT action, object, field, oldValue, newValue, reason, login, fullName FROM auditTrail "
    "WHERE object = 'm42console.ini' ORDER BY seq");

// Goes past AuditedSettings, so no audit row is written: to the next reconcile() the value looks
// like one changed outside.
void writeIni(const QString& key, const QString& value)
{
    QSettings ini(Ini, QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
}

// The console's start on the files in the working directory, without a window.
struct Console
{
    Console() { start(); }
    void start()
    {
        // The session and the settings are built on references to the record, so both are dropped
        // before it is replaced.
        settings.reset();
        people.reset();
        record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                               QStringLiteral("line-1"), QStringLiteral("backup"), 0);
        people = std::make_unique<SignInSession>(*record, QStringLiteral("line-1"));
        settings = std::make_unique<AuditedSettings>(*people, *record, Ini);
    }
    // Members are destroyed in reverse order: settings, then people, then the record they refer
    // to. Keep this order.
    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<SignInSession> people;
    std::unique_ptr<AuditedSettings> settings;
};

bool chainSound()
{
    DbConnection file(QStringLiteral("data.db"));
    return AuditTrail::verify(file).sound;
}

} // namespace

class TestAuditedSettings : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before each data row, so the row counts below start from an empty
        // trail every time.
        for (const QString& name : {QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), Ini})
            QFile::remove(name);
    }

    // Each audited value of the file: the row names the signed-in
    // administrator, the value before and after, the reason; the file takes
    // the value after its row. The same value again writes nothing.
    void changeWritesItsRowThenTheFile_data()
    {
        QTest::addColumn<QString>("key");
        // An empty value means the key is not in the ini at the start; the change's oldValue is
        // then empty as well.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("action");
        QTest::newRow("port") << "line/port" << "ttyUSB0" << "ttyUSB1" << "portSettings";
        QTest::newRow("speed, never set") << "line/rate" << "" << "19200" << "portSettings";
        QTest::newRow("pace") << "line/pace" << "dosers" << "fast" << "paceSettings";
        QTest::newRow("plant host") << "mqtt/host" << "" << "10.0.0.5" << "plantSettings";
        QTest::newRow("copies budget") << "backup/maxMB" << "100" << "250" << "backupSettings";
        QTest::newRow("records line") << "records/line" << "line-1" << "Линия 2" << "recordSettings";
        QTest::newRow("lots") << "records/lots" << "false" << "true" << "recordSettings";
        QTest::newRow("correction on") << "dosing/correction" << "off" << "on" << "dosingSettings";
        QTest::newRow("correction gain") << "dosing/gain" << "" << "0.3" << "dosingSettings";
        QTest::newRow("correction step") << "dosing/largestStepPercent" << "5" << "2" << "dosingSettings";
    }
    void changeWritesItsRowThenTheFile()
    {
        QFETCH(QString, key);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, action);
        if (!before.isEmpty())
            writeIni(key, before);
        Console console;
        // A value already in the file is unknown to the new trail and is recorded once: "port"
        // starts with ttyUSB0 and gives 1, while "speed, never set" gives 0.
        QCOMPARE(console.settings->reconcile(), before.isEmpty() ? 0 : 1);
        QVERIFY(SignedInUser::add(*console.record, QStringLiteral("admin"), QStringLiteral("Иванов И. И."),
                                  Role::Administrator));
        QVERIFY(SignedInUser::signIn(*console.people, QStringLiteral("admin")));

        QCOMPARE(console.settings->change(key, after, QStringLiteral("Наладка")), AuditedSettings::Outcome::Changed);
        QCOMPARE(console.settings->change(key, after, QStringLiteral("Наладка")), AuditedSettings::Outcome::Unchanged);

        // A fresh ConsoleSettings reads the file, so this checks what was stored and not what the
        // Console remembers.
        QCOMPARE(ConsoleSettings(Ini).text(key), after);
        const QList<QStringList> rows = rowsOf(SettingRows);
        QCOMPARE(rows.last(), QStringList({action, "m42console.ini", key, before, after, "Наладка", "admin",
                                           "Иванов И. И."}));
        // For "port" these are the reconcile row and one change row; for "speed, never set" the
        // change row alone. A row from the repeated change would make the count one too high.
        QCOMPARE(rows.size(), before.isEmpty() ? 1 : 2);
        QCOMPARE(console.settings->lastRecorded(key), std::optional<QString>(after));
        QVERIFY(chainSound());
    }

    // What the file holds at the start and the trail does not know is recorded
    // as changed outside, once: a hand edit, a kill after the row and before
    // the file, a value set before the trail began. Nothing else is.
    void startRecordsWhatChangedOutside_data()
    {
        QTest::addColumn<QString>("way");
        // trailOld is the last value the trail knows and iniNew the value the file holds; they
        // become oldValue and newValue of the outside row.
        QTest::addColumn<QString>("trailOld");
        QTest::addColumn<QString>("iniNew");
        QTest::newRow("hand edit") << "hand" << "ttyUSB1" << "ttyS3";
        QTest::newRow("killed between row and file") << "kill" << "ttyUSB1" << "ttyUSB0";
        QTest::newRow("set before the trail") << "before" << "" << "ttyUSB0";
        QTest::newRow("nothing changed") << "none" << "" << "";
    }
    void startRecordsWhatChangedOutside()
    {
        QFETCH(QString, way);
        QFETCH(QString, trailOld);
        QFETCH(QString, iniNew);
        const QString key = QStringLiteral("line/port");
        writeIni(key, QStringLiteral("ttyUSB0"));
        {
            Console first;
            // "before" leaves the trail empty. The other ways record ttyUSB0 first and then
            // ttyUSB1, so ttyUSB1 is what the next start compares the file with.
            if (way != QLatin1String("before")) {
                first.settings->reconcile();
                QVERIFY(first.settings->change(key, QStringLiteral("ttyUSB1"), QString())
                        == AuditedSettings::Outcome::Changed);
            }
            if (way == QLatin1String("hand")) {
                writeIni(key, QStringLiteral("ttyS3"));
            } else if (way == QLatin1String("kill")) {
                // The row is in, the console is gone before the file took the value.
                writeIni(key, QStringLiteral("ttyUSB0"));
            }
        }
        // For "hand" there are two rows here, from reconcile() and change(), and three after the
        // next start.
        const int before = rowsOf(SettingRows).size();
        Console next;
        const int expected = way == QLatin1String("none") ? 0 : 1;
        QCOMPARE(next.settings->reconcile(), expected);
        const QList<QStringList> rows = rowsOf(SettingRows);
        QCOMPARE(rows.size(), before + expected);
        if (expected) {
            // Nobody signs in on this file: the row says so.
            QCOMPARE(rows.last(), QStringList({"settingOutside", "m42console.ini", key, trailOld, iniNew, "", "",
                                               SignInSession::NobodyName}));
        }
        // The outside row is now the last recorded value, so a second pass finds no difference and
        // adds nothing.
        QCOMPARE(next.settings->reconcile(), 0);
        QVERIFY(chainSound());
    }

    // The password is no audited value: it is never in a row.
    void secretsStayOutOfTheTrail()
    {
        writeIni(QStringLiteral("mqtt/password"), QStringLiteral("s3cret-Word"));
        writeIni(QStringLiteral("mqtt/host"), QStringLiteral("10.0.0.5"));
        Console console;
        // Two keys are in the file, but only mqtt/host is audited, so the count is 1.
        QCOMPARE(console.settings->reconcile(), 1);
        QVERIFY(!AuditedSettings::find(QStringLiteral("mqtt/password")));
        // An unaudited key is still reported as Changed; the outcome alone does not mean that a
        // row was written.
        QCOMPARE(console.settings->change(QStringLiteral("mqtt/password"), QStringLiteral("0ther-Word"), QString()),
                 AuditedSettings::Outcome::Changed);
        QFile file(QStringLiteral("data.db"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The raw bytes are searched instead of one table, so the password would be found wherever
        // in the file it was stored.
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("s3cret-Word"));
        QVERIFY(!bytes.contains("0ther-Word"));
    }
};

M42_TEST_CORE_MAIN(TestAuditedSettings)
#include "tst_auditedsettings.moc"
