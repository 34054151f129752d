#include "db/dbconnection.h"
#include "db/statements.h"
#include "device/m42protocol.h"
#include "sim/dosersimulator.h"
#include "testmain.h"
#include "tenthstext.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>

namespace {

using namespace M42Protocol;

constexpr int AnyParam = -1;

constexpr int RunTimeoutMs = 30000;
// Commands the dead console had already written are still served by the doser.
constexpr int LineSettleMs = 200;

// The moment the console is killed: when the doser serves the occurrence-th
// command of this kind since the console process was started. A discharge
// killed on is the one whose reply is still on the line.
struct KillPoint
{
    int address = 0;
    int code = 0;
    int param = AnyParam;
    int occurrence = 1;
    bool whileFilling = false; // only while the doser's hopper is filling
    int afterPartEnded = 0;    // only once this doser's part has ended in data.db
};

KillPoint at(int address, int code, int param, int occurrence)
{
    KillPoint k;
    k.address = address;
    k.code = code;
    k.param = param;
    k.occurrence = occurrence;
    return k;
}

KillPoint whileFilling(KillPoint k)
{
    k.whileFilling = true;
    return k;
}

KillPoint afterPartEnded(int number, KillPoint k)
{
    k.afterPartEnded = number;
    return k;
}

} // namespace

Q_DECLARE_METATYPE(KillPoint)

namespace {

// Sums of doses and their differences are compared as whole tenths.
using TenthsText::roundedTenths;

// data.db as the restarted console reads it, waiting out the console's writes:
// a transaction the kill cut short leaves a hot journal, which only a writable
// connection may roll back (a read-only one is refused). A failed read is a row
// naming the error, never "no rows".
QList<QStringList> rowsAsRestarted(const QString& path, const QString& sql)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    const auto failure = [&db](const char* step) {
        return QList<QStringList> { { QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromUtf8(sqlite3_errmsg(db.get()))) } };
    };
    if (opened != SQLITE_OK)
        return failure("open");
    sqlite3_busy_timeout(db.get(), 2000);
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &rawStatement, nullptr) != SQLITE_OK)
        return failure("prepare");
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    QList<QStringList> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        QStringList row;
        for (int c = 0; c < sqlite3_column_count(statement.get()); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), c));
            row << QString::fromUtf8(text ? text : "");
        }
        rows << row;
    }
    return step == SQLITE_DONE ? rows : failure("step");
}

struct TaskRow
{
    QString taskWeight;
    QString haveDoneWeight;
    QString endTime;
};

std::map<int, TaskRow> tasksOf(const QString& db)
{
    std::map<int, TaskRow> tasks;
    const auto rows = rowsAsRestarted(db, QStringLiteral("SELECT deviceId, taskWeight, haveDoneWeight, endTime FROM task"));
    for (const QStringList& row : rows) {
        if (row.size() != 4) {
            QTest::qFail(qPrintable(row.join(u' ')), __FILE__, __LINE__);
            break;
        }
        tasks[row[0].toInt()] = TaskRow { row[1], row[2], row[3] };
    }
    return tasks;
}

QString driver()
{
    return qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/consoledriver");
}

// The batch every row runs: a quick doser and one that fills slowly enough to
// be caught with a dose half in its hopper.
const QStringList batchSetup { "1", "25", "Соль", "3", "12", "Мука" };
const QList<int> configured { 1, 3 };

DoserSimulator::Options lineOptions()
{
    DoserSimulator::Options options;
    options.seed = 5;
    SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    slow.fillRate = 4.0;
    options.configs.insert(3, slow);
    return options;
}

} // namespace

// The console killed (SIGKILL) at points of a running batch and started again
// on the same data.db and the same line: the unfinished batch is offered,
// restored and finished, and every weight the dosers discharged is counted.
// The only weight that may go uncounted is a discharge whose reply died with
// the process; the test names it and its weight, it is not a tolerance.
class TestBatchCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedAndRestored_data();
    void killedAndRestored();
    void killedAtRandomMoments();

private:
    // The doser serving a command, in the simulator's thread.
    void served(const DoserSimulator& sim, int address, int code, int param);
    void arm(const KillPoint& point, qint64 pid);
    bool fired();
    // Runs the driver until it exits or is killed; its stdout.
    QByteArray runDriver(const DoserSimulator& sim, const QStringList& arguments, const KillPoint* kill,
                         QProcess::ExitStatus& status, int& exitCode);
    // inFlight: per doser, the discharge whose intent is open; the restore may
    // already have counted it when the panels are looked at.
    void checkRestoredView(const QByteArray& output, const std::map<int, TaskRow>& before,
                           const std::map<int, double>& inFlight = {});
    std::map<int, double> inFlight(const DoserSimulator& sim);
    void checkFinishedBatch(const QByteArray& output, const DoserSimulator& sim);
    void checkAtKill(const DoserSimulator& sim, int kill);
    void prepareWork(QTemporaryDir& dir);

    QString work;
    int runs = 0;
    int killAfterMs = -1; // a kill at a moment of time instead of a point of the protocol

    std::mutex watchLock;
    KillPoint point;
    bool armed = false;
    bool partEnded = false;
    bool killed = false;
    int seen = 0;
    qint64 victim = 0;
};

void TestBatchCrash::served(const DoserSimulator& sim, int address, int code, int param)
{
    const std::lock_guard<std::mutex> guard(watchLock);
    if (!armed || killed || address != point.address || code != point.code
        || (point.param != AnyParam && param != point.param))
        return;
    if (point.afterPartEnded != 0 && !partEnded)
        return;
    if (point.whileFilling) {
        const SimDoser::State s = sim.state(address);
        if (s.phase != SimDoser::Phase::Filling || s.hopper <= 0.0)
            return;
    }
    if (++seen < point.occurrence)
        return;
    // The reply is written after this returns: the console never reads it.
    ::kill(static_cast<pid_t>(victim), SIGKILL);
    killed = true;
}

void TestBatchCrash::arm(const KillPoint& kill, qint64 pid)
{
    const std::lock_guard<std::mutex> guard(watchLock);
    point = kill;
    armed = true;
    partEnded = false;
    killed = false;
    seen = 0;
    victim = pid;
}

bool TestBatchCrash::fired()
{
    const std::lock_guard<std::mutex> guard(watchLock);
    armed = false;
    return killed;
}

QByteArray TestBatchCrash::runDriver(const DoserSimulator& sim, const QStringList& arguments, const KillPoint* kill,
                                     QProcess::ExitStatus& status, int& exitCode)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("M42_PORTS"), sim.slavePath());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(work);
    process.setStandardErrorFile(QStringLiteral("%1/console-%2.log").arg(work).arg(++runs));
    process.start(driver(), arguments);
    if (!process.waitForStarted(5000)) {
        status = QProcess::CrashExit;
        exitCode = -1;
        return "error: the driver did not start\n";
    }
    if (kill)
        arm(*kill, process.processId());
    const QString db = work + QStringLiteral("/data.db");
    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(20) && clock.elapsed() < RunTimeoutMs) {
        if (killAfterMs >= 0 && clock.elapsed() >= killAfterMs) {
            const std::lock_guard<std::mutex> guard(watchLock);
            ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
            killed = true;
            killAfterMs = -1;
        }
        if (kill && kill->afterPartEnded != 0) {
            const auto tasks = tasksOf(db);
            const auto task = tasks.find(kill->afterPartEnded);
            if (task != tasks.end() && !task->second.endTime.trimmed().isEmpty()) {
                const std::lock_guard<std::mutex> guard(watchLock);
                partEnded = true;
            }
        }
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        exitCode = -1;
        status = QProcess::CrashExit;
        return process.readAllStandardOutput() + "error: timed out\n";
    }
    status = process.exitStatus();
    exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

// What "Да" shows: every task of the batch ticked, with its task weight and the
// dispensed weight as data.db holds them.
std::map<int, double> TestBatchCrash::inFlight(const DoserSimulator& sim)
{
    std::map<int, double> open;
    for (const QStringList& row : rowsAsRestarted(work + QStringLiteral("/data.db"),
                                         QStringLiteral("SELECT deviceId FROM dischargeIntent"))) {
        const int n = row.value(0).toInt();
        open[n] = sim.state(n).lastDischarge;
    }
    return open;
}

void TestBatchCrash::checkRestoredView(const QByteArray& output, const std::map<int, TaskRow>& before,
                                       const std::map<int, double>& inFlight)
{
    static const QRegularExpression restored(QStringLiteral("^restored (\\d) task=(.*) done=(.*)$"),
                                             QRegularExpression::MultilineOption);
    std::map<int, QStringList> shown;
    auto it = restored.globalMatch(QString::fromUtf8(output));
    while (it.hasNext()) {
        const auto m = it.next();
        shown[m.captured(1).toInt()] = QStringList { m.captured(2), m.captured(3) };
    }
    QCOMPARE(shown.size(), before.size());
    for (const auto& [number, task] : before) {
        QVERIFY2(shown.count(number), qPrintable(QStringLiteral("doser %1 not restored").arg(number)));
        QCOMPARE(shown[number].value(0), task.taskWeight);
        const QString done = roundedTenths(shown[number].value(1).toDouble());
        const auto open = inFlight.find(number);
        QVERIFY2(done == roundedTenths(task.haveDoneWeight.toDouble())
                     || (open != inFlight.end() && done == roundedTenths(task.haveDoneWeight.toDouble() + open->second)),
                 qPrintable(QStringLiteral("doser %1 shows %2, data.db had %3").arg(number).arg(done, task.haveDoneWeight)));
    }
    QVERIFY(output.contains("\ncontinue enabled\n"));
}

// At a kill, what a doser discharged and data.db has not counted is at most its
// last discharge, and then its intent is open in data.db: the restore counts it.
void TestBatchCrash::checkAtKill(const DoserSimulator& sim, int kill)
{
    QTest::qWait(LineSettleMs);
    const QString db = work + QStringLiteral("/data.db");
    const auto tasks = tasksOf(db);
    for (int n : configured) {
        const auto task = tasks.find(n);
        const double counted = task == tasks.end() ? 0.0 : task->second.haveDoneWeight.toDouble();
        const SimDoser::State s = sim.state(n);
        const QString uncounted = roundedTenths(s.discharged - counted);
        if (uncounted == roundedTenths(0.0))
            continue;
        const bool open = !rowsAsRestarted(db, QStringLiteral("SELECT 1 FROM dischargeIntent WHERE deviceId = %1").arg(n)).isEmpty();
        QVERIFY2(uncounted == roundedTenths(s.lastDischarge) && open,
                 qPrintable(QStringLiteral("kill %1, doser %2: %3 discharged and not counted, last discharge %4, "
                                           "intent %5")
                                .arg(kill).arg(n).arg(uncounted, roundedTenths(s.lastDischarge))
                                .arg(open ? "open" : "none")));
    }
    QCOMPARE(rowsAsRestarted(db, QStringLiteral("SELECT COUNT(*) FROM task WHERE idButch NOT IN (SELECT idButch FROM butch)")),
             QList<QStringList>({ { "0" } }));
    QCOMPARE(rowsAsRestarted(db, QStringLiteral("PRAGMA integrity_check")), QList<QStringList>({ { "ok" } }));
}

void TestBatchCrash::initTestCase()
{
    // A killed console cannot take back its TIOCEXCL, and the pseudo-terminal
    // keeps it while the simulator holds the master side: only root opens it again.
    if (::geteuid() != 0)
        QSKIP("reopening the line after a kill needs root");
}

void TestBatchCrash::killedAndRestored_data()
{
    QTest::addColumn<QList<KillPoint>>("kills");
    QTest::addColumn<QList<int>>("batchDosers");

    // The batch and all its task rows are written before the first command.
    QTest::newRow("first command of the start")
        << QList<KillPoint> { at(1, ResetError, AnyParam, 1) } << configured;
    QTest::newRow("start, before any dose")
        << QList<KillPoint> { at(3, ReadCounter, DoseCount, 1) } << configured;
    QTest::newRow("two doses counted, the third ordered")
        << QList<KillPoint> { at(1, FillToWeight, AnyParam, 3) } << configured;
    QTest::newRow("dose filling")
        << QList<KillPoint> { whileFilling(at(3, ReadCounter, TotalCommonWeight, 2)) } << configured;
    // The first discharge empties the hopper at the start; the third is the second dose.
    QTest::newRow("discharge reply on the line")
        << QList<KillPoint> { at(1, Discharge, AnyParam, 3) } << configured;
    QTest::newRow("one part ended, the other running")
        << QList<KillPoint> { afterPartEnded(1, at(3, ReadCounter, TotalCommonWeight, 1)) } << configured;
    // Killed with a dose in the hopper, then again as Continue discharges it.
    QTest::newRow("twice: dose ordered, then its discharge at Continue on the line")
        << QList<KillPoint> { at(1, FillToWeight, AnyParam, 2), at(1, Discharge, AnyParam, 1) } << configured;
}

void TestBatchCrash::killedAndRestored()
{
    QFETCH(QList<KillPoint>, kills);
    QFETCH(QList<int>, batchDosers);
    QTemporaryDir dir;
    prepareWork(dir);
    DoserSimulator sim(lineOptions());
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    connect(&sim, &DoserSimulator::commandServed, &sim,
            [this, &sim](int address, int code, int param) { served(sim, address, code, param); },
            Qt::DirectConnection);
    const QString db = work + QStringLiteral("/data.db");

    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    for (int k = 0; k < kills.size(); ++k) {
        const auto before = tasksOf(db);
        const auto open = inFlight(sim);
        const QStringList arguments = k == 0 ? QStringList { "start" } + batchSetup : QStringList { "restore" };
        const QByteArray output = runDriver(sim, arguments, &kills[k], status, exitCode);
        QVERIFY2(fired() && status == QProcess::CrashExit, output.constData());
        if (k > 0)
            checkRestoredView(output, before, open);
        checkAtKill(sim, k + 1);
        if (QTest::currentTestFailed())
            return;
    }

    const auto before = tasksOf(db);
    const auto open = inFlight(sim);
    QList<int> inBatch;
    for (const auto& entry : before)
        inBatch << entry.first;
    QCOMPARE(inBatch, batchDosers);
    const QByteArray output = runDriver(sim, { "restore" }, nullptr, status, exitCode);
    QVERIFY2(status == QProcess::NormalExit && exitCode == 0, output.constData());
    checkRestoredView(output, before, open);

    checkFinishedBatch(output, sim);
}

void TestBatchCrash::prepareWork(QTemporaryDir& dir)
{
    QVERIFY(dir.isValid());
    work = dir.path();
    runs = 0;
    DbConnection db(work + QStringLiteral("/data.db"));
    // The batch tables as the console makes them, so that every read of the
    // test before the first start finds them: a failed read is then a fault.
    for (const char* create : { Statements::createProduct, Statements::createButch, Statements::createTask })
        QCOMPARE(db.exec(QString::fromUtf8(create)), 0);
    for (const char* product : { "Соль", "Мука" })
        QCOMPARE(db.exec(QString::fromUtf8(Statements::insertProduct), { QString::fromUtf8(product) }), 0);
}

// Killed at seeded random moments (M42_CRASH_KILLS times, seed M42_CRASH_SEED;
// tools/crash-test.sh runs many), started again each time: a start when no
// batch is unfinished, otherwise a restore, which must be offered every time.
void TestBatchCrash::killedAtRandomMoments()
{
    const int kills = qEnvironmentVariableIntValue("M42_CRASH_KILLS") > 0
                          ? qEnvironmentVariableIntValue("M42_CRASH_KILLS") : 3;
    const quint32 seed = qEnvironmentVariableIsSet("M42_CRASH_SEED")
                             ? quint32(qEnvironmentVariableIntValue("M42_CRASH_SEED")) : 1;
    QRandomGenerator random(seed);
    QTemporaryDir dir;
    prepareWork(dir);
    DoserSimulator sim(lineOptions());
    QVERIFY2(sim.isValid(), qPrintable(sim.errorString()));
    const QString db = work + QStringLiteral("/data.db");

    int killed = 0;
    int restores = 0;
    QByteArray output;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    for (int run = 0;; ++run) {
        QVERIFY2(run < 4 * kills + 4, "the batch never ended");
        // Killed after the batch ended: nothing to restore, nothing more to run.
        if (!rowsAsRestarted(db, QStringLiteral("SELECT idButch FROM butch WHERE endTime != ''")).isEmpty())
            break;
        const bool unfinished =
            !rowsAsRestarted(db, QStringLiteral("SELECT idButch FROM butch WHERE endTime = ''")).isEmpty();
        restores += unfinished ? 1 : 0;
        const QStringList arguments = unfinished ? QStringList { "restore" } : QStringList { "start" } + batchSetup;
        killAfterMs = killed < kills ? 200 + int(random.bounded(2400)) : -1;
        {
            const std::lock_guard<std::mutex> guard(watchLock);
            this->killed = false;
        }
        output = runDriver(sim, arguments, nullptr, status, exitCode);
        // A kill that came as the run ended by itself counts as no kill.
        if (fired() && status == QProcess::CrashExit) {
            ++killed;
            checkAtKill(sim, killed);
            if (QTest::currentTestFailed())
                return;
            continue;
        }
        // "no unfinished batch offered" (6) or any other failure ends the run here.
        QVERIFY2(status == QProcess::NormalExit && exitCode == 0,
                 qPrintable(QStringLiteral("run %1 (%2): %3").arg(run).arg(arguments.first(), QString::fromUtf8(output))));
        break;
    }
    checkFinishedBatch(fired() && status == QProcess::CrashExit ? QByteArray() : output, sim);
    qInfo("seed %u: %d kills, %d restores, nothing lost", seed, killed, restores);
}

// The batch ended: per doser everything discharged is counted, the part
// ended by its plus tolerance, no intent is left open, data.db is whole.
void TestBatchCrash::checkFinishedBatch(const QByteArray& output, const DoserSimulator& sim)
{
    const QString db = work + QStringLiteral("/data.db");
    const auto tasks = tasksOf(db);
    for (int n : configured) {
        const SimDoser::State s = sim.state(n);
        const auto task = tasks.find(n);
        if (task == tasks.end()) {
            // A doser left out of the batch has dispensed nothing.
            QCOMPARE(s.dischargeCount, 0u);
            continue;
        }
        const double counted = task->second.haveDoneWeight.toDouble();
        QVERIFY2(roundedTenths(counted) == roundedTenths(s.discharged),
                 qPrintable(QStringLiteral("doser %1: counted %2, discharged %3")
                                .arg(n).arg(roundedTenths(counted), roundedTenths(s.discharged))));
        // One row per discharge across every kill and restore: numbered on
        // without a gap or a repeat, adding up to what was counted.
        const auto doses = rowsAsRestarted(db, QStringLiteral("SELECT COUNT(*), MAX(doseNumber), (SELECT TOTAL(discharged) FROM "
                                                     "doseRecord WHERE deviceId = %1 AND counted != 'none') FROM doseRecord "
                                                     "WHERE deviceId = %1").arg(n));
        QCOMPARE(doses.value(0).value(1), doses.value(0).value(0));
        QVERIFY2(roundedTenths(doses.value(0).value(2).toDouble()) == roundedTenths(counted),
                 qPrintable(QStringLiteral("doser %1: doses add up to %2, counted %3")
                                .arg(n).arg(doses.value(0).value(2), roundedTenths(counted))));
        // The part ended by its plus tolerance on what was counted.
        QVERIFY2(task->second.taskWeight.toDouble() - counted < s.plusTolerance, qPrintable(task->second.haveDoneWeight));
        QVERIFY(!task->second.endTime.trimmed().isEmpty());
        // The dispensed-weight label, as data.db has it.
        if (output.isEmpty())
            continue; // killed after the end: no last look at the panels
        const QRegularExpression shown(QStringLiteral("^final %1 done=(.*)$").arg(n), QRegularExpression::MultilineOption);
        const QRegularExpressionMatch label = shown.match(QString::fromUtf8(output));
        QVERIFY2(label.hasMatch(), output.constData());
        QCOMPARE(roundedTenths(label.captured(1).toDouble()), roundedTenths(counted));
    }

    const auto butch = rowsAsRestarted(db, QStringLiteral("SELECT idButch, endTime, endDate FROM butch"));
    QCOMPARE(butch.size(), 1);
    QCOMPARE(rowsAsRestarted(db, QStringLiteral("SELECT COUNT(*) FROM dischargeIntent")), QList<QStringList>({ { "0" } }));
    QVERIFY(!butch[0][1].isEmpty());
    QVERIFY(!butch[0][2].isEmpty());
    QCOMPARE(rowsAsRestarted(db, QStringLiteral("SELECT COUNT(*) FROM task WHERE idButch NOT IN (SELECT idButch FROM butch)")),
             QList<QStringList>({ { "0" } }));
    QCOMPARE(rowsAsRestarted(db, QStringLiteral("PRAGMA integrity_check")), QList<QStringList>({ { "ok" } }));
}

M42_TEST_MAIN(TestBatchCrash)
#include "tst_batchcrash.moc"
