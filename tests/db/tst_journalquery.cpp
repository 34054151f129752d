/*
 * Runs the journal reader against a real data.db in the working directory and checks what it
 * returns as event rows, lot uses, first and last day, and CSV bytes. Tests build the file through
 * JournalFile, which deletes the former one first, so only one JournalFile may be alive at a time.
 * The fill helpers write a fixed set of rows, JournalQuery reads them over the same connection,
 * and small helpers reduce the result to string lists that are compared in order. Results carry a
 * read flag beside the rows, so a failed read and an empty journal are told apart. The last test
 * uses a second connection and a foreign lock to force that failure.
 */
#include "db/dbconnection.h"
#include "db/journalquery.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "foreignlock.h"
#include "tablerows.h"
#include "textcodec.h"
#include "testmain.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <memory>

using ProductionRecords::EventKind;

namespace {

const QString dataFile = QStringLiteral("data.db");

using TextCodec::windows1251;

// A data.db as the console keeps it, with the batch record beside it.
class JournalFile
{
public:
    // With production false the batch record tables are left out, which gives the older kind of
    // file that olderFileReadsEmptyAndStaysAsItIs() needs.
    explicit JournalFile(bool production = true)
    {
        // The side files must go with data.db and before it is opened: SQLite could otherwise
        // apply a leftover -wal to the new file. Removing a file that does not exist only returns
        // false, which is ignored here.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile + QLatin1String(suffix));
        db = std::make_unique<DbConnection>(dataFile);
        for (const char* statement : {Statements::createButch, Statements::createTask})
            db->exec(QString::fromUtf8(statement));
        if (production)
            ProductionRecords::createTables(*db);
    }

    // The UTC text is just the local text with Z added, not a converted time, so these rows suit
    // only checks on local time.
    void addEvent(const QString& local, qint64 idButch, int doser, EventKind kind, const QString& text)
    {
        const RecordQueue::Statement s =
            ProductionRecords::event({local, local + QStringLiteral("Z")}, idButch, doser, kind, text);
        // A failed QCOMPARE returns from this helper alone; the calling test runs on, though it is
        // already marked as failed.
        QCOMPARE(db->exec(s.sql, s.params), 0);
    }

    // A kind a newer console may write.
    void addRawEvent(const QString& local, const QString& kind, const QString& text)
    {
        // EventKind cannot express an unknown code, so the row is inserted directly. The same text
        // serves as both times, and the two zeros mean no batch and no doser.
        QCOMPARE(db->exec(QString::fromUtf8(ProductionStatements::insertEventRecord), {local, local, 0, 0, kind, text}),
                 0);
    }

    // The uuid follows from the number, so batch 1 gets uuid-1, which lotRowFields() relies on.
    // One text serves as both start times.
    void addBatch(qint64 idButch, const QString& start)
    {
        QCOMPARE(db->exec(QString::fromUtf8(ProductionStatements::insertButchRecord),
                          {idButch, QStringLiteral("uuid-%1").arg(idButch), "line", start, start}),
                 0);
    }

    // The lot goes into the production record and the product into the console's own task table.
    // Without a product no task row is written, which is how a lot without a task is made.
    void addLot(qint64 idButch, int doser, const QString& lot, const QString& product = QString())
    {
        QCOMPARE(db->exec(QString::fromUtf8(ProductionStatements::insertTaskRecord),
                          {idButch, doser, lot, "5", "0.1", "0.1", "кг", 1, "50"}),
                 0);
        // The dispensed weight is derived from the doser so that a mixed-up row shows: doser 2
        // gets 2.5, doser 3 gets 3.5.
        if (!product.isEmpty())
            QCOMPARE(db->exec(QStringLiteral("INSERT INTO task (idButch, deviceId, productName, weightScale, "
                                             "haveDoneWeight) VALUES (?1, ?2, ?3, 'кг', ?4)"),
                              {idButch, doser, product, QStringLiteral("%1.5").arg(doser)}),
                     0);
    }

    DbConnection& connection() { return *db; }

private:
    // Held by pointer because the old files have to be deleted in the constructor body before the
    // connection opens the new one.
    std::unique_ptr<DbConnection> db;
};

// Inserted out of order: the journal sorts by time, ties in the order written.
void fillEvents(JournalFile& file)
{
    // The first and fourth rows stand one second outside the days 10 to 12 January: midnight of
    // the 13th and 23:59:59 of the 9th. The two rows at 08:00:00 on the 10th are the tie, with
    // alarm 1 written before lost 3.
    file.addEvent("2026-01-13 00:00:00", 0, 0, EventKind::PortChosen, "after");
    file.addEvent("2026-01-10 08:00:00", 1, 1, EventKind::Alarm, "alarm 1");
    file.addEvent("2026-01-10 08:00:00", 1, 3, EventKind::LinkLost, "lost 3");
    file.addEvent("2026-01-09 23:59:59", 0, 2, EventKind::Alarm, "before");
    file.addEvent("2026-01-10 00:00:00", 1, 0, EventKind::BatchStart, "start");
    file.addEvent("2026-01-11 12:00:00", 1, 0, EventKind::BatchEnd, "end");
    file.addEvent("2026-01-12 23:59:59", 2, 1, EventKind::Alarm, "alarm 1 again");
}

// Keeps the order of the rows, so comparing with an expected list checks the sorting as well as
// the selection.
QStringList texts(const JournalQuery::Events& found)
{
    QStringList list;
    for (const JournalQuery::Event& event : found.rows)
        list << event.text;
    return list;
}

// Names each use as batch/doser, so 3/2 is doser 2 of batch 3.
QStringList uses(const JournalQuery::LotUses& found)
{
    QStringList list;
    for (const JournalQuery::LotUse& use : found.rows)
        list << QStringLiteral("%1/%2").arg(use.idButch).arg(use.doser);
    return list;
}

// By default neither doser nor kind narrows the result; an absent kind means every kind.
JournalQuery::Filter days(const QDate& from, const QDate& to, int doser = JournalQuery::AllDosers,
                          std::optional<EventKind> kind = std::nullopt)
{
    return {from, to, doser, kind};
}

// Batches 1..3 and the lots their dosers took; batch 3's doser 2 kept no task.
void fillLots(JournalFile& file)
{
    // The digit is appended to 2026-01-1, so batches 1 to 4 start on 11 to 14 January. An id above
    // 9 would give no valid date.
    for (qint64 id = 1; id <= 4; ++id)
        file.addBatch(id, QStringLiteral("2026-01-1%1 08:00:00").arg(id));
    file.addLot(1, 1, "LOT-A1", "Мука");
    file.addLot(1, 2, "Партия-7", "Сахар");
    file.addLot(2, 1, "lot-a1", "Мука");
    file.addLot(2, 3, "", "Соль");
    // Holds the special characters of both LIKE and GLOB, so a search that fails to escape one of
    // them gives a wrong list in lots(). The doubled backslash is a single one in the lot.
    file.addLot(3, 1, "X*?[]%_\\", "Мука");
    file.addLot(3, 2, "50%_off");
    file.addLot(4, 5, "ПАРТИЯ-7 ёж", "Крахмал");
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class tst_JournalQuery : public QObject
{
    Q_OBJECT

private slots:
    void events_data();
    void events();
    void rowFields();
    void limitTellsThereIsMore();
    void firstAndLastDay();
    void eventsFollowTheIndex();
    void lots_data();
    void lots();
    void lotRowFields();
    void longLotTextStillSearches_data();
    void longLotTextStillSearches();
    void csvText();
    void csvHoldsEveryEventAcrossPieces();
    void csvWriteRefused();
    void olderFileReadsEmptyAndStaysAsItIs();
    void lockedFileIsNotAnEmptyJournal();
};

void tst_JournalQuery::events_data()
{
    // Doser 0 selects all dosers. The kind is given as its stored code and turned into an
    // EventKind in events().
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("doser");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("expected");
    const QDate d10(2026, 1, 10), d12(2026, 1, 12);
    // The 10th alone takes the event at exactly 00:00:00 and both at 08:00:00, while the end on
    // the 11th stays out.
    QTest::newRow("one day, from midnight, ties as written") << d10 << d10 << 0 << QString()
                                                              << QStringList{"start", "alarm 1", "lost 3"};
    // The upper day counts in full: 23:59:59 on the 12th is in, and midnight of the 13th is out.
    QTest::newRow("both ends inclusive, neighbours out")
        << d10 << d12 << 0 << QString() << QStringList{"start", "alarm 1", "lost 3", "end", "alarm 1 again"};
    QTest::newRow("one doser") << d10 << d12 << 1 << QString() << QStringList{"alarm 1", "alarm 1 again"};
    QTest::newRow("a doser without events") << d10 << d12 << 5 << QString() << QStringList{};
    QTest::newRow("one kind") << QDate(2026, 1, 1) << QDate(2026, 1, 31) << 0 << "alarm"
                              << QStringList{"before", "alarm 1", "alarm 1 again"};
    QTest::newRow("doser and kind") << QDate(2026, 1, 1) << QDate(2026, 1, 31) << 3 << "linkLost"
                                    << QStringList{"lost 3"};
    QTest::newRow("kind of no event those days") << d10 << d12 << 0 << "recipeSaved" << QStringList{};
    QTest::newRow("from after to") << d12 << d10 << 0 << QString() << QStringList{};
    QTest::newRow("days without events") << QDate(2025, 1, 1) << QDate(2025, 12, 31) << 0 << QString()
                                         << QStringList{};
}

void tst_JournalQuery::events()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, doser);
    QFETCH(QString, kind);
    QFETCH(QStringList, expected);
    JournalFile file;
    fillEvents(file);
    JournalQuery query(file.connection());
    const JournalQuery::Events found = query.events(days(from, to, doser, ProductionRecords::eventKindFromCode(kind)));
    // Checked before the texts, since a failed read also has no rows and would satisfy the rows
    // that expect an empty list.
    QVERIFY(found.read);
    QVERIFY(!found.more);
    QCOMPARE(texts(found), expected);
}

void tst_JournalQuery::rowFields()
{
    JournalFile file;
    // The times are one second apart, so the positions 0, 1 and 2 used below are fixed.
    file.addEvent("2026-01-10 08:00:00", 7, 2, EventKind::ToleranceChanged, "plus 0.2");
    file.addEvent("2026-01-10 08:00:01", 0, 0, EventKind::RecordFailed, "disk full");
    file.addRawEvent("2026-01-10 08:00:02", "laterKind", "from a newer console");
    JournalQuery query(file.connection());
    const JournalQuery::Events found = query.events(days(QDate(2026, 1, 10), QDate(2026, 1, 10)));
    // The size is checked first because at() must not be given an index past the end.
    QCOMPARE(found.rows.size(), 3);
    const JournalQuery::Event& tolerance = found.rows.at(0);
    QCOMPARE(tolerance.local, QStringLiteral("2026-01-10 08:00:00"));
    QCOMPARE(tolerance.idButch, 7);
    QCOMPARE(tolerance.doser, 2);
    QCOMPARE(tolerance.kindName(), QStringLiteral("Допуск"));
    // No batch, no doser: NULL in the file.
    QCOMPARE(found.rows.at(1).idButch, 0);
    QCOMPARE(found.rows.at(1).doser, 0);
    QCOMPARE(found.rows.at(1).kindName(), QStringLiteral("Ошибка записи"));
    // A kind this console does not know is shown by its stored code instead of being dropped or
    // left blank.
    QCOMPARE(found.rows.at(2).kindName(), QStringLiteral("laterKind"));
}

void tst_JournalQuery::limitTellsThereIsMore()
{
    JournalFile file;
    fillEvents(file);
    JournalQuery query(file.connection());
    const JournalQuery::Filter all = days(QDate(2026, 1, 1), QDate(2026, 1, 31));
    // A limit of 3 keeps the three earliest of the seven events and reports more. The limit of 7
    // below matches the count exactly and must not report more, so reaching the limit is not
    // enough to set the flag.
    const JournalQuery::Events cut = query.events(all, 3);
    QCOMPARE(texts(cut), QStringList({"before", "start", "alarm 1"}));
    QVERIFY(cut.more);
    const JournalQuery::Events exact = query.events(all, 7);
    QCOMPARE(exact.rows.size(), 7);
    QVERIFY(!exact.more);
}

void tst_JournalQuery::firstAndLastDay()
{
    JournalFile file;
    JournalQuery query(file.connection());
    QVERIFY(!query.firstDay().isValid());
    QVERIFY(!query.lastDay().isValid());
    fillEvents(file);
    // The same query object answered with invalid dates a moment ago, so that earlier answer must
    // not be remembered.
    QCOMPARE(query.firstDay(), QDate(2026, 1, 9));
    QCOMPARE(query.lastDay(), QDate(2026, 1, 13));
}

// Years of events: a range is found through the index on the time, and comes
// in its order without a sort.
void tst_JournalQuery::eventsFollowTheIndex()
{
    JournalFile file;
    DbConnection& db = file.connection();
    // The values are bound in the statement's order: the two ends of the range, doser, kind and
    // limit. No events are needed, as only the plan is read.
    QCOMPARE(db.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + QString::fromUtf8(JournalQuery::SelectEvents),
                     {"2026-01-01", "2026-02-01", 1, "alarm", 100}),
             0);
    // SQLite gives one row per step of the plan, with the readable detail in the last column.
    QString plan;
    for (int r = 0; r < db.rows(); ++r)
        plan += db.cell(r, db.columns() - 1) + QLatin1Char('\n');
    // The index must be named in the plan, and a sort would appear as a TEMP B-TREE step. Both
    // checks print the whole plan when they fail.
    QVERIFY2(plan.contains(QLatin1String("eventRecordByLocal")), qPrintable(plan));
    QVERIFY2(!plan.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan));
}

void tst_JournalQuery::lots_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("whole lot, either case") << "LOT-A1" << QStringList{"1/1", "2/1"};
    QTest::newRow("part of it") << "a1" << QStringList{"1/1", "2/1"};
    QTest::newRow("Cyrillic, other case") << "партия-7" << QStringList{"1/2", "4/5"};
    QTest::newRow("ё and Ё") << "ЁЖ" << QStringList{"4/5"};
    // The group separator, carriage return and line feed that surround the code must be dropped
    // before the search. The hex escape ends at L only because L is no hex digit; a letter from a
    // to f there would be read into it.
    QTest::newRow("scanner's blanks and separators") << QStringLiteral("\x1dLOT-a1\r\n") << QStringList{"1/1", "2/1"};
    // As a wildcard the percent sign would match every lot; taken literally it is found in batch 3
    // only.
    QTest::newRow("percent is no wildcard") << "%" << QStringList{"3/1", "3/2"};
    // As a wildcard the underscore would also match the LO in LOT-A1 and bring in 1/1 and 2/1.
    QTest::newRow("underscore is no wildcard") << "_o" << QStringList{"3/2"};
    QTest::newRow("star is no wildcard") << "*" << QStringList{"3/1"};
    // The X in the stored lot is followed by a star, so the literal text is absent; a question
    // mark taken as a wildcard would have matched that star.
    QTest::newRow("question mark is no wildcard") << "X?" << QStringList{};
    QTest::newRow("brackets are no class") << "[]" << QStringList{"3/1"};
    QTest::newRow("backslash") << "_\\" << QStringList{"3/1"};
    QTest::newRow("not there") << "LOT-B" << QStringList{};
    // Blank input must find nothing, not every lot.
    QTest::newRow("nothing typed") << "   " << QStringList{};
}

void tst_JournalQuery::lots()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    JournalFile file;
    fillLots(file);
    JournalQuery query(file.connection());
    const JournalQuery::LotUses found = query.lotUses(typed);
    QVERIFY(found.read);
    QVERIFY(!found.more);
    QCOMPARE(uses(found), expected);
}

void tst_JournalQuery::lotRowFields()
{
    JournalFile file;
    fillLots(file);
    JournalQuery query(file.connection());
    // Lower case, while the lots have Партия-7 and ПАРТИЯ-7, so both are found, the use in batch 1
    // first.
    const JournalQuery::LotUses found = query.lotUses(QStringLiteral("партия"));
    QCOMPARE(found.rows.size(), 2);
    const JournalQuery::LotUse& use = found.rows.at(0);
    QCOMPARE(use.idButch, 1);
    QCOMPARE(use.uuid, QStringLiteral("uuid-1"));
    QCOMPARE(use.start, QStringLiteral("2026-01-11 08:00:00"));
    QCOMPARE(use.doser, 2);
    QCOMPARE(use.lot, QStringLiteral("Партия-7"));
    QCOMPARE(use.product, QStringLiteral("Сахар"));
    QCOMPARE(use.dispensed, QStringLiteral("2.5"));
    QCOMPARE(use.unit, QStringLiteral("кг"));

    // A batch that kept no task for the doser still took the lot.
    const JournalQuery::LotUses untasked = query.lotUses(QStringLiteral("off"));
    QCOMPARE(uses(untasked), QStringList{"3/2"});
    QCOMPARE(untasked.rows.at(0).product, QString());

    // Two lots match a1, so a limit of 1 cuts the list and has to say so.
    const JournalQuery::LotUses cut = query.lotUses(QStringLiteral("a1"), 1);
    QCOMPARE(uses(cut), QStringList{"1/1"});
    QVERIFY(cut.more);
}

// Each letter of the search widens the pattern; a long one must still be
// searched, not refused by SQLite's pattern limit.
void tst_JournalQuery::longLotTextStillSearches_data()
{
    QTest::addColumn<QString>("lot");
    // The rows differ in how many bytes a letter takes in UTF-8: two for this one, three for the
    // next. The stars are characters that need escaping.
    QTest::newRow("Cyrillic") << QString(JournalQuery::LotMaxLength, QChar(0x0416)); // Ж
    QTest::newRow("letters of three bytes a case") << QString(JournalQuery::LotMaxLength, QChar(0x1E01)); // ḁ
    QTest::newRow("wildcards") << QString(JournalQuery::LotMaxLength, QLatin1Char('*'));
}

void tst_JournalQuery::longLotTextStillSearches()
{
    QFETCH(QString, lot);
    JournalFile file;
    file.addBatch(1, "2026-01-10 08:00:00");
    file.addLot(1, 1, lot + QStringLiteral("-tail"), "Мука");
    JournalQuery query(file.connection());
    // The typed text is twice the maximum, but the file holds the lot only once before its tail.
    // The row is therefore found only if the search text is cut to LotMaxLength first.
    const JournalQuery::LotUses found = query.lotUses(lot + lot);
    QVERIFY(found.read);
    QCOMPARE(uses(found), QStringList{"1/1"});
}

void tst_JournalQuery::csvText()
{
    JournalFile file;
    // Texts beginning with =, + or - are expected with an apostrophe in front, so that a
    // spreadsheet shows them instead of running them as formulas. The next event tests doubled
    // quotes and a semicolon inside a cell.
    file.addEvent("2026-01-10 08:00:00", 12, 3, EventKind::Alarm, "=cmd|' /C calc'!A0");
    file.addEvent("2026-01-10 09:00:00", 0, 0, EventKind::RecipeSaved, "Рецепт \"Хлеб; ржаной\"");
    file.addRawEvent("2026-01-10 10:00:00", "+laterKind", "-1");
    file.addEvent("2026-01-11 10:00:00", 0, 0, EventKind::PortChosen, "next day");
    JournalQuery query(file.connection());
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(query.writeCsv(days(QDate(2026, 1, 10), QDate(2026, 1, 10)), out), JournalQuery::CsvOutcome::Written);
    const QString expected = QStringLiteral("С;\"2026-01-10\";По;\"2026-01-10\";\n"
                                            "Дозатор;\"Все\";Вид;\"Все\";\n"
                                            "\n"
                                            "Время;Замес;Дозатор;Вид;Текст;\n"
                                            "\"2026-01-10 08:00:00\";\"12\";\"3\";\"Авария\";\"'=cmd|' /C calc'!A0\";\n"
                                            "\"2026-01-10 09:00:00\";\"\";\"\";\"Рецепт сохранён\";"
                                            "\"Рецепт \"\"Хлеб; ржаной\"\"\";\n"
                                            "\"2026-01-10 10:00:00\";\"\";\"\";\"'+laterKind\";\"'-1\";\n");
    // Bytes are compared, not text, so the encoding and the bare line feeds are checked too.
    QCOMPARE(out.data(), windows1251(expected));

    // The head names the filter.
    QBuffer filtered;
    QVERIFY(filtered.open(QIODevice::WriteOnly));
    query.writeCsv(days(QDate(2026, 1, 10), QDate(2026, 1, 11), 3, EventKind::Alarm), filtered);
    // value(1) is the second line, and gives an empty array instead of failing when there is none.
    QCOMPARE(filtered.data().split('\n').value(1),
             windows1251(QStringLiteral("Дозатор;\"Дозатор 3\";Вид;\"Авария\";")));
    // Four line ends belong to the head, including its blank line, and one to the only alarm of
    // doser 3 in those two days.
    QCOMPARE(filtered.data().count('\n'), 5);
}

// Written in pieces: none lost or doubled where one piece ends.
void tst_JournalQuery::csvHoldsEveryEventAcrossPieces()
{
    constexpr int Events = 3000; // several pieces of the CSV
    JournalFile file;
    // One transaction for all rows; without it every insert would be committed by itself and the
    // test would be slow.
    file.connection().exec(QStringLiteral("BEGIN"));
    QString lines;
    for (int i = 0; i < Events; ++i) {
        // One event per second from midnight: the last is at 00:49:59, so all 3000 fall within the
        // single day asked for.
        const QString local = QDateTime(QDate(2026, 1, 10), QTime(0, 0)).addSecs(i).toString("yyyy-MM-dd hh:mm:ss");
        const QString text = QStringLiteral("Событие номер %1").arg(i);
        file.addEvent(local, i + 1, i % 5 + 1, EventKind::TaskChanged, text);
        // Neither the time nor the text contains a percent sign, so a later arg() cannot replace
        // anything inside a value already put in.
        lines += QStringLiteral("\"%1\";\"%2\";\"%3\";\"Задание\";\"%4\";\n")
                     .arg(local)
                     .arg(i + 1)
                     .arg(i % 5 + 1)
                     .arg(text);
    }
    file.connection().exec(QStringLiteral("COMMIT"));
    JournalQuery query(file.connection());
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    const JournalQuery::Filter day = days(QDate(2026, 1, 10), QDate(2026, 1, 10));
    QCOMPARE(query.writeCsv(day, out), JournalQuery::CsvOutcome::Written);
    QCOMPARE(out.data(), windows1251(JournalQuery::csvHead(day) + lines));
}

void tst_JournalQuery::csvWriteRefused()
{
    JournalFile file;
    fillEvents(file);
    JournalQuery query(file.connection());
    // A buffer opened for reading refuses writes, while the journal itself stays readable, so the
    // outcome must blame the target and not the source.
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    QCOMPARE(query.writeCsv(days(QDate(2026, 1, 10), QDate(2026, 1, 10)), readOnly),
             JournalQuery::CsvOutcome::Unwritable);
}

// A file an older console kept: an empty journal, nothing found, and nothing
// added to the file.
void tst_JournalQuery::olderFileReadsEmptyAndStaysAsItIs()
{
    JournalFile file(false);
    const QString schema = QStringLiteral("SELECT type, name FROM sqlite_master ORDER BY name");
    // Taken before the JournalQuery is built, so a table added by its constructor would show up in
    // the last comparison as well.
    const QList<QStringList> before = tableRows(dataFile, schema);
    JournalQuery query(file.connection());
    QVERIFY(!query.hasJournal());
    QVERIFY(!query.hasLots());
    const JournalQuery::Events found = query.events(days(QDate(2000, 1, 1), QDate(2099, 12, 31)));
    QVERIFY(found.read);
    QVERIFY(found.rows.isEmpty());
    const JournalQuery::LotUses lots = query.lotUses(QStringLiteral("LOT"));
    QVERIFY(lots.read);
    QVERIFY(lots.rows.isEmpty());
    QVERIFY(!query.firstDay().isValid());
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    const JournalQuery::Filter all = days(QDate(2000, 1, 1), QDate(2099, 12, 31));
    // With no journal to read, the CSV is still written and consists of its head alone.
    QCOMPARE(query.writeCsv(all, out), JournalQuery::CsvOutcome::Written);
    QCOMPARE(out.data(), windows1251(JournalQuery::csvHead(all)));
    QCOMPARE(tableRows(dataFile, schema), before);
}

// Another program holds data.db: that is no empty journal.
void tst_JournalQuery::lockedFileIsNotAnEmptyJournal()
{
    constexpr int LongerThanTheTestMs = 60000;
    constexpr int ShortWaitMs = 100;
    {
        // The inner block closes this connection again, so the file is filled and released before
        // the lock is taken.
        JournalFile file;
        fillEvents(file);
        fillLots(file);
    }
    DbConnection reader(dataFile);
    // Each refused read below waits this long at most, instead of waiting for the lock to end.
    reader.setBusyTimeout(ShortWaitMs);
    JournalQuery query(reader);
    ForeignLock lock(dataFile, LongerThanTheTestMs);
    // Without the lock the reads would succeed, so the test must not go on unless it is held.
    QVERIFY(lock.isHeld());
    const JournalQuery::Filter all = days(QDate(2026, 1, 1), QDate(2026, 1, 31));
    QVERIFY(!query.events(all).read);
    QVERIFY(!query.lotUses(QStringLiteral("a1")).read);
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(query.writeCsv(all, out), JournalQuery::CsvOutcome::Unreadable);
    lock.release();
    // The file has to be free before the next read. The same query object then finds all seven
    // events, so the refusals left no lasting state behind.
    QVERIFY(lock.waitReleased());
    QCOMPARE(query.events(all).rows.size(), 7);
}

// The class with Q_OBJECT is defined in a .cpp, so the moc output has to be included in the same
// source, after the class.
M42_TEST_MAIN(tst_JournalQuery)
#include "tst_journalquery.moc"
