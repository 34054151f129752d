// The wall clock set back an hour in the middle of a batch, as a time server
// or an operator does: the console runs as its own process under libfaketime
// (the wall clock moved through a file the test rewrites, the monotonic clock
// left alone) on the simulated line, publishing to a broker of the test's own.
#include "db/dbconnection.h"
#include "db/statements.h"
#include "mosquittoserver.h"
#include "net/mqttclient.h"
#include "publishingini.h"
#include "sim/dosersimulator.h"
#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

namespace {

const QString site = QStringLiteral("plant-a");
const QString lineName = QStringLiteral("line-1");
const QString weightTopic = QStringLiteral("v1/plant-a/dosing/line-1/doser/1/weight");

constexpr qint64 StepSeconds = -3600;
constexpr int StartMs = 30000;
constexpr int BatchMs = 90000;
// Enough weights before the step to know they flow, enough after to know they go on.
constexpr int WeightsBefore = 3;
constexpr int WeightsAfter = 3;
// How far the console's own timing and the test's may part: both read the
// monotonic clock, the test a little later through the driver's output.
constexpr qint64 DurationSlackSeconds = 5;
constexpr qint64 ReadingSlackSeconds = 60;

QString fakeTimeLibrary()
{
    const QStringList dirs = QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& dir : dirs) {
        const QString path = QStringLiteral("/usr/lib/%1/faketime/libfaketime.so.1").arg(dir);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

bool writeOffset(const QString& path, qint64 seconds)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(QStringLiteral("%1%2\n").arg(seconds < 0 ? "" : "+").arg(seconds).toLatin1()) > 0;
}

// One doser that fills slowly: a batch of some twenty seconds in three doses.
DoserSimulator::Options lineOptions()
{
    DoserSimulator::Options options;
    SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    slow.fillRate = 2.0;
    slow.npd = 10.0;
    options.configs.insert(1, slow);
    return options;
}

// "yyyy-MM-ddThh:mm:ssZ": the Z makes it UTC.
QDateTime utc(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace

class tst_ClockStep : public QObject
{
    Q_OBJECT

private slots:
    void setBackAnHourMidBatch();
};

void tst_ClockStep::setBackAnHourMidBatch()
{
    const QString library = fakeTimeLibrary();
    QVERIFY2(!library.isEmpty(), "libfaketime is not installed (tools/deps.sh installs the package faketime)");
    {
        DbConnection db(QStringLiteral("data.db"));
        for (const char* create : {Statements::createProduct, Statements::createButch, Statements::createTask})
            QCOMPARE(db.exec(QString::fromUtf8(create)), 0);
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Соль")}), 0);
    }
    MosquittoServer broker;
    QVERIFY2(broker.start(), qPrintable(broker.problem()));
    PublishingIni{site, lineName, {}, {}, {}}.write(broker.port());

    QElapsedTimer monotonic;
    monotonic.start();
    QList<qint64> weightsAt;
    MqttSettings listen;
    listen.host = QStringLiteral("127.0.0.1");
    listen.port = broker.port();
    MqttClient plant(listen);
    connect(&plant, &MqttClient::messageArrived, this, [&](const QString& topic, const QByteArray&) {
        if (topic == weightTopic)
            weightsAt.append(monotonic.elapsed());
    });
    plant.subscribe(weightTopic, 0);
    plant.start();
    QTRY_VERIFY_WITH_TIMEOUT(plant.state() == MqttClient::State::Connected, StartMs);

    DoserSimulator sim(lineOptions());
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    const QString offsetFile = QDir::current().absoluteFilePath(QStringLiteral("faketime.txt"));
    QVERIFY(writeOffset(offsetFile, 0));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("M42_PORTS"), sim.slavePath());
    env.insert(QStringLiteral("LD_PRELOAD"), library);
    env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), offsetFile);
    env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    env.insert(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // Its "fix" for glibc makes every timed wait on a monotonic condition
    // (QThread::wait with a deadline, QWaitCondition) return at once.
    env.insert(QStringLiteral("FAKETIME_FORCE_MONOTONIC_FIX"), QStringLiteral("0"));
    // In the sanitizer stage: the preloaded library comes before AddressSanitizer's.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
    QProcess console;
    console.setProcessEnvironment(env);
    console.setWorkingDirectory(QDir::currentPath());
    console.setStandardErrorFile(QStringLiteral("console.log"));
    QByteArray output;
    connect(&console, &QProcess::readyReadStandardOutput, this, [&] { output += console.readAllStandardOutput(); });
    console.start(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/consoledriver"),
                  {QStringLiteral("start"), QStringLiteral("1"), QStringLiteral("25"), QStringLiteral("Соль")});
    const auto stop = qScopeGuard([&console] {
        console.kill();
        console.waitForFinished();
    });
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("started\n") || console.state() == QProcess::NotRunning,
                              output.constData(), StartMs);
    QVERIFY2(output.contains("started\n"), output.constData());
    const qint64 startedAt = monotonic.elapsed();

    QTRY_VERIFY2_WITH_TIMEOUT(weightsAt.size() >= WeightsBefore, "no net weight published", StartMs);
    QVERIFY2(!output.contains("done\n"), "the batch ended before the clock was set");
    QVERIFY(writeOffset(offsetFile, StepSeconds));
    const qint64 steppedAt = monotonic.elapsed();

    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("done\n") || console.state() == QProcess::NotRunning,
                              output.constData(), BatchMs);
    QVERIFY2(output.contains("done\n"), output.constData());
    const qint64 doneAt = monotonic.elapsed();
    const QDateTime doneRealUtc = QDateTime::currentDateTimeUtc();
    QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(StartMs));
    QVERIFY2(console.exitStatus() == QProcess::NormalExit && console.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1: %2").arg(console.exitCode()).arg(QString::fromUtf8(output))));

    // The weights went on being published through the rest of the batch.
    const qint64 after =
        std::count_if(weightsAt.cbegin(), weightsAt.cend(), [steppedAt](qint64 at) { return at > steppedAt; });
    QVERIFY2(after >= WeightsAfter, qPrintable(QStringLiteral("%1 net weights after the step, %2 before")
                                                   .arg(after)
                                                   .arg(weightsAt.size() - after)));

    DbConnection db(QStringLiteral("data.db"));
    QCOMPARE(db.exec(QStringLiteral("SELECT idButch, startUtc, endUtc, endKind FROM butchRecord")), 0);
    QCOMPARE(db.rows(), 1);
    const qint64 id = db.cell(0, 0).toLongLong();
    const QDateTime start = utc(db.cell(0, 1));
    const QDateTime end = utc(db.cell(0, 2));
    QCOMPARE(db.cell(0, 3), QStringLiteral("done"));
    // Start and end as the clock read them: the end an hour back, before the start.
    QVERIFY2(end < start, qPrintable(db.cell(0, 1) + QLatin1Char(' ') + db.cell(0, 2)));
    QVERIFY2(qAbs(end.secsTo(doneRealUtc) + StepSeconds) < ReadingSlackSeconds,
             qPrintable(db.cell(0, 2) + QStringLiteral(" read, done at ") + doneRealUtc.toString(Qt::ISODate)));

    // The duration as the monotonic clock ran.
    QCOMPARE(db.exec(QStringLiteral("SELECT seconds FROM butchDuration WHERE idButch = ?1"), {id}), 0);
    QCOMPARE(db.rows(), 1);
    const qint64 seconds = db.cell(0, 0).toLongLong();
    const qint64 measured = (doneAt - startedAt) / 1000;
    QVERIFY2(seconds >= 1 && qAbs(seconds - measured) <= DurationSlackSeconds,
             qPrintable(QStringLiteral("duration %1 s, the test measured %2 s").arg(seconds).arg(measured)));

    // One journal event, in the batch, with both readings an hour apart.
    QCOMPARE(db.exec(QStringLiteral("SELECT idButch, text FROM eventRecord WHERE kind = 'clockStep'")), 0);
    QCOMPARE(db.rows(), 1);
    QCOMPARE(db.cell(0, 0).toLongLong(), id);
    static const QRegularExpression words(QStringLiteral(
        "^Часы переведены: ожидалось (\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d), "
        "стало (\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d) \\(на −1 ч 0 мин\\)$"));
    const QString text = db.cell(0, 1);
    const QRegularExpressionMatch m = words.match(text);
    QVERIFY2(m.hasMatch(), qPrintable(text));
    const QString shown = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    const QDateTime expected = QDateTime::fromString(m.captured(1), shown);
    const QDateTime read = QDateTime::fromString(m.captured(2), shown);
    QVERIFY2(qAbs(expected.secsTo(read) - StepSeconds) < ReadingSlackSeconds, qPrintable(text));
}

M42_TEST_MAIN(tst_ClockStep)
#include "tst_clockstep.moc"
