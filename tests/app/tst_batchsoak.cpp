#include "db/dbconnection.h"
#include "device/m42protocol.h"
#include "batchsteps.h"
#include "consoleonline.h"
#include "modalclicker.h"
#include "tablerows.h"
#include "testmain.h"
#include "tenthstext.h"

#include <QRandomGenerator>

#include <map>
#include <atomic>

namespace {

constexpr int Dosers = 5;
constexpr int BatchTimeoutMs = 120000;
// The line is let be for the rest of a batch after this many faults.
constexpr int FaultsPerBatch = 14;

using BatchSteps::batchDone;
using BatchSteps::restoreQuestion;
const QString startQuestion = QStringLiteral("Начать новую партию?");

using TenthsText::printedTenths;

// "1,2,5" or "1-20"; the suite runs a few, tools/soak-test.sh many.
QList<quint32> seedsFromEnvironment()
{
    const QString text = qEnvironmentVariable("M42_SOAK_SEEDS", QStringLiteral("1,2"));
    QList<quint32> seeds;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QStringList range = part.split(QLatin1Char('-'));
        const quint32 first = range.first().toUInt();
        const quint32 last = range.last().toUInt();
        for (quint32 s = first; s <= last; ++s)
            seeds << s;
    }
    return seeds;
}

struct Figures
{
    int batches = 0;
    int silenced = 0;
    int corrupted = 0;
    int delayed = 0;
    int garbled = 0;
    int alarms = 0;
    int restores = 0;
    int continues = 0;
    int lostDischarges = 0;
};

} // namespace

// Batches on five dosers while a seeded schedule of line and doser faults runs
// against them, the operator answering as one would. After every batch the
// weight in data.db is exactly what the dosers discharged, whatever replies
// were damaged, delayed or lost.
class TestBatchSoak : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(QStringLiteral("data.db")); }
    void batchesUnderLineFaults_data();
    void batchesUnderLineFaults();

private:
    void served(int address, int code, bool replyLost);
    void injectFault();
    void operate();
    bool dosersReady() const;

    ConsoleOnLine* line = nullptr;
    QRandomGenerator random;
    Figures figures;
    int faultsThisBatch = 0;
    bool done = false;
    QString unexpected;
    int readySince = 0;

    // Counted on the simulator's thread.
    std::atomic<int> lostDischarges{0};
};

void TestBatchSoak::served(int, int code, bool replyLost)
{
    if (code == int(M42Protocol::Discharge) && replyLost)
        ++lostDischarges;
}

void TestBatchSoak::injectFault()
{
    if (done || faultsThisBatch >= FaultsPerBatch)
        return;
    ++faultsThisBatch;
    const int doser = 1 + int(random.bounded(Dosers));
    const int kind = int(random.bounded(100));
    DoserSimulator& sim = line->sim();
    if (kind < 25) {
        sim.setSilent(doser, true);
        QTimer::singleShot(300 + int(random.bounded(1200)), &sim, [&sim, doser] { sim.setSilent(doser, false); });
        ++figures.silenced;
    } else if (kind < 45) {
        // Half of them aimed at a discharge, whose weight then never arrives.
        sim.corruptReplies(doser, 1, kind < 35 ? int(M42Protocol::Discharge) : -1);
        ++figures.corrupted;
    } else if (kind < 50) {
        // The format read again as the doser comes back: damaged, it must change nothing.
        sim.corruptReplies(doser, 1, int(M42Protocol::ReadFormat));
        ++figures.corrupted;
    } else if (kind < 60) {
        sim.delayReplies(doser, 1, kind < 56 ? int(M42Protocol::Discharge) : -1);
        ++figures.delayed;
    } else if (kind < 70) {
        // A frame the checksum lets through with a wildly wrong value.
        const int codes[] = {M42Protocol::Discharge, M42Protocol::Discharge, M42Protocol::ReadNetWeight,
                             M42Protocol::ReadCounter};
        sim.garbleReplies(doser, 1, codes[random.bounded(4)]);
        ++figures.garbled;
    } else if (kind < 85) {
        sim.raiseAlarm(doser, 8);
        QTimer::singleShot(300 + int(random.bounded(900)), &sim, [&sim, doser] { sim.clearAlarm(doser); });
        ++figures.alarms;
    } else {
        --faultsThisBatch; // a quiet spell
    }
}

bool TestBatchSoak::dosersReady() const
{
    for (int n = 1; n <= Dosers; ++n) {
        const DoserSimulator::LineFaults f = line->sim().lineFaults(n);
        if (f.silent || line->state(n) != QStringLiteral("ОСТАНОВ"))
            return false;
    }
    return true;
}

// The operator: says "Да" to a new batch and to the restore question with "Да", closes the end of the
// batch with Ok, and presses Continue once a stopped batch's dosers are well.
void TestBatchSoak::operate()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!box->isVisible())
            return;
        if (box->text() == startQuestion) {
            ModalClicker::clickNow(QStringLiteral("Да"));
        } else if (box->text() == restoreQuestion) {
            ModalClicker::clickNow(QStringLiteral("Да"));
            ++figures.restores;
        } else if (box->text() == batchDone) {
            ModalClicker::clickNow(QStringLiteral("Ok"));
            done = true;
        } else {
            // Left open it would hold the test in its event loop for ever.
            if (unexpected.isEmpty())
                unexpected = box->text();
            box->reject();
        }
        return;
    }
    const bool canContinue = line->stopped() && line->button("continueButton")->isEnabled() && dosersReady();
    readySince = canContinue ? readySince + 1 : 0;
    if (readySince >= 6) { // well for 300 ms
        readySince = 0;
        ++figures.continues;
        QTest::mouseClick(line->button("continueButton"), Qt::LeftButton);
    }
}

void TestBatchSoak::batchesUnderLineFaults_data()
{
    QTest::addColumn<quint32>("seed");
    for (quint32 seed : seedsFromEnvironment())
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
}

void TestBatchSoak::batchesUnderLineFaults()
{
    QFETCH(quint32, seed);
    const int batches = qEnvironmentVariableIntValue("M42_SOAK_BATCHES") > 0
                            ? qEnvironmentVariableIntValue("M42_SOAK_BATCHES") : 1;
    random.seed(seed);
    figures = Figures();
    lostDischarges = 0;
    DoserSimulator::Options options;
    options.seed = seed;
    ConsoleOnLine online(options);
    line = &online;
    QVERIFY(online.isValid());
    connect(&online.sim(), &DoserSimulator::commandServed, &online.sim(),
            [this](int address, int code, int, bool replyLost) { served(address, code, replyLost); },
            Qt::DirectConnection);
    for (int n = 1; n <= Dosers; ++n) {
        QVERIFY(online.switchOn(n));
        online.setProduct(n, QStringLiteral("Продукт %1").arg(n));
    }

    QTimer operatorTimer;
    connect(&operatorTimer, &QTimer::timeout, this, &TestBatchSoak::operate);
    operatorTimer.start(50);
    QTimer faultTimer;
    connect(&faultTimer, &QTimer::timeout, this, [this, &faultTimer] {
        injectFault();
        faultTimer.start(250 + int(random.bounded(550)));
    });

    for (int b = 0; b < batches; ++b) {
        std::map<int, double> before;
        for (int n = 1; n <= Dosers; ++n) {
            online.enter(n, 1, QString::number(12 + random.bounded(19)));
            before[n] = online.sim().state(n).discharged;
        }
        done = false;
        faultsThisBatch = 0;
        online.press("startButton");
        QVERIFY(online.running());
        faultTimer.start(250);
        const bool finished = QTest::qWaitFor([this] { return done || !unexpected.isEmpty(); }, BatchTimeoutMs);
        faultTimer.stop();
        QVERIFY2(unexpected.isEmpty(), qPrintable(QStringLiteral("unexpected dialog: ") + unexpected));
        QVERIFY2(finished, qPrintable(QStringLiteral("batch %1 not finished; states %2 %3 %4 %5 %6, stopped %7")
                                          .arg(b + 1).arg(online.state(1), online.state(2), online.state(3),
                                                          online.state(4), online.state(5))
                                          .arg(online.stopped())));
        ++figures.batches;
        // Faults still pending clear themselves; the line settles.
        QTest::qWait(1500);

        // The batch of this round is the newest; the window may have let go of its id.
        const QString id = rowsOf(QStringLiteral("SELECT MAX(idButch) FROM butch")).value(0).value(0);
        const auto tasks = rowsOf(QStringLiteral("SELECT deviceId, haveDoneWeight, endTime FROM task WHERE idButch = %1").arg(id));
        QCOMPARE(tasks.size(), Dosers);
        for (const QStringList& task : tasks) {
            const int n = task[0].toInt();
            const double discharged = online.sim().state(n).discharged - before[n];
            QVERIFY2(printedTenths(task[1].toDouble()) == printedTenths(discharged),
                     qPrintable(QStringLiteral("seed %1 batch %2 doser %3: counted %4, discharged %5")
                                    .arg(seed).arg(b + 1).arg(n)
                                    .arg(task[1], printedTenths(discharged))));
            QVERIFY(!task[2].trimmed().isEmpty());
            // The discharges recorded one by one add up to the task, numbered
            // 1..n without a gap or a repeat, whatever the line did.
            const auto doses = rowsOf(QStringLiteral("SELECT COUNT(*), MIN(doseNumber), MAX(doseNumber) FROM doseRecord "
                                                     "WHERE idButch = %1 AND deviceId = %2").arg(id).arg(n));
            QCOMPARE(doses.value(0).value(1), QStringLiteral("1"));
            QCOMPARE(doses.value(0).value(2), doses.value(0).value(0));
            double counted = 0.0;
            for (const QStringList& dose : rowsOf(QStringLiteral("SELECT discharged FROM doseRecord WHERE idButch = %1 "
                                                                 "AND deviceId = %2 AND counted != 'none'").arg(id).arg(n)))
                counted += dose[0].toDouble();
            QVERIFY2(printedTenths(counted) == printedTenths(task[1].toDouble()),
                     qPrintable(QStringLiteral("seed %1 batch %2 doser %3: doses add up to %4, task %5")
                                    .arg(seed).arg(b + 1).arg(n).arg(printedTenths(counted), task[1])));
        }
        QCOMPARE(rowsOf(QStringLiteral("SELECT endKind FROM butchRecord WHERE idButch = %1").arg(id)),
                 QList<QStringList>({{"done"}}));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM butch WHERE idButch NOT IN (SELECT idButch FROM task)")),
                 QList<QStringList>({{"0"}}));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM butch WHERE endTime = ''")), QList<QStringList>({{"0"}}));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM dischargeIntent")), QList<QStringList>({{"0"}}));
        QCOMPARE(rowsOf(QStringLiteral("PRAGMA integrity_check")), QList<QStringList>({{"ok"}}));
    }
    figures.lostDischarges = lostDischarges.load();
    qInfo("soak seed %u: %d batches; faults: %d silenced, %d damaged, %d delayed, %d garbled, %d alarms; "
          "%d restores, %d continues, %d discharge replies lost on the line, all counted",
          seed, figures.batches, figures.silenced, figures.corrupted, figures.delayed, figures.garbled, figures.alarms,
          figures.restores, figures.continues, figures.lostDischarges);
    line = nullptr;
}

M42_TEST_MAIN(TestBatchSoak)
#include "tst_batchsoak.moc"
