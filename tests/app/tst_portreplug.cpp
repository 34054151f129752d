#include "device/m42protocol.h"
#include "batchoperator.h"
#include "batchsteps.h"
#include "consoleonline.h"
#include "tablerows.h"
#include "testmain.h"
#include "tenthstext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/types.h>

namespace {

using namespace M42Protocol;
using TenthsText::printedTenths;

// The gap the adapter was seen unplugged for.
constexpr int UnpluggedMs = 4000;
constexpr int StartTimeoutMs = 5000;
// The console notices a port gone and reopens a port back on its own: this
// only ends a test that would otherwise wait for ever.
constexpr int NoticeTimeoutMs = 15000;
// An autostart after a power cut comes up before the adapter's link.
constexpr int AdapterLateMs = 3000;
// The unplugged discharge's reply comes this late: long after the relay is
// gone, and before the next one starts (and flushes what waits for it).
constexpr int LateReplyMs = 2500;

// The journal's texts of one kind, oldest first.
QStringList journaled(const char* kind)
{
    QStringList texts;
    const auto rows = rowsOf(QStringLiteral("SELECT text FROM eventRecord WHERE kind = '%1' ORDER BY idEvent")
                                 .arg(QLatin1String(kind)));
    for (const QStringList& row : rows)
        texts << row.value(0);
    return texts;
}

qint64 cpuMs()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// A USB-serial adapter on the simulator's line, as a process of its own
// (tests/support/ptyrelay): killing it unplugs the adapter, a new one on the
// same link plugs it back.
class Adapter
{
public:
    Adapter(const QString& link, const QString& farEnd)
    {
        relay.setProgram(qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/ptyrelay"));
        relay.setArguments({link, farEnd});
        relay.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        relay.start();
        ready = relay.waitForStarted(StartTimeoutMs)
            && QTest::qWaitFor([this] { return relay.canReadLine() || relay.state() != QProcess::Running; },
                               StartTimeoutMs)
            && relay.readLine() == "ready\n";
    }
    ~Adapter() { unplug(); }
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    bool isReady() const { return ready; }
    qint64 pid() const { return relay.processId(); }
    void unplug()
    {
        if (relay.state() == QProcess::NotRunning)
            return;
        relay.terminate();
        relay.waitForFinished(StartTimeoutMs);
    }

private:
    QProcess relay;
    bool ready = false;
};

} // namespace

// A USB-serial adapter unplugged in the middle of a batch and plugged back:
// the console says the port is gone (not each doser), reopens the same name
// by itself, settles the discharge the unplugging cut off and offers the
// batch back; the record holds exactly what the doser discharged.
class TestPortReplug : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* name : {"data.db", "data.db-wal", "data.db-shm", "data.db.waiting", "m42console.ini"})
            QFile::remove(QString::fromLatin1(name));
    }

    void unpluggedMidDischargeAndPluggedBack()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
        const QString link = dir.path() + QStringLiteral("/by-id/usb-M42_Relay_A1-if00-port0");
        QString simulatorPort;
        std::unique_ptr<Adapter> adapter;
        DoserSimulator::Options options;
        options.lateDelayMs = LateReplyMs;
        ConsoleOnLine line(options, QString(), [&](const QString& port) {
            simulatorPort = port;
            adapter = std::make_unique<Adapter>(link, port);
            return link;
        });
        QVERIFY(adapter && adapter->isReady());
        QVERIFY(line.isValid());
        QCOMPARE(line.link().portName(), link);
        QVERIFY(BatchSteps::setUp(line, 1, QStringLiteral("40")));

        // The third discharge (the second dose's) is served, its reply held
        // back, and the adapter pulled before the reply could pass.
        std::atomic<qint64> victim {adapter->pid()};
        std::atomic<int> discharges {0};
        DoserSimulator& sim = line.sim();
        connect(&sim, &DoserSimulator::commandServed, &sim, [&](int address, int code, int, bool) {
            if (address != 1 || code != Discharge)
                return;
            const int n = ++discharges;
            if (n == 2)
                sim.delayReplies(1, 1, Discharge);
            else if (n == 3)
                ::kill(pid_t(victim.load()), SIGTERM);
        }, Qt::DirectConnection);
        line.press("startButton", QStringLiteral("Да"));

        QTRY_COMPARE_WITH_TIMEOUT(journaled("portLost").size(), 1, NoticeTimeoutMs);
        QCOMPARE(journaled("portLost"), QStringList{QStringLiteral("Порт %1 недоступен: адаптер отключён?").arg(link)});
        QVERIFY(!line.running());
        QVERIFY(line.stopped());
        QCOMPARE(line.stripText(), QStringLiteral("Партия остановлена: порт %1 недоступен (адаптер отключён?)").arg(link));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM dischargeIntent")), QList<QStringList>({{"1"}}));

        // Unplugged for a while: not one doser is blamed, nothing piles up for
        // the line, and the retries cost next to nothing.
        const qint64 cpuBefore = cpuMs();
        QTest::qWait(UnpluggedMs);
        qInfo("CPU while unplugged: %lld ms in %d ms", cpuMs() - cpuBefore, UnpluggedMs);
        QCOMPARE(journaled("linkLost"), QStringList());
        QCOMPARE(journaled("portLost").size(), 1);
        QCOMPARE(line.link().pendingExchanges(), 0);
        QCOMPARE(line.state(1), QStringLiteral("НЕТ СВЯЗИ"));
        // Continue on a line without its port would run a batch nobody hears.
        line.press("continueButton", QStringLiteral("Ok"));
        QVERIFY2(ModalClicker::lastText().startsWith(QStringLiteral("Порт %1 недоступен").arg(link)),
                 qPrintable(ModalClicker::lastText()));
        QVERIFY(!line.running());

        BatchOperator watching(line);
        adapter = std::make_unique<Adapter>(link, simulatorPort);
        QVERIFY(adapter->isReady());
        QElapsedTimer back;
        back.start();
        QTRY_COMPARE_WITH_TIMEOUT(journaled("portBack"),
                                  QStringList{QStringLiteral("Порт %1 снова доступен").arg(link)}, NoticeTimeoutMs);
        qInfo("port open again %lld ms after the adapter was plugged back", back.elapsed());
        QVERIFY(watching.finished());
        QVERIFY(watching.restoreOffered());

        QCOMPARE(journaled("linkLost"), QStringList());
        QCOMPARE(printedTenths(line.doneWeight(1)), printedTenths(sim.state(1).discharged));
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task")).value(0).value(0),
                 printedTenths(sim.state(1).discharged));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM dischargeIntent")), QList<QStringList>({{"0"}}));
        // The discharge cut off was counted by its net weight, once.
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM doseRecord WHERE deviceId = 1 AND counted = 'net'")),
                 QList<QStringList>({{"1"}}));
        line.stopPolls();
    }

    // The adapter chosen last is not there when the console starts (twice:
    // again after a power cut that left a batch unfinished). The choice is
    // kept and waited for as a port gone; once the adapter comes the port
    // opens by itself and the batch is offered back once and runs to its end.
    void adapterMissingAtStart()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
        const QString link = dir.path() + QStringLiteral("/by-id/usb-M42_Relay_A1-if00-port0");
        {
            QSettings ini(QStringLiteral("m42console.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("line/port"), link);
        }
        QString simulatorPort;
        ConsoleOnLine line(DoserSimulator::Options(), QString(), [&](const QString& port) {
            simulatorPort = port;
            return link;
        });
        QVERIFY(line.sim().isValid());
        const QString gone = QStringLiteral("Порт %1 недоступен: адаптер отключён?").arg(link);
        QCOMPARE(journaled("portLost"), QStringList{gone});
        QCOMPARE(journaled("portChosen"), QStringList());
        QCOMPARE(line.stripText(), QStringLiteral("Порт %1 недоступен (адаптер отключён?)").arg(link));
        // Still the operator's choice: another port would be picked on purpose.
        QCOMPARE(line.serialSettings().getCurrentCOMPort(), link);
        line.press("startButton", QStringLiteral("Ok"));
        QVERIFY2(ModalClicker::lastText().startsWith(gone), qPrintable(ModalClicker::lastText()));

        // Power cut with a batch under way; the console starts again before the adapter.
        line.beginButch(1, QStringLiteral("5.0"));
        line.restartWindow();
        QCOMPARE(journaled("portLost"), QStringList({gone, gone}));
        BatchOperator watching(line);
        line.restoreLastSession(); // as the program does at start
        QCOMPARE(watching.restoresOffered(), 0);
        QTest::qWait(AdapterLateMs);
        QCOMPARE(journaled("linkLost"), QStringList());
        QCOMPARE(journaled("portLost").size(), 2);

        Adapter adapter(link, simulatorPort);
        QVERIFY(adapter.isReady());
        QTRY_COMPARE_WITH_TIMEOUT(journaled("portBack"), QStringList{QStringLiteral("Порт %1 снова доступен").arg(link)},
                                  NoticeTimeoutMs);
        QVERIFY(watching.finished());
        QCOMPARE(watching.restoresOffered(), 1);
        QCOMPARE(journaled("batchRestore").size(), 1);
        QCOMPARE(journaled("linkLost"), QStringList());
        QVERIFY(line.sim().state(1).discharged > 0.0);
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task")).value(0).value(0),
                 printedTenths(5.0 + line.sim().state(1).discharged));
        line.stopPolls();
    }

    // Another port picked while the missing one is waited for: the wait
    // ends (the strip tells the fault as over, a batch may start) and the
    // port missing is not said to have come back.
    void anotherPortChosenWhileWaiting()
    {
        const QString missing = QStringLiteral("/dev/serial/by-id/usb-M42_Missing_B2-if00-port0");
        {
            QSettings ini(QStringLiteral("m42console.ini"), QSettings::IniFormat);
            ini.setValue(QStringLiteral("line/port"), missing);
        }
        QString simulatorPort;
        ConsoleOnLine line(DoserSimulator::Options(), QString(), [&](const QString& port) {
            simulatorPort = port;
            return missing;
        });
        QCOMPARE(journaled("portLost").size(), 1);
        line.openPort(simulatorPort); // as the dialog does on a pick
        QCOMPARE(journaled("portChosen"), QStringList{QStringLiteral("Порт %1 открыт").arg(simulatorPort)});
        QVERIFY(line.isValid());
        QVERIFY(BatchSteps::setUp(line, 1, QStringLiteral("20")));
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(BatchSteps::waitDone(line));
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task")).value(0).value(0),
                 printedTenths(line.sim().state(1).discharged));
        QCOMPARE(journaled("portBack"), QStringList());
        QCOMPARE(journaled("portLost").size(), 1);
        // Told as over, until the operator acknowledges it.
        QCOMPARE(line.stripText(), QStringLiteral("Порт %1 недоступен (адаптер отключён?) (устранено)").arg(missing));
        line.stopPolls();
    }
};

M42_TEST_MAIN(TestPortReplug)
#include "tst_portreplug.moc"
