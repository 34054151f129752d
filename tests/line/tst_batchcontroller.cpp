/*
 * Plays scenarios written as short step strings through the batch controller, with a simulated
 * line and a real data.db behind it. scenario_data() supplies the steps and the expected results,
 * scenario() passes the steps in order to run(), and condition() builds what the wait steps poll
 * for. Questions take answers from a queue in ScriptedPrompts, so an answer step has to come
 * before the step that leads to the question. The core, the simulator and the write fault live for
 * one scenario, and init() clears the files between them.
 */
#include "core/consolesettings.h"
#include "db/audittrail.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/userstore.h"
#include "linecore.h"
#include "testmain.h"
#include "writefault.h"

#include <QtTest>

namespace {

// This limits a single wait step, not the whole scenario. A wait ends as soon as its condition
// holds, so the full time passes only when the step fails.
constexpr int WaitMs = 20000;
// Room beside data.db for the waiting writes of a few doses, none for a page of data.db.
constexpr quint64 SideFileRoom = 8192;

// Gives the first column of the rows joined by |, so two tasks read as "20.0|7.5" and no rows as
// an empty string. Each call opens its own connection and therefore sees only what has been
// committed.
QString cell(const QString& sql)
{
    DbConnection file(QStringLiteral("data.db"));
    file.exec(sql);
    QStringList rows;
    for (int r = 0; r < file.rows(); ++r)
        rows.append(file.cell(r, 0));
    return rows.join(QLatin1Char('|'));
}


// The questions are compared whole with what the prompts kept, line breaks included, so a change
// of wording in the controller has to be repeated here.
const QString StartQuestion = QStringLiteral("Начать новую партию?");
const QString StopQuestion = QStringLiteral("ВНИМАНИЕ!!! При остановке работы ковши будут автоматически разгружены.\n"
                                            "Остановить выполнение текущего задания?");
const QString RestoreQuestion = QStringLiteral("Последнее задание не завершено.\nВосстановить данные?");
const QString SwitchOffQuestion =
    QStringLiteral("ВНИМАНИЕ!!! При отключении дозатора текущий набор рецепта будет остановлен. Продолжить?");
// ScriptedPrompts::batchDone() adds this text to told itself; the controller's own summary goes
// into summaries. The "wait done" step looks for it as well.
const QString Done = QStringLiteral("Задание выполнено");
const QString PrepareQuestion = QStringLiteral("ВНИМАНИЕ!!! Выполняется подготовка дозаторов.\nКовши будут разгружены.");

// The line's actions in the trail, in their order: the people's own rows
// (users added, sign-ins, authorisations) are left out.
const QString LineRows = QStringLiteral(
    "SELECT action || ':' || object || ':' || field || ':' || oldValue || ':' || newValue || ':' || reason || ':' "
    "|| idButch FROM auditTrail WHERE action NOT IN ('userAdd', 'signIn', 'pinChanged', 'authorise') ORDER BY seq");

} // namespace

// Qt Test keeps column values by meta type, so the enum is declared before it is used in
// addColumn() and QFETCH.
Q_DECLARE_METATYPE(BatchState)

// Operator scenarios run against the line's core on a simulated line: each
// row is the operator's and the line's steps, then the batch's state, what the
// operator was asked and told, and what data.db holds.
class TestBatchController : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Writes left in the side file would be replayed into the next scenario's data.db, so it
        // is removed together with the database.
        for (const char* file : {"data.db", "data.db.waiting", "data.db.outbox"})
            QFile::remove(QString::fromLatin1(file));
        // The "lots on" step stores its setting in this file; left behind, it would make later
        // scenarios ask for lots.
        QFile::remove(ConsoleSettings::fileName());
    }

    void scenario_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<BatchState>("state");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("told");
        // "SQL => expected", the expected rows joined by |.
        QTest::addColumn<QStringList>("record");

        // endTime is set for a batch that ran to its end and also for one closed unfinished; rows
        // that need to tell them apart check endKind too.
        const QString finished = QStringLiteral("SELECT count(*) FROM butch WHERE endTime <> '' => 1");
        const QString unfinished = QStringLiteral("SELECT count(*) FROM butch WHERE endTime = '' => 1");
        const QString exact = ExactRecord + QStringLiteral(" => 0");

        // One answer is enough although the end of the batch takes one as well: with the queue
        // empty, batchDone() gets an empty text and returns Ok. The two done weights come back in
        // the order of deviceId as "20.0|7.5".
        QTest::newRow("a batch on two dosers runs to its end")
            << QStringList{"on 1", "on 2", "task 1 20.0", "task 2 7.5", "answer Да", "start", "wait done"}
            << BatchState::Idle << QStringList{StartQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT haveDoneWeight FROM task ORDER BY deviceId => 20.0|7.5",
                           "SELECT count(DISTINCT deviceId) FROM doseRecord WHERE counted = 'reply' => 2",
                           "SELECT endKind FROM butchRecord => done",
                           "SELECT text FROM eventRecord WHERE kind = 'batchEnd' => Партия 1 выполнена",
                           // Nobody signs in: the rows say so, and are written all the same.
                           "SELECT DISTINCT login || ':' || fullName FROM auditTrail => :вход не требуется "
                           "(пользователи не заведены)",
                           "SELECT count(*) FROM auditTrail WHERE action = 'batchStart' AND idButch = 1 => 1"};
        // The refusal comes before the start question, so asked stays empty. No answer is queued,
        // because one left over would fail the scenario.
        QTest::newRow("no task: the start is refused")
            << QStringList{"on 1", "start"} << BatchState::Idle << QStringList{}
            << QStringList{"Вид продукта и вес партии должны быть заданы"}
            << QStringList{"SELECT count(*) FROM butch => 0"};
        QTest::newRow("start answered Нет")
            << QStringList{"on 1", "task 1 5.0", "answer Нет", "start"} << BatchState::Idle
            << QStringList{StartQuestion} << QStringList{} << QStringList{"SELECT count(*) FROM butch => 0"};
        // Neither a doser nor a task is given, and only the message about the dosers is expected:
        // that check comes before the one for product and weight.
        QTest::newRow("no doser switched on")
            << QStringList{"start"} << BatchState::Idle << QStringList{}
            << QStringList{"Отсутствует связь со всеми выбранными дозаторами, либо не выбран ни один дозатор."}
            << QStringList{"SELECT count(*) FROM butch => 0"};
        // A stopped batch stays unfinished, with an empty endTime, so that it can be restored. The
        // last wait lets the open discharge be counted; without it dischargeIntent could still
        // hold a row when the record is checked.
        QTest::newRow("stop answered Да: the hoppers are discharged and counted")
            << QStringList{"on 1", "task 1 40.0", "answer Да", "start", "wait dose 1", "answer Да", "stop",
                           "wait settled 1"}
            << BatchState::Stopped << QStringList{StartQuestion, StopQuestion} << QStringList{}
            << QStringList{unfinished, exact, "SELECT count(*) FROM dischargeIntent => 0",
                           "SELECT count(*) FROM eventRecord WHERE text = 'Останов партии 1 оператором' => 1"};
        // A stop answered Нет still leaves one batchContinue event, although no resume step is
        // given.
        QTest::newRow("stop answered Нет: the batch goes on to its end")
            << QStringList{"on 1", "task 1 30.0", "answer Да", "start", "wait dose 1", "answer Нет", "stop",
                           "wait done"}
            << BatchState::Idle << QStringList{StartQuestion, StopQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT haveDoneWeight FROM task => 30.0",
                           "SELECT count(*) FROM eventRecord WHERE kind = 'batchContinue' => 1"};
        // Neither pause nor resume asks anything, so the start question is the only one expected.
        QTest::newRow("pause, then continue to the end")
            << QStringList{"on 1", "task 1 30.0", "answer Да", "start", "wait dose 1", "pause", "expect Paused",
                           "resume", "wait done"}
            << BatchState::Idle << QStringList{StartQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT haveDoneWeight FROM task => 30.0",
                           "SELECT text FROM eventRecord WHERE kind = 'batchPause' => Пауза партии 1"};
        // The restore question comes by itself once doser 2 is working again, with no restore
        // step. Its answer is therefore queued before "answering 2". The restored batch still
        // needs "resume" to go on.
        QTest::newRow("doser 2 silent: the batch stops, is restored and continued")
            << QStringList{"on 1", "on 2", "task 1 30.0", "task 2 30.0", "answer Да", "start", "wait dose 2",
                           "silent 2", "wait lost 2", "expect Stopped", "answer Да", "answering 2", "wait working 2",
                           "wait settled 2", "resume", "wait done"}
            << BatchState::Idle << QStringList{StartQuestion, RestoreQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT haveDoneWeight FROM task ORDER BY deviceId => 30.0|30.0",
                           "SELECT text FROM eventRecord WHERE kind IN ('linkLost', 'linkBack', 'batchRestore') ORDER BY "
                           "idEvent => Дозатор 2: нет связи|Дозатор 2: связь восстановлена|Партия 1 восстановлена"};
        // Restoring waits until the record's check after the restart is over. Нет does not leave
        // the batch for later: it gets its endTime, and endKind becomes stopped.
        QTest::newRow("restarted mid-batch, restore answered Нет: the batch is closed")
            << QStringList{"on 1", "task 1 40.0", "answer Да", "start", "wait dose 1", "restart", "wait checked",
                           "answer Нет", "restore"}
            << BatchState::Idle << QStringList{StartQuestion, RestoreQuestion} << QStringList{}
            << QStringList{finished, "SELECT endKind FROM butchRecord => stopped",
                           "SELECT count(*) FROM eventRecord WHERE text = 'Партия 1 закрыта незавершённой' => 1",
                           // Nobody to sign in: no reason is asked.
                           "SELECT oldValue || ':' || newValue || ':' || reason || ':' || idButch FROM auditTrail "
                           "WHERE action = 'closeUnfinished' => не завершена:закрыта::1"};
        // The weight is compared with a tolerance here: anything from 39.9 to 40.1 makes the SQL
        // comparison true, which reads as 1.
        QTest::newRow("restarted mid-batch, restored and continued to the end")
            << QStringList{"on 1", "task 1 40.0", "answer Да", "start", "wait dose 1", "restart", "wait checked",
                           "answer Да", "restore", "wait working 1", "wait settled 1", "resume", "wait done"}
            << BatchState::Idle << QStringList{StartQuestion, RestoreQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT endKind FROM butchRecord => done",
                           "SELECT abs(CAST(haveDoneWeight AS REAL) - 40.0) <= 0.1 FROM task => 1"};
        // Doser 2 is switched off while doser 1 also has a task. The batch ends as Idle with
        // endTime set, not as Stopped, so there is nothing left to restore.
        QTest::newRow("a working doser switched off closes the batch for all")
            << QStringList{"on 1", "on 2", "task 1 40.0", "task 2 40.0", "answer Да", "start", "wait dose 1",
                           "answer Да", "off 2"}
            << BatchState::Idle << QStringList{StartQuestion, SwitchOffQuestion} << QStringList{}
            << QStringList{finished, "SELECT endKind FROM butchRecord => stopped"};
        // The batch has to be still running when the fault begins, or nothing would be written and
        // "wait waiting" would time out; a much smaller task could end too early. The last step
        // compares the counted weight with what the simulator discharged.
        QTest::newRow("data.db refusing writes: counted on, written once it takes them")
            << QStringList{"on 1", "task 1 80.0", "answer Да", "start", "wait dose 1", "fault", "wait waiting",
                           "heal", "wait caught up", "wait done", "expect as discharged 1"}
            << BatchState::Idle << QStringList{StartQuestion} << QStringList{Done}
            << QStringList{finished, exact, "SELECT haveDoneWeight FROM task => 80.0"};
        // After a batch has ended, a doser lost is no batch stopped: nothing is
        // left unfinished, and its event belongs to no batch.
        QTest::newRow("a doser lost after the batch ended")
            << QStringList{"on 1", "task 1 5.0", "answer Да", "start", "wait done", "silent 1", "wait lost 1",
                           "expect nothing unfinished"}
            << BatchState::Idle << QStringList{StartQuestion} << QStringList{Done}
            << QStringList{finished,
                           "SELECT coalesce(idButch, 0) FROM eventRecord WHERE kind = 'linkLost' => 0"};
        // Adds its rows to the same table, so it has to be called after the columns are declared.
        auditedScenarios();
    }

    void scenario()
    {
        QFETCH(QStringList, steps);
        QFETCH(BatchState, state);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, told);
        QFETCH(QStringList, record);

        // Declared before the core, the simulator is destroyed after it, so the line has its other
        // end for as long as the core exists.
        DoserSimulator sim(exactLine());
        QVERIFY(sim.isValid());
        LineCore core(sim.slavePath());
        QVERIFY(core.line->link().lastStatus() == 1);
        // The steps begin only when the record's check at the start is over.
        QTRY_VERIFY(!core.record->isChecking());
        // Held outside run() so that a fault lasts from its "fault" step until "heal" resets it,
        // or until the scenario ends.
        std::unique_ptr<WriteFault> fault;
        for (const QString& step : steps)
            QVERIFY2(run(step, core, sim, fault), qPrintable(step));

        QCOMPARE(core.batch->state(), state);
        QCOMPARE(core.prompts.asked, asked);
        QCOMPARE(core.prompts.told, told);
        // An answer left over means that a question the scenario counted on was never put.
        QCOMPARE(core.prompts.answersLeft(), 0);
        for (const QString& check : record) {
            // "SELECT count(*) FROM butch => 0" becomes the query and "0". The separator, with its
            // spaces, must not occur inside the query or the expected text, since only the first
            // two parts are used.
            const QStringList parts = check.split(QStringLiteral(" => "));
            // Used only in the failure message, to show the recorded doses beside the value that
            // did not match.
            const QString doses = cell(QStringLiteral("SELECT group_concat(deviceId || ':' || discharged || ':' || counted, ' ') "
                                                      "FROM doseRecord"));
            QVERIFY2(cell(parts.at(0)) == parts.at(1),
                     qPrintable(QStringLiteral("%1: %2; doses %3").arg(check, cell(parts.at(0)), doses)));
        }
        // Whatever was done, the trail holds, and no PIN is in the file.
        const AuditTrail::Verdict verdict = AuditTrail::verify(core.record->connection());
        QVERIFY2(verdict.sound, qPrintable(verdict.text()));
        QFile file(QStringLiteral("data.db"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains(Pin.toUtf8()) && !bytes.contains(NewPin.toUtf8()));
    }

private:
    // The people in the record: each action's row, what a role may not do,
    // a Мастер's authorisation and a reason cancelled.
    static void auditedScenarios()
    {
        // Once these users exist, actions are checked against the role signed in. The scenarios
        // without them run with no sign-in at all.
        const QStringList users{"user admin admin", "user tech technologist", "user op operator",
                                "user master supervisor"};
        const QString oneUnfinished = QStringLiteral("SELECT count(*) FROM butch WHERE endTime = '' => 1");
        // ScriptedPrompts::reason() keeps the description of the change as the question, so this
        // text is expected in asked.
        const QString atPause = QStringLiteral("Дозатор 1, вес задания: 20.0 → 30.0");
        const QString closing = QStringLiteral("Партия 1: закрыть незавершённой");
        // "wait tolerance 1" makes sure the old value 0.1 is known before 0.5 is sent. Changes
        // made before the start carry batch 0 and no reason; the task changed during the pause
        // carries "Наладка" and batch 1. Preparing, acknowledging and switching off come after the
        // end and carry batch 0 again.
        QTest::newRow("audited: each action's row, a technologist signed in")
            << users + QStringList{"signin tech", "on 1", "task 1 20.0", "wait tolerance 1", "plus 1 0.5",
                                   "answer Да", "start", "wait dose 1", "pause", "expect Paused", "answer Наладка",
                                   "task 1 30.0", "resume", "wait done", "answer Да", "prepare", "silent 1",
                                   "wait lost 1", "ack", "off 1"}
            << BatchState::Idle << QStringList{StartQuestion, atPause, PrepareQuestion} << QStringList{Done}
            << QStringList{"SELECT haveDoneWeight FROM task => 30.0",
                           LineRows + " => switchDoser:Дозатор 1:состояние:выключен:включен::0"
                                      "|taskWeight:Дозатор 1:вес задания::20.0::0"
                                      "|tolerance:Дозатор 1:допуск +:0.1:0.5::0"
                                      "|batchStart:Партия 1:состояние:не идёт:идёт::1"
                                      "|batchPause:Партия 1:состояние:идёт:пауза::1"
                                      "|taskWeight:Дозатор 1:вес задания:20.0:30.0:Наладка:1"
                                      "|batchContinue:Партия 1:состояние:пауза:идёт::1"
                                      "|prepareDosers:Дозаторы 1:ковши::разгружены без учёта::0"
                                      "|acknowledgeAlarm:Линия:аварии:Дозатор 1 — нет связи:квитированы::0"
                                      "|switchDoser:Дозатор 1:состояние:включен:выключен::0",
                           "SELECT DISTINCT login || ':' || fullName || ':' || authLogin FROM auditTrail WHERE action "
                           "IN ('taskWeight', 'batchStart') => tech:Технолог tech:",
                           "SELECT count(*) FROM eventRecord WHERE kind = 'batchStart' AND idButch = 1 => 1"};
        // Whoever is at the panel when the line must stop stops it, signed in or not.
        QTest::newRow("audited: a halt is never refused, and says nobody was signed in")
            << users + QStringList{"signin tech", "on 1", "task 1 20.0", "answer Да", "start", "wait dose 1", "signout",
                                   "pause", "expect Paused"}
            << BatchState::Paused << QStringList{StartQuestion} << QStringList{}
            << QStringList{"SELECT login || ':' || fullName FROM auditTrail WHERE action = 'batchPause' => :никто не вошёл",
                           "SELECT count(*) FROM eventRecord WHERE kind = 'batchPause' => 1"};
        // Да starts the batch, Ok lets the lots through as "L-1", and Отмена cancels the reason
        // for the tolerance. The changed tolerance therefore leaves neither an audit row nor an
        // event, though its question is in asked.
        QTest::newRow("audited: a recipe, the lots, a tolerance kept when its reason is cancelled")
            << users + QStringList{"signin tech", "lots on", "on 1", "recipe Хлеб 20.0", "wait tolerance 1",
                                   "answer Да", "answer Ok", "start", "wait dose 1", "pause", "answer Отмена",
                                   "plus 1 0.5"}
            << BatchState::Paused << QStringList{StartQuestion, "lots", "Дозатор 1, допуск +: 0.1 → 0.5"}
            << QStringList{}
            << QStringList{LineRows + " => switchDoser:Дозатор 1:состояние:выключен:включен::0"
                                      "|taskWeight:Дозатор 1:вес задания::20.0:рецепт:0"
                                      "|loadRecipe:Хлеб:рецепт::загружен::0"
                                      "|batchStart:Партия 1:состояние:не идёт:идёт::1"
                                      "|enterLots:Дозатор 1:партия сырья::L-1::1"
                                      "|batchPause:Партия 1:состояние:идёт:пауза::1",
                           "SELECT count(*) FROM eventRecord WHERE kind = 'toleranceChanged' => 0",
                           "SELECT lot FROM taskRecord => L-1"};
        // permit() finds no answer left and refuses. It notes the action's key all the same, and
        // that is what the last step compares.
        QTest::newRow("audited: an operator may not change a task; nothing changes")
            << users + QStringList{"signin op", "on 1", "refused task 1 20.0", "expect refused taskWeight"}
            << BatchState::Idle << QStringList{} << QStringList{}
            << QStringList{LineRows + " => switchDoser:Дозатор 1:состояние:выключен:включен::0",
                           "SELECT count(*) FROM eventRecord WHERE kind = 'taskChanged' => 0"};
        // The authorisation covers one change: the queue is empty when 25.0 is tried, so that one
        // is refused. taskWeight is expected twice because permit() notes the action before it
        // looks at the answer.
        QTest::newRow("audited: a Мастер authorises one change, both are named")
            << users + QStringList{"signin op", "on 1", "answer Разрешить", "task 1 20.0", "refused task 1 25.0",
                                   "expect refused taskWeight taskWeight"}
            << BatchState::Idle << QStringList{} << QStringList{}
            << QStringList{"SELECT login || ':' || authLogin || ':' || authName || ':' || newValue FROM auditTrail "
                           "WHERE action = 'taskWeight' => op:master:Мастер master:20.0",
                           "SELECT login || ':' || authLogin || ':' || object FROM auditTrail WHERE action = "
                           "'authorise' => op:master:Вес задания"};
        // The technologist has the right to make the change, so the refusal comes from the
        // cancelled reason. The one taskWeight row left is the 20.0 entered before the start.
        QTest::newRow("audited: a reason cancelled leaves the batch's task")
            << users + QStringList{"signin tech", "on 1", "task 1 20.0", "answer Да", "start", "wait dose 1", "pause",
                                   "answer Отмена", "refused task 1 30.0"}
            << BatchState::Paused << QStringList{StartQuestion, atPause} << QStringList{}
            << QStringList{oneUnfinished, "SELECT taskWeight FROM task => 20.0",
                           "SELECT count(*) FROM auditTrail WHERE action = 'taskWeight' => 1"};
        // The first restore takes Нет, then Нет for the authorisation, and never reaches the
        // reason. The second is authorised but its reason is cancelled; the third gets "Наладка"
        // and closes the batch. Hence three restore questions but two closing ones, and two
        // authorise rows for one closeUnfinished row.
        QTest::newRow("audited: closing an unfinished batch needs a Мастер and a reason")
            << users + QStringList{"signin master", "on 1", "task 1 40.0", "answer Да", "start", "wait dose 1",
                                   "restart", "wait checked", "signin op", "answer Нет", "answer Нет", "restore",
                                   "answer Нет", "answer Разрешить", "answer Отмена", "restore", "answer Нет",
                                   "answer Разрешить", "answer Наладка", "restore"}
            << BatchState::Idle
            << QStringList{StartQuestion, RestoreQuestion, RestoreQuestion, closing, RestoreQuestion, closing}
            << QStringList{}
            << QStringList{"SELECT count(*) FROM butch WHERE endTime <> '' => 1",
                           "SELECT login || ':' || authLogin || ':' || oldValue || ':' || newValue || ':' || reason || "
                           "':' || idButch FROM auditTrail WHERE action = 'closeUnfinished' => "
                           "op:master:не завершена:закрыта:Наладка:1",
                           "SELECT count(*) FROM auditTrail WHERE action = 'authorise' => 2"};
    }

    // One step; false when what it waits for does not come.
    static bool run(const QString& step, LineCore& core, DoserSimulator& sim, std::unique_ptr<WriteFault>& fault)
    {
        // Words are split at single spaces, so a login, a recipe name or an answer cannot contain
        // one.
        const QStringList words = step.split(QLatin1Char(' '));
        const QString what = words.at(0);
        // The doser a step names, by its number, comes last or before the value.
        bool numbered = false;
        // Gives an index from 0: "task 2 7.5" takes the second word and gives 1, and "wait dose 2"
        // falls back to the last word and also gives 1. Steps without a doser, such as "start",
        // end up with -1 and must not use it.
        int index = words.size() > 1 ? words.at(1).toInt(&numbered) - 1 : -1;
        if (!numbered)
            index = words.last().toInt() - 1;
        BatchController& batch = *core.batch;
        // qWaitFor() keeps the event loop running between its checks, so the core goes on working
        // while a step waits.
        const auto waitFor = [](const std::function<bool()>& condition) { return QTest::qWaitFor(condition, WaitMs); };
        // The product is set here because a start without one is refused. The step ends only when
        // the doser's format is known.
        if (what == QLatin1String("on")) {
            core.line->device(index).setProductName(Product);
            batch.switchDoser(index, true);
            return waitFor([&] { return batch.work(index).formatKnown(); });
        }
        if (what == QLatin1String("off")) {
            batch.switchDoser(index, false);
            return true;
        }
        // A task that is not taken fails the scenario at this step; an expected refusal is written
        // as "refused task" instead.
        if (what == QLatin1String("task"))
            return batch.enterTask(index, words.at(2)).taken;
        // The doser is the third word here, so its index is worked out again: for "refused task 1
        // 20.0" the general rule would try "20.0" as a whole number and give -1. A missing right
        // and a cancelled reason both count as refused.
        if (what == QLatin1String("refused")) {
            const BatchController::TaskEntry entry = batch.enterTask(words.at(2).toInt() - 1, words.at(3));
            return entry.refused && !entry.taken;
        }
        if (what == QLatin1String("user"))
            return addUser(*core.record, words.at(1), words.at(2));
        if (what == QLatin1String("signin"))
            return signIn(core, words.at(1));
        if (what == QLatin1String("signout")) {
            core.people->signOut();
            return true;
        }
        // The step succeeds whether or not the tolerance is accepted; the scenario sees the
        // outcome in the trail and the events.
        if (what == QLatin1String("plus")) {
            batch.sendTolerance(index, words.at(2), true);
            return true;
        }
        // The temporary QSettings writes the file when it is destroyed at the end of the
        // statement, so the value is there for the next step.
        if (what == QLatin1String("lots")) {
            QSettings(ConsoleSettings::fileName(), QSettings::IniFormat).setValue(QStringLiteral("records/lots"), true);
            return true;
        }
        // Loads a recipe for the first doser only. The right is asked for before anything changes,
        // and the recipe is journalled after its task, which is the order of the taskWeight and
        // loadRecipe rows in the trail. The name gets ".rcp", while the row's object is the bare
        // "Хлеб".
        if (what == QLatin1String("recipe")) {
            if (!batch.mayLoadRecipe())
                return false;
            batch.recipeTask(0, words.at(2));
            batch.journalRecipe(ProductionRecords::EventKind::RecipeLoaded, words.at(1) + QStringLiteral(".rcp"));
            return true;
        }
        if (what == QLatin1String("ack")) {
            batch.acknowledgeFaults();
            return true;
        }
        if (what == QLatin1String("prepare")) {
            batch.prepare();
            return true;
        }
        // Only queues the text. Questions, authorisations, reasons, lots and the end of a batch
        // all take from this one queue, so the order of the answers matters.
        if (what == QLatin1String("answer")) {
            core.prompts.answer(words.at(1));
            return true;
        }
        // These calls report nothing back, so the step itself succeeds; what they did shows in
        // later steps and in the final comparison.
        if (what == QLatin1String("start"))
            batch.start();
        else if (what == QLatin1String("stop"))
            batch.stop();
        else if (what == QLatin1String("pause"))
            batch.pause();
        else if (what == QLatin1String("resume"))
            batch.resume();
        else if (what == QLatin1String("restore"))
            batch.restore();
        else if (what == QLatin1String("restart"))
            core.restart();
        else if (what == QLatin1String("silent"))
            return sim.setSilent(index + 1, true);
        else if (what == QLatin1String("answering"))
            return sim.answerNormally(index + 1);
        else if (what == QLatin1String("fault")) {
            // Room for the side file of waiting writes, none for data.db.
            fault = std::make_unique<WriteFault>(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
            fault->setRoom(SideFileRoom);
            return fault->on();
        } else if (what == QLatin1String("heal"))
            fault.reset();
        else if (step.startsWith(QLatin1String("expect as discharged")))
            return std::abs(batch.work(index).haveDoneWeight - sim.state(index + 1).discharged) < 0.05;
        else if (what == QLatin1String("expect") && words.at(1) == QLatin1String("refused"))
            return core.prompts.refused == words.mid(2);
        else if (what == QLatin1String("expect"))
            return expect(step.mid(what.size() + 1), *core.batch);
        else if (what == QLatin1String("wait"))
            return waitFor(condition(step.mid(what.size() + 1), index, core));
        else
            return false;
        return true;
    }

    // Checks what the batch alone can tell, at once and without waiting. The expectations that
    // need the simulator or the prompts are handled in run() before this is reached. An unknown
    // text gives false and fails the step.
    static bool expect(const QString& what, const BatchController& batch)
    {
        if (what == QLatin1String("Paused"))
            return batch.state() == BatchState::Paused;
        if (what == QLatin1String("Stopped"))
            return batch.state() == BatchState::Stopped;
        if (what == QLatin1String("nothing unfinished"))
            return !batch.isButchUnfinished();
        return false;
    }

    // A user as the command line adds one, with an initial PIN.
    static bool addUser(BatchRecord& record, const QString& login, const QString& role)
    {
        const std::optional<Role> given = Roles::fromKey(role);
        if (!given)
            return false;
        // The entry carries no login, since nobody is signed in when a user is added this way.
        AuditEntry actor;
        actor.when = QDateTime::currentDateTime();
        actor.line = QStringLiteral("line-1");
        // The full name is the role's title and the login, such as "Технолог tech" or "Мастер
        // master", which the expected audit rows spell out. Any outcome but Done fails the step.
        return record.write(UserStore::add(actor, login, QStringLiteral("%1 %2").arg(Roles::title(*given), login),
                                           *given, Credentials::hash(Pin), QByteArray()))
            == RecordQueue::Outcome::Done;
    }

    // The first sign-in sets the user's own PIN.
    static bool signIn(LineCore& core, const QString& login)
    {
        const SignInSession::Outcome outcome = core.people->signIn(login, core.pinOf(login));
        if (outcome == SignInSession::Outcome::SignedIn)
            return true;
        // changeSecret() returns an empty text when the new PIN is taken; anything else fails the
        // step.
        if (outcome != SignInSession::Outcome::MustChange || !core.people->changeSecret(NewPin).isEmpty())
            return false;
        // Noted only after the change has succeeded, so that a later sign-in of the same user in
        // this scenario, also after a restart, can use the new PIN.
        core.renewed.insert(login);
        return core.people->isSignedIn();
    }

    // The returned functions refer to the core and are polled within the same step, while it
    // exists. The index is copied.
    static std::function<bool()> condition(const QString& what, int index, LineCore& core)
    {
        // Compares only the beginning of a notice. Notices are never cleared and include refusals,
        // so one that came before the wait also satisfies it.
        const auto noticed = [&core](const char* start) {
            return [&core, start] {
                return std::any_of(core.prompts.notices.begin(), core.prompts.notices.end(),
                                   [start](const QString& text) { return text.startsWith(QString::fromUtf8(start)); });
            };
        };
        const QStringList words = what.split(QLatin1Char(' '));
        const QString kind = words.at(0);
        // The message alone is not enough, as told keeps it for the rest of the scenario; the
        // batch must also have stopped running.
        if (kind == QLatin1String("done"))
            return [&core] { return core.prompts.told.contains(Done) && !core.batch->isRunning(); };
        // The doser has reported its plus tolerance.
        if (kind == QLatin1String("tolerance"))
            return [&core, index] { return core.batch->work(index).doseFaultPlus > 0.0; };
        // Holds from the first weight counted for the doser, so with a task larger than one dose
        // the next step falls in the middle of the batch.
        if (kind == QLatin1String("dose"))
            return [&core, index] { return core.batch->work(index).haveDoneWeight > 0.0; };
        // No discharge open: the hopper is counted or the doser waits.
        if (kind == QLatin1String("settled"))
            return [&core, index] { return core.batch->work(index).step == DoserWork::Step::Idle
                                        && cell(QStringLiteral("SELECT count(*) FROM dischargeIntent")) == "0"; };
        if (kind == QLatin1String("lost"))
            return [&core, index] { return core.line->isLost(index); };
        // After a lost link the format has to be known again as well, not just the doser working.
        if (kind == QLatin1String("working"))
            return [&core, index] { return core.line->isWorking(index) && core.batch->work(index).formatKnown(); };
        if (kind == QLatin1String("checked"))
            return [&core] { return !core.record->isChecking(); };
        // The whole text is compared from here on, since "caught up" is two words and kind holds
        // only the first.
        if (what == QLatin1String("waiting"))
            return noticed("Данные задания не записываются в базу data.db");
        if (what == QLatin1String("caught up"))
            return noticed("Запись в базу data.db восстановлена");
        // A misspelt condition never holds, so its step fails only after the full WaitMs.
        return [] { return false; };
    }
};

M42_TEST_CORE_MAIN(TestBatchController)
#include "tst_batchcontroller.moc"
