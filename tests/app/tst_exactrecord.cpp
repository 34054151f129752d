#include "db/dbconnection.h"
#include "db/statements.h"
#include "device/m42protocol.h"
#include "batchoperator.h"
#include "consoleonline.h"
#include "damagedpage.h"
#include "foreignlock.h"
#include "modalclicker.h"
#include "tablerows.h"
#include "testmain.h"
#include "tenthstext.h"
#include "writefault.h"

#include <QFile>

namespace {

using namespace M42Protocol;

using BatchSteps::restoreQuestion;
using BatchSteps::setUp;
using TenthsText::printedTenths;

bool finish(ConsoleOnLine& line)
{
    return BatchOperator(line).finished();
}

// The batch runs to "Задание выполнено" without a stop on the way.
bool waitEnd(ConsoleOnLine& line)
{
    ModalClicker::clickLater(QStringLiteral("Ok"), 30000);
    return QTest::qWaitFor([&line] { return line.stopped() || (!line.running() && ModalClicker::lastText() == BatchSteps::batchDone); },
                           30000)
           && !line.stopped();
}

QString lastTaskDone()
{
    return rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task ORDER BY idButch DESC LIMIT 1")).value(0).value(0);
}



} // namespace

// The record says what the line dispensed, whatever the line, the file or the
// operator does.
class TestExactRecord : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* name : {"data.db", "data.db-wal", "data.db-shm", "data.db.waiting"})
            QFile::remove(QString::fromLatin1(name));
    }

    // A discharge reply lost, late, or passing the checksum with a wild value
    // is never a weight: what left the hopper is learnt from the net weight.
    void dischargeReplyGoneOrWrong_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("damaged") << "corrupt";
        QTest::newRow("late") << "late";
        QTest::newRow("checksum passed, value wild") << "garble";
    }
    void dischargeReplyGoneOrWrong()
    {
        QFETCH(QString, fault);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("30")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.sim().state(1).dischargeCount >= 2, 10000);
        if (fault == QLatin1String("corrupt"))
            line.sim().corruptReplies(1, 1, Discharge);
        else if (fault == QLatin1String("late"))
            line.sim().delayReplies(1, 1, Discharge);
        else
            line.sim().garbleReplies(1, 1, Discharge);
        QVERIFY(finish(line));
        QCOMPARE(printedTenths(line.doneWeight(1)), printedTenths(line.sim().state(1).discharged));
        QCOMPARE(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task")).value(0).value(0),
                 printedTenths(line.sim().state(1).discharged));
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM dischargeIntent")), QList<QStringList>({{"0"}}));
    }

    // Seen: one damaged reply to the format request made a one-decimal
    // kilogram doser a gram doser mid-batch. A damaged reply changes nothing;
    // one that passes the checksum with other decimals is read again, and
    // only two such readings in a row stop the batch, leaving the part's
    // format as it was.
    void formatReportsMidBatch()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("60")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.sim().state(1).dischargeCount >= 1, 10000);
        BatchOperator watching(line);
        line.sim().corruptReplies(1, 2, ReadFormat);
        line.device(1).requestScale();
        line.device(1).requestWeightScale();
        QTRY_COMPARE(line.sim().lineFaults(1).corruptLeft, 0);
        QCOMPARE(line.scale(1), quint8(1));
        QCOMPARE(line.unit(1), QStringLiteral("кг"));
        QVERIFY(watching.running());

        // The garbled replies of a doser take turns: the value only, then the
        // decimal count, then both. One reading of three decimals, read again
        // and found one: the batch goes on.
        const int reads = line.sim().commandCount(1, ReadFormat);
        line.sim().garbleReplies(1, 2, ReadFormat);
        line.device(1).requestScale();
        line.device(1).requestScale();
        QTRY_COMPARE(line.sim().commandCount(1, ReadFormat), reads + 3);
        QTRY_VERIFY(!line.work(1).scaleHeld);
        QCOMPARE(line.scale(1), quint8(1));
        QVERIFY(line.running());
        QVERIFY(!line.recordBox() || !line.recordBox()->isVisible());
        // Both garbled, then the value only: read again, the batch goes on.
        // Then the decimals, then both: three decimals twice in a row.
        line.sim().garbleReplies(1, 4, ReadFormat);
        line.device(1).requestScale();
        QTRY_COMPARE(line.sim().lineFaults(1).garbleLeft, 2);
        QTRY_VERIFY(!line.work(1).scaleHeld);
        QVERIFY(line.running());
        line.device(1).requestScale();
        QTRY_VERIFY(line.recordBox() && line.recordBox()->isVisible());
        QVERIFY(line.recordBox());
        QVERIFY2(line.recordBox()->text().startsWith(QStringLiteral("Дозатор 1 сообщил другой формат веса")),
                 qPrintable(line.recordBox()->text()));
        QCOMPARE(line.scale(1), quint8(1));
        QVERIFY(watching.finished());
        QCOMPARE(rowsOf(QStringLiteral("SELECT weightScale, haveDoneWeight FROM task")),
                 QList<QStringList>({{QStringLiteral("кг"), printedTenths(line.sim().state(1).discharged)}}));
    }

    // Seen: a garbled format reply between batches was taken as the doser's
    // format, and the next batch stopped on replies it found implausible. A
    // changed format is taken once two readings agree, and batches run on it.
    void formatReadTwiceBetweenBatches()
    {
        DoserSimulator::Options exact;
        exact.exact = true;
        ConsoleOnLine line(exact);
        QVERIFY(setUp(line, 1, QStringLiteral("5")));
        int reads = line.sim().commandCount(1, ReadFormat);
        // Garbled in turn: the value only, then the decimal count (three).
        line.sim().garbleReplies(1, 2, ReadFormat);
        line.device(1).requestScale();
        QTRY_COMPARE(line.sim().lineFaults(1).garbleLeft, 1);
        line.device(1).requestScale();
        QTRY_COMPARE(line.sim().commandCount(1, ReadFormat), reads + 3);
        QTRY_VERIFY(!line.work(1).scaleHeld);
        QCOMPARE(line.scale(1), quint8(1));
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitEnd(line));
        QCOMPARE(lastTaskDone(), QStringLiteral("5.0"));

        // Set to two decimals on the doser itself.
        QVERIFY(line.sim().setDecimals(1, 2));
        reads = line.sim().commandCount(1, ReadFormat);
        line.device(1).requestScale();
        QTRY_COMPARE(line.scale(1), quint8(2));
        QCOMPARE(line.sim().commandCount(1, ReadFormat), reads + 2);
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitEnd(line));
        QCOMPARE(lastTaskDone(), QStringLiteral("5.00"));
    }

    // Seen: a counter above 2^31 read as 0 and stalled the batch.
    void counterPastHalfItsRange()
    {
        ConsoleOnLine line;
        line.sim().setCounter(1, 0x7FFFFFF0u);
        QVERIFY(setUp(line, 1, QStringLiteral("20")));
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(finish(line));
        QCOMPARE(printedTenths(line.doneWeight(1)), printedTenths(line.sim().state(1).discharged));
        QVERIFY(line.sim().state(1).totalRaw > 0x80000000u);
    }

    // Seen: a batch closed while its counts waited for the file read "nothing
    // counted" and was deleted with its kilograms.
    void countedBatchNeverDeleted()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        const quint64 id = line.beginButch(1, QString());
        line.haveDoneWeight(1) = 2.5; // counted, not yet in the file
        line.closeButch();
        const auto butch = rowsOf(QStringLiteral("SELECT idButch, endTime FROM butch"));
        QCOMPARE(butch.size(), 1);
        QCOMPARE(butch[0][0], QString::number(id));
        QVERIFY(!butch[0][1].isEmpty());
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM task")), QList<QStringList>({{"1"}}));
        line.partDone(1) = true;
    }

    // Seen: a restore after a lost doser took the counts from a file that
    // still lacked waiting writes (25.6 counted, 8.9 restored), and the doser
    // then over-dispensed. The batch in memory is taken up as it is.
    void restoreAfterReconnectionKeepsMemory()
    {
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("40")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > 0.0, 10000);
        WriteFault fault(WriteFault::Kind::DiskFull, QStringLiteral("data.db"));
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        const double before = line.doneWeight(1);
        QTRY_VERIFY_WITH_TIMEOUT(line.doneWeight(1) > before + 5.0, 15000);
        line.sim().setSilent(1, true);
        QTRY_COMPARE(line.state(1), QStringLiteral("НЕТ СВЯЗИ"));
        QTest::qWait(300); // the doser has been asked for a while
        const double counted = line.doneWeight(1);
        QVERIFY(rowsOf(QStringLiteral("SELECT haveDoneWeight FROM task")).value(0).value(0).toDouble() < counted);
        ModalClicker::clickLater(QStringLiteral("Да"));
        line.sim().setSilent(1, false);
        QTRY_COMPARE(ModalClicker::lastText(), restoreQuestion);
        QTRY_COMPARE(line.state(1), QStringLiteral("ОСТАНОВ"));
        QCOMPARE(line.doneWeight(1), counted);
        fault.off();
        QVERIFY(finish(line));
        QCOMPARE(printedTenths(line.doneWeight(1)), printedTenths(line.sim().state(1).discharged));
        QVERIFY(line.doneWeight(1) < 40.0 + line.plusTolerance(1) + 3.0); // no second helping
    }

    // Seen: a new batch's rows attached to an older unfinished batch and
    // overwrote its task. The start's rows go to the batch it inserted.
    void startRowsOnTheirOwnBatch()
    {
        {
            DbConnection db(QStringLiteral("data.db"));
            for (const char* create : {Statements::createButch, Statements::createTask})
                db.exec(QString::fromUtf8(create));
            for (int id : {1, 2}) {
                db.exec(QString::fromUtf8(Statements::insertButch), {"01.02.2026", "10:00", "", ""});
                db.exec(QString::fromUtf8(Statements::insertTask), {id, 2, "10:00", " ", "9.0", "4.0", "5.0", "Мука",
                                                                    "кг", "01.02.2026", ""});
            }
        }
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        line.press("startButton", QStringLiteral("Да"));
        QTRY_VERIFY(line.running());
        QCOMPARE(line.butchId(), quint64(3));
        QCOMPARE(rowsOf(QStringLiteral("SELECT idButch, deviceId, taskWeight FROM task ORDER BY idButch")),
                 QList<QStringList>({{"1", "2", "9.0"}, {"2", "2", "9.0"}, {"3", "1", "10.0"}}));
        QVERIFY(finish(line));
    }

    // Seen: one damaged index page, and a whole batch ran to its end with no
    // task row and no message. The damage is named at start; no batch begins.
    void damagedDatabaseNamed()
    {
        {
            DbConnection db(QStringLiteral("data.db"));
            for (const char* create : {Statements::createButch, Statements::createTask, Statements::createTaskButchIndex})
                db.exec(QString::fromUtf8(create));
            for (int id = 1; id <= 400; ++id)
                db.exec(QString::fromUtf8(Statements::insertTask), {id, 1, "10:00", " ", "9.0", "9.0", "0.0",
                                                                    "Мука", "кг", "01.02.2026", "01.02.2026"});
        }
        QVERIFY(damageIndexPage(QStringLiteral("data.db"), "taskByButch"));
        ConsoleOnLine line;
        QTRY_VERIFY(line.recordBox() && line.recordBox()->isVisible());
        QVERIFY2(line.recordBox()->text().startsWith(QStringLiteral("База data.db повреждена")),
                 qPrintable(line.recordBox()->text()));
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        line.press("startButton", QStringLiteral("Ok"));
        QVERIFY(ModalClicker::lastText().startsWith(QStringLiteral("База data.db повреждена")));
        QVERIFY(!line.running());
        QCOMPARE(line.sim().commandCount(1, FillToWeight), 0);
    }

    // No new batch starts while the start's check of data.db is on its way
    // (on a large file, long after the window is up); once it has passed one does.
    void startWaitsForTheCheck()
    {
        {
            DbConnection held(QStringLiteral("held.db"));
            held.exec(QStringLiteral("CREATE TABLE t (x)"));
        }
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        ForeignLock lock(QStringLiteral("held.db"), 60000);
        QVERIFY(lock.isHeld());
        line.checkStillRunningOn(QStringLiteral("held.db"));
        QVERIFY(line.checkRunning());
        line.press("startButton", QStringLiteral("Ok"));
        QVERIFY2(ModalClicker::lastText().startsWith(QStringLiteral("Идёт проверка базы data.db: выполнено")),
                 qPrintable(ModalClicker::lastText()));
        QVERIFY(!line.running());
        QCOMPARE(line.sim().commandCount(1, FillToWeight), 0);
        lock.release();
        QTRY_VERIFY_WITH_TIMEOUT(!line.checkRunning(), 20000);
        line.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitEnd(line));
        QCOMPARE(lastTaskDone(), printedTenths(line.sim().state(1).discharged));
    }

    // A batch starts only on a task that can end, on a doser whose format is
    // known. Seen: "nan" from a recipe ordered doses of 0 and never ended.
    void startRefusedOnInsaneTask_data()
    {
        QTest::addColumn<double>("task");
        QTest::addColumn<bool>("formatKnown");
        QTest::addColumn<QString>("told");
        QTest::newRow("nan") << qQNaN() << true << "Вес задания дозатора 1 должен быть";
        QTest::newRow("inf") << qInf() << true << "Вес задания дозатора 1 должен быть";
        QTest::newRow("a thousand hoppers and more") << 1e9 << true << "Вес задания дозатора 1 должен быть";
        QTest::newRow("format not known yet") << 10.0 << false << "Дозатор 1 ещё не сообщил";
    }
    void startRefusedOnInsaneTask()
    {
        QFETCH(double, task);
        QFETCH(bool, formatKnown);
        QFETCH(QString, told);
        ConsoleOnLine line;
        QVERIFY(setUp(line, 1, QStringLiteral("10")));
        line.work(1).taskWeight = task;
        line.work(1).scaleKnown = formatKnown;
        line.press("startButton", QStringLiteral("Ok"));
        QVERIFY2(ModalClicker::lastText().startsWith(told), qPrintable(ModalClicker::lastText()));
        QVERIFY(!line.running());
        QCOMPARE(rowsOf(QStringLiteral("SELECT COUNT(*) FROM butch")), QList<QStringList>({{"0"}}));
        QCOMPARE(line.sim().commandCount(1, FillToWeight), 0);
    }
};

M42_TEST_MAIN(TestExactRecord)
#include "tst_exactrecord.moc"
