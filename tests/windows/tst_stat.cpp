/*
 * Tests the statistics window on a real data.db in the working directory. A test fills the
 * database through WorkDb, lets Stat load its dates, picks a range in the two combo boxes and
 * compares the table as one line of text. From there it may save the table as CSV, switch to the
 * list of batches or open a report. Subclasses of Stat replace the file dialog and the report
 * dialog where a test needs only the request, and modal windows that do open are answered by
 * helpers set up beforehand.
 */
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "tests/input/questionwatcher.h"
#include "windows/csvsavedialog.h"
#include "windows/stat.h"
#include "modalclicker.h"
#include "input/touchsize.h"
#include "foreignlock.h"
#include "formchild.h"
#include "textcodec.h"
#include "testmain.h"
#include "workfiles.h"
#include "writefault.h"

#include <QComboBox>
#include <QLineEdit>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>

#include <memory>

// Lets the enum travel through QVariant, which is how addColumn() and QFETCH carry test data. It
// has to stand at global scope, outside the unnamed namespace, and before the first use of the
// type.
Q_DECLARE_METATYPE(WriteFault::Kind)

namespace {

// A fresh data.db in the working directory, filled the way the main window fills it.
class WorkDb
{
public:
    // Any earlier data.db is removed before the connection opens, or old batches would add to the
    // sums. One test puts a directory under that name, so both kinds of removal are tried; the
    // call that does not apply simply fails, and its result is ignored.
    WorkDb()
    {
        QDir().rmdir(QStringLiteral("data.db"));
        QFile::remove(QStringLiteral("data.db"));
        db = std::make_unique<DbConnection>(QStringLiteral("data.db"));
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(QString::fromUtf8(statement));
    }

    // Adds a batch that starts and ends on the given day, from 10:00 to 11:00, and returns its id.
    // last_insert_rowid() belongs to the connection, so it must be asked on the one that did the
    // insert. In a fresh database the ids run 1, 2, 3 in order of the calls, and tests rely on
    // that.
    int addButch(const QString& date)
    {
        db->exec(QString::fromUtf8(Statements::insertButch), {date, "10:00:00", "11:00:00", date});
        db->exec(QStringLiteral("SELECT last_insert_rowid()"));
        return db->cell(0, 0).toInt();
    }

    // The weight goes in twice, as the one asked for and the one dispensed, so a task is exactly
    // on target unless a test changes it. It is text, which lets tests store values that are no
    // numbers. The function returns nothing because a failed QCOMPARE leaves it with a bare
    // return.
    void addTask(int idButch, const QString& product, const QString& unit, const QString& done)
    {
        db->exec(QString::fromUtf8(Statements::insertTask),
                 {idButch, 1, "10:00:00", "11:00:00", done, done, "0", product, unit, "01.01.26", "01.01.26"});
        QCOMPARE(db->resultCode(), 0);
    }

private:
    std::unique_ptr<DbConnection> db;
};

// Stands in for the file dialog, which a test must never open.
class SavingStat : public Stat
{
public:
    // What the dialog would have returned. Left empty, it plays a cancelled dialog.
    QString answer;
    // Counts the requests for a name, so a test can tell that a save stopped before asking, or
    // asked exactly once.
    int asked = 0;

protected:
    QString askFileName() override
    {
        ++asked;
        return answer;
    }
};

QStringList dates(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// The table as "product=weight" rows joined by "|".
QString tableText(const Stat& stat)
{
    const auto* table = child<QTableWidget>(stat, "statTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* product = table->item(row, 0);
        const QTableWidgetItem* weight = table->item(row, 1);
        rows << (product ? product->text() : QStringLiteral("<none>")) + QLatin1Char('=')
                    + (weight ? weight->text() : QStringLiteral("<none>"));
    }
    return rows.join(QLatin1Char('|'));
}

// The start date must be set first, since choosing it refills the list of end dates, in which the
// end date is then looked up. If the end date is not there, findText() gives -1 and the box is
// left with no choice, which is why several tests check its text afterwards. Setting a box to the
// index it already has emits no change.
void pick(Stat& stat, const QString& from, const QString& to)
{
    auto* fromBox = child<QComboBox>(stat, "fromComboBox");
    auto* toBox = child<QComboBox>(stat, "toComboBox");
    fromBox->setCurrentIndex(fromBox->findText(from));
    toBox->setCurrentIndex(toBox->findText(to));
}

using TextCodec::windows1251;
using WorkFiles::entries;
using WorkFiles::readFile;

// Used by two tests: one where the chosen range is empty and one where the database cannot be
// opened.
const QString emptyTableText = QStringLiteral("В таблице нет данных, сохранять нечего. Выберите даты «С» и «По», "
                                              "за которые есть данные, и нажмите «Сохранить» ещё раз.");

// The text for a file that could not even be created, as with a missing directory or a
// write-protected stick. It is kept apart from cannotWriteText(), because the operator has to do
// something different.
QString cannotCreateText(const QString& path)
{
    return QStringLiteral("Не удаётся создать файл %1. Выберите другую папку или другой носитель "
                          "и нажмите «Сохранить» ещё раз.")
        .arg(path);
}

// The text for a file that was opened but could not be written to the end, as on a full stick.
QString cannotWriteText(const QString& path)
{
    return QStringLiteral("Не удаётся записать файл %1: на носителе нет места или он извлечён. Файл не сохранён. "
                          "Освободите место или выберите другой носитель и нажмите «Сохранить» ещё раз.")
        .arg(path);
}

// Batches 1, 2 on 10.01.26, 3, 4 on 11.01.26, 5 on 12.01.26 and 6 (no task) on
// 13.01.26; product P weighs 1, 2, 4, 8, 16 kg in them, so a sum tells which
// batches a range took. Q is only in batch 5.
void fillRanges(WorkDb& db)
{
    // The weights double from batch to batch, so each set of batches has its own sum: 12 can only
    // be 4 + 8, batches 3 and 4. Q weighs 32, the next power of two.
    const QStringList days = {"10.01.26", "10.01.26", "11.01.26", "11.01.26", "12.01.26"};
    int weight = 1;
    for (const QString& day : days) {
        const int id = db.addButch(day);
        db.addTask(id, "P", "кг", QString::number(weight));
        weight *= 2;
        if (day == QLatin1String("12.01.26"))
            db.addTask(id, "Q", "кг", "32");
    }
    db.addButch("13.01.26");
}

// Two clock resets: batch ids no longer follow the dates. P weighs 1, 500, 2,
// 4 kg in batches 1, 2, 3, 5; Q is only in batch 4.
void fillClockResets(WorkDb& db)
{
    db.addTask(db.addButch("10.03.2026"), "P", "кг", "1");
    db.addTask(db.addButch("15.02.2026"), "P", "кг", "500"); // the clock went back a month
    db.addTask(db.addButch("10.03.2026"), "P", "кг", "2");   // and was set right
    db.addTask(db.addButch("01.01.2000"), "Q", "кг", "7");   // a flat clock battery
    db.addTask(db.addButch("11.03.2026"), "P", "кг", "4");
}

// Stands in for the report dialog: which batch it was asked for.
class ReportingStat : public Stat
{
public:
    // Ids in the order the reports were asked for, so that a missing or a repeated request shows
    // up.
    QList<qint64> reported;

protected:
    void openReport(qint64 idButch) override { reported.append(idButch); }
};

// The batch list as "id|time|products|dispensed|flag" rows.
QStringList batchRows(const Stat& stat)
{
    // Walks the columns the table has instead of a fixed number, so an added column changes the
    // text and fails the comparisons.
    const auto* table = child<QTableWidget>(stat, "batchTable");
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << (table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// 10.03.2026: batch 1 with a production record, doser 2 over its tolerance;
// batch 2 of the design's tables only. 11.03.2026: batch 3 within tolerance.
void fillProductionDays(WorkDb& db)
{
    // A second connection to the same file, for what WorkDb does not offer: the tables of the
    // production record and changes to finished tasks. WorkDb must already exist, as its
    // constructor deletes and recreates the file.
    DbConnection raw(QStringLiteral("data.db"));
    QVERIFY(ProductionRecords::createTables(raw));
    // Writes one doser's record for a batch. The same tolerance is passed twice, for both
    // directions, so the callers need to give only one number.
    const auto record = [&raw](qint64 id, int doser, const char* plus, const char* unit, int decimals) {
        QCOMPARE(raw.exec(QString::fromUtf8(ProductionStatements::insertTaskRecord),
                          {id, doser, "", "1", plus, plus, unit, decimals, "50"}),
                 0);
    };
    const int first = db.addButch("10.03.2026");
    db.addTask(first, "Мука", "кг", "25.00");
    db.addTask(first, "Соль", "г", "502");
    record(first, 1, "0.20", "кг", 2);
    // Moves doser 2 off its target: 502 g were dispensed and 500 g are now asked for, 2 g over a
    // tolerance of 1 g. The row is found by product name, so this has to follow the insert of the
    // salt task, the only one with that name.
    QCOMPARE(raw.exec(QStringLiteral("UPDATE task SET deviceId = 2, taskWeight = '500' WHERE productName = 'Соль'")),
             0);
    record(first, 2, "1", "г", 0);
    db.addTask(db.addButch("10.03.2026"), "Мука", "кг", "3.10");
    const int third = db.addButch("11.03.2026");
    db.addTask(third, "Мука", "кг", "5.00");
    record(third, 1, "0.20", "кг", 2);
}

} // namespace

// There is no init() or cleanup(): the WorkDb at the head of a test makes data.db anew. It has to
// be created before the Stat that reads from it.
class tst_Stat : public QObject
{
    Q_OBJECT

private slots:
    void datesInDateOrder();
    void startDateShowsItsDayAtOnce();
    void ranges_data();
    void ranges();
    void rangesByDateAfterClockResets_data();
    void rangesByDateAfterClockResets();
    void emptyRangeClearsTable_data();
    void emptyRangeClearsTable();
    void unreadableRangeShowsNoFigures();
    void rangeStatementsUseIndexes_data();
    void rangeStatementsUseIndexes();
    void productsInGroupedOrder();
    void sums_data();
    void sums();
    void csvBytes();
    void formulaLikeTextIsWrittenAsText_data();
    void formulaLikeTextIsWrittenAsText();
    void cancelledDialogWritesNothing();
    void unwritablePathWritesNothing_data();
    void unwritablePathWritesNothing();
    void failedSaveLeavesNoFile_data();
    void failedSaveLeavesNoFile();
    void unopenableDatabaseLeavesWindowUsable();
    void saveDialogSuggestsTheRange_data();
    void saveDialogSuggestsTheRange();
    void readOnlyPlaceIsReported();
    void datesAndRowsFitAFinger();
    void closeHidesAndSignals();
    void batchesOfTheStartDate();
    void reportOfTheChosenBatch();
};

// Dates must come sorted as dates and without repeats. Sorted as text, 01.02.26 would stand before
// 31.01.26. After loading no start date is chosen, so the list of end dates is still empty.
void tst_Stat::datesInDateOrder()
{
    WorkDb db;
    {
        Stat empty;
        empty.loadDates();
        QVERIFY(dates(child<QComboBox>(empty, "fromComboBox")).isEmpty());
        QCOMPARE(child<QTableWidget>(empty, "statTable")->rowCount(), 0);
    }
    // Dates are not in text order, and one comes back after another date.
    for (const char* day : {"02.02.26", "01.02.26", "02.02.26", "31.01.26"})
        db.addButch(day);
    Stat stat;
    stat.loadDates();
    auto* from = child<QComboBox>(stat, "fromComboBox");
    QCOMPARE(dates(from), QStringList({"31.01.26", "01.02.26", "02.02.26"}));
    QCOMPARE(from->currentIndex(), -1);
    QVERIFY(dates(child<QComboBox>(stat, "toComboBox")).isEmpty());

    // Reloading replaces the list, and leaves the end dates alone.
    from->setCurrentIndex(1);
    db.addButch("05.02.26");
    stat.loadDates();
    QCOMPARE(dates(from), QStringList({"31.01.26", "01.02.26", "02.02.26", "05.02.26"}));
    QCOMPARE(from->currentIndex(), -1);
    QCOMPARE(dates(child<QComboBox>(stat, "toComboBox")), QStringList({"01.02.26", "02.02.26"}));
}

// Choosing a start date alone is enough to see figures: the end list begins at that date and its
// first entry is selected. For 11.01.26 this gives 4 + 8 = 12 kg. A day with a batch but no task,
// 13.01.26, is offered all the same.
void tst_Stat::startDateShowsItsDayAtOnce()
{
    WorkDb db;
    fillRanges(db);
    Stat stat;
    stat.loadDates();
    child<QComboBox>(stat, "fromComboBox")->setCurrentIndex(1);
    auto* to = child<QComboBox>(stat, "toComboBox");
    QCOMPARE(dates(to), QStringList({"11.01.26", "12.01.26", "13.01.26"}));
    QCOMPARE(to->currentText(), QStringLiteral("11.01.26"));
    QCOMPARE(tableText(stat), QStringLiteral("P=12.00"));
}

// The expected sums follow from the doubling weights: 1 + 2 = 3 for the first day, 1 + 2 + 4 + 8 =
// 15 for two days, 4 + 8 + 16 = 28 for the last two with tasks. An end day without tasks adds
// nothing and must not empty the table.
void tst_Stat::ranges_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("table");
    QTest::newRow("one day of two batches") << "10.01.26" << "10.01.26" << "P=3.00";
    QTest::newRow("first batch of start to last of end") << "10.01.26" << "11.01.26" << "P=15.00";
    QTest::newRow("products sorted by name") << "11.01.26" << "12.01.26" << "P=28.00|Q=32.00";
    QTest::newRow("to a day without tasks") << "12.01.26" << "13.01.26" << "P=16.00|Q=32.00";
}

void tst_Stat::ranges()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, table);
    WorkDb db;
    fillRanges(db);
    Stat stat;
    stat.loadDates();
    pick(stat, from, to);
    // Makes sure the end date was really offered and chosen, or the sums below could belong to the
    // start day alone.
    QCOMPARE(child<QComboBox>(stat, "toComboBox")->currentText(), to);
    QCOMPARE(tableText(stat), table);
}

// A range of ids would go wrong here. 10.03.2026 has batches 1 and 3, 1 + 2 = 3 kg, and batch 2
// with its 500 kg lies between them under another date. From 15.02.2026 to 10.03.2026 the sum is
// 500 + 1 + 2 = 503.
void tst_Stat::rangesByDateAfterClockResets_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("table");
    QTest::newRow("one day around another month's batch") << "10.03.2026" << "10.03.2026" << "P=3.00";
    QTest::newRow("the month the clock went back to") << "15.02.2026" << "15.02.2026" << "P=500.00";
    QTest::newRow("from that month on") << "15.02.2026" << "10.03.2026" << "P=503.00";
    QTest::newRow("two days") << "10.03.2026" << "11.03.2026" << "P=7.00";
    QTest::newRow("everything") << "01.01.2000" << "11.03.2026" << "P=507.00|Q=7.00";
}

void tst_Stat::rangesByDateAfterClockResets()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, table);
    WorkDb db;
    fillClockResets(db);
    Stat stat;
    stat.loadDates();
    pick(stat, from, to);
    QCOMPARE(child<QComboBox>(stat, "toComboBox")->currentText(), to);
    QCOMPARE(tableText(stat), table);
    // The start list too follows the calendar and not the ids: batch 4, dated 01.01.2000, comes
    // first although it was added after three others.
    QCOMPARE(dates(child<QComboBox>(stat, "fromComboBox")),
             QStringList({"01.01.2000", "15.02.2026", "10.03.2026", "11.03.2026"}));
}

// Nothing dispensed in the chosen range: the table says so instead of showing
// another range's figures, and there is nothing to save.
void tst_Stat::emptyRangeClearsTable_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("batches without tasks") << "13.01.26" << "14.01.26";
    QTest::newRow("start after end") << "12.01.26" << "10.01.26";
}

// Starts from a full table, where P is 1 + 2 + 4 + 8 + 16 = 31 kg, so figures left over from the
// first range would be noticed. The extra batch on 14.01.26 supplies a second day without tasks.
void tst_Stat::emptyRangeClearsTable()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    WorkDb db;
    fillRanges(db);
    db.addButch("14.01.26");
    SavingStat stat;
    stat.answer = QStringLiteral("stat.csv");
    stat.loadDates();
    pick(stat, "10.01.26", "12.01.26");
    QCOMPARE(tableText(stat), QStringLiteral("P=31.00|Q=32.00"));

    // The end-date list only offers dates from the start on; a list left over
    // from an earlier start can still hold an earlier one.
    auto* fromBox = child<QComboBox>(stat, "fromComboBox");
    {
        // With its signals blocked the start box changes without refilling the end list, so that
        // list still runs from 10.01.26. This is how an end date before the start can be chosen at
        // all; the change of the end box below then makes the window read the new range.
        const QSignalBlocker quiet(fromBox);
        fromBox->setCurrentIndex(fromBox->findText(from));
    }
    auto* toBox = child<QComboBox>(stat, "toComboBox");
    toBox->setCurrentIndex(toBox->findText(to));
    QCOMPARE(toBox->currentText(), to);
    QCOMPARE(tableText(stat), QString());
    const auto* table = child<QTableWidget>(stat, "statTable");
    // Clearing takes away the rows and leaves the two columns with their headings.
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Вес, кг"));

    // The directory is compared before and after, so a file of any name would be noticed. The
    // window must refuse before it asks for a file name, hence one message and no request to the
    // file dialog.
    const QStringList before = entries(QStringLiteral("."));
    QuestionWatcher box(QStringLiteral("Ok"));
    child<QPushButton>(stat, "saveButton")->click();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, emptyTableText);
    QCOMPARE(stat.asked, 0);
    QCOMPARE(entries(QStringLiteral(".")), before);
}

// Another program holds data.db: the figures of the last range must not pass
// for the new one.
void tst_Stat::unreadableRangeShowsNoFigures()
{
    // Longer than the test lasts, so the lock ends when release() is called and not by running out
    // in the middle of the checks.
    constexpr int LongerThanTheTestMs = 60000;
    WorkDb db;
    fillRanges(db);
    Stat stat;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    QCOMPARE(tableText(stat), QStringLiteral("P=3.00"));

    // Taken only after the first range has been read, so there are old figures in the table that
    // must disappear.
    ForeignLock lock(QStringLiteral("data.db"), LongerThanTheTestMs);
    QVERIFY(lock.isHeld());
    QuestionWatcher box(QStringLiteral("Ok"));
    // The start date is the same as before, so only the end box changes. That makes one attempt to
    // read and exactly one message.
    pick(stat, "10.01.26", "11.01.26");
    QCOMPARE(tableText(stat), QString());
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, QStringLiteral("Не удаётся прочитать базу data.db. Таблица не заполнена: закройте другие "
                                      "программы, работающие с базой, и выберите даты ещё раз."));
    // The lock has to be really gone before the next read, so the test waits for it. The end date
    // picked afterwards is yet another one, because choosing 11.01.26 again would change nothing
    // and start no read.
    lock.release();
    QVERIFY(lock.waitReleased());
    pick(stat, "10.01.26", "12.01.26");
    QCOMPARE(tableText(stat), QStringLiteral("P=31.00|Q=32.00"));
}

// Ten years of batches: the dates and the tasks of a range are found through
// the console's indexes, never by reading every row.
void tst_Stat::rangeStatementsUseIndexes_data()
{
    QTest::addColumn<QByteArray>("statement");
    QTest::newRow("dates") << QByteArray(Statements::selectButchDates);
    QTest::newRow("weights of a range") << QByteArray(Statements::selectDateRangeWeights);
}

// The statement is planned and not run, so the tables may stay empty and the test needs no ten
// years of rows. The indexes are created here because WorkDb makes only the two tables.
void tst_Stat::rangeStatementsUseIndexes()
{
    QFETCH(QByteArray, statement);
    WorkDb db;
    DbConnection raw(QStringLiteral("data.db"));
    for (const char* index : {Statements::createTaskButchIndex, Statements::createTaskProductIndex,
                              Statements::createButchDateIndex, Statements::createButchEndIndex})
        QCOMPARE(raw.exec(QString::fromUtf8(index)), 0);
    const QString sql = QString::fromUtf8(statement);
    const QList<DbValue> range = {"01.01.2026", "31.01.2026"};
    // The values are bound only if the statement has parameters: the range statement takes two
    // dates, the list of dates none.
    raw.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, sql.contains(QLatin1String("?1")) ? range : QList<DbValue>());
    QString plan;
    // The last column of EXPLAIN QUERY PLAN holds the readable description. SQLite writes SEARCH
    // there for a lookup by index or key and SCAN for a pass over the whole table.
    for (int r = 0; r < raw.rows(); ++r)
        plan += raw.cell(r, raw.columns() - 1) + QLatin1Char('\n');
    // An empty plan would mean that the statement could not be explained, and it would pass the
    // check for SCAN below without proving anything.
    QVERIFY2(!plan.isEmpty(), qPrintable(plan));
    QVERIFY2(!plan.contains(QLatin1String("SCAN task")) && !plan.contains(QLatin1String("SCAN butch")),
             qPrintable(plan));
}

// The products are sorted by the window, not by SQLite; odd names must still
// come in the order grouping them gives, a NULL name as an empty one.
void tst_Stat::productsInGroupedOrder()
{
    WorkDb db;
    const int first = db.addButch("10.01.26");
    const int second = db.addButch("11.01.26");
    const QStringList names = {"Сахар", "Мука", "мука", "", "A\"b", "x;y", "10", "9", "Z", "Мука ", "Ёж", "Яблоко"};
    // Tasks alternate between the two batches, so neither batch alone has the names in their final
    // order. The weights are 1, 2, 3 and so on, one for each name, so that swapped rows show in
    // the figures as well.
    for (int i = 0; i < names.size(); ++i)
        db.addTask(i % 2 ? first : second, names.at(i), "кг", QString::number(i + 1));
    DbConnection raw(QStringLiteral("data.db"));
    // The NULL name joins the empty one, which already weighs 4, for 104.00 in a single row.
    raw.exec(QStringLiteral("INSERT INTO task (idButch, productName, weightScale, haveDoneWeight) "
                            "VALUES (?1, NULL, 'кг', '100')"),
             {first});
    // SQLite itself supplies the expected rows. Names are compared byte by byte, so "10" comes
    // before "9", and "Мука", "мука" and "Мука " with a space at its end stay three products.
    raw.exec(QStringLiteral("SELECT coalesce(productName, '') AS name, total(haveDoneWeight) FROM task "
                            "GROUP BY name"));
    QStringList grouped;
    for (int r = 0; r < raw.rows(); ++r)
        grouped << raw.cell(r, 0) + QLatin1Char('=') + QString::number(raw.cell(r, 1).toDouble(), 'f', 2);

    Stat stat;
    stat.loadDates();
    pick(stat, "10.01.26", "11.01.26");
    QCOMPARE(tableText(stat), grouped.join(QLatin1Char('|')));
}

// Sums are shown in kilograms. 500 g, 2 kg and 0.001 t make 0.5 + 2 + 1 = 3.50. A unit that is not
// known adds nothing, and the Latin "kg" is one of those, but the product still gets its row with
// 0.00.
void tst_Stat::sums_data()
{
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QStringList>("weights");
    QTest::addColumn<QString>("shown");
    QTest::newRow("grams, kilograms and tonnes") << QStringList{"г", "кг", "т"}
                                                 << QStringList{"500", "2", "0.001"} << "3.50";
    QTest::newRow("unknown units") << QStringList{"kg", "", "тонн"} << QStringList{"5", "6", "7"} << "0.00";
    QTest::newRow("a text that is no number adds 0") << QStringList{"кг", "кг", "кг"}
                                                     << QStringList{"abc", "1.25", ""} << "1.25";
    // A space at either end, the no-break one included, is skipped and an exponent is understood,
    // but a decimal comma makes the text no number: 2.5 + 1000 + 0 + 1 = 1003.50.
    QTest::newRow("spaces and exponents as toDouble reads them")
        << QStringList{"кг", "кг", "кг", "кг"} << QStringList{" 2.5 ", "1e3", "2,5", QStringLiteral("\u00a01")}
        << "1003.50";
    // 1.234 + 0.0051 = 1.2391 kg, shown rounded to 1.24.
    QTest::newRow("two decimals") << QStringList{"г", "т"} << QStringList{"1234", "0.0000051"} << "1.24";
}

void tst_Stat::sums()
{
    QFETCH(QStringList, units);
    QFETCH(QStringList, weights);
    QFETCH(QString, shown);
    WorkDb db;
    const int first = db.addButch("01.03.26");
    const int second = db.addButch("01.03.26");
    // The tasks alternate between two batches of one day, so the sum has to cross batches as well
    // as units.
    for (int i = 0; i < units.size(); ++i)
        db.addTask(i % 2 ? second : first, "Мука", units.at(i), weights.at(i));
    Stat stat;
    stat.loadDates();
    pick(stat, "01.03.26", "01.03.26");
    QCOMPARE(tableText(stat), QStringLiteral("Мука=") + shown);
}

// The product with quotes and a semicolon in its name weighs 1 + 0.5 = 1.50 kg, and the flour 2500
// g + 0.001 t = 3.50 kg. The name in Latin letters sorts before the Cyrillic one.
void tst_Stat::csvBytes()
{
    WorkDb db;
    const int first = db.addButch("10.01.26");
    const int second = db.addButch("11.01.26");
    const QString tricky = QStringLiteral("Say \"hi\"; it's");
    db.addTask(first, "Мука", "г", "2500");
    db.addTask(first, tricky, "кг", "1");
    db.addTask(second, tricky, "кг", "0.5");
    db.addTask(second, "Мука", "т", "0.001");
    SavingStat stat;
    stat.answer = QDir::current().absoluteFilePath(QStringLiteral("stat.csv"));
    stat.loadDates();
    pick(stat, "10.01.26", "11.01.26");
    QCOMPARE(tableText(stat), tricky + QStringLiteral("=1.50|Мука=3.50"));

    QFile::remove(stat.answer);
    child<QPushButton>(stat, "saveButton")->click();
    QCOMPARE(stat.asked, 1);
    // Spelled out as bytes, so the check of the encoding does not lean on windows1251(). It also
    // fixes the rest of the format: a semicolon after each field, the last included, quotes inside
    // a name doubled, a decimal comma where the window shows a point, and a bare line feed at the
    // end of a line.
    const QByteArray expected = "\xd1;\"10.01.26\";\xcf\xee;\"11.01.26\";\n"
                                "\n"
                                "\xcf\xf0\xee\xe4\xf3\xea\xf2;\xc2\xe5\xf1, \xea\xe3;\n"
                                "\"Say \"\"hi\"\"; it's\";\"1,50\";\n"
                                "\"\xcc\xf3\xea\xe0\";\"3,50\";\n";
    QCOMPARE(readFile(stat.answer), expected);

    // Saving again replaces the file instead of appending to it.
    child<QPushButton>(stat, "saveButton")->click();
    QCOMPARE(readFile(stat.answer), expected);
}

// A spreadsheet runs a cell that starts like a formula; the apostrophe makes it
// text. The window's own numbers stay numbers, a negative sum included.
void tst_Stat::formulaLikeTextIsWrittenAsText_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("weight");
    QTest::addColumn<QString>("line");
    QTest::newRow("equals") << "=1+2" << "1" << "\"'=1+2\";\"1,00\";";
    QTest::newRow("plus") << "+7 (495) 123" << "1" << "\"'+7 (495) 123\";\"1,00\";";
    QTest::newRow("minus") << "-Мука" << "1" << "\"'-Мука\";\"1,00\";";
    QTest::newRow("at") << "@SUM(A1)" << "1" << "\"'@SUM(A1)\";\"1,00\";";
    QTest::newRow("tab") << "\t=1" << "1" << "\"'\t=1\";\"1,00\";";
    QTest::newRow("carriage return") << "\r=1" << "1" << "\"'\r=1\";\"1,00\";";
    // The apostrophe goes inside the quoted field, before the first character of the name, and the
    // quotes of the name are doubled as usual.
    QTest::newRow("quote and formula") << "=\"x\"" << "1" << "\"'=\"\"x\"\"\";\"1,00\";";
    // Only the first character counts, so an equals sign further on gets no apostrophe.
    QTest::newRow("formula later in the name") << "Мука =1" << "1" << "\"Мука =1\";\"1,00\";";
    QTest::newRow("negative sum") << "Мука" << "-1.5" << "\"Мука\";\"-1,50\";";
}

void tst_Stat::formulaLikeTextIsWrittenAsText()
{
    QFETCH(QString, name);
    QFETCH(QString, weight);
    QFETCH(QString, line);
    WorkDb db;
    // A date that itself looks like a formula, so the header line, which repeats both dates, is
    // tested by the same rows.
    const QString day = QStringLiteral("=01.01.26");
    db.addTask(db.addButch(day), name, "кг", weight);
    SavingStat stat;
    stat.answer = QStringLiteral("stat.csv");
    stat.loadDates();
    pick(stat, day, day);
    stat.saveProduct();
    const QList<QByteArray> lines = readFile(stat.answer).split('\n');
    QCOMPARE(lines.value(3), windows1251(line));
    QCOMPARE(lines.value(0), windows1251(QStringLiteral("С;\"'=01.01.26\";По;\"'=01.01.26\";")));
    QCOMPARE(lines.size(), 5);
}

// The answer stays empty, as from a cancelled dialog. The window must have asked once and then
// left the directory as it was.
void tst_Stat::cancelledDialogWritesNothing()
{
    WorkDb db;
    db.addTask(db.addButch("10.01.26"), "Мука", "кг", "1");
    SavingStat stat;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    const QStringList before = QDir::current().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    stat.saveProduct();
    QCOMPARE(stat.asked, 1);
    QCOMPARE(QDir::current().entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), before);
}

// The first path lacks its parent directory, which the save must not create. The second is itself
// a directory and so cannot be opened as a file.
void tst_Stat::unwritablePathWritesNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing directory") << "missing/stat.csv";
    QTest::newRow("a directory") << "folder";
}

void tst_Stat::unwritablePathWritesNothing()
{
    QFETCH(QString, path);
    WorkDb db;
    db.addTask(db.addButch("10.01.26"), "Мука", "кг", "1");
    QVERIFY(QDir().mkpath(QStringLiteral("folder")));
    SavingStat stat;
    stat.answer = path;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    QuestionWatcher box(QStringLiteral("Ok"));
    stat.saveProduct();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, cannotCreateText(path));
    // Nothing may be left behind in either place, and the table keeps its figures, so the operator
    // can try again with another path.
    QVERIFY(!QFileInfo(QStringLiteral("missing")).exists());
    QVERIFY(QDir(QStringLiteral("folder")).isEmpty());
    QCOMPARE(tableText(stat), QStringLiteral("Мука=1.00"));
    QVERIFY(QDir().rmdir(QStringLiteral("folder")));
}

// The file goes to a stick that is full or write-protected: the operator is
// told, and no file is left as if saved; an older file of that name stays whole.
void tst_Stat::failedSaveLeavesNoFile_data()
{
    // Both faults are tried with and without an older file, because replacing a file can fail in
    // other ways than creating one.
    QTest::addColumn<WriteFault::Kind>("kind");
    QTest::addColumn<bool>("older");
    QTest::newRow("full") << WriteFault::Kind::DiskFull << false;
    QTest::newRow("full, over an older file") << WriteFault::Kind::DiskFull << true;
    QTest::newRow("write-protected") << WriteFault::Kind::ReadOnlyDirectory << false;
    QTest::newRow("write-protected, over an older file") << WriteFault::Kind::ReadOnlyDirectory << true;
}

void tst_Stat::failedSaveLeavesNoFile()
{
    QFETCH(WriteFault::Kind, kind);
    QFETCH(bool, older);
    WorkDb db;
    const int id = db.addButch("10.01.26");
    // Far more than the full stick takes.
    for (int i = 0; i < 100; ++i)
        db.addTask(id, QStringLiteral("Мука пшеничная высшего сорта, партия %1").arg(i), "кг", "1");
    const QString stick = QStringLiteral("stick");
    QVERIFY(QDir().mkpath(stick));
    const QString path = stick + QStringLiteral("/stat.csv");
    const QByteArray olderBytes = "older;\n";
    if (older) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(olderBytes), olderBytes.size());
    }
    // Listed after the older file was written, so it belongs to the expected contents. Comparing
    // the whole list also catches a partial file left under another name.
    const QStringList before = entries(stick);
    SavingStat stat;
    stat.answer = path;
    stat.loadDates();
    pick(stat, "10.01.26", "10.01.26");
    QCOMPARE(child<QTableWidget>(stat, "statTable")->rowCount(), 100);

    QuestionWatcher box(QStringLiteral("Ok"));
    {
        // The fault lasts as long as this block, so the checks below read the directory under
        // normal conditions. Where the fault cannot be set up on this machine, the row is skipped
        // with the reason instead of passing without a test.
        WriteFault fault(kind, path);
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        stat.saveProduct();
    }
    QCOMPARE(entries(stick), before);
    if (older)
        QCOMPARE(readFile(path), olderBytes);
    QCOMPARE(box.asked, 1);
    // A full disk lets the file be opened and fails while writing; a write-protected directory
    // fails on creation. The message must name the right one.
    QCOMPARE(box.text, kind == WriteFault::Kind::DiskFull ? cannotWriteText(path) : cannotCreateText(path));

    // Once the stick takes it, the same save works.
    stat.saveProduct();
    // Still one message, so the second save raised none. The file has three lines before the
    // products, the dates, an empty one and the titles, and then one for each of the hundred
    // products.
    QCOMPARE(box.asked, 1);
    QCOMPARE(readFile(path).count('\n'), 3 + 100);
}

// A directory named data.db cannot be opened as a database. The window must still come up with no
// dates and an empty table with its headings, and saving must answer with the message about an
// empty table.
void tst_Stat::unopenableDatabaseLeavesWindowUsable()
{
    QFile::remove(QStringLiteral("data.db"));
    QVERIFY(QDir().mkdir(QStringLiteral("data.db")));
    SavingStat stat;
    stat.loadDates();
    QVERIFY(dates(child<QComboBox>(stat, "fromComboBox")).isEmpty());
    stat.getStat();
    const auto* table = child<QTableWidget>(stat, "statTable");
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Вес, кг"));

    stat.answer = QStringLiteral("empty.csv");
    QuestionWatcher box(QStringLiteral("Ok"));
    stat.saveProduct();
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, emptyTableText);
    QVERIFY(!QFile::exists(stat.answer));
    // Removes the directory, which would otherwise occupy the name of the database.
    QVERIFY(QDir().rmdir(QStringLiteral("data.db")));
}

// A stick under a fake media root, and the window's own save dialog told to
// look there (home is the working directory).
struct StickedStat
{
    // The order of these members matters, as they are initialised from top to bottom: the stick's
    // path needs the temporary directory, and the dialog is looked up inside the window. The
    // dialog belongs to the window and is valid as long as it is.
    QTemporaryDir media;
    QString stick = media.filePath(QStringLiteral("STICK"));
    Stat stat;
    CsvSaveDialog* dialog = child<CsvSaveDialog>(stat, "csvSaveDialog");

    StickedStat()
    {
        QDir().mkpath(stick);
        QFile marker(stick + QStringLiteral("/.marker"));
        marker.open(QIODevice::WriteOnly);
        dialog->setRoots(QDir::currentPath(), {media.path()});
    }
};

// The suggested name is made of the two dates turned round to year-month-day, with 26 completed to
// 2026. A text that is no date is kept, with the characters unfit for a file name replaced by
// dashes: "=01.01.26" becomes "-01-01-26".
void tst_Stat::saveDialogSuggestsTheRange_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("suggested");
    QTest::newRow("two-digit years") << "10.01.26" << "11.01.26" << "статистика_2026-01-10_2026-01-11.csv";
    QTest::newRow("four-digit years") << "10.03.2026" << "10.03.2026" << "статистика_2026-03-10_2026-03-10.csv";
    QTest::newRow("not a date") << "=01.01.26" << "=01.01.26" << "статистика_-01-01-26_-01-01-26.csv";
}

void tst_Stat::saveDialogSuggestsTheRange()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, suggested);
    WorkDb db;
    db.addTask(db.addButch(from), "Мука", "кг", "1");
    // For a single day there is one batch and the sum is 1; for two days it is 1 + 2 = 3. The last
    // check computes its expected figure in the same way.
    if (to != from)
        db.addTask(db.addButch(to), "Мука", "кг", "2");
    StickedStat s;
    s.stat.loadDates();
    pick(s.stat, from, to);

    // Arranged before the click, because the save dialog is modal and click() returns only after
    // it has closed.
    ModalClicker::clickLater(QStringLiteral("Сохранить"));
    child<QPushButton>(s.stat, "saveButton")->click();
    QCOMPARE(ModalClicker::lastText(), QStringLiteral("Сохранение файла"));
    QCOMPARE(child<QLineEdit>(*s.dialog, "fileNameEdit")->text(), suggested);
    const QString path = s.stick + QLatin1Char('/') + suggested;
    // Nobody chose a place, so the dialog must have come up with the stick by itself and not with
    // the home directory.
    QCOMPARE(s.dialog->path(), path);
    const QList<QByteArray> lines = readFile(path).split('\n');
    QCOMPARE(lines.value(3), windows1251(QStringLiteral("\"Мука\";\"%1,00\";").arg(to != from ? 3 : 1)));
}

// The same fault as in failedSaveLeavesNoFile(), but through the window's own save dialog. Two
// modal windows come one after the other: the dialog, closed by ModalClicker, and then the
// message, answered by the watcher.
void tst_Stat::readOnlyPlaceIsReported()
{
    WorkDb db;
    db.addTask(db.addButch("10.01.26"), "Мука", "кг", "1");
    StickedStat s;
    s.stat.loadDates();
    pick(s.stat, "10.01.26", "10.01.26");
    const QString path = s.stick + QStringLiteral("/статистика_2026-01-10_2026-01-10.csv");
    const QStringList before = entries(s.stick);
    QuestionWatcher box(QStringLiteral("Ok"));
    {
        WriteFault fault(WriteFault::Kind::ReadOnlyDirectory, path);
        if (!fault.on())
            QSKIP(qPrintable(fault.why()));
        ModalClicker::clickLater(QStringLiteral("Сохранить"));
        s.stat.saveProduct();
    }
    QCOMPARE(box.asked, 1);
    QCOMPARE(box.text, cannotCreateText(path));
    QCOMPARE(entries(s.stick), before);
}

// Rows and date lists as tall as a finger needs, dates shown whole.
void tst_Stat::datesAndRowsFitAFinger()
{
    WorkDb db;
    db.addTask(db.addButch("28.12.2026"), "Мука пшеничная высшего сорта", "кг", "1");
    db.addTask(db.addButch("29.12.2026"), "Соль", "кг", "1");
    Stat stat;
    stat.loadDates();
    pick(stat, "28.12.2026", "29.12.2026");
    stat.show();
    // Sizes are settled by the layout once the window is really shown, so measuring earlier would
    // give meaningless numbers.
    QVERIFY(QTest::qWaitForWindowExposed(&stat));
    for (const char* name : {"fromComboBox", "toComboBox"}) {
        const auto* box = child<QComboBox>(stat, name);
        QVERIFY(box->height() >= TouchSize::Least);
        // A combo box narrower than its minimum hint would cut its content, and the width of the
        // chosen date is checked separately, with four digits in the year.
        QVERIFY2(box->width() >= box->minimumSizeHint().width(), name);
        QVERIFY(box->width() >= box->fontMetrics().horizontalAdvance(box->currentText()));
    }
    const auto* table = child<QTableWidget>(stat, "statTable");
    QCOMPARE(table->rowCount(), 2);
    for (int row = 0; row < table->rowCount(); ++row)
        QVERIFY(table->rowHeight(row) >= TouchSize::Least);
    // Both rows must be visible together with the heading, without scrolling.
    QVERIFY(table->height() >= 2 * TouchSize::Least + table->horizontalHeader()->height());
}

void tst_Stat::closeHidesAndSignals()
{
    WorkDb db;
    Stat stat;
    QCOMPARE(stat.windowTitle(), QStringLiteral("Статистика"));
    QVERIFY(stat.width() >= 593 && stat.height() >= 193);
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(stat.minimumSize(), stat.maximumSize());
    QVERIFY(stat.isModal());
    QSignalSpy closed(&stat, &Stat::closeClicked);
    QSignalSpy hided(&stat, &Stat::windowHided);
    stat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stat));
    // The button hides the window instead of destroying it, so the object can still be asked, and
    // each of the two signals must come exactly once.
    child<QPushButton>(stat, "closeButton")->click();
    QVERIFY(stat.isHidden());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(hided.count(), 1);
}

// Beside the sums, which stay as they were: the start date's batches, one a
// row, each with what it dispensed and whether it kept its tolerances.
void tst_Stat::batchesOfTheStartDate()
{
    WorkDb db;
    fillProductionDays(db);
    Stat stat;
    stat.loadDates();
    // The range covers both days, which the sums show: 25.00 + 3.10 + 5.00 = 33.10 kg of flour and
    // 502 g of salt as 0.50 kg. The batch list below must still take only the start date.
    pick(stat, "10.03.2026", "11.03.2026");
    const QString sums = tableText(stat);
    QCOMPARE(sums, QStringLiteral("Мука=33.10|Соль=0.50"));

    auto* batches = child<QPushButton>(stat, "batchesButton");
    QCOMPARE(batches->text(), QStringLiteral("По партиям"));
    batches->click();
    // Batch 1 is out of tolerance because of its salt alone; the flour is on target. Batch 2 has
    // no production record, so there is no tolerance to judge by and a dash stands in its place.
    QCOMPARE(batchRows(stat), (QStringList{"1|10:00:00 – 11:00:00|Мука, Соль|25.00 кг + 502 г|ВНЕ ДОПУСКА",
                                           "2|10:00:00 – 11:00:00|Мука|3.10 кг|—"}));
    // The window has not been shown yet, so isVisible() would be false for each of its widgets.
    // isVisibleTo() tells whether they would appear with it.
    QVERIFY(child<QTableWidget>(stat, "batchTable")->isVisibleTo(&stat));
    QVERIFY(!child<QPushButton>(stat, "saveButton")->isVisibleTo(&stat));
    QVERIFY(child<QPushButton>(stat, "reportButton")->isVisibleTo(&stat));

    // Another start date, another list.
    auto* from = child<QComboBox>(stat, "fromComboBox");
    // The new start date also moves the end date to the same day, and so the sums seen at the end
    // of the test are those of 11.03.2026 alone.
    from->setCurrentIndex(from->findText(QStringLiteral("11.03.2026")));
    QCOMPARE(batchRows(stat), QStringList{"3|10:00:00 – 11:00:00|Мука|5.00 кг|в допуске"});

    stat.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stat));
    const auto* table = child<QTableWidget>(stat, "batchTable");
    QVERIFY(table->rowHeight(0) >= TouchSize::Least);
    QVERIFY(child<QPushButton>(stat, "reportButton")->height() >= TouchSize::Least);

    // Back to the sums, as they were for the new range.
    batches->click();
    QVERIFY(child<QTableWidget>(stat, "statTable")->isVisible());
    QVERIFY(child<QPushButton>(stat, "saveButton")->isVisible());
    QVERIFY(!child<QPushButton>(stat, "reportButton")->isVisible());
    QCOMPARE(tableText(stat), QStringLiteral("Мука=5.00"));
}

void tst_Stat::reportOfTheChosenBatch()
{
    WorkDb db;
    fillProductionDays(db);
    ReportingStat stat;
    stat.loadDates();
    pick(stat, "10.03.2026", "10.03.2026");
    child<QPushButton>(stat, "batchesButton")->click();
    auto* report = child<QPushButton>(stat, "reportButton");
    {
        // This watcher lives only for the click without a selection, where a message is expected
        // and no report may be asked for.
        QuestionWatcher box(QStringLiteral("Ok"));
        report->click();
        QCOMPARE(box.asked, 1);
        QCOMPARE(box.text, QStringLiteral("Выберите партию в списке и нажмите «Отчёт» ещё раз."));
    }
    QVERIFY(stat.reported.isEmpty());
    // The second row is batch 2, so the list checked below must hold the batch id and not the row
    // number 1.
    child<QTableWidget>(stat, "batchTable")->selectRow(1);
    report->click();
    QCOMPARE(stat.reported, QList<qint64>{2});

    // The window's own: the report dialog of that batch, closed by its button.
    Stat real;
    real.loadDates();
    pick(real, "10.03.2026", "10.03.2026");
    child<QPushButton>(real, "batchesButton")->click();
    child<QTableWidget>(real, "batchTable")->selectRow(0);
    // Set up before the button is clicked, as the report dialog blocks until it is closed. The
    // recorded title proves that the report dialog was the window that came up.
    ModalClicker::clickLater(QStringLiteral("Закрыть"));
    child<QPushButton>(real, "reportButton")->click();
    QCOMPARE(ModalClicker::lastText(), QStringLiteral("Отчёт о партии"));
}

M42_TEST_MAIN(tst_Stat)
#include "tst_stat.moc"
