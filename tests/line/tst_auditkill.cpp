#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "linecore.h"
#include "testworkdir.h"
#include "writefault.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// The child: makes audited changes on the line's core until it is killed.
const char* const ChildFlag = "--audited-loop";
const char* const Ready = "ready";
constexpr int ReadyWaitMs = 30000;
constexpr int CheckedWaitMs = 20000;
constexpr int CleanRounds = 6;
constexpr int FaultRounds = 4;
constexpr int LeastKillMs = 150;
constexpr int KillSpreadMs = 1200;
constexpr int StepMs = 15;
// Room for a few waiting groups beside data.db, none for a page of data.db.
constexpr quint64 SideFileRoom = 8192;

void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        pump(StepMs);
    return condition();
}

QString taskText(QRandomGenerator& random, int least)
{
    return QStringLiteral("%1.0").arg(least + int(random.bounded(20)));
}

// Each pass starts a batch, changes its task while paused, continues and
// stops it; the next start closes it. With data.db refusing writes only the
// tasks change, and their rows wait in the side file.
int auditedLoop(bool fault)
{
    DoserSimulator sim(exactLine());
    if (!sim.isValid())
        return 3;
    LineCore core(sim.slavePath());
    if (!waitUntil([&core] { return !core.record->isChecking(); }, CheckedWaitMs))
        return 4;
    core.line->device(0).setProductName(Product);
    core.batch->switchDoser(0, true);
    if (!waitUntil([&core] { return core.batch->work(0).formatKnown(); }, CheckedWaitMs))
        return 5;
    std::unique_ptr<WriteFault> refusing;
    if (fault) {
        refusing = std::make_unique<WriteFault>(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
        refusing->setRoom(SideFileRoom);
        if (!refusing->on())
            return 6;
    }
    QRandomGenerator random(quint32(QCoreApplication::applicationPid()));
    BatchController& batch = *core.batch;
    for (bool told = false;; told = true) {
        batch.enterTask(0, taskText(random, 5));
        pump(StepMs);
        // Ready once a change is made: in the side file, when data.db refuses it.
        if (!told) {
            std::fputs(Ready, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (fault)
            continue;
        core.prompts.answer(QStringLiteral("Да"));
        batch.start();
        pump(StepMs);
        batch.pause();
        batch.enterTask(0, taskText(random, 30));
        pump(StepMs);
        batch.resume();
        pump(StepMs);
        core.prompts.answer(QStringLiteral("Да"));
        batch.stop();
        pump(StepMs);
    }
}

QString value(DbConnection& file, const QString& sql)
{
    if (file.exec(sql) != 0 || file.rows() == 0)
        return QStringLiteral("<failed: %1>").arg(sql);
    return file.cell(0, 0);
}

// Rows of the kind and events of the kind, counted side by side.
// A fault's stop is no one's action: only the operator's has a row.
QString pairing(const char* action, const char* events)
{
    return QStringLiteral("SELECT (SELECT count(*) FROM auditTrail WHERE action = '%1') - "
                          "(SELECT count(*) FROM eventRecord WHERE %2)")
        .arg(QString::fromUtf8(action), QString::fromUtf8(events));
}

// An empty batch closed is deleted, and its id may be given again.
const QString StartsLeft = QStringLiteral(
    "(SELECT count(*) FROM auditTrail a WHERE a.action = 'batchStart' AND a.idButch = %1) - "
    "(SELECT count(*) FROM auditTrail c WHERE c.action = 'closeUnfinished' AND c.idButch = %1 "
    "AND c.newValue = 'удалена (пустая)')");

} // namespace

// The console's core killed at random moments while it makes audited changes:
// no change is in data.db without its audit row, no row without its change,
// and the chain verifies, also when the writes waited in the side file and
// were replayed at the next start.
class TestAuditKill : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* file : {"data.db", "data.db.waiting", "data.db.outbox"})
            QFile::remove(QString::fromLatin1(file));
    }

    void killedMidAction()
    {
        qint64 replayedTasks = 0;
        for (int round = 0; round < CleanRounds + FaultRounds; ++round) {
            const bool fault = round >= CleanRounds;
            const qint64 before = taskRows();
            QVERIFY(killChild(fault));
            checkRecord();
            if (fault)
                replayedTasks += taskRows() - before;
        }
        QVERIFY(value(QStringLiteral("SELECT count(*) FROM butch")).toInt() > 0);
        qInfo("%d kills: %s batches, %s audit rows, %lld task rows replayed from the side file", CleanRounds + FaultRounds,
              qPrintable(value(QStringLiteral("SELECT count(*) FROM butch"))),
              qPrintable(value(QStringLiteral("SELECT count(*) FROM auditTrail"))), replayedTasks);
        // Made while data.db refused every write: they came from the side file.
        QVERIFY(replayedTasks > 0);
    }

private:
    static QString value(const QString& sql)
    {
        DbConnection file(QStringLiteral("data.db"));
        return ::value(file, sql);
    }
    static qint64 taskRows() { return value(QStringLiteral("SELECT count(*) FROM auditTrail WHERE action = 'taskWeight'")).toLongLong(); }

    bool killChild(bool fault)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ChildFlag), fault ? QStringLiteral("fault") : QStringLiteral("clean")});
        if (!child.waitForStarted())
            return false;
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains(Ready) && clock.elapsed() < ReadyWaitMs && child.state() == QProcess::Running) {
            child.waitForReadyRead(StepMs);
            out += child.readAllStandardOutput();
        }
        if (!out.contains(Ready)) {
            qWarning("child not ready: exit %d", child.exitCode());
            child.kill();
            child.waitForFinished();
            return false;
        }
        QTest::qWait(LeastKillMs + int(QRandomGenerator::global()->bounded(KillSpreadMs)));
        ::kill(pid_t(child.processId()), SIGKILL);
        return child.waitForFinished() && child.exitStatus() == QProcess::CrashExit;
    }

    // The file as the next start finds it, its waiting writes replayed.
    void checkRecord()
    {
        {
            BatchRecord record(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), QStringLiteral("line-1"),
                               QStringLiteral("backup"), 0);
            QCOMPARE(record.waiting(), 0);
            const AuditTrail::Verdict verdict = AuditTrail::verify(record.connection());
            QVERIFY2(verdict.sound, qPrintable(verdict.text()));
        }
        DbConnection file(QStringLiteral("data.db"));
        // Every batch has its start's row, every start's row its batch (or the
        // row that deleted it empty).
        QCOMPARE(::value(file, QStringLiteral("SELECT count(*) FROM butch b WHERE ") + StartsLeft.arg(QStringLiteral("b.idButch"))
                                   + QStringLiteral(" <> 1")),
                 QStringLiteral("0"));
        QCOMPARE(::value(file, QStringLiteral("SELECT count(*) FROM (SELECT DISTINCT idButch FROM auditTrail WHERE action = "
                                              "'batchStart') a WHERE NOT EXISTS (SELECT 1 FROM butch b WHERE b.idButch = "
                                              "a.idButch) AND ")
                                   + StartsLeft.arg(QStringLiteral("a.idButch")) + QStringLiteral(" <> 0")),
                 QStringLiteral("0"));
        // A batch closed unfinished has its row, and a row's batch is closed.
        QCOMPARE(::value(file, QStringLiteral("SELECT count(*) FROM butchRecord r WHERE endKind = 'stopped' AND NOT EXISTS "
                                              "(SELECT 1 FROM auditTrail a WHERE a.action = 'closeUnfinished' AND "
                                              "a.idButch = r.idButch)")),
                 QStringLiteral("0"));
        QCOMPARE(::value(file, QStringLiteral("SELECT count(*) FROM auditTrail a WHERE action = 'closeUnfinished' AND "
                                              "newValue = 'закрыта' AND NOT EXISTS (SELECT 1 FROM butch b WHERE "
                                              "b.idButch = a.idButch AND b.endTime <> '')")),
                 QStringLiteral("0"));
        // Each change's event and its row, one to one.
        for (const auto& kinds : {std::pair{"taskWeight", "kind = 'taskChanged'"},
                                  std::pair{"batchPause", "kind = 'batchPause'"},
                                  std::pair{"batchContinue", "kind = 'batchContinue'"},
                                  std::pair{"batchStop", "kind = 'batchStop' AND text LIKE '% оператором'"}})
            QVERIFY2(::value(file, pairing(kinds.first, kinds.second)) == QStringLiteral("0"), kinds.first);
        // A batch's task is the one its last start or continue took: the
        // newest task row before it.
        QCOMPARE(::value(file, QStringLiteral(
                                   "SELECT count(*) FROM task t WHERE t.taskWeight <> (SELECT w.newValue FROM auditTrail w "
                                   "WHERE w.action = 'taskWeight' AND w.object = 'Дозатор ' || t.deviceId AND w.seq < "
                                   "(SELECT max(s.seq) FROM auditTrail s WHERE s.action IN ('batchStart', 'batchContinue') "
                                   "AND s.idButch = t.idButch) ORDER BY w.seq DESC LIMIT 1)")),
                 QStringLiteral("0"));
    }
};

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], ChildFlag) == 0)
        return auditedLoop(qstrcmp(argv[2], "fault") == 0);
    TestWorkDir workDir;
    TestAuditKill tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_auditkill.moc"
