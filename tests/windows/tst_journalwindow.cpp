/*
 * Tests a journal window that reads production events and raw material lots from an SQLite file.
 * Most tests write a fresh data.db in the current folder, open the window with its date and file
 * name questions overridden, change the date lists, filters or lot field, and compare the table
 * cells and status text. Saving is checked by reading the written CSV back. The window and the
 * test use separate connections to the same file, so rows must be committed before the window
 * reads them. Expected rows assume that today falls in February 2026.
 */
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "input/lineeditembedded.h"
#include "input/touchsize.h"
#include "tests/input/questionwatcher.h"
#include "windows/csvsavedialog.h"
#include "windows/journalwindow.h"
#include "foreignlock.h"
#include "formchild.h"
#include "modalclicker.h"
#include "tablerows.h"
#include "textcodec.h"
#include "testmain.h"
#include "workfiles.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

using ProductionRecords::EventKind;

namespace {

// A relative name, so it lies in the test's current folder. It must match the default argument of
// TestJournal, or the window would read another file.
const QString dataFile = QStringLiteral("data.db");
const QDate fixedToday(2026, 2, 15);

using TextCodec::windows1251;
using WorkFiles::readFile;

// A fresh data.db; without the production tables, as an older console kept it.
class WorkDb
{
public:
    explicit WorkDb(bool production = true)
    {
        // SQLite keeps its write-ahead log and shared memory beside the database under these
        // suffixes. They go together with it before it is opened, so that nothing of the previous
        // test is carried into the new file.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile + QLatin1String(suffix));
        db = std::make_unique<DbConnection>(dataFile);
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(QString::fromUtf8(statement));
        // Without this step the file has only the butch and task tables, which is the state
        // noJournalInTheFile() needs.
        if (production)
            ProductionRecords::createTables(*db);
    }

    // Uses the program's own statement for an event, so these rows look as the program writes
    // them. The one time given fills both parts of the time stamp. Doser 0 stands for an event of
    // no particular doser.
    void addEvent(const QString& local, qint64 idButch, int doser, EventKind kind, const QString& text)
    {
        const RecordQueue::Statement s = ProductionRecords::event({local, local}, idButch, doser, kind, text);
        // Run at once on this connection, and outside a BEGIN committed at once, so the window
        // sees the row at its next read.
        db->exec(s.sql, s.params);
        QCOMPARE(db->resultCode(), 0);
    }

    // A lot takes three rows: the batch record, the doser's lot record, and the task row with the
    // product name and the dispensed 1.5 that the lot table shows. The start date is built by
    // putting the number after "2026-02-0", so idButch must be 1 to 9; batch 2 starts on
    // 2026-02-02.
    void addLot(qint64 idButch, int doser, const QString& lot, const QString& product)
    {
        db->exec(QString::fromUtf8(ProductionStatements::insertButchRecord),
                 {idButch, QStringLiteral("uuid-%1").arg(idButch), "line", "2026-02-0" + QString::number(idButch)
                                                                          + " 08:00:00", "x"});
        db->exec(QString::fromUtf8(ProductionStatements::insertTaskRecord),
                 {idButch, doser, lot, "5", "0.1", "0.1", "кг", 1, "50"});
        QCOMPARE(db->resultCode(), 0);
        db->exec(QStringLiteral("INSERT INTO task (idButch, deviceId, productName, weightScale, haveDoneWeight) "
                                "VALUES (?1, ?2, ?3, 'кг', '1.5')"),
                 {idButch, doser, product});
        QCOMPARE(db->resultCode(), 0);
    }

    DbConnection& connection() { return *db; }

private:
    // Held by pointer so that the connection can be opened in the constructor body, after the old
    // files are removed.
    std::unique_ptr<DbConnection> db;
};

// February 2026 around the fixed today, its neighbours' edges, an older year
// and two batches' lots.
void fill(WorkDb& db)
{
    db.addEvent("2024-06-01 10:00:00", 0, 0, EventKind::PortChosen, "old");
    // One second before February. With the event at 2026-03-01 00:00:00 it shows that the month's
    // range takes in neither neighbour, while the events at its own first and last second belong
    // to it.
    db.addEvent("2026-01-31 23:59:59", 0, 1, EventKind::Alarm, "January");
    db.addEvent("2026-02-01 00:00:00", 1, 0, EventKind::BatchStart, "start");
    db.addEvent("2026-02-10 08:00:00", 1, 2, EventKind::Alarm, "alarm 2");
    db.addEvent("2026-02-10 08:00:05", 1, 2, EventKind::LinkLost, "lost 2");
    db.addEvent("2026-02-28 23:59:59", 1, 0, EventKind::BatchEnd, "end");
    db.addEvent("2026-03-01 00:00:00", 0, 0, EventKind::PortChosen, "March");
    // The two lots differ in case and share "77", so one search can find both, and only the
    // trailing b tells the second apart.
    db.addLot(1, 1, "LOT-77", "Мука");
    db.addLot(2, 2, "lot-77b", "Сахар");
}

// The window at a fixed today, and a file name given instead of asked for
// unless the real dialog is wanted.
class TestJournal : public JournalWindow
{
public:
    explicit TestJournal(const QString& file = QStringLiteral("data.db"))
        : JournalWindow(file)
    {
    }

    QString answer;
    bool realDialog = false;
    // Counts the requests for a name, so a test can tell that the window stopped before asking.
    int asked = 0;

protected:
    QString askFileName() override
    {
        ++asked;
        return realDialog ? JournalWindow::askFileName() : answer;
    }
    // The window takes its opening month from here, which keeps the expected rows independent of
    // the day the tests run.
    QDate today() const override { return fixedToday; }
};

// Reads the model rather than the view, so rows scrolled out of sight count too.
QStringList column(const QTableView* table, int column)
{
    QStringList cells;
    const QAbstractItemModel* model = table->model();
    for (int row = 0; row < model->rowCount(); ++row)
        cells << model->index(row, column).data().toString();
    return cells;
}

QStringList shownTexts(const JournalWindow& window)
{
    // Column 3 is «Текст», after time, doser and kind.
    return column(child<QTableView>(window, "eventTable"), 3);
}

QStringList rowOf(const QTableView* table, int row)
{
    QStringList cells;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        cells << table->model()->index(row, c).data().toString();
    return cells;
}

QStringList headers(const QTableView* table)
{
    QStringList texts;
    for (int c = 0; c < table->model()->columnCount(); ++c)
        texts << table->model()->headerData(c, Qt::Horizontal).toString();
    return texts;
}

QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Finds the entry by its data, not its label: the month number, the year, the doser number with 0
// for all, or the kind's code with an empty string for all. If the entry is already current, Qt
// emits no change signal and the window does not react.
void choose(QComboBox* box, const QVariant& data)
{
    const int index = box->findData(data);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
}

QString status(const JournalWindow& window, const char* name = "eventStatus")
{
    return child<QLabel>(window, name)->text();
}

// The events that fill() puts in February 2026, oldest first, as the table lists them.
const QStringList february = {"start", "alarm 2", "lost 2", "end"};

} // namespace

class tst_JournalWindow : public QObject
{
    Q_OBJECT

private slots:
    void opensOnTheMonth();
    void dateListsChooseTheDays();
    void filtersChangeTheRows_data();
    void filtersChangeTheRows();
    void lotSearch_data();
    void lotSearch();
    void saveWritesTheChoice();
    void moreThanShownAreSaved();
    void saveDialogSuggestsTheDays();
    void nothingToSave();
    void noJournalInTheFile_data();
    void noJournalInTheFile();
    void lockedFileIsTold();
    void touchSizedAndCloses();
};

void tst_JournalWindow::opensOnTheMonth()
{
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    QCOMPARE(window.from(), QDate(2026, 2, 1));
    QCOMPARE(window.to(), QDate(2026, 2, 28));
    QCOMPARE(child<QComboBox>(window, "fromMonth")->currentText(), QStringLiteral("февраль"));
    QCOMPARE(child<QComboBox>(window, "toDay")->currentText(), QStringLiteral("28"));
    // The list runs without gaps from the oldest event's year to the current one: 2025 is offered
    // although it has no events.
    QCOMPARE(items(child<QComboBox>(window, "toYear")), QStringList({"2024", "2025", "2026"}));
    QCOMPARE(shownTexts(window), february);
    const auto* table = child<QTableView>(window, "eventTable");
    QCOMPARE(headers(table), QStringList({"Время", "Дозатор", "Вид", "Текст"}));
    QCOMPARE(rowOf(table, 1), QStringList({"2026-02-10 08:00:00", "2", "Авария", "alarm 2"}));
    // An event with doser 0 shows an empty cell, not "0".
    QCOMPARE(rowOf(table, 0), QStringList({"2026-02-01 00:00:00", "", "Пуск", "start"}));
    QCOMPARE(status(window), QStringLiteral("Событий: 4."));

    // Shown again after another choice: the month again, with events new since.
    window.setRange(QDate(2024, 6, 1), QDate(2024, 6, 30));
    QCOMPARE(shownTexts(window), QStringList{"old"});
    window.hide();
    // Added while the window is hidden, so it can appear only if show() reads the file again. By
    // its time it belongs between "lost 2" and "end".
    db.addEvent("2026-02-20 09:00:00", 0, 0, EventKind::RecipeLoaded, "new");
    window.show();
    QCOMPARE(shownTexts(window), QStringList({"start", "alarm 2", "lost 2", "new", "end"}));
}

void tst_JournalWindow::dateListsChooseTheDays()
{
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    auto* fromDay = child<QComboBox>(window, "fromDay");
    auto* fromMonth = child<QComboBox>(window, "fromMonth");
    auto* toMonth = child<QComboBox>(window, "toMonth");

    choose(fromMonth, 1);
    // The day list follows the month: 31 entries for January, 28 for February 2026 and 29 for
    // February 2024.
    QCOMPARE(fromDay->count(), 31);
    choose(fromDay, 31);
    QCOMPARE(window.from(), QDate(2026, 1, 31));
    QCOMPARE(shownTexts(window), QStringList{"January"} + february);
    choose(toMonth, 3);
    // Only the month was changed; the day stays at 28, so the range ends on 28 March and not on
    // the month's last day.
    QCOMPARE(window.to(), QDate(2026, 3, 28));
    QCOMPARE(shownTexts(window), QStringList{"January"} + february + QStringList{"March"});

    // The 31st of a shorter month is its last day.
    choose(fromMonth, 2);
    QCOMPARE(fromDay->count(), 28);
    QCOMPARE(window.from(), QDate(2026, 2, 28));
    // The range is now 28 February to 28 March, which leaves the event in the last second of
    // February and the one in the first second of March.
    QCOMPARE(shownTexts(window), QStringList({"end", "March"}));
    choose(child<QComboBox>(window, "fromYear"), 2024);
    QCOMPARE(fromDay->count(), 29);
    // The day cut from 31 to 28 stays 28: a longer month does not bring back the earlier choice.
    QCOMPARE(window.from(), QDate(2024, 2, 28));
    QCOMPARE(shownTexts(window).first(), QStringLiteral("old"));

    // Backwards: nothing, and why.
    choose(child<QComboBox>(window, "toYear"), 2024);
    // Still a valid range, 28 February to 28 March 2024. Only the next choice puts the start after
    // the end.
    QCOMPARE(window.to(), QDate(2024, 3, 28));
    choose(child<QComboBox>(window, "fromYear"), 2026);
    QVERIFY(shownTexts(window).isEmpty());
    QCOMPARE(status(window), QStringLiteral("Дата «С» позже даты «По»: выберите другие даты."));
}

void tst_JournalWindow::filtersChangeTheRows_data()
{
    QTest::addColumn<int>("doser");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("said");
    QTest::newRow("one doser") << 2 << QString() << QStringList({"alarm 2", "lost 2"}) << "Событий: 2.";
    QTest::newRow("one kind") << 0 << "batchEnd" << QStringList{"end"} << "Событий: 1.";
    QTest::newRow("both") << 2 << "linkLost" << QStringList{"lost 2"} << "Событий: 1.";
    // Doser 1 does have an alarm, but on 31 January. The row shows that the filters work together
    // with the days.
    QTest::newRow("none of them") << 1 << "alarm" << QStringList{} << "Событий нет.";
    QTest::newRow("all again") << 0 << QString() << february << "Событий: 4.";
}

void tst_JournalWindow::filtersChangeTheRows()
{
    QFETCH(int, doser);
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    QFETCH(QString, said);
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    auto* doserFilter = child<QComboBox>(window, "doserFilter");
    auto* kindFilter = child<QComboBox>(window, "kindFilter");
    QCOMPARE(items(doserFilter),
             QStringList({"Все", "Дозатор 1", "Дозатор 2", "Дозатор 3", "Дозатор 4", "Дозатор 5"}));
    // One entry more than there are kinds, for «Все» at the top.
    QCOMPARE(kindFilter->count(), 1 + ProductionRecords::eventKinds().size());
    QCOMPARE(kindFilter->itemText(1), QStringLiteral("Авария"));
    // Away from "all" first, so that each row changes a filter.
    choose(doserFilter, 5);
    // No event of fill() fits doser 5 with this kind, so the table is empty before the row's own
    // filters are chosen.
    choose(kindFilter, QStringLiteral("recipeSaved"));
    choose(doserFilter, doser);
    choose(kindFilter, kind);
    QCOMPARE(shownTexts(window), expected);
    QCOMPARE(status(window), said);
}

void tst_JournalWindow::lotSearch_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<QString>("said");
    // The search ignores case and matches part of a lot number: "lot-77" finds both LOT-77 and
    // lot-77b.
    QTest::newRow("on-screen keyboard") << "keyboard" << "lot-77" << QStringList({"1", "2"})
                                        << "Замесов с партией «lot-77»: 2.";
    QTest::newRow("scanner") << "scanner" << "LOT-77B" << QStringList{"2"} << "Замесов с партией «LOT-77B»: 1.";
    // Blanks around the text are dropped, as the status shows, and the match may start inside the
    // lot number.
    QTest::newRow("button") << "button" << " 77 " << QStringList({"1", "2"}) << "Замесов с партией «77»: 2.";
    // The status must repeat what was typed, sign for sign, even when it looks like markup.
    QTest::newRow("not there") << "button" << "<b>X</b>" << QStringList{}
                               << "Партия «<b>X</b>» ни в один замес не шла.";
    // An empty field would match every lot as a part, so it has to give a prompt and no rows.
    QTest::newRow("nothing typed") << "button" << "" << QStringList{} << "Введите или отсканируйте номер партии сырья.";
}

void tst_JournalWindow::lotSearch()
{
    QFETCH(QString, how);
    QFETCH(QString, typed);
    QFETCH(QStringList, batches);
    QFETCH(QString, said);
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    // Qt reports a focus widget only for the active window, so without this the wait below could
    // time out.
    QApplication::setActiveWindow(&window);
    child<QPushButton>(window, "lotPageButton")->click();
    auto* lotEdit = child<LineEditEmbedded>(window, "lotEdit");
    QCOMPARE(child<QStackedWidget>(window, "pages")->currentWidget()->isAncestorOf(lotEdit), true);
    // A scanner types into whatever has the focus, so opening the page must put the caret in the
    // lot field without a tap.
    QTRY_COMPARE(QApplication::focusWidget(), lotEdit);

    if (how == QLatin1String("keyboard")) {
        lotEdit->enterText(typed);
    } else if (how == QLatin1String("scanner")) {
        // A scanner acts as a keyboard that ends with Return, so the search has to start from that
        // key alone.
        QTest::keyClicks(lotEdit, typed);
        QTest::keyClick(lotEdit, Qt::Key_Return);
    } else {
        lotEdit->setText(typed);
        child<QPushButton>(window, "lotButton")->click();
    }
    const auto* table = child<QTableView>(window, "lotTable");
    QCOMPARE(column(table, 0), batches);
    QCOMPARE(status(window, "lotStatus"), said);
    // value(0) gives an empty string for an empty list, where at(0) would stop the test. The full
    // row is compared only when batch 1 is found.
    if (batches.value(0) == QLatin1String("1")) {
        QCOMPARE(headers(table), QStringList({"Замес", "Код замеса", "Начало", "Дозатор", "Партия", "Продукт",
                                              "Отпущено", "Ед."}));
        // These cells come from all three rows written by addLot(): the code and start, the lot,
        // and the product with its 1.5.
        QCOMPARE(rowOf(table, 0),
                 QStringList({"1", "uuid-1", "2026-02-01 08:00:00", "1", "LOT-77", "Мука", "1.5", "кг"}));
    }
}

void tst_JournalWindow::saveWritesTheChoice()
{
    WorkDb db;
    fill(db);
    TestJournal window;
    window.answer = QDir::current().absoluteFilePath(QStringLiteral("journal.csv"));
    window.show();
    choose(child<QComboBox>(window, "doserFilter"), 2);
    child<QPushButton>(window, "saveButton")->click();
    QCOMPARE(window.asked, 1);
    // Two lines with the chosen days and filters, a blank line and the column names come before
    // the rows. Each line but the blank one ends with a semicolon. «Замес» is in the file although
    // the table on screen has no such column.
    const QByteArray expected =
        windows1251(QStringLiteral("С;\"2026-02-01\";По;\"2026-02-28\";\n"
                                   "Дозатор;\"Дозатор 2\";Вид;\"Все\";\n"
                                   "\n"
                                   "Время;Замес;Дозатор;Вид;Текст;\n"
                                   "\"2026-02-10 08:00:00\";\"1\";\"2\";\"Авария\";\"alarm 2\";\n"
                                   "\"2026-02-10 08:00:05\";\"1\";\"2\";\"Нет связи\";\"lost 2\";\n"));
    QCOMPARE(readFile(window.answer), expected);
    // Saved again: replaced, not appended to.
    child<QPushButton>(window, "saveButton")->click();
    QCOMPARE(readFile(window.answer), expected);
}

// The table stops at its limit and says so; the file has every event.
void tst_JournalWindow::moreThanShownAreSaved()
{
    // One event over the limit is the smallest number that must be cut in the table and still be
    // whole in the file.
    constexpr int Events = JournalQuery::DisplayLimit + 1;
    WorkDb db;
    // One transaction for all the inserts; otherwise SQLite would commit each by itself, which is
    // far slower. The window is opened only after the COMMIT, since it could not see the rows
    // before.
    db.connection().exec(QStringLiteral("BEGIN"));
    // Events are one minute apart from here. February 2026 has 28 × 1440 = 40320 minutes, so a
    // larger display limit would push some events out of the month the window opens on.
    const QDateTime first(QDate(2026, 2, 1), QTime(0, 0));
    for (int i = 0; i < Events; ++i)
        db.addEvent(first.addSecs(i * 60).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), i + 1, 1,
                    EventKind::BatchStart, QString::number(i));
    db.connection().exec(QStringLiteral("COMMIT"));
    TestJournal window;
    window.answer = QStringLiteral("all.csv");
    window.show();
    const QStringList shown = shownTexts(window);
    QCOMPARE(shown.size(), JournalQuery::DisplayLimit);
    QCOMPARE(shown.first(), QStringLiteral("0"));
    // Texts count from 0, so the last one shown is the limit minus 1, and the event left out bears
    // the limit itself.
    QCOMPARE(shown.last(), QString::number(JournalQuery::DisplayLimit - 1));
    QCOMPARE(status(window), QStringLiteral("Показаны первые %1 событий, есть ещё: выберите меньше дней, дозатор "
                                            "или вид. «Сохранить» запишет все.")
                                 .arg(JournalQuery::DisplayLimit));
    window.save();
    const QList<QByteArray> lines = readFile(window.answer).split('\n');
    // Four heading lines, one per event, and the empty piece that split() gives after the final
    // line break. Three events would make 4 + 3 + 1 = 8.
    QCOMPARE(lines.size(), 4 + Events + 1);
    // Because of that empty piece the last event is the second from the end. Its number shows that
    // the file goes past the table's limit.
    QVERIFY(lines.at(lines.size() - 2).endsWith(";\"" + QByteArray::number(Events - 1) + "\";"));
}

void tst_JournalWindow::saveDialogSuggestsTheDays()
{
    WorkDb db;
    fill(db);
    QTemporaryDir media;
    const QString stick = media.filePath(QStringLiteral("STICK"));
    QVERIFY(QDir().mkpath(stick));
    // Empty media folders are not offered as places, so the stick needs something in it; a hidden
    // file is enough.
    QFile marker(stick + QStringLiteral("/.marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    TestJournal window;
    window.realDialog = true;
    auto* dialog = child<CsvSaveDialog>(window, "csvSaveDialog");
    dialog->setRoots(QDir::currentPath(), {media.path()});
    window.show();

    // Arranged before the click, because the modal dialog runs inside it and nothing after click()
    // is reached until the dialog closes.
    ModalClicker::clickLater(QStringLiteral("Сохранить"));
    child<QPushButton>(window, "saveButton")->click();
    const QString suggested = QStringLiteral("журнал_2026-02-01_2026-02-28.csv");
    QCOMPARE(child<QLineEdit>(*dialog, "fileNameEdit")->text(), suggested);
    // One line break for each of the four heading lines and the four February events, 8 in all.
    // Finding the file under STICK also shows that the medium was chosen without a tap.
    QCOMPARE(readFile(stick + QLatin1Char('/') + suggested).count('\n'), 4 + february.size());
}

void tst_JournalWindow::nothingToSave()
{
    WorkDb db;
    fill(db);
    TestJournal window;
    window.answer = QStringLiteral("empty.csv");
    window.show();
    choose(child<QComboBox>(window, "doserFilter"), 5);
    QuestionWatcher box(QStringLiteral("Ok"));
    child<QPushButton>(window, "saveButton")->click();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, QStringLiteral("В журнале за выбранные дни нет событий, сохранять нечего. Выберите другие "
                                      "даты, дозатор или вид и нажмите «Сохранить» ещё раз."));
    // The window finds that there is nothing to save before it asks for a name, so the operator
    // doesn't choose a file in vain.
    QCOMPARE(window.asked, 0);
    QVERIFY(!QFile::exists(window.answer));
}

// A console that never journalled: an empty journal, no message, and the
// file as it was (or still none).
void tst_JournalWindow::noJournalInTheFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("older");
    QTest::newRow("older console's file") << dataFile << true;
    QTest::newRow("no file") << QStringLiteral("none.db") << false;
}

void tst_JournalWindow::noJournalInTheFile()
{
    QFETCH(QString, file);
    QFETCH(bool, older);
    QList<QStringList> schema;
    const QString schemaQuery = QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name");
    if (older) {
        // Lives only in this block: its connection is closed before the window opens the file,
        // which stays on disk.
        WorkDb db(false);
        schema = tableRows(dataFile, schemaQuery);
    }
    QuestionWatcher box(QStringLiteral("Ok"));
    TestJournal window(file);
    window.show();
    QVERIFY(shownTexts(window).isEmpty());
    QCOMPARE(status(window), QStringLiteral("Событий нет."));
    // With no events to take years from, the list still offers the current one.
    QCOMPARE(items(child<QComboBox>(window, "fromYear")), QStringList{"2026"});
    auto* lotEdit = child<LineEditEmbedded>(window, "lotEdit");
    lotEdit->enterText(QStringLiteral("LOT"));
    QCOMPARE(status(window, "lotStatus"), QStringLiteral("Партия «LOT» ни в один замес не шла."));
    window.hide();
    // Checked after the window is hidden, so it covers opening, searching and closing.
    QCOMPARE(box.asked, 0);
    if (older)
        QCOMPARE(tableRows(dataFile, schemaQuery), schema);
    else
        QVERIFY(!QFile::exists(file));
}

// Another program holds data.db: the last figures must not pass for the new choice.
void tst_JournalWindow::lockedFileIsTold()
{
    constexpr int LongerThanTheTestMs = 60000;
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    QCOMPARE(shownTexts(window), february);
    // Taken after the first read, so the table already holds rows that would be out of date if
    // they stayed when the next read fails.
    ForeignLock lock(dataFile, LongerThanTheTestMs);
    QVERIFY(lock.isHeld());
    QuestionWatcher box(QStringLiteral("Ok"));
    // Any change of a filter reads the file again. Two rows would fit this choice, so the empty
    // table below comes from the failed read and not from the filter.
    choose(child<QComboBox>(window, "doserFilter"), 2);
    QVERIFY(shownTexts(window).isEmpty());
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, QStringLiteral("Не удаётся прочитать базу data.db. Журнал не показан: закройте другие "
                                      "программы, работающие с базой, и выберите даты ещё раз."));
    lock.release();
    // The next read must not start until the lock is really gone, or it could fail like the one
    // before.
    QVERIFY(lock.waitReleased());
    choose(child<QComboBox>(window, "doserFilter"), 0);
    QCOMPARE(shownTexts(window), february);
}

void tst_JournalWindow::touchSizedAndCloses()
{
    WorkDb db;
    fill(db);
    TestJournal window;
    window.show();
    for (const char* name : {"eventTable", "lotTable"})
        QVERIFY(child<QTableView>(window, name)->verticalHeader()->defaultSectionSize() >= TouchSize::Least);
    // Both pages, as laid out on screen.
    for (const char* page : {"eventsPageButton", "lotPageButton"}) {
        // Widgets on the page not shown report isVisible() as false and are skipped below, so each
        // page has to be opened to be measured.
        child<QPushButton>(window, page)->click();
        for (const QWidget* widget : window.findChildren<QWidget*>()) {
            const bool tapped = qobject_cast<const QPushButton*>(widget) || qobject_cast<const QComboBox*>(widget)
                                || qobject_cast<const QLineEdit*>(widget);
            if (tapped && widget->isVisible())
                QVERIFY2(widget->height() >= TouchSize::Least, qPrintable(widget->objectName()));
        }
    }

    // A spy counts only signals sent after it is attached, so it comes before the click.
    QSignalSpy closed(&window, &JournalWindow::closeClicked);
    child<QPushButton>(window, "closeButton")->click();
    QCOMPARE(closed.size(), 1);
    QVERIFY(window.isHidden());
}

M42_TEST_MAIN(tst_JournalWindow)
#include "tst_journalwindow.moc"
