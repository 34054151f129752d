/*
 * Tests the audit trail page of the journal window against a real data.db, from filtering and
 * paging to CSV export and the check of the record chain. Before each test init() builds a trail
 * with known sequence numbers through AuditFile, and openTrail() then opens the window on that
 * file. The tests drive the widgets by object name and compare what the table, status labels and
 * saved file show. Expected rows are given as sequence numbers, so the order and number of writes
 * in init() matter to nearly all of them.
 */
#include "auditfile.h"
#include "db/auditaction.h"
#include "db/auditquery.h"
#include "db/role.h"
#include "formchild.h"
#include "testmain.h"
#include "textcodec.h"
#include "windows/audittrailpage.h"
#include "windows/journalwindow.h"
#include "workfiles.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>

#include <memory>

namespace {

// A relative name, so it resolves in the temporary directory that M42_TEST_MAIN enters before a
// test runs.
const QString workFile = QStringLiteral("data.db");
const QString pin = QStringLiteral("864213");
const QDate fixedToday(2026, 2, 15);
constexpr int SeqColumn = 0;

// Replaces the two things a test cannot leave to the machine: the file name question and the
// current date.
class TestJournal : public JournalWindow
{
public:
    TestJournal()
        : JournalWindow(workFile)
    {
    }
    // Must be set before the save button is clicked; askFileName() hands it over in place of a
    // user's choice.
    QString answer;

protected:
    QString askFileName() override { return answer; }
    QDate today() const override { return fixedToday; }
};

// Filled by position in init() and the paging test, so reordering the fields changes what those
// rows mean. An empty authLogin means nobody authorised the change.
struct Change
{
    QDateTime when;
    QString login;
    QString authLogin;
    AuditAction action;
    QString object;
};

// The name is the login in capitals ("ivanov" gives "IVANOV"), which lets the CSV test tell the
// two columns apart. The fixed field, values and reason are relied on too: the CSV test expects
// them, and the chain test puts "12" back.
AuditEntry entryOf(const Change& change)
{
    AuditEntry entry = AuditFile::actor(change.login, change.login.toUpper(), change.when);
    entry.authLogin = change.authLogin;
    entry.authName = change.authLogin.isEmpty() ? QString() : QStringLiteral("Мастер М. М.");
    entry.action = AuditActions::key(change.action);
    entry.object = change.object;
    entry.field = QStringLiteral("Поле");
    entry.oldValue = QStringLiteral("10");
    entry.newValue = QStringLiteral("12");
    entry.reason = QStringLiteral("Ошибка ввода");
    return entry;
}

// Local time of the machine, so the UTC text of a row depends on its zone; the CSV test therefore
// computes both time texts instead of spelling them out.
QDateTime at(int month, int day, int hour)
{
    return QDateTime(QDate(2026, month, day), QTime(hour, 0));
}

// What someone with a sqlite3 shell does to the file behind the console.
void shell(const QString& sql)
{
    // File and SQL go as separate arguments, so the quotes in the SQL need no escaping. A sqlite3
    // that cannot be started fails the wait below.
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {workFile, sql});
    QVERIFY(sqlite.waitForFinished());
    QCOMPARE(sqlite.exitCode(), 0);
}

} // namespace

class TestAuditTrailPage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each data row as well, so every filter case starts
    // from a new file.
    void init();
    void cleanup();
    void filtersChooseRows_data();
    void filtersChooseRows();
    void pagesFollowAsTheTableScrolls();
    void csvHoldsTheChosenRows();
    void chainIsCheckedBehindTheWindow();
    void changedRowShowsTheBreak();

private:
    void openTrail();
    QStringList shownSeqs() const;
    void choose(const char* box, const QString& data);

    std::unique_ptr<AuditFile> file;
    std::unique_ptr<TestJournal> window;
};

void TestAuditTrailPage::init()
{
    // The test functions share one working directory. Rows left from the previous test would shift
    // the sequence numbers, and a leftover -wal or -shm would belong to a different database.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(workFile + QLatin1String(suffix));
    file = std::make_unique<AuditFile>(workFile);
    QVERIFY(file->addUser(QStringLiteral("petrov"), QStringLiteral("Петров П. П."), Role::Administrator, pin));
    // Chosen so that each filter has something to leave out: petrov is the object of seq 3 but the
    // login of 4 and 5, master appears only as the authoriser of 5, and seq 7 falls in March.
    const Change changes[] = {
        {at(2, 1, 9), "admin", "", AuditAction::UserChange, "petrov"},
        {at(2, 3, 10), "petrov", "", AuditAction::TaskWeight, "Дозатор 1"},
        {at(2, 3, 11), "petrov", "master", AuditAction::Tolerance, "Дозатор 2"},
        {at(2, 10, 8), "ivanov", "", AuditAction::TaskWeight, "Дозатор 2"},
        {at(3, 1, 8), "ivanov", "", AuditAction::BatchStart, "Задание 7"},
    };
    // The user's own two rows (seq 1, 2) are of today; these are seq 3 to 7.
    for (const Change& change : changes)
        QCOMPARE(file->write(AuditTrail::rows(entryOf(change))), RecordQueue::Outcome::Done);
}

void TestAuditTrailPage::cleanup()
{
    // Both are released here, before the next init() removes the files under them.
    window.reset();
    file.reset();
}

void TestAuditTrailPage::openTrail()
{
    window = std::make_unique<TestJournal>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    child<QPushButton>(*window, "trailPageButton")->click();
}

QStringList TestAuditTrailPage::shownSeqs() const
{
    const QAbstractItemModel* model = child<QTableView>(*window, "trailTable")->model();
    QStringList seqs;
    for (int row = 0; row < model->rowCount(); ++row)
        seqs << model->index(row, SeqColumn).data().toString();
    return seqs;
}

// Selects by the entry's data, not its visible text; a value the box does not offer fails the
// check instead of leaving the filter unchanged.
void TestAuditTrailPage::choose(const char* box, const QString& data)
{
    QComboBox* combo = child<QComboBox>(*window, box);
    const int index = combo->findData(data);
    QVERIFY2(index >= 0, qPrintable(data));
    combo->setCurrentIndex(index);
}

void TestAuditTrailPage::filtersChooseRows_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QStringList>("seqs");

    const QDate feb1(2026, 2, 1);
    const QDate feb28(2026, 2, 28);
    const QString any;
    const QString taskWeight = AuditActions::key(AuditAction::TaskWeight);
    QTest::newRow("the month, newest first") << feb1 << feb28 << any << any << any
                                             << QStringList{"6", "5", "4", "3"};
    QTest::newRow("one day") << QDate(2026, 2, 3) << QDate(2026, 2, 3) << any << any << any
                             << QStringList{"5", "4"};
    QTest::newRow("a user") << feb1 << feb28 << "petrov" << any << any << QStringList{"5", "4"};
    QTest::newRow("the authorising master") << feb1 << feb28 << "master" << any << any << QStringList{"5"};
    QTest::newRow("an action") << feb1 << feb28 << any << taskWeight << any << QStringList{"6", "4"};
    QTest::newRow("part of the object") << feb1 << feb28 << any << any << "зато" << QStringList{"6", "5", "4"};
    // The range reaches into March, so seq 7 passes on date and login and only the action and
    // object exclude it.
    QTest::newRow("all three") << feb1 << QDate(2026, 3, 31) << "ivanov" << taskWeight << "Дозатор 2"
                               << QStringList{"6"};
    QTest::newRow("a quote in the object is a value") << feb1 << feb28 << any << any << "' OR 1=1 --"
                                                      << QStringList{};
    QTest::newRow("from after to") << feb28 << feb1 << any << any << any << QStringList{};
}

void TestAuditTrailPage::filtersChooseRows()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, login);
    QFETCH(QString, action);
    QFETCH(QString, object);
    QFETCH(QStringList, seqs);
    // "master" signs in nowhere: only his authorisation names him.
    QVERIFY(file->addUser(QStringLiteral("master"), QStringLiteral("Мастер М. М."), Role::Supervisor, pin));
    // Added before openTrail(), since choose() needs an entry for each login. The rows these users
    // add are numbered after 7, so the expected numbers hold.
    QVERIFY(file->addUser(QStringLiteral("ivanov"), QStringLiteral("Иванов И. И."), Role::Operator, "1111"));
    openTrail();

    window->setRange(from, to);
    choose("userFilter", login);
    choose("actionFilter", action);
    child<QLineEdit>(*window, "objectEdit")->setText(object);
    window->reload();

    QCOMPARE(shownSeqs(), seqs);
    const QString status = child<QLabel>(*window, "trailStatus")->text();
    // A reversed range and a search that finds nothing both give an empty table; the status text
    // has to tell them apart.
    if (seqs.isEmpty())
        QVERIFY2(status.contains(from > to ? QStringLiteral("позже") : QStringLiteral("Изменений нет")),
                 qPrintable(status));
    else
        QCOMPARE(status, QStringLiteral("Записей: %1.").arg(seqs.size()));
}

void TestAuditTrailPage::pagesFollowAsTheTableScrolls()
{
    // Two full pages and a partial third, so both a full and a short fetch are covered.
    constexpr int Extra = 2 * AuditQuery::PageRows + 30;
    RecordQueue::Group group;
    // One second apart from midnight, which keeps the rows within the single day selected below.
    for (int n = 0; n < Extra; ++n)
        AuditTrail::append(group, entryOf({at(2, 20, 0).addSecs(n), "ivanov", "", AuditAction::SwitchDoser,
                                           QStringLiteral("Дозатор %1").arg(n % 5 + 1)}));
    QCOMPARE(file->write(group), RecordQueue::Outcome::Done);
    openTrail();
    window->setRange(QDate(2026, 2, 20), QDate(2026, 2, 20));

    QTableView* table = child<QTableView>(*window, "trailTable");
    QCOMPARE(table->model()->rowCount(), AuditQuery::PageRows);
    QVERIFY(child<QLabel>(*window, "trailStatus")->text().contains(QStringLiteral("прокрутите")));
    QCOMPARE(shownSeqs().first(), QString::number(file->trailRows()));
    // Scrolled to the end, the view asks for the next page, then the last.
    table->scrollToBottom();
    // The next page arrives through the event loop, hence the retrying compare. The table is
    // longer afterwards, so reaching the end takes another scroll.
    QTRY_COMPARE(table->model()->rowCount(), 2 * AuditQuery::PageRows);
    table->scrollToBottom();
    QTRY_COMPARE(table->model()->rowCount(), Extra);
    QCOMPARE(child<QLabel>(*window, "trailStatus")->text(), QStringLiteral("Записей: %1.").arg(Extra));
    const QStringList seqs = shownSeqs();
    // A row repeated where two pages meet would make the set smaller than the list.
    QCOMPARE(seqs.size(), QSet<QString>(seqs.begin(), seqs.end()).size());
    // Seven rows precede the extra ones, so the oldest shown is seq 8: (7 + Extra) - Extra + 1.
    QCOMPARE(seqs.last(), QString::number(file->trailRows() - Extra + 1));
}

void TestAuditTrailPage::csvHoldsTheChosenRows()
{
    openTrail();
    window->setRange(QDate(2026, 2, 1), QDate(2026, 2, 28));
    choose("actionFilter", AuditActions::key(AuditAction::TaskWeight));
    window->answer = QDir::current().absoluteFilePath(QStringLiteral("changes.csv"));

    child<QPushButton>(*window, "saveButton")->click();

    const QByteArray csv = WorkFiles::readFile(window->answer);
    const QStringList lines = QTextCodec::codecForName("Windows-1251")->toUnicode(csv).split('\n');
    QCOMPARE(lines.value(0), QStringLiteral("С;\"2026-02-01\";По;\"2026-02-28\";"));
    QCOMPARE(lines.value(1), QStringLiteral("Пользователь;\"Все\";Действие;\"Вес задания\";Объект;\"Все\";"));
    QVERIFY(lines.value(3).startsWith(QStringLiteral("Номер;Время UTC;Местное время;Логин;Пользователь;")));
    // Four lines of heading, the rows 6 and 4, and the empty piece that split() leaves after the
    // final line break.
    QCOMPARE(lines.size(), 4 + 2 + 1);
    const QString newest = lines.value(4);
    QVERIFY2(newest.startsWith(QStringLiteral("\"6\";\"%1\";\"%2\";\"ivanov\";\"IVANOV\";\"\";\"\";\"line-1\";"
                                              "\"Вес задания\";\"taskWeight\";\"Дозатор 2\";\"Поле\";\"10\";"
                                              "\"12\";\"Ошибка ввода\";\"\";\"")
                                   .arg(AuditTrail::utcText(at(2, 10, 8)), AuditTrail::localText(at(2, 10, 8)))),
             qPrintable(newest));
    QVERIFY(lines.value(5).startsWith(QStringLiteral("\"4\";")));
    // The PIN is all digits, which have the same bytes in UTF-8 and Windows-1251, so the raw file
    // can be searched.
    QVERIFY(!csv.contains(pin.toUtf8()));
}

void TestAuditTrailPage::chainIsCheckedBehindTheWindow()
{
    openTrail();
    QLabel* chain = child<QLabel>(*window, "chainStatus");
    // Nobody presses the button here: opening the page must start the check, and its result comes
    // later.
    QTRY_COMPARE(chain->text(), QStringLiteral("%1 записей, цепочка не нарушена").arg(file->trailRows()));
    QVERIFY(child<QPushButton>(*window, "verifyButton")->isEnabled());
}

void TestAuditTrailPage::changedRowShowsTheBreak()
{
    // Altered before the window opens, so the check made on opening must already stop at seq 4.
    shell(QStringLiteral("UPDATE auditTrail SET newValue = '15' WHERE seq = 4;"));
    openTrail();
    AuditTrailPage* page = child<AuditTrailPage>(*window, "trailPage");
    QTRY_VERIFY(page->verdict().has_value());
    QVERIFY(!page->verdict()->sound);
    QCOMPARE(page->verdict()->firstBad, 4);
    QVERIFY2(child<QLabel>(*window, "chainStatus")->text().startsWith(QStringLiteral("Цепочка нарушена: запись 4")),
             qPrintable(child<QLabel>(*window, "chainStatus")->text()));

    // A row deleted is found on the next check, asked by the button.
    shell(QStringLiteral("UPDATE auditTrail SET newValue = '12' WHERE seq = 4; DELETE FROM auditTrail WHERE seq = 2;"));
    // The verdict of the first check is still set, so waiting for a value would prove nothing. The
    // spy is created before the click so that the signal cannot be missed.
    QSignalSpy done(page, &AuditTrailPage::verified);
    child<QPushButton>(*window, "verifyButton")->click();
    QTRY_COMPARE(done.size(), 1);
    // The break is reported at the missing number 2, not at 3, the next row that still exists.
    QCOMPARE(page->verdict()->firstBad, 2);
}

// The moc file is included after this because the Q_OBJECT class is declared in a .cpp file.
M42_TEST_MAIN(TestAuditTrailPage)
#include "tst_audittrailpage.moc"
