/*
 * Runs whole main windows on a real data.db in the working directory and checks what they do by
 * reading the tables back, by the text they write to stderr and by the state of their widgets.
 * init removes the file before each test and data row, so tables start empty and the first batch
 * gets id 1; the tests then build their own windows. Calls that open a modal dialog do not return
 * until it is answered, so the answer is queued before the call. Output is likewise captured from
 * before the step that writes it.
 */
#include "app/linestatusstrip.h"
#include "app/m42_orvane.h"
#include "db/credentials.h"
#include "db/dbconnection.h"
#include "db/userstore.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "input/keyboard.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "line/batchrecord.h"
#include "line/linesupervisor.h"
#include "line/signinsession.h"
#include "tests/recipes/boxanswer.h"
#include "windows/product.h"
#include "windows/stat.h"
#include "consoleusers.h"
#include "foreignlock.h"
#include "modalclicker.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <map>

namespace {

// Searches the widgets of the whole application and returns the first match, or null. Names are
// repeated from window to window, so the answer is clear only while one main window is alive.
QWidget* widgetByAccessibleName(const QString& name)
{
    const auto widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        if (w->accessibleName() == name)
            return w;
    }
    return nullptr;
}

// Reads through a connection of its own, so it sees what is really in the file and not what a
// window believes. The sorting makes the result comparable with consoleTables().
QStringList tableNames()
{
    DbConnection db(QStringLiteral("data.db"));
    db.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    QStringList names;
    for (const QByteArray& v : db.values())
        names << QString::fromUtf8(v);
    return names;
}

} // namespace

namespace {

// Every table a started console has in data.db, its people's and audit trail's too.
QStringList consoleTables()
{
    // Compared as a list, so a new table must be entered at its place in SQLite's name order.
    // sqlite_sequence is created by SQLite itself once a table uses AUTOINCREMENT.
    return {"admin", "appliedGroup", "auditHead", "auditTrail", "badgeSalt", "butch", "butchDuration", "butchRecord",
            "consoleUser", "dischargeIntent", "doseCorrection", "doseRecord", "eventRecord", "outbox", "outboxAudit", "outboxCopy",
            "outboxRetired", "outboxState", "product", "reportSignature", "sqlite_sequence", "task", "taskRecord"};
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    // The last read on a window's record.
    BatchRecord::Rows last;

private slots:
    // Runs ahead of every test function and every data row. Where no file exists, remove() just
    // returns false.
    void init()
    {
        QFile::remove(QStringLiteral("data.db"));
    }

    void schemaCreatedOnceAndKept()
    {
        {
            // Declared before the window so that it is already listening while the window is
            // built. That start may write lines of its own, hence endsWith below.
            StderrCapture capture;
            M42_Orvane window;
            window.batch->findUnfinishedButch();
            QVERIFY(capture.text().endsWith("\nAll butches are finished"));
            // 0 stands for no current batch; ids in the table start at 1.
            QCOMPARE(window.batch->butchId(), quint64(0));
            // The two empty strings are the end time and date. They make the batch unfinished,
            // which is what findUnfinishedButch looks for.
            last = window.record->read(Statements::insertButch, {"01.02.2026", "10:00", "", ""});
        }
        QCOMPARE(tableNames(), consoleTables());
        // The first window is gone by now, so this one starts on an existing file. The row written
        // before must still be there, which shows that creating the tables again does not empty
        // them.
        M42_Orvane second;
        last = second.record->read("SELECT date FROM butch");
        QCOMPARE(last.rows, 1);
        QCOMPARE(last.cell(0, 0), QStringLiteral("01.02.2026"));
        StderrCapture capture;
        second.batch->findUnfinishedButch();
        QCOMPARE(second.batch->butchId(), quint64(1));
        QVERIFY(capture.text().endsWith("\nCurrent idButch is 1"));
    }

    // Who is signed in is on the strip once users exist; after the idle
    // sign-out the strip says nobody is, and the next action asks for a sign-in.
    void signedInUserOnTheStrip()
    {
        M42_Orvane window;
        // While no user is defined the strip names nobody and actions are allowed without a
        // sign-in.
        QCOMPARE(window.statusStrip->personText(), QString());
        QVERIFY(window.mayDo(AuditAction::BatchStart));
        const ConsoleUsers::Person admin{QStringLiteral("admin"), QStringLiteral("Андреев А. А."),
                                         Role::Administrator, QStringLiteral("64028153")};
        QVERIFY(ConsoleUsers::add(*window.record, admin));
        QCOMPARE(window.people->signIn(admin.login, admin.secret), SignInSession::Outcome::SignedIn);
        QCOMPARE(window.statusStrip->personText(), QStringLiteral("Андреев А. А.\nАдминистратор"));
        // Shortens the idle time so that the sign-out comes while QTRY_COMPARE keeps the event
        // loop running.
        window.people->setIdleMs(50);
        QTRY_COMPARE(window.statusStrip->personText(), QStringLiteral("Никто не вошёл"));
        // Queued first because mayDo is expected to wait in the sign-in dialog. Cancelling it must
        // make mayDo return false, and lastText() shows which dialog was answered.
        ModalClicker::clickLater(QStringLiteral("Отмена"), 60000);
        QVERIFY(!window.mayDo(AuditAction::BatchStart));
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Вход"));
    }

    // A batch with a counted upload is finished with time stamps; one without is
    // removed entirely, tasks included.
    // Closing an unfinished batch asks the Мастер why in the window's reason
    // dialog: a reason closes it with the reason in its row, "Отмена" leaves it.
    void closingAsksTheReason_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("a reason") << QStringLiteral("Наладка") << true;
        QTest::newRow("cancelled") << QStringLiteral("Отмена") << false;
    }
    void closingAsksTheReason()
    {
        QFETCH(QString, answer);
        QFETCH(bool, closed);
        M42_Orvane window;
        const QString pin = QStringLiteral("864209");
        AuditEntry actor;
        actor.when = QDateTime::currentDateTime();
        // Both people are written straight into the record with the hash of the same PIN. Only
        // "master" signs in, so that login is the one expected in the audit trail.
        for (const auto& [login, role] : {std::pair{"admin", Role::Administrator}, std::pair{"master", Role::Supervisor}})
            QCOMPARE(window.record->write(UserStore::add(actor, QString::fromLatin1(login), QString::fromLatin1(login),
                                                         role, Credentials::hash(pin), QByteArray())),
                     RecordQueue::Outcome::Done);
        // A PIN set by somebody else admits the user only to change it. changeSecret answers with
        // an empty string on success, and after it the session belongs to "master".
        QCOMPARE(window.people->signIn(QStringLiteral("master"), pin), SignInSession::Outcome::MustChange);
        QCOMPARE(window.people->changeSecret(QStringLiteral("531086")), QString());
        // The batch gets no tasks, so closing it deletes its row. That is why the count below is 0
        // after a reason and 1 after "Отмена".
        last = window.record->read(Statements::insertButch, {"01.02.2026", "10:00", "", ""});
        window.batch->findUnfinishedButch();

        QString shown;
        ModalClicker::clickLater(answer);
        // A reason takes two presses, the choice and then "Ok", while cancelling takes one. A
        // second press queued for the cancelled case would have no dialog to go to.
        if (closed)
            ModalClicker::clickLater(QStringLiteral("Ok"));
        // Runs from the event loop of the dialog that closeUnfinished opens, and reads its label
        // while it is up. If no dialog appears, QTRY_VERIFY leaves just this lambda; shown then
        // stays empty and the comparison below fails.
        QTimer::singleShot(0, [&shown] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            shown = QApplication::activeModalWidget()->findChild<QLabel*>(QStringLiteral("reasonChange"))->text();
        });
        QCOMPARE(window.batch->closeUnfinished(), closed);
        QCOMPARE(shown, QStringLiteral("Партия 1: закрыть незавершённой"));
        last = window.record->read("SELECT count(*) FROM butch");
        QCOMPARE(last.cell(0, 0), closed ? QStringLiteral("0") : QStringLiteral("1"));
        // Login and reason are joined in SQL, so one cell proves both: "master:Наладка". A
        // cancelled closing must leave no such row.
        last = window.record->read("SELECT login || ':' || reason FROM auditTrail WHERE action = 'closeUnfinished'");
        QCOMPARE(last.rows, closed ? 1 : 0);
        if (closed)
            QCOMPARE(last.cell(0, 0), QStringLiteral("master:Наладка"));
    }

    // The record's notice closed by "Ok" is in the trail with its text.
    void noticeAcknowledged()
    {
        M42_Orvane window;
        const QString text = QStringLiteral("Запись в базу data.db восстановлена, все данные задания записаны.");
        window.notice(text);
        // notice() returns while its box is still open, so the test can press the button itself
        // instead of queuing an answer.
        QVERIFY(window.recordBox && window.recordBox->isVisible());
        QTest::mouseClick(window.recordBox->button(QMessageBox::Ok), Qt::LeftButton);
        // Object, old value and new value are joined with colons. The notice's text stands in the
        // middle as the old value, and "прочитано" as the new one.
        last = window.record->read("SELECT object || ':' || oldValue || ':' || newValue FROM auditTrail WHERE action = "
                                   "'acknowledgeNotice'");
        QCOMPARE(last.rows, 1);
        QCOMPARE(last.cell(0, 0), QStringLiteral("Сообщение:") + text + QStringLiteral(":прочитано"));
    }

    void closingCurrentButch_data()
    {
        QTest::addColumn<bool>("counted");
        // Expected beginning of what closeUnfinished writes, letter for letter. One row found
        // leads to finishing the tasks, no row to deleting the batch.
        QTest::addColumn<QByteArray>("trace");
        QTest::newRow("finished") << true
                                  << QByteArray("\n1 columns, 1 rows, not an error\nNeed to finish tasks in butch");
        QTest::newRow("deleted") << false << QByteArray("\n0 columns, 0 rows, not an error\nDeleteing empty butch");
    }
    void closingCurrentButch()
    {
        QFETCH(bool, counted);
        QFETCH(QByteArray, trace);
        M42_Orvane window;
        last = window.record->read(Statements::insertButch, {"01.02.2026", "10:00", "", ""});
        window.batch->findUnfinishedButch();
        const DbValue id(window.batch->butchId());
        // Two tasks of 10.0 for dosers 1 and 2. They differ later only in the upload, which shows
        // that one dispensed part is enough to keep the whole batch.
        for (int doser = 1; doser <= 2; ++doser) {
            last = window.record->read(Statements::insertTask, {id, QString::number(doser), "10:00", " ", "10.0", "", "10.0",
                                                      "Соль", "кг", "01.02.2026", ""});
        }
        last = window.record->read(Statements::selectDoneWeights, {id});
        QCOMPARE(last.rows, 0); // a fresh task has nothing dispensed
        // Counts an upload for doser 1 alone: 2.5 is read back below as its haveDoneWeight. The
        // task of doser 2 stays untouched.
        if (counted)
            last = window.record->read(Statements::countUpload, {"2.5", "7.5", id, 1});

        // Started only here, so that what the window wrote earlier does not stand in front of the
        // expected trace.
        StderrCapture capture;
        // No user is defined in this test, so no reason is asked and no answer has to be queued.
        window.batch->closeUnfinished();
        QVERIFY2(capture.text().startsWith(trace), capture.text());

        last = window.record->read("SELECT endTime, endDate FROM butch");
        // An empty batch goes together with its tasks: both tables must be left without rows.
        if (!counted) {
            QCOMPARE(last.rows, 0);
            last = window.record->read("SELECT * FROM task");
            QCOMPARE(last.rows, 0);
            return;
        }
        const QRegularExpression hhmm(QStringLiteral("^\\d\\d:\\d\\d$"));
        QCOMPARE(last.rows, 1);
        QVERIFY(hhmm.match(last.cell(0, 0)).hasMatch());
        QCOMPARE(last.cell(0, 1), QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy")));
        // The order by deviceId makes row 0 doser 1 and row 1 doser 2, which the cell numbers
        // below depend on.
        last = window.record->read("SELECT endTime, haveDoneWeight, deviceId FROM task ORDER BY deviceId");
        QCOMPARE(last.rows, 2);
        // Every task is stamped, also the one that dispensed nothing.
        QVERIFY(hhmm.match(last.cell(0, 0)).hasMatch());
        QVERIFY(hhmm.match(last.cell(1, 0)).hasMatch());
        QCOMPARE(last.cell(0, 1), QStringLiteral("2.5"));
        QCOMPARE(last.cell(1, 2), QStringLiteral("2")); // stored as an integer
        // The end stamps must take the batch out of the search for unfinished ones, which sets the
        // id back to 0.
        window.batch->findUnfinishedButch();
        QCOMPARE(window.batch->butchId(), quint64(0));
    }

    void unopenableDatabaseStillShowsWindow()
    {
        QFile::remove(QStringLiteral("data.db"));
        // A directory under the database's name makes the open fail, whatever rights the user
        // running the test has.
        QVERIFY(QDir().mkdir(QStringLiteral("data.db")));
        // Lives longer than the window and is started before it, since the message is expected as
        // the very first output.
        StderrCapture capture;
        {
            M42_Orvane window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.batch->findUnfinishedButch();
            // A read without a database has to come back empty, not to end the program.
            QCOMPARE(window.record->read(Statements::selectUnfinishedButch).rows, 0);
            QCOMPARE(window.batch->butchId(), quint64(0));
        }
        QVERIFY(capture.text().startsWith("\nCan't open database: "));
        // init removes files, not directories, so the directory has to go here or the next test
        // could not open its database. rmdir works on an empty directory only, so it also shows
        // that nothing was left inside.
        QVERIFY(QDir().rmdir(QStringLiteral("data.db")));
    }

    // A backup or a sqlite3 shell holding data.db while the console starts
    // delays the start; it must not leave the console without its tables.
    void startsWhileDatabaseBrieflyLocked()
    {
        const ForeignLock lock(QStringLiteral("data.db"), 2000);
        // Without a lock really in place the test would pass and prove nothing.
        QVERIFY(lock.isHeld());
        M42_Orvane window;
        QCOMPARE(tableNames(), consoleTables());
        last = window.record->read(Statements::insertButch, {"01.02.2026", "10:00", "", ""});
        window.batch->findUnfinishedButch();
        QCOMPARE(window.batch->butchId(), quint64(1));
    }

    // Centred on the main window by the design's formula, but never off the screen.
    void centringKeepsDialogsOnScreen_data()
    {
        QTest::addColumn<QPoint>("windowAt");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<QPoint>("expected");
        // Half the window: the form and the status strip under it.
        const int half = M42_Orvane::windowSize().height() / 2;
        // The window is 593 wide, so half is 296; the dialog's half is 138. That puts x at 100 +
        // 296 - 138 = 258, and y follows in the same way from half the height.
        QTest::newRow("small dialog, formula") << QPoint(100, 40) << QSize(276, 300) << QPoint(100 + 296 - 138, 40 + half - 150);
        // The dialog is wider than the window: 0 + 296 - 324 would be -28, off the screen, so x is
        // held at 0. The height fits, and y keeps to the formula.
        QTest::newRow("wide dialog at the screen's edge") << QPoint(0, 0) << QSize(649, 432) << QPoint(0, 0 + half - 216);
    }
    void centringKeepsDialogsOnScreen()
    {
        QFETCH(QPoint, windowAt);
        QFETCH(QSize, dialog);
        QFETCH(QPoint, expected);
        M42_Orvane window;
        window.move(windowAt);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget other;
        other.resize(dialog);
        // The dialog is not shown, so pos() gives back the place it was assigned, with no window
        // manager moving it.
        window.centreOnWindow(&other);
        QCOMPARE(other.pos(), expected);
    }

    // The statements that run per dose and per product find their rows through
    // an index, also in a data.db made before the indexes existed.
    void statementsUseIndexes_data()
    {
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<bool>("indexOnly"); // the rows' weights are read from the index itself
        QTest::newRow("count an upload") << QByteArray(Statements::countUpload) << false;
        QTest::newRow("end a part") << QByteArray(Statements::finishTask) << false;
        QTest::newRow("restore a batch") << QByteArray(Statements::selectButchTasks) << false;
        QTest::newRow("finish a batch's tasks") << QByteArray(Statements::finishButchTasks) << false;
        QTest::newRow("dispensed weights of a batch") << QByteArray(Statements::selectDoneWeights) << false;
        QTest::newRow("weights of a product in a range") << QByteArray(Statements::selectRangeWeights) << true;
        QTest::newRow("first batch of a date") << QByteArray(Statements::selectFirstButchOfDate) << false;
        QTest::newRow("unfinished batch") << QByteArray(Statements::selectUnfinishedButch) << false;
    }
    void statementsUseIndexes()
    {
        QFETCH(QByteArray, statement);
        QFETCH(bool, indexOnly);
        {
            // A file from before the indexes, but for the first form of the
            // product index, which a planner could still prefer.
            DbConnection old(QStringLiteral("data.db"));
            // These tables exist before the window does, so the window has to add its indexes to a
            // file it did not create. The connection closes with the block.
            old.exec(QString::fromUtf8(Statements::createButch));
            old.exec(QString::fromUtf8(Statements::createTask));
            old.exec(QStringLiteral("CREATE INDEX taskByProduct ON task (productName, weightScale, idButch)"));
        }
        M42_Orvane window;
        DbConnection db(QStringLiteral("data.db"));
        const QString sql = QString::fromUtf8(statement);
        QList<DbValue> values;
        // One value for each numbered parameter: a statement with ?1 to ?3 gets 1, 2 and 3. The
        // values do not matter, because the statement is explained and not run.
        for (int n = 1; sql.contains(QStringLiteral("?%1").arg(n)); ++n)
            values << DbValue(n);
        db.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, values);
        QString plan;
        // SQLite puts the readable text of a plan step in the last column; the steps are joined
        // one to a line.
        for (int r = 0; r < db.rows(); ++r)
            plan += db.cell(r, db.columns() - 1) + QLatin1Char('\n');
        QVERIFY2(!plan.isEmpty(), qPrintable(plan));
        // In a plan SCAN means walking through the rows and SEARCH means finding them by a key. An
        // empty plan would also lack the word SCAN, which is why it is ruled out first.
        QVERIFY2(!plan.contains(QLatin1String("SCAN task")) && !plan.contains(QLatin1String("SCAN butch")),
                 qPrintable(plan));
        // With a covering index SQLite answers from the index alone and does not fetch the table's
        // rows.
        if (indexOnly)
            QVERIFY2(plan.contains(QLatin1String("COVERING INDEX")), qPrintable(plan));
        db.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'taskByProduct'"));
        // The window must have dropped the old index under this name, not merely added the new one
        // beside it.
        QCOMPARE(db.cell(0, 0), QStringLiteral("0"));
    }

    // "Продукт" and "Статистика" open their windows centred, the statistics
    // with the batch dates read anew.
    void productAndStatisticsButtons()
    {
        M42_Orvane window;
        window.move(100, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Written after the window was built, so its date can reach the statistics list only if
        // opening reads the dates again. With its end filled in, the batch counts as finished.
        last = window.record->read(Statements::insertButch, {"01.02.2026", "10:00", "11:00", "01.02.2026"});

        auto* product = window.productWindow.get();
        // The product window exists before it is first shown. Stale text is put in so that the
        // check after opening can tell a cleared field from one that was empty anyway.
        product->findChild<QLineEdit*>()->setText(QStringLiteral("старое"));
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("statButton")), Qt::LeftButton);
        QTRY_VERIFY(product->isVisible());
        QVERIFY(product->findChild<QLineEdit*>()->text().isEmpty());
        // Compared in steps of ten pixels, so small differences from rounding or the window frame
        // can pass: 391 and 396 both give 39.
        QCOMPARE(product->geometry().center().x() / 10, window.geometry().center().x() / 10);
        product->hide();

        auto* stat = window.statWindow.get();
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("statButton_2")), Qt::LeftButton);
        QTRY_VERIFY(stat->isVisible());
        QCOMPARE(stat->findChild<QComboBox*>(QStringLiteral("fromComboBox"))->count(), 1);
        QCOMPARE(stat->geometry().center().x() / 10, window.geometry().center().x() / 10);
        stat->hide();
    }

    // Restates the window's designed state at start (size, buttons, poll
    // periods, doser order): kept because dosers and operators rely on it.
    void fixedForm()
    {
        M42_Orvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The form and the line's status strip under it.
        QCOMPARE(window.size(), QSize(593, 513 + LineStatusStrip::Height));
        // Equal minimum and maximum sizes are what keep the window from being resized.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        auto* pause = window.findChild<QPushButton*>(QStringLiteral("pauseButton"));
        QVERIFY(pause && !pause->isVisible());
        // With no batch there is something to start but nothing to stop or continue.
        QVERIFY(window.findChild<QPushButton*>(QStringLiteral("startButton"))->isEnabled());
        QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("stopButton"))->isEnabled());
        QVERIFY(!window.findChild<QPushButton*>(QStringLiteral("continueButton"))->isEnabled());
        QVERIFY(window.line->probeTimer().isActive());
        QCOMPARE(window.line->probeTimer().interval(), 500);
        QVERIFY(window.line->netWeightTimer().isActive());
        QCOMPARE(window.line->netWeightTimer().interval(), 190);
        QVERIFY(!window.line->cycleRunning());
        // answering() lists indexes from 0, while getDeviceID() counts from 1. The loop below
        // holds the two to each other in both directions: index 2 is doser 3, and doser 3 is index
        // 2.
        QCOMPARE(window.line->answering(), (QList<int>{0, 1, 2, 3, 4}));
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(window.line->device(i).getDeviceID(), i + 1);
            QCOMPARE(window.line->indexOfDevice(i + 1), i);
            QVERIFY(!window.line->device(i).isDeviceNeedToBeChecked());
        }
        QCOMPARE(MessageBoxes::yesButton(window.questionBox)->text(), QStringLiteral("Да"));
        QCOMPARE(window.okButton->text(), QStringLiteral("Ok"));
    }

    // "Выход" while a batch is unfinished (running, or halted and waiting for
    // Continue) asks first; "Нет" keeps the window and the dosers as they are.
    void exitDuringUnfinishedButch_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("running, Нет") << "started" << "Нет" << false;
        QTest::newRow("running, Да") << "started" << "Да" << true;
        QTest::newRow("continued, Нет") << "continued" << "Нет" << false;
        QTest::newRow("stopped, waiting for Continue, Нет") << "stopped" << "Нет" << false;
        QTest::newRow("stopped, waiting for Continue, Да") << "stopped" << "Да" << true;
        QTest::newRow("paused, Нет") << "paused" << "Нет" << false;
        QTest::newRow("a doser's part not done, Нет") << "part" << "Нет" << false;
        // The answer "Нет" has no question to go to here, so the window closes in spite of it.
        QTest::newRow("nothing unfinished: no question") << "" << "Нет" << true;
    }
    void exitDuringUnfinishedButch()
    {
        QFETCH(QString, state);
        QFETCH(QString, answer);
        QFETCH(bool, closes);
        M42_Orvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // "part" and the empty state are not in the map and fall back to Idle. They differ in the
        // partDone flag set below.
        const std::map<QString, BatchState> states = {{"started", BatchState::Running}, {"continued", BatchState::Running},
                                                      {"stopped", BatchState::Stopped}, {"paused", BatchState::Paused}};
        window.batch->setState(states.count(state) ? states.at(state) : BatchState::Idle);
        // Index 3 is doser 4. In the "part" row its unfinished part is the one thing that can
        // bring up the question, as the batch state is Idle.
        window.batch->work(3).partDone = state != QLatin1String("part");
        StderrCapture capture;
        // Set up before the click, which waits while a question is open. seen() tells afterwards
        // whether a question came at all.
        BoxAnswer box(answer);
        window.findChild<QPushButton*>(QStringLiteral("exitButton"))->click();
        QCOMPARE(box.seen(), !state.isEmpty());
        if (box.seen())
            QCOMPARE(box.text(), QStringLiteral("Задание не завершено. Выйти из программы?\nДозаторы будут "
                                                "остановлены, задание можно будет продолжить после запуска программы."));
        QCOMPARE(window.isVisible(), !closes);
        // The line is written on a real exit only, so after "Нет" it must be absent.
        QCOMPARE(capture.text().contains("APPLICATION IS CLOSED, ALL WORKS IS STOPPED"), closes);
    }

    void panelsFoundByAccessibleName_data()
    {
        QTest::addColumn<int>("doser");
        for (int n = 1; n <= 5; ++n)
            QTest::addRow("doser %d", n) << n;
    }
    void panelsFoundByAccessibleName()
    {
        QFETCH(int, doser);
        M42_Orvane window;
        // The arguments fill in one after the other: doser 3 with kind 0 gives "30". A null result
        // or another class fails alike, since qobject_cast passes null on.
        auto* panel = qobject_cast<QGroupBox*>(widgetByAccessibleName(QStringLiteral("%1%2").arg(doser).arg(0)));
        QVERIFY(panel);
        QCOMPARE(panel->title(), QStringLiteral("Дозатор %1 - ").arg(doser));
        QVERIFY(panel->isCheckable() && !panel->isChecked());
        // Kinds 1 to 3 are the input fields. They must lie in this doser's own panel and stay
        // disabled while it is unticked.
        for (int kind : {1, 2, 3}) {
            auto* field =
                qobject_cast<LineEditEmbedded*>(widgetByAccessibleName(QStringLiteral("%1%2").arg(doser).arg(kind)));
            QVERIFY(field);
            QCOMPARE(field->keyboardType(), Keyboard::NumericKeyboard);
            QCOMPARE(field->description(), kind == 1 ? QStringLiteral("Вес дозы") : QStringLiteral("Погрешность"));
            QCOMPARE(field->parentWidget(), panel);
            QVERIFY(!field->isEnabled());
        }
        for (int kind : {5, 6, 7})
            QVERIFY(qobject_cast<QLabel*>(widgetByAccessibleName(QStringLiteral("%1%2").arg(doser).arg(kind))));

        // Ticking the panel enables its three fields.
        panel->setChecked(true);
        emit panel->clicked(true);
        QVERIFY(widgetByAccessibleName(QStringLiteral("%1%2").arg(doser).arg(1))->isEnabled());
    }

    // A tap on a ticked panel's task weight field opens the numeric pad, and the
    // confirmed text comes back with the field's accessible name.
    void tapOpensNumericPad()
    {
        M42_Orvane window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Doser 3, whose widgets carry the suffix 33, while its entry in the batch is index 2.
        auto* panel = window.findChild<QGroupBox*>(QStringLiteral("containerM42_33"));
        panel->setChecked(true);
        emit panel->clicked(true);
        auto* field = window.findChild<LineEditEmbedded*>(QStringLiteral("productWeightM42_33"));
        window.batch->work(2).npd = 10.0; // no line here: a capacity the task can be checked against
        // Connected before the tap, so that the signal cannot be missed.
        QSignalSpy entered(field, &LineEditEmbedded::textHasEntered);
        QString title;
        // Runs once the pad is up with an event loop of its own. Were the active window something
        // else, it would return with the title still empty, and the checks below would fail.
        QTimer::singleShot(0, [&title] {
            auto* pad = qobject_cast<Keyboard*>(QApplication::activeModalWidget());
            if (!pad)
                return;
            title = pad->windowTitle();
            // The keys are handed to the pad directly, without its buttons; together they make
            // "4.5", and accept() confirms the text as the user would.
            pad->characterPressed(QLatin1Char('4'));
            pad->characterPressed(QLatin1Char('.'));
            pad->characterPressed(QLatin1Char('5'));
            pad->accept();
        });
        QTest::mouseClick(field, Qt::LeftButton);
        QTRY_COMPARE(entered.count(), 1);
        // The pad says which doser's field it types into.
        QCOMPARE(title, QStringLiteral("Вес дозы — дозатор 3"));
        // First argument is the confirmed text, second the field's accessible name: "31" is doser
        // 3, kind 1, the task weight.
        QCOMPARE(entered.at(0).at(0).toString(), QStringLiteral("4.5"));
        QCOMPARE(entered.at(0).at(1).toString(), QStringLiteral("31"));
    }
};

M42_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
