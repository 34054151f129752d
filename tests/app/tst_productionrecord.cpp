#include "batchsteps.h"
#include "consoleonline.h"
#include "db/dbconnection.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "modalclicker.h"
#include "tablerows.h"
#include "testmain.h"
#include "windows/lotdialog.h"
#include "windows/stat.h"
#include "writefault.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTextBrowser>
#include <QTableWidget>
#include <QUuid>

#include <functional>

using namespace BatchSteps;

namespace {

// The journal's texts of one kind, oldest first.
QStringList journaled(const char* kind)
{
    // The kind is put into the SQL text as it stands, so pass plain literals without quotes.
    // Sorting by idEvent gives the order of writing, which a timestamp in whole seconds could not.
    QStringList texts;
    for (const QStringList& row : rowsOf(QStringLiteral("SELECT text FROM eventRecord WHERE kind = '%1' ORDER BY idEvent")
                                             .arg(QLatin1String(kind))))
        texts << row.value(0);
    return texts;
}

// The weights of a task in tenths, summed exactly.
qint64 tenthsOf(const QString& weight)
{
    // Decimal fractions are not exact in a double, so sums are kept in whole tenths: "10.3" and
    // "14.7" become 103 and 147 and add up to exactly 250.
    return qRound64(weight.toDouble() * 10.0);
}

// An invalid QVariant removes the key, which puts the option back to its default. The file is
// written as the local QSettings goes out of scope, so a console built afterwards sees the change.
void setRecordsOption(const char* key, const QVariant& value)
{
    QSettings settings(QStringLiteral("m42console.ini"), QSettings::IniFormat);
    if (value.isValid())
        settings.setValue(QLatin1String(key), value);
    else
        settings.remove(QLatin1String(key));
}

// The design's statistics over every date of the file.
QList<QStringList> statisticsOf()
{
    // Works the statistics window without showing it, through the steps a user would take: first
    // date, the list of end dates that belongs to it, last end date, result.
    Stat stat;
    stat.loadDates();
    QComboBox* from = stat.findChild<QComboBox*>(QStringLiteral("fromComboBox"));
    QComboBox* to = stat.findChild<QComboBox*>(QStringLiteral("toComboBox"));
    from->setCurrentIndex(0);
    stat.addDateTo(0);
    // count() is read after addDateTo(), so that the last entry is taken from the list as it
    // stands for the chosen start date.
    to->setCurrentIndex(to->count() - 1);
    stat.getStat();
    const QTableWidget* table = stat.findChild<QTableWidget*>(QStringLiteral("statTable"));
    QList<QStringList> rows;
    for (int r = 0; r < table->rowCount(); ++r)
        rows << QStringList{table->item(r, 0)->text(), table->item(r, 1)->text()};
    return rows;
}

// Acts once on the lot dialog when it is up, from the event loop it runs.
void onLotDialog(QTimer& eyes, const std::function<void(LotDialog*)>& act)
{
    // The same timer may serve several calls in a test; without this the action of the earlier
    // call would run again on the next dialog.
    eyes.disconnect();
    QObject::connect(&eyes, &QTimer::timeout, &eyes, [&eyes, act] {
        // Gives null when no modal window is up and when the one on top is another dialog; the
        // timer then looks again at its next tick.
        auto* dialog = qobject_cast<LotDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before acting, because the action may open a message box whose own event loop
        // would let the timer fire again.
        eyes.stop();
        act(dialog);
    });
    eyes.start(20);
}

} // namespace

// What a batch leaves beside the batch record: its plant-wide id, each task's
// settings and lot, one row per discharge, and the journal of what happened.
class TestProductionRecord : public QObject
{
    Q_OBJECT

private slots:
    void init() { QFile::remove(QStringLiteral("data.db")); }
    // Runs after a failed test as well, so neither option leaks into the next one.
    void cleanup()
    {
        setRecordsOption("records/line", QVariant());
        setRecordsOption("records/lots", QVariant());
    }

    void aBatchLeavesItsProductionRecord()
    {
        setRecordsOption("records/line", QStringLiteral("Линия 2"));
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("25")));
        QVERIFY(setUp(line, 3, QStringLiteral("12"), QStringLiteral("Мука")));
        QElapsedTimer running;
        running.start();
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(line));
        const qint64 ranMs = running.elapsed();

        const auto batch = rowsOf(QStringLiteral("SELECT idButch, uuid, line, startLocal, startUtc, endLocal, endUtc, "
                                                 "endKind FROM butchRecord"));
        QCOMPARE(batch.size(), 1);
        QCOMPARE(batch[0][0], QStringLiteral("1"));
        QVERIFY(!QUuid::fromString(batch[0][1]).isNull());
        QCOMPARE(batch[0][2], QStringLiteral("Линия 2"));
        const QRegularExpression local(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
        for (int c : {3, 5})
            QVERIFY2(local.match(batch[0][c]).hasMatch(), qPrintable(batch[0][c]));
        for (int c : {4, 6})
            QVERIFY2(utc.match(batch[0][c]).hasMatch(), qPrintable(batch[0][c]));
        QVERIFY(batch[0][3] <= batch[0][5]);
        QCOMPARE(batch[0][7], QStringLiteral("done"));
        // Timed on the monotonic clock, from the start to the end: within what the test saw.
        const auto duration = rowsOf(QStringLiteral("SELECT seconds FROM butchDuration WHERE idButch = 1"));
        QCOMPARE(duration.size(), 1);
        const qint64 seconds = duration[0][0].toLongLong();
        QVERIFY2(seconds >= 0 && seconds <= (ranMs + 500) / 1000,
                 qPrintable(QStringLiteral("%1 s recorded, the batch ran %2 ms").arg(seconds).arg(ranMs)));

        // As the dosers told them at the start.
        QCOMPARE(rowsOf(QStringLiteral("SELECT deviceId, lot, plusTolerance, minusTolerance, unit, decimals, capacity "
                                       "FROM taskRecord ORDER BY deviceId")),
                 QList<QStringList>({{"1", "", QString::number(line.plusTolerance(1), 'f', 1),
                                      QString::number(line.minusTolerance(1), 'f', 1), line.unit(1), "1",
                                      QString::number(line.npd(1), 'f', 1)},
                                     {"3", "", QString::number(line.plusTolerance(3), 'f', 1),
                                      QString::number(line.minusTolerance(3), 'f', 1), line.unit(3), "1",
                                      QString::number(line.npd(3), 'f', 1)}}));

        for (int n : {1, 3}) {
            const auto doses = rowsOf(QStringLiteral("SELECT doseNumber, ordered, discharged, counted, startLocal, "
                                                     "endLocal FROM doseRecord WHERE deviceId = %1 ORDER BY doseNumber")
                                          .arg(n));
            QVERIFY(doses.size() >= 2);
            qint64 sum = 0;
            for (int d = 0; d < doses.size(); ++d) {
                QCOMPARE(doses[d][0], QString::number(d + 1));
                QCOMPARE(doses[d][3], QStringLiteral("reply"));
                QVERIFY(doses[d][1].toDouble() > 0.0);
                QVERIFY2(doses[d][4] <= doses[d][5], qPrintable(doses[d][4] + " " + doses[d][5]));
                sum += tenthsOf(doses[d][2]);
            }
            const auto task = rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task WHERE deviceId = %1").arg(n));
            QCOMPARE(sum, tenthsOf(task.value(0).value(0)));
            QCOMPARE(sum, qRound64(line.sim().state(n).discharged * 10.0));
        }

        QCOMPARE(journaled("batchStart"),
                 QStringList({"Пуск партии 1 (дозатор 1: Соль, задание 25.0 кг; дозатор 3: Мука, задание 12.0 кг)"}));
        QCOMPARE(journaled("batchEnd"), QStringList({"Партия 1 выполнена"}));
        QCOMPARE(rowsOf(QStringLiteral("SELECT DISTINCT idButch FROM eventRecord WHERE kind LIKE 'batch%'")),
                 QList<QStringList>({{"1"}}));
        QCOMPARE(journaled("taskChanged"), QStringList({"Дозатор 1: задание 25.0 кг", "Дозатор 3: задание 12.0 кг"}));
        QCOMPARE(journaled("portChosen"), QStringList({QStringLiteral("Порт %1 открыт").arg(line.sim().slavePath())}));
    }

    // The end message offers the batch's report; the batch is done either way.
    void reportOfferedAtTheEnd()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        line.press("startButton", QStringLiteral("Да"));
        ModalClicker::clickLater(QStringLiteral("Отчёт"), 30000);
        QString preview;
        bool signOffered = false;
        QTimer eyes;
        connect(&eyes, &QTimer::timeout, &eyes, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != QStringLiteral("reportDialog"))
                return;
            eyes.stop();
            if (auto* browser = dialog->findChild<QTextBrowser*>())
                preview = browser->toPlainText();
            // The console's report is signed where it is read.
            if (auto* sign = dialog->findChild<QPushButton*>(QStringLiteral("signButton")))
                signOffered = sign->isVisible() && sign->isEnabled();
            ModalClicker::clickNow(QStringLiteral("Закрыть"));
        });
        eyes.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.isEmpty(), 30000);
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Отчёт о партии"));
        const QString uuid = rowsOf(QStringLiteral("SELECT uuid FROM butchRecord")).value(0).value(0);
        QVERIFY2(preview.contains(uuid), qPrintable(preview));
        QVERIFY(signOffered);
        QTRY_VERIFY(line.button("startButton")->isEnabled());
        QVERIFY(!line.running());
    }

    // Each event of the line and the operator, with its words, in the order
    // it happened; the batch's events carry its id.
    void journalTellsWhatHappened()
    {
        DoserSimulator::Options options;
        // A slower fill leaves time to raise the alarm while doser 2 is still filling.
        SimDoser::Config slowerFills = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        slowerFills.fillRate = 20.0;
        options.configs.insert(2, slowerFills);
        ConsoleOnLine line(options);
        QVERIFY(setUp(line, 2, QStringLiteral("30")));
        line.enter(2, 2, QStringLiteral("0.3"));
        QTRY_COMPARE(line.field(2, 2)->text(), QStringLiteral("0.3"));
        line.press("startButton", QStringLiteral("Да"));
        // Some weight has to be counted before the trouble starts: closing a batch with nothing
        // counted would delete it, and the end checked below would not be there.
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(2) > 0.0 && line.sim().state(2).phase == SimDoser::Phase::Filling,
                                 10000);

        // A doser's alarm stops the batch; repeated reports of it are one event.
        line.sim().raiseAlarm(2, 14);
        QTRY_VERIFY(line.stopped());
        // Long enough for the alarm to be reported repeatedly, while the journal check below still
        // expects one entry.
        QTest::qWait(600);
        line.sim().clearAlarm(2);
        QTRY_COMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
        line.press("continueButton");
        QTRY_VERIFY(line.running());

        // The operator's stop, answered "Нет", goes on; then the doser is lost.
        line.press("stopButton", QStringLiteral("Нет"));
        // The refused stop is journaled as a continue, which is why two batchContinue entries
        // follow each other in the order checked below.
        QTRY_VERIFY(line.running());
        line.sim().setSilent(2, true);
        // lost() counts dosers from 0, so doser 2 appears as 1.
        QTRY_VERIFY_WITH_TIMEOUT(line.lost().contains(1), 5000);
        // The question whether to restore opens by itself once the doser is heard again, so the
        // "Нет" is armed before the silence is lifted.
        ModalClicker::clickLater(QStringLiteral("Нет"));
        line.sim().setSilent(2, false);
        QTRY_VERIFY_WITH_TIMEOUT(!line.lost().contains(1), 5000);
        QTRY_COMPARE(ModalClicker::lastText(), restoreQuestion);

        QCOMPARE(journaled("toleranceChanged"), QStringList({"Дозатор 2: допуск +0.3 кг"}));
        QCOMPARE(journaled("alarm"), QStringList({"Дозатор 2: " + M42Device::errorText(14)}));
        QCOMPARE(journaled("linkLost"), QStringList({"Дозатор 2: нет связи"}));
        QCOMPARE(journaled("linkBack"), QStringList({"Дозатор 2: связь восстановлена"}));
        // One stop from the alarm and one from the silence; the operator's stop, answered with no,
        // adds none.
        QCOMPARE(journaled("batchStop"), QStringList({"Партия 1 остановлена", "Партия 1 остановлена"}));
        QCOMPARE(journaled("batchContinue"), QStringList({"Продолжение партии 1", "Продолжение партии 1"}));
        // "Нет" to the restore question closes the batch, counted weight kept.
        QCOMPARE(journaled("batchEnd"), QStringList({"Партия 1 закрыта незавершённой"}));
        QCOMPARE(rowsOf(QStringLiteral("SELECT endKind FROM butchRecord")), QList<QStringList>({{"stopped"}}));
        // The filter on the batch id leaves out what was journaled before the start, such as the
        // change of tolerance.
        const auto order = rowsOf(QStringLiteral("SELECT kind FROM eventRecord WHERE idButch = 1 ORDER BY idEvent"));
        QStringList kinds;
        for (const QStringList& row : order)
            kinds << row.value(0);
        // The doser's silence stops the batch, at a missing reply or as it is
        // named lost, whichever the console sees first: one stop, either order.
        QCOMPARE(kinds.size(), 9);
        // The nine events fall into three parts: five in a fixed order, two in either order, and
        // two in a fixed order again.
        QCOMPARE(kinds.mid(0, 5), QStringList({"batchStart", "alarm", "batchStop", "batchContinue", "batchContinue"}));
        // As a set the two may come either way round, yet both must be there: the same kind twice
        // would leave one element.
        QCOMPARE(QSet<QString>(kinds.begin() + 5, kinds.begin() + 7), QSet<QString>({"batchStop", "linkLost"}));
        QCOMPARE(kinds.mid(7), QStringList({"linkBack", "batchEnd"}));
    }

    // A batch taken up after a restart numbers its doses on.
    void restoredBatchNumbersOn()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 2, QStringLiteral("30"), QStringLiteral("Крахмал")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(2) > 0.0, 10000);
        line.restartWindow();
        // As if the runs before had timed the batch for a long while: this run goes on from it.
        constexpr qint64 EarlierSeconds = 1000;
        QVERIFY(!rowsOf(QStringLiteral("UPDATE butchDuration SET seconds = %1 WHERE idButch = 1 RETURNING seconds")
                            .arg(EarlierSeconds))
                     .isEmpty());
        QElapsedTimer thisRun;
        thisRun.start();
        ModalClicker::clickLater(QStringLiteral("Да"));
        line.restoreLastSession();
        QCOMPARE(journaled("batchRestore"), QStringList({"Партия 1 восстановлена"}));
        // The doser lost for a moment as the new window takes the line is
        // offered back once more: the operator says yes again.
        QTimer operatorEyes;
        connect(&operatorEyes, &QTimer::timeout, &line.sim(), [] {
            if (restoreAsked())
                ModalClicker::clickNow(QStringLiteral("Да"));
        });
        operatorEyes.start(20);
        QTRY_COMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
        QTRY_VERIFY(line.work(2).formatKnown());
        line.press("continueButton");
        QVERIFY(waitDone(line));
        const qint64 thisRunMs = thisRun.elapsed();
        const qint64 seconds = rowsOf(QStringLiteral("SELECT seconds FROM butchDuration WHERE idButch = 1"))
                                   .value(0).value(0).toLongLong();
        QVERIFY2(seconds >= EarlierSeconds && seconds - EarlierSeconds <= (thisRunMs + 500) / 1000,
                 qPrintable(QStringLiteral("%1 s recorded, this run %2 ms").arg(seconds).arg(thisRunMs)));
        const auto doses = rowsOf(QStringLiteral("SELECT COUNT(*), MAX(doseNumber), TOTAL(discharged) FROM doseRecord "
                                                 "WHERE counted != 'none'"));
        QCOMPARE(doses[0][0], doses[0][1]);
        QCOMPARE(tenthsOf(doses[0][2]), tenthsOf(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task"))[0][0]));
    }

    // Nothing counted: the batch is deleted with its production rows, and its
    // events keep no id the next batch may be given.
    void emptyBatchLeavesNoRows()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("20")));
        line.press("startButton", QStringLiteral("Да"));
        line.closeButch();
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM butch")).isEmpty());
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM butchRecord")).isEmpty());
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM taskRecord")).isEmpty());
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM doseRecord")).isEmpty());
        QVERIFY(rowsOf(QStringLiteral("SELECT * FROM butchDuration")).isEmpty());
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM eventRecord WHERE idButch IS NOT NULL")),
                 QList<QStringList>({{"0"}}));
    }

    // A record that cannot be written is journaled once the file takes writes.
    void refusedWriteIsJournaled()
    {
        ConsoleOnLine line;
        // A large task, so that the batch is still dosing while the disk is full.
        QVERIFY(setUp(line, 1, QStringLiteral("80")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > 0.0, 10000);
        {
            // The fault lasts as long as this scope: leaving it lets data.db take writes again.
            WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
            fault.setRoom(SideFileRoom);
            QVERIFY(fault.on());
            // Records that cannot be written wait in the console; the short pause after this gives
            // the refusal time to repeat.
            QTRY_VERIFY_WITH_TIMEOUT(line.waitingWrites() > 0, 10000);
            QTest::qWait(100);
        }
        QTRY_COMPARE_WITH_TIMEOUT(line.waitingWrites(), 0, 5000);
        // One entry for the whole disturbance, however many writes were held back. It says that
        // writing to data.db was delayed by a disk write error.
        QCOMPARE(journaled("recordFailed"), QStringList({"Запись в базу data.db задержана: ошибка записи на диск"}));
        // The batch itself is not harmed by the delay and runs to its end.
        QVERIFY(waitDone(line));
    }

    // Lots kept: asked at the start for every working doser, typed by a
    // scanner (keys and Enter) or the on-screen keyboard; no lot, no start.
    void lotsAskedAtStart()
    {
        setRecordsOption("records/lots", true);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        QVERIFY(setUp(line, 4, QStringLiteral("10"), QStringLiteral("Сахар")));
        bool asked = false;
        QString refusal;
        QTimer operatorEyes;
        // Armed before the start button is pressed, since press() comes back only after the lot
        // dialog has been dealt with.
        onLotDialog(operatorEyes, [&](LotDialog* dialog) {
            asked = true;
            // The first doser's lot by scanner, then an attempt with the second empty.
            QTest::keyClicks(dialog, QStringLiteral("L-2026/0412"));
            // Enter closes the scanner's entry for doser 1 and does not start the batch; doser 4
            // is still empty when the start button is clicked below.
            QTest::keyClick(dialog, Qt::Key_Return);
            // The click on the start button opens a message box and does not return until it is
            // closed, so the "Ok" has to be on its way first.
            ModalClicker::clickLater(QStringLiteral("Ok"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("lotStartButton")), Qt::LeftButton);
            refusal = ModalClicker::lastText();
            // The space in front and the tab at the end must be stripped: the lot is expected as
            // "САХ-7" in the task row and in the journal.
            dialog->findChild<LineEditEmbedded*>(QStringLiteral("lotField4"))->enterText(QStringLiteral(" САХ-7\t"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("lotStartButton")), Qt::LeftButton);
        });
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(asked);
        // The refusal names the doser whose lot is wanted, here 4, as doser 1 already has one.
        QCOMPARE(refusal, QStringLiteral("Введите партию сырья дозатора 4."));
        QVERIFY(line.running());
        QVERIFY(waitDone(line));
        QCOMPARE(rowsOf(QStringLiteral("SELECT deviceId, lot FROM taskRecord ORDER BY deviceId")),
                 QList<QStringList>({{"1", "L-2026/0412"}, {"4", "САХ-7"}}));
        QVERIFY(journaled("batchStart").value(0).contains(QStringLiteral("дозатор 4: Сахар, задание 10.0 кг, партия сырья САХ-7")));

        // Cancelled: nothing starts, nothing is written.
        onLotDialog(operatorEyes, [](LotDialog* dialog) {
            dialog->findChild<QPushButton*>(QStringLiteral("lotCancelButton"))->click();
        });
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(!line.running());
        // The one batch is that of the first half of the test; the cancelled start has added none.
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM butch")), QList<QStringList>({{"1"}}));
    }

    // An older console's data.db gains the new tables and keeps what it held;
    // the design's statistics read it as before.
    void olderFileGainsTheTables()
    {
        {
            // Builds a file with the three old tables alone and one finished task in it. The scope
            // closes the connection before the statistics and the console open the file.
            DbConnection db(QStringLiteral("data.db"));
            for (const char* create : {Statements::createProduct, Statements::createButch, Statements::createTask})
                QCOMPARE(db.exec(QString::fromUtf8(create)), 0);
            QCOMPARE(db.exec(QString::fromUtf8(Statements::insertButch), {"01.02.2026", "10:00", "11:00", "01.02.2026"}), 0);
            QCOMPARE(db.exec(QString::fromUtf8(Statements::insertTask),
                             {1, 2, "10:00", "11:00", "20.0", "20.1", "-0.1", "Соль", "кг", "01.02.2026", "01.02.2026"}),
                     0);
        }
        // Taken before a console has touched the file, as the measure for the comparison at the
        // end.
        const QList<QStringList> before = statisticsOf();
        const auto tasks = rowsOf(QStringLiteral("SELECT * FROM task"));
        // The statistics sum the weight done, 20.1, not the 20.0 ordered, and show two decimals.
        QCOMPARE(before, QList<QStringList>({{"Соль", "20.10"}}));
        {
            // Building the console is enough to open data.db and add the new tables; no batch is
            // run, so the old rows have no reason to change.
            ConsoleOnLine line;
            QVERIFY(line.isValid());
        }
        // sqlite_master is SQLite's own list of what the file contains, so a count of 1 shows that
        // the table was created.
        for (const char* table : {"butchRecord", "taskRecord", "doseRecord", "eventRecord"})
            QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(table))),
                     QList<QStringList>({{"1"}}));
        // SELECT * compares columns as well as rows, so a column added to the old task table would
        // show here too.
        QCOMPARE(rowsOf(QStringLiteral("SELECT * FROM task")), tasks);
        QCOMPARE(statisticsOf(), before);
    }
};

M42_TEST_MAIN(TestProductionRecord)
#include "tst_productionrecord.moc"
