#include "app/dbconnection.h"
#include "consoleonline.h"
#include "modalclicker.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <cmath>

namespace {

// data.db as another program (the statistics, a backup) would read it.
QList<QStringList> rowsOf(const QString& sql)
{
    DbConnection db(QStringLiteral("data.db"));
    db.exec(sql);
    QList<QStringList> rows;
    for (int r = 0; r < db.rows(); ++r) {
        QStringList row;
        for (int c = 0; c < db.columns(); ++c)
            row << db.cell(r, c);
        rows << row;
    }
    return rows;
}

DoserSimulator::Options exactDoses()
{
    DoserSimulator::Options options;
    options.exact = true;
    return options;
}

// A doser switched on with a product and a task weight, as the operator sets it up.
bool setUp(ConsoleOnLine& line, int number, const QString& task, const QString& product = QStringLiteral("Соль"))
{
    if (!line.switchOn(number))
        return false;
    line.setProduct(number, product);
    line.enter(number, 1, task);
    return true;
}

bool waitDone(ConsoleOnLine& line, int timeoutMs = 30000)
{
    ModalClicker::clickLater(QStringLiteral("Ok"), timeoutMs);
    return QTest::qWaitFor([&line] { return !line.running() && !line.polling()
                                            && ModalClicker::lastText() == QStringLiteral("Задание выполнено"); },
                           timeoutMs);
}

// One decimal, as the doser counts.
QString tenths(double w)
{
    return QString::number(w, 'f', 1);
}

} // namespace

// Batches on the simulated line, from Start to "Задание выполнено", checked
// against data.db and against the doser's own record of what it discharged.
class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(QStringLiteral("data.db")); }

    // Task 25 on a doser of capacity 10 with exact fills: four doses, each
    // computed from what remains, in the doser's one decimal.
    void fourDoseExample()
    {
        ConsoleOnLine line(exactDoses());
        QVERIFY(setUp(line, 1, QStringLiteral("25")));
        StderrCapture capture;
        line.press("startButton", QStringLiteral("Да"));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Начать новую партию?"));
        QVERIFY(line.running());
        QVERIFY(line.polling());
        QVERIFY(!line.netPolling());
        QVERIFY(!line.button("startButton")->isEnabled());
        QVERIFY(line.button("stopButton")->isEnabled());
        QVERIFY(!line.panel(1)->isEnabled());
        QCOMPARE(line.partsLeft(), 1);
        QVERIFY(waitDone(line));

        QCOMPARE(line.sim().commandCount(1, 14), 4);
        const SimDoser::State s = line.sim().state(1);
        QCOMPARE(s.doseCount, 4u);
        QCOMPARE(tenths(s.discharged), QStringLiteral("25.0"));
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
        QCOMPARE(line.label(1, 5)->text(), QStringLiteral("25.00"));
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
            QCOMPARE(task[0][0], tenths(s.discharged));
            QVERIFY2(task[0][1].toDouble() < 0.1, qPrintable(task[0][1]));
            QCOMPARE(tenths(line.doneWeight(n)), tenths(s.discharged));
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
};

M42_TEST_MAIN(TestBatch)
#include "tst_batch.moc"
