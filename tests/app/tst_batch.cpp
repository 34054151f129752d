#include "db/dbconnection.h"
#include "batchsteps.h"
#include "consoleonline.h"
#include "modalclicker.h"
#include "stderrcapture.h"
#include "tablerows.h"
#include "testmain.h"
#include "tenthstext.h"
#include "writefault.h"

#include <QTimer>

#include <cmath>
#include <functional>

using namespace BatchSteps;
using TenthsText::printedTenths;

namespace {

DoserSimulator::Options exactDoses()
{
    DoserSimulator::Options options;
    options.exact = true;
    return options;
}

} // namespace

// Batches on the simulated line, from Start to "Задание выполнено", checked
// against data.db and against the doser's own record of what it discharged.
class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(QStringLiteral("data.db")); }

    // The end message lists each doser's task, what it dispensed and the
    // deviation; a part that ended outside its tolerance says so.
    void endMessageListsDeviations_data()
    {
        QTest::addColumn<double>("preloaded");
        QTest::addColumn<QString>("line");
        QTest::newRow("on the task")
            << 0.0 << "Дозатор 1 (Соль): задание 5.0 кг, выполнено 5.0 кг, отклонение 0.0 кг";
        QTest::newRow("a full hopper at the start, above the tolerance")
            << 7.0 << "Дозатор 1 (Соль): задание 5.0 кг, выполнено 7.0 кг, отклонение +2.0 кг — ВЫШЕ ДОПУСКА (+%1 кг)";
    }

    void endMessageListsDeviations()
    {
        QFETCH(double, preloaded);
        QFETCH(QString, line);
        ConsoleOnLine console(exactDoses());
        if (preloaded > 0.0)
            console.sim().preloadHopper(1, preloaded);
        QVERIFY(setUp(console, 1, QStringLiteral("5")));
        QVERIFY(setUp(console, 2, QStringLiteral("3"), QStringLiteral("Сахар")));
        console.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(console));
        const QString plus = QString::number(console.plusTolerance(1), 'f', 1);
        QCOMPARE(ModalClicker::lastInformativeText(),
                 line.arg(plus) + QStringLiteral("\nДозатор 2 (Сахар): задание 3.0 кг, выполнено 3.0 кг, отклонение 0.0 кг"));
        // The next batch starts from 0, not from this one's totals.
        console.press("startButton", QStringLiteral("Да"));
        QCOMPARE(console.label(1, 5)->text(), QStringLiteral("0.0"));
        QCOMPARE(console.label(2, 5)->text(), QStringLiteral("0.0"));
        QVERIFY(waitDone(console));
    }

    // A doser lost during a batch stops it, and the strip under the panels
    // says so with the doser and the cause, in full, above the panels' own words.
    void lostDoserNamedInTheLineStatus()
    {
        ConsoleOnLine line(exactDoses());
        QVERIFY(setUp(line, 1, QStringLiteral("30")));
        QVERIFY(setUp(line, 2, QStringLiteral("30"), QStringLiteral("Сахар")));
        line.press("startButton", QStringLiteral("Да"));
        auto* status = line.window().findChild<QWidget*>(QStringLiteral("lineStatusStrip"))->findChild<QLabel*>();
        QCOMPARE(status->text(), QStringLiteral("Партия выполняется"));
        line.sim().setSilent(2, true);
        QTRY_COMPARE(status->text(), QStringLiteral("Партия остановлена: дозатор 2 — нет связи"));
        QVERIFY(line.stopped());
        QCOMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));
    }

    // Task 25 on a doser of capacity 10 with exact fills: four doses, each
    // computed from what remains, in the doser's one decimal; at either pace.
    // The design's pace leaves the net weight unread while the batch runs.
    void fourDoseExample_data()
    {
        QTest::addColumn<QString>("pace");
        QTest::addColumn<bool>("netReadInBatch");
        QTest::newRow("dosers' pace") << "dosers" << true;
        QTest::newRow("design's pace") << "design" << false;
    }
    void fourDoseExample()
    {
        QFETCH(QString, pace);
        QFETCH(bool, netReadInBatch);
        ConsoleOnLine line(exactDoses(), pace);
        QVERIFY(setUp(line, 1, QStringLiteral("25")));
        StderrCapture capture;
        line.press("startButton", QStringLiteral("Да"));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Начать новую партию?"));
        QVERIFY(line.running());
        QVERIFY(line.polling());
        QCOMPARE(line.netPolling(), netReadInBatch);
        QVERIFY(!line.button("startButton")->isEnabled());
        QVERIFY(line.button("stopButton")->isEnabled());
        QVERIFY(!line.panel(1)->isEnabled());
        QCOMPARE(line.partsLeft(), 1);
        QVERIFY(waitDone(line));

        QCOMPARE(line.sim().commandCount(1, 14), 4);
        const SimDoser::State s = line.sim().state(1);
        QCOMPARE(s.doseCount, 4u);
        QCOMPARE(printedTenths(s.discharged), QStringLiteral("25.0"));
        const QByteArray log = capture.text();
        QCOMPARE(log.count("in hopper has been uploaded and added into result butch weight\n"), 4);
        QCOMPARE(log.count("has finisheded his part the work, must to do 0 part(s)\n"), 1);
        QVERIFY(log.contains("\nhas finisheded all parts\n"));

        const auto butch = rowsOf(QStringLiteral("SELECT idButch, endTime, endDate FROM butch"));
        QCOMPARE(butch.size(), 1);
        QVERIFY(!butch[0][1].isEmpty());
        QVERIFY(!butch[0][2].isEmpty());
        const auto task = rowsOf(QStringLiteral("SELECT deviceId, taskWeight, haveDoneWeight, mustToBeDoneWeight, "
                                                "productName, weightScale, endTime FROM task"));
        QCOMPARE(task.size(), 1);
        QCOMPARE(task[0].mid(0, 6), QStringList({ "1", "25.0", "25.0", "0.0", "Соль", "кг" }));
        QVERIFY(task[0][6].trimmed().size() == 5);
        // The figure as the record and the doser's number format have it.
        QCOMPARE(line.label(1, 5)->text(), task[0][2]);
        QVERIFY(line.button("startButton")->isEnabled());
        QVERIFY(!line.button("continueButton")->isEnabled());
        QVERIFY(line.panel(1)->isEnabled());
        QVERIFY(line.netPolling());
    }

    // With ordinary fills every dose misses a little: what is counted is what
    // the doser discharged, and each part ends by its plus tolerance.
    void inexactDosesCountedExactly_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << 1u;
        QTest::newRow("seed 7") << 7u;
        QTest::newRow("seed 42") << 42u;
    }

    void inexactDosesCountedExactly()
    {
        QFETCH(quint32, seed);
        DoserSimulator::Options options;
        options.seed = seed;
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 2, QStringLiteral("25"), QStringLiteral("Мука")));
        QVERIFY(setUp(line, 4, QStringLiteral("13.3"), QStringLiteral("Сахар")));
        line.press("startButton", QStringLiteral("Да"));
        QCOMPARE(line.partsLeft(), 2);
        QVERIFY(waitDone(line));
        for (int n : { 2, 4 }) {
            const SimDoser::State s = line.sim().state(n);
            const auto task = rowsOf(QStringLiteral("SELECT haveDoneWeight, mustToBeDoneWeight FROM task WHERE deviceId = %1").arg(n));
            QCOMPARE(task.size(), 1);
            QCOMPARE(task[0][0], printedTenths(s.discharged));
            QVERIFY2(task[0][1].toDouble() < 0.1, qPrintable(task[0][1]));
            QCOMPARE(printedTenths(line.doneWeight(n)), printedTenths(s.discharged));
        }
    }

    // The operator is told only once both parts have ended.
    void doneOnlyWhenEveryPartEnded()
    {
        DoserSimulator::Options options = exactDoses();
        SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slow.fillRate = 5.0; // two seconds for each dose of doser 5
        slow.makeExact();
        options.configs.insert(5, slow);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 1, QStringLiteral("3")));
        QVERIFY(setUp(line, 5, QStringLiteral("12")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.partsLeft() == 1, 10000);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QCOMPARE(rowsOf(QStringLiteral("SELECT endTime FROM butch"))[0][0], QString());
        QVERIFY(waitDone(line));
        QVERIFY(!rowsOf(QStringLiteral("SELECT endTime FROM butch"))[0][0].isEmpty());
    }

    // An unfinished batch found at Start is closed first: finished when
    // something was dispensed, deleted otherwise; "Нет" writes nothing.
    void startWithUnfinishedButch_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("done");
        QTest::addColumn<QString>("oldEnd"); // "finished", "deleted" or "open"
        QTest::newRow("Да, 2.5 dispensed") << "Да" << "2.5" << "finished";
        QTest::newRow("Да, nothing dispensed") << "Да" << "" << "deleted";
        QTest::newRow("Нет") << "Нет" << "2.5" << "open";
    }

    void startWithUnfinishedButch()
    {
        QFETCH(QString, answer);
        QFETCH(QString, done);
        QFETCH(QString, oldEnd);
        ConsoleOnLine line(exactDoses());
        QVERIFY(setUp(line, 3, QStringLiteral("5")));
        const quint64 old = line.beginButch(3, done);
        line.partDone(3) = true;
        StderrCapture capture;
        line.press("startButton", answer);
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Начать новую партию?"));
        QVERIFY(capture.text().contains("\nThere is present butch what can be finished"));
        const auto oldRow = rowsOf(QStringLiteral("SELECT endTime FROM butch WHERE idButch = %1").arg(old));
        if (oldEnd == QLatin1String("deleted")) {
            // The new batch may take the deleted one's number: look for its task.
            QCOMPARE(rowsOf(QStringLiteral("SELECT * FROM task WHERE taskWeight = '20.0'")).size(), 0);
            QCOMPARE(rowsOf(QStringLiteral("SELECT idButch FROM butch")).size(), 1);
        } else {
            QCOMPARE(oldRow.size(), 1);
            QCOMPARE(oldRow[0][0].isEmpty(), oldEnd == QLatin1String("open"));
        }
        if (oldEnd == QLatin1String("open")) {
            QVERIFY(!line.running());
            QCOMPARE(rowsOf(QStringLiteral("SELECT idButch FROM butch")).size(), 1);
            return;
        }
        QVERIFY(line.butchId() > old || oldEnd == QLatin1String("deleted"));
        QVERIFY(waitDone(line));
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task WHERE idButch = %1").arg(line.butchId())),
                 QList<QStringList>({ { "5.0" } }));
    }

    // A working doser without product or task weight: nothing starts.
    void startRefusedWithoutProductOrWeight_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("task");
        QTest::newRow("no product") << "" << "10";
        QTest::newRow("no task weight") << "Соль" << "0";
    }

    void startRefusedWithoutProductOrWeight()
    {
        QFETCH(QString, product);
        QFETCH(QString, task);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        QVERIFY(line.switchOn(2));
        line.setProduct(2, product);
        line.enter(2, 1, task);
        line.press("startButton", QStringLiteral("Ok"));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Вид продукта и вес партии должны быть заданы"));
        QVERIFY(!line.running());
        QCOMPARE(rowsOf(QStringLiteral("SELECT idButch FROM butch")).size(), 0);
        QCOMPARE(line.sim().commandCount(1, 14), 0);
    }

    // Stop "Да": the dosers stop and unload, the unloaded dose is counted,
    // and Continue finishes the batch; "Нет" changes nothing.
    void stopAndContinue()
    {
        DoserSimulator::Options options = exactDoses();
        SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slow.fillRate = 4.0;
        slow.makeExact();
        options.configs.insert(1, slow);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 1, QStringLiteral("12")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_COMPARE(line.sim().state(1).phase, SimDoser::Phase::Filling);
        QTest::qWait(300);

        // The doser is held while the question is shown, and goes on after "Нет".
        SimDoser::Phase phaseAsked = SimDoser::Phase::Filling;
        int stopsAsked = -1;
        // Looked at once the question has been up a while; asked again until it is.
        std::function<void()> answerWhenAsked = [&] {
            if (!QApplication::activeModalWidget()) {
                QTimer::singleShot(50, answerWhenAsked);
                return;
            }
            phaseAsked = line.sim().state(1).phase;
            stopsAsked = line.sim().commandCount(1, 26);
            ModalClicker::clickNow(QStringLiteral("Нет"));
        };
        QTimer::singleShot(600, answerWhenAsked);
        line.press("stopButton");
        QCOMPARE(stopsAsked, 1);
        QVERIFY(phaseAsked != SimDoser::Phase::Filling);
        QVERIFY(line.running());
        QTRY_COMPARE(line.sim().state(1).phase, SimDoser::Phase::Filling);

        const int unloads = line.sim().commandCount(1, 20);
        line.press("stopButton", QStringLiteral("Да"));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("ВНИМАНИЕ!!! При остановке работы ковши будут автоматически разгружены.\n"
                                                          "Остановить выполнение текущего задания?"));
        QVERIFY(line.stopped());
        QVERIFY(!line.polling());
        QVERIFY(line.netPolling());
        QTRY_COMPARE(line.sim().commandCount(1, 26), 2);
        QTRY_COMPARE(line.sim().commandCount(1, 20), unloads + 1);
        QVERIFY(line.button("continueButton")->isEnabled());
        QVERIFY(line.button("startButton")->isEnabled());
        QTRY_COMPARE(printedTenths(line.doneWeight(1)), printedTenths(line.sim().state(1).discharged));
        QVERIFY(line.doneWeight(1) > 0.0);
        const auto counted = rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task"));
        QCOMPARE(counted[0][0], printedTenths(line.doneWeight(1)));

        line.press("continueButton");
        QVERIFY(line.running());
        QVERIFY(waitDone(line));
        QCOMPARE(printedTenths(line.sim().state(1).discharged), QStringLiteral("12.0"));
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task"))[0][0], QStringLiteral("12.0"));
    }

    // Pause (its button is hidden, but wired): the dosers stop without
    // unloading, and Continue counts what the hoppers held.
    void pauseAndContinue()
    {
        DoserSimulator::Options options = exactDoses();
        SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slow.fillRate = 4.0;
        slow.makeExact();
        options.configs.insert(3, slow);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 3, QStringLiteral("9")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_COMPARE(line.sim().state(3).phase, SimDoser::Phase::Filling);
        QTest::qWait(400);
        const quint32 unloads = line.sim().state(3).dischargeCount;
        QVERIFY(QMetaObject::invokeMethod(&line.window(), "pauseButton"));
        QVERIFY(line.paused());
        QVERIFY(!line.stopped());
        QTRY_COMPARE(line.sim().commandCount(3, 26), 1);
        QTest::qWait(300);
        QCOMPARE(line.sim().state(3).dischargeCount, unloads);
        QVERIFY(line.sim().state(3).hopper > 0.0);
        QVERIFY(line.button("continueButton")->isEnabled());
        line.press("continueButton");
        QVERIFY(waitDone(line));
        QCOMPARE(printedTenths(line.doneWeight(3)), printedTenths(line.sim().state(3).discharged));
        QCOMPARE(printedTenths(line.doneWeight(3)), QStringLiteral("9.0"));
    }

    // A task weight raised while stopped counts from Continue on.
    void continueAfterRaisingTask()
    {
        DoserSimulator::Options options = exactDoses();
        SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slow.fillRate = 10.0;
        slow.makeExact();
        options.configs.insert(2, slow);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 2, QStringLiteral("12")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(2) > 0.0, 10000);
        line.press("stopButton", QStringLiteral("Да"));
        QTRY_COMPARE(printedTenths(line.doneWeight(2)), printedTenths(line.sim().state(2).discharged));
        line.enter(2, 1, QStringLiteral("20"));
        QCOMPARE(line.field(2, 1)->text(), QStringLiteral("20.0"));
        const double done = line.doneWeight(2);
        line.press("continueButton");
        const auto task = rowsOf(QStringLiteral("SELECT taskWeight, mustToBeDoneWeight FROM task"));
        QCOMPARE(task[0], QStringList({ "20.0", printedTenths(20.0 - done) }));
        QVERIFY(waitDone(line));
        QCOMPARE(printedTenths(line.sim().state(2).discharged), QStringLiteral("20.0"));
    }

    // Hopper content found at start: counted from a quarter of the plus
    // tolerance up, ignored below.
    void hopperContentAtStart_data()
    {
        QTest::addColumn<double>("content");
        QTest::addColumn<bool>("counted");
        QTest::newRow("0.02 of tolerance 0.1") << 0.02 << false;
        QTest::newRow("0.03 of tolerance 0.1") << 0.03 << true;
        QTest::newRow("2.5") << 2.5 << true;
    }

    void hopperContentAtStart()
    {
        QFETCH(double, content);
        QFETCH(bool, counted);
        DoserSimulator::Options options = exactDoses();
        SimDoser::Config hundredths = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        hundredths.decimals = 2;
        hundredths.makeExact();
        options.configs.insert(1, hundredths);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 1, QStringLiteral("6")));
        QCOMPARE(line.scale(1), quint8(2));
        line.sim().preloadHopper(1, content);
        StderrCapture capture;
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(line));
        const double discharged = line.sim().state(1).discharged;
        const double expected = counted ? discharged : discharged - content;
        QCOMPARE(QString::number(line.doneWeight(1), 'f', 2), QString::number(expected, 'f', 2));
        QCOMPARE(capture.text().contains("in hopper < (doseFaultPlus/4) - can not be counted"), !counted);
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task"))[0][0], QString::number(expected, 'f', 2));
    }

    // Switching a doser with an unfinished part off (possible once the batch is
    // stopped) closes the batch; no doser may go on into the closed batch.
    void switchingOffClosesTheBatchForAll()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("40")));
        QVERIFY(setUp(line, 2, QStringLiteral("40")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > 0.0 && line.doneWeight(2) > 0.0, 10000);
        QVERIFY(!line.panel(1)->isEnabled()); // locked while running
        line.press("stopButton", QStringLiteral("Да"));
        QVERIFY(line.panel(1)->isEnabled());
        QTRY_COMPARE(printedTenths(line.doneWeight(2)), printedTenths(line.sim().state(2).discharged));
        ModalClicker::clickLater(QStringLiteral("Да"));
        line.tick(1, false);
        QVERIFY(!line.device(1).isDeviceActive());
        QVERIFY(!line.running());
        QCOMPARE(line.partsLeft(), 0);
        QVERIFY(line.partDone(2));
        QVERIFY(line.button("startButton")->isEnabled());
        QVERIFY(!line.button("continueButton")->isEnabled());
        const auto butch = rowsOf(QStringLiteral("SELECT endTime FROM butch"));
        QCOMPARE(butch.size(), 1);
        QVERIFY(!butch[0][0].isEmpty());
        // A write data.db could not take at once (a backup reading it, say) is made moments later.
        QTRY_COMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task WHERE deviceId = 2"))[0][0],
                     printedTenths(line.sim().state(2).discharged));
        QCOMPARE(line.waitingWrites(), 0);
        // Doser 2 goes on only in a new batch of its own.
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(line.butchId() != 0);
        QCOMPARE(rowsOf(QStringLiteral("SELECT idButch FROM butch")).size(), 2);
        QCOMPARE(line.partsLeft(), 1);
        line.press("stopButton", QStringLiteral("Да"));
    }

    // A discharge reported negative is implausible: what left the hopper is
    // counted from the doser's net weight, and the cycle goes on.
    void negativeDischargeRecovered()
    {
        ConsoleOnLine line(exactDoses());
        QVERIFY(setUp(line, 1, QStringLiteral("15")));
        StderrCapture capture;
        line.press("startButton", QStringLiteral("Да"));
        // After the hopper's first emptying, the next dose is reported negative.
        QTRY_VERIFY(line.sim().state(1).dischargeCount >= 1);
        line.sim().armNegativeDischarge(1, 2.5);
        QVERIFY(waitDone(line));
        QVERIFY(capture.text().contains("device 1 has -2.5 in hopper < 0, is antigravitation discovered?\n"));
        // Exact doses: the whole task went out, and all of it is counted,
        // whatever the doser reported for one of them.
        QCOMPARE(printedTenths(line.doneWeight(1)), QStringLiteral("15.0"));
        QVERIFY(line.remaining(1) < 0.1);
    }

    // Prepare empties the hoppers uncounted: refused while a batch is
    // unfinished, whose weight it would lose; allowed once the batch is over.
    void prepareOnlyOutsideAButch()
    {
        ConsoleOnLine line(exactDoses());
        QVERIFY(setUp(line, 1, QStringLiteral("15")));
        line.beginButch(1, QStringLiteral("4.0"));
        line.haveDoneWeight(1) = 4.0;
        line.sim().preloadHopper(1, 3.0);
        line.press("prepareButton", QStringLiteral("Ok"));
        QVERIFY(ModalClicker::lastText().startsWith(QStringLiteral("Задание не завершено")));
        QTest::qWait(300);
        QCOMPARE(line.sim().state(1).dischargeCount, 0u);

        line.partDone(1) = true;
        line.press("prepareButton", QStringLiteral("Да"));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("ВНИМАНИЕ!!! Выполняется подготовка дозаторов.\nКовши будут разгружены."));
        QTRY_COMPARE(line.sim().state(1).dischargeCount, 1u);
        QTest::qWait(300);
        QCOMPARE(line.doneWeight(1), 4.0);
    }

    // A doser that stops answering stops the batch without unloading; when it
    // answers again the batch is offered back and finishes with nothing lost.
    void connectionLostAndRestored()
    {
        DoserSimulator::Options options;
        options.seed = 3;
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 1, QStringLiteral("30")));
        QVERIFY(setUp(line, 3, QStringLiteral("20")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.sim().state(3).dischargeCount >= 2, 10000);
        line.sim().setSilent(3, true);
        QTRY_COMPARE(line.state(3), QStringLiteral("НЕТ СВЯЗИ"));
        QVERIFY(line.stopped());
        QVERIFY(!line.polling());
        const quint32 unloads = line.sim().state(1).dischargeCount;
        QTest::qWait(500);
        QCOMPARE(line.sim().state(1).dischargeCount, unloads); // stopped without unloading

        ModalClicker::clickLater(QStringLiteral("Да"));
        line.sim().answerNormally(3);
        QTRY_COMPARE(ModalClicker::lastText(), QStringLiteral("Последнее задание не завершено.\nВосстановить данные?"));
        QTRY_COMPARE(line.state(3), QStringLiteral("ОСТАНОВ"));
        QVERIFY(line.button("continueButton")->isEnabled());
        line.press("continueButton");
        QVERIFY(waitDone(line));
        for (int n : { 1, 3 })
            QCOMPARE(printedTenths(line.doneWeight(n)), printedTenths(line.sim().state(n).discharged));
    }

    // Two dosers lost; the second answers again while the restore question
    // for the first is still open. Asked a second time, the shared question
    // box returned at once, which read as "Нет" and closed the running batch.
    void secondDoserBackWhileRestoreIsAsked()
    {
        DoserSimulator::Options options;
        options.seed = 4;
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 1, QStringLiteral("30")));
        QVERIFY(setUp(line, 2, QStringLiteral("30")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.sim().state(2).dischargeCount >= 2, 10000);
        line.sim().setSilent(1, true);
        line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(1), QStringLiteral("НЕТ СВЯЗИ"));
        QTRY_COMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));

        const QString restore = QStringLiteral("Последнее задание не завершено.\nВосстановить данные?");
        // Runs inside the question's own event loop.
        bool secondBack = false;
        bool answered = false;
        QTimer operatorEyes;
        connect(&operatorEyes, &QTimer::timeout, &line.sim(), [&] {
            const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->text() != restore)
                return;
            if (!secondBack) {
                line.sim().answerNormally(2);
                secondBack = true;
            } else if (answered) {
                // A slow machine may lose a doser again after the answer; it is
                // offered back once more, and the operator says yes again.
                ModalClicker::clickNow(QStringLiteral("Да"));
            } else if (line.lost().isEmpty()) { // doser 2 is back, the question still open
                answered = ModalClicker::clickNow(QStringLiteral("Да"));
            }
        });
        operatorEyes.start(20);
        line.sim().answerNormally(1);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QTRY_COMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
        QCOMPARE(rowsOf(QStringLiteral("SELECT endTime FROM butch")), QList<QStringList>({ { "" } }));
        QTRY_VERIFY(line.button("continueButton")->isEnabled());
        operatorEyes.stop();
        line.press("continueButton");
        QVERIFY(waitDone(line));
        for (int n : { 1, 2 }) {
            const auto done = rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task WHERE deviceId = %1").arg(n));
            QCOMPARE(printedTenths(done.value(0).value(0).toDouble()), printedTenths(line.sim().state(n).discharged));
        }
    }

    // A doser lost again while the restore question is open: the question
    // stayed hidden, which read as "Нет" and closed the batch nobody declined.
    void doserLostWhileRestoreIsAsked()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("60")));
        QVERIFY(setUp(line, 2, QStringLiteral("60")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > 0.0, 10000);
        line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));

        bool lostAgain = false;
        bool answered = false;
        QTimer operatorEyes;
        connect(&operatorEyes, &QTimer::timeout, &line.sim(), [&] {
            if (!restoreAsked())
                return;
            if (!lostAgain) {
                line.sim().setSilent(1, true);
                lostAgain = true;
            } else if (answered || line.state(1) == QStringLiteral("НЕТ СВЯЗИ")) {
                // Doser 1 back offers the batch again: yes again.
                answered = ModalClicker::clickNow(QStringLiteral("Да")) || answered;
            }
        });
        operatorEyes.start(20);
        line.sim().answerNormally(2);
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QCOMPARE(rowsOf(QStringLiteral("SELECT endTime FROM butch")), QList<QStringList>({ { "" } }));
        QVERIFY(line.stopped());

        line.sim().answerNormally(1);
        QTRY_COMPARE(line.state(1), QStringLiteral("ОСТАНОВ"));
        QTRY_VERIFY(line.button("continueButton")->isEnabled());
        operatorEyes.stop();
        line.press("continueButton");
        QVERIFY(waitDone(line));
        for (int n : { 1, 2 }) {
            const auto done = rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task WHERE deviceId = %1").arg(n));
            QCOMPARE(printedTenths(done.value(0).value(0).toDouble()), printedTenths(line.sim().state(n).discharged));
        }
    }

    // A doser's fault stops the running batch without unloading; once the
    // fault is cleared Continue finishes it.
    void faultStopsTheBatch()
    {
        // Fills slow enough to raise the alarm while one runs.
        DoserSimulator::Options options;
        SimDoser::Config slowerFills = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slowerFills.fillRate = 20.0;
        options.configs.insert(4, slowerFills);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 4, QStringLiteral("30")));
        line.press("startButton", QStringLiteral("Да"));
        // Raised while the doser fills: every order goes with a reset of the
        // doser's error, so an alarm raised just before one is cleared by it.
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(4) > 0.0 && line.sim().state(4).phase == SimDoser::Phase::Filling,
                                 10000);
        line.sim().raiseAlarm(4, 8);
        QTRY_COMPARE(line.state(4), QStringLiteral("АВАРИЯ"));
        QTRY_VERIFY(line.stopped());
        QVERIFY(!line.polling());
        const quint32 unloads = line.sim().state(4).dischargeCount;
        QTest::qWait(400);
        QCOMPARE(line.sim().state(4).dischargeCount, unloads);
        line.sim().clearAlarm(4);
        QTRY_COMPARE(line.state(4), QStringLiteral("ОСТАНОВ"));
        line.press("continueButton");
        QVERIFY(waitDone(line));
        QCOMPARE(printedTenths(line.doneWeight(4)), printedTenths(line.sim().state(4).discharged));
    }

    // data.db refuses writes in the middle of a batch: the operator is told at
    // once and not held up, the batch goes on counting, and once the file
    // takes writes again everything counted is in it.
    void recordRefusedMidBatch()
    {
        ConsoleOnLine line;
        // Tasks long enough to outlast the fault at any pace.
        QVERIFY(setUp(line, 1, QStringLiteral("80")));
        QVERIFY(setUp(line, 3, QStringLiteral("60")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > 0.0, 10000);

        WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
        // With less room, the batch is held as it should be.
        fault.setRoom(SideFileRoom);
        QVERIFY(fault.on());
        const double before = line.doneWeight(1) + line.doneWeight(3);
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) + line.doneWeight(3) > before, 10000);
        QTRY_VERIFY(line.recordBox() && line.recordBox()->isVisible());
        QVERIFY(!line.recordBox()->isModal());
        QVERIFY2(line.recordBox()->text().startsWith(
                     QStringLiteral("Данные задания не записываются в базу data.db: ошибка записи на диск.")),
                 qPrintable(line.recordBox()->text()));
        QVERIFY(line.waitingWrites() > 0);
        // Counted in memory, not yet in the file.
        QVERIFY(rowsOf(QStringLiteral("SELECT SUM(haveDoneWeight) FROM task")).value(0).value(0).toDouble()
                < line.doneWeight(1) + line.doneWeight(3));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) + line.doneWeight(3) > before + 5.0, 15000);

        fault.off();
        QTRY_COMPARE_WITH_TIMEOUT(line.recordBox()->text(),
                                  QStringLiteral("Запись в базу data.db восстановлена, все данные задания записаны."),
                                  3000);
        QCOMPARE(line.waitingWrites(), 0);
        QVERIFY(waitDone(line));
        const auto tasks = rowsOf(QStringLiteral("SELECT deviceId, haveDoneWeight, endTime FROM task ORDER BY deviceId"));
        QCOMPARE(tasks.size(), 2);
        for (const QStringList& task : tasks) {
            const int n = task[0].toInt();
            QCOMPARE(printedTenths(task[1].toDouble()), printedTenths(line.sim().state(n).discharged));
            QVERIFY(!task[2].trimmed().isEmpty());
        }
        QVERIFY(!rowsOf(QStringLiteral("SELECT endTime FROM butch")).value(0).value(0).isEmpty());
    }

    // A batch whose record cannot even begin is not run, and the operator is
    // told why; leaving with counts only in memory is asked first.
    void recordCannotBegin()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, QStringLiteral("20")));
        WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
        QVERIFY(fault.on());
        ModalClicker::clickLater(QStringLiteral("Ok"));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_COMPARE(ModalClicker::lastText(),
                     QStringLiteral("Не удаётся записать задание в базу data.db: ошибка записи на диск.\nЗадание не начато."));
        QVERIFY(!line.running());
        QVERIFY(!line.polling());
        QVERIFY(line.netPolling());
        QVERIFY(line.button("startButton")->isEnabled());
        QCOMPARE(line.waitingWrites(), 0);
        QTest::qWait(300);
        QCOMPARE(line.sim().commandCount(2, 14), 0); // no dose ordered
        fault.off();
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM butch")).isEmpty());
    }

    void closingWithUnwrittenRecordAsks()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, QStringLiteral("20")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(2) > 0.0, 10000);
        WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
        // Room for the side file, which keeps what waits: the batch goes on.
        fault.setRoom(SideFileRoom);
        QVERIFY(fault.on());
        QTRY_VERIFY_WITH_TIMEOUT(line.waitingWrites() > 0, 10000);
        ModalClicker::clickLater(QStringLiteral("Нет"));
        QVERIFY(!line.window().close());
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Данные задания не записаны в базу data.db: ошибка записи на диск.\n"
                                                          "При выходе они будут потеряны. Выйти?"));
        QVERIFY(line.running());
        fault.off();
        // Written on the way out; only the running batch is asked about.
        ModalClicker::clickLater(QStringLiteral("Да"));
        QVERIFY(line.window().close());
    }

    // The console ends mid-batch and starts again: "Да" takes the batch up
    // where it was, "Нет" closes it.
    void restartWithUnfinishedButch_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Да") << "Да";
        QTest::newRow("Нет") << "Нет";
    }

    void restartWithUnfinishedButch()
    {
        QFETCH(QString, answer);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, QStringLiteral("30"), QStringLiteral("Крахмал")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(2) > 0.0, 10000);
        line.restartWindow();
        ModalClicker::clickLater(answer);
        line.restoreLastSession();
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Последнее задание не завершено.\nВосстановить данные?"));
        const auto butch = rowsOf(QStringLiteral("SELECT endTime FROM butch"));
        QCOMPARE(butch.size(), 1);
        if (answer == QStringLiteral("Нет")) {
            QVERIFY(!butch[0][0].isEmpty());
            QVERIFY(!line.panel(2)->isChecked());
            return;
        }
        QVERIFY(butch[0][0].isEmpty());
        // A loaded machine may lose the doser for a moment as the new window
        // takes the line; it is offered back once more, and the operator
        // says yes again.
        QTimer operatorEyes;
        connect(&operatorEyes, &QTimer::timeout, &line.sim(), [] {
            if (restoreAsked())
                ModalClicker::clickNow(QStringLiteral("Да"));
        });
        operatorEyes.start(20);
        QVERIFY(line.panel(2)->isChecked());
        QCOMPARE(line.panel(2)->title(), QStringLiteral("Дозатор 2 - Крахмал"));
        QCOMPARE(line.field(2, 1)->text(), QStringLiteral("30.0"));
        const QString counted = rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task"))[0][0];
        QCOMPARE(line.label(2, 5)->text(), counted);
        QVERIFY(line.stopped());
        QTRY_COMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
        QVERIFY(line.button("continueButton")->isEnabled());
        line.press("continueButton");
        QVERIFY(waitDone(line));
        QCOMPARE(printedTenths(line.doneWeight(2)), printedTenths(line.sim().state(2).discharged));
    }
};

M42_TEST_MAIN(TestBatch)
#include "tst_batch.moc"
