/*
 * Drives the product list window through simulated clicks, key strokes and screen-keyboard taps,
 * then compares two views of the result: the rows on screen and the rows a separate connection
 * reads from data.db. A typical case seeds data.db, opens the window, acts on it and checks both
 * views, so seeding has to come before the window is built. Deleting and failed writes open modal
 * boxes inside the click itself, so whatever answers a box has to be armed before the button is
 * pressed. The cases share the data.db path, which is why they start by rebuilding it or putting
 * something else in its place.
 */
#include "db/dbconnection.h"
#include "db/failuretext.h"
#include "db/statements.h"
#include "input/lineeditembedded.h"
#include "input/touchsize.h"
#include "tests/input/keyboardprobe.h"
#include "windows/product.h"
#include "formchild.h"
#include "modalclicker.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "writefault.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>

#include <memory>

#include <sqlite3.h>

// Lets the enum travel through the QVariant-based test tables of addColumn and QFETCH. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(WriteFault::Kind)

namespace {

// A relative path: the helpers and the window reach the same data only while the working directory
// stays the same.
const QString dbName = QStringLiteral("data.db");

// What the window says when data.db refuses a write.
QString failureText(const QString& reason, bool deleting)
{
    return QStringLiteral("Не удаётся записать список продуктов в базу data.db: %1. ").arg(reason)
           + (deleting ? QStringLiteral("Продукт не удалён. Устраните причину и нажмите «Удалить» ещё раз.")
                       : QStringLiteral("Продукт не добавлен. Устраните причину и нажмите «Добавить» ещё раз."));
}

// A fresh data.db holding the names in id order; every id in gaps is then
// deleted, so that row numbers and ids differ.
void seedProducts(const QStringList& names, const QList<int>& gaps = {})
{
    // The path may hold a file or, after the unopenable-database case, a directory. Each of the
    // two calls removes one kind and fails harmlessly on the other, so neither result is checked.
    QFile::remove(dbName);
    QDir().rmdir(dbName);
    DbConnection db(dbName);
    db.exec(QString::fromUtf8(Statements::createProduct));
    // Names are passed as a value list beside the statement, so quotes in the test data need no
    // escaping. In the new table the ids come out as 1, 2, 3 in list order.
    for (const QString& name : names)
        db.exec(QString::fromUtf8(Statements::insertProduct), {name});
    // Gaps are ids, not list positions: five names with gaps {2} leave ids 1, 3, 4 and 5 in rows 0
    // to 3.
    for (int id : gaps)
        db.exec(QString::fromUtf8(Statements::deleteProduct), {id});
}

// Reads through a connection of its own, so it sees what was really committed and not what the
// window believes. Ordering by id gives insertion order, which lets the result be compared
// directly with the list on screen.
QStringList storedNames()
{
    DbConnection db(dbName);
    db.exec(QStringLiteral("SELECT productName FROM product ORDER BY idProduct"));
    QStringList names;
    for (int row = 0; row < db.rows(); ++row)
        names << db.cell(row, 0);
    return names;
}

QTableWidget* tableOf(const Product& window)
{
    return child<QTableWidget>(window, "productTable");
}

// A missing item becomes a marker text instead of a null dereference, so the comparison fails and
// shows which row is empty.
QStringList shownNames(const Product& window)
{
    const QTableWidget* table = tableOf(window);
    QStringList names;
    for (int row = 0; row < table->rowCount(); ++row)
        names << (table->item(row, 0) ? table->item(row, 0)->text() : QStringLiteral("<no item>"));
    return names;
}

// Counts columns by their hidden flag, so a table may carry extra hidden columns as long as the
// operator sees the expected number.
int visibleColumns(const QTableWidget& table)
{
    int count = 0;
    for (int column = 0; column < table.columnCount(); ++column)
        count += table.isColumnHidden(column) ? 0 : 1;
    return count;
}

// Clicks the centre of the row's first cell as the operator would. A failed check in here leaves
// only this helper: the failure is recorded, but the calling test runs on.
void clickRow(const Product& window, int row)
{
    QTableWidget* table = tableOf(window);
    QTableWidgetItem* item = table->item(row, 0);
    QVERIFY(item);
    // The item's rectangle is in viewport coordinates and may lie outside the visible part, where
    // the click would miss. Scrolling first brings it into view; the click goes to the viewport
    // because that is the widget which receives an item view's mouse events.
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
}

// Types text key by key, Cyrillic included (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget* widget, const QString& text)
{
    // The line edit inserts the text carried by the event, so the key code can stay unknown.
    // Events go straight to the widget, whether or not it has the focus.
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Returns only after the button's handler has finished, including any modal box the handler waits
// on. A test that expects a box must therefore arrange the answer before calling this.
void clickButton(const Product& window, const char* name)
{
    QTest::mouseClick(child<QPushButton>(window, name), Qt::LeftButton);
}

// Answers "Нет" to every message box that opens while it lives and counts them,
// for the cases where no question must come at all.
class QuestionWatch
{
public:
    QuestionWatch()
    {
        // A modal box runs its own event loop, so the timer still fires while the test is stuck
        // inside the click. Without this an unexpected question would hang the test instead of
        // failing it.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) && ModalClicker::clickNow("Нет"))
                ++asked;
        });
        timer.start(10);
    }
    // Rises only when the "Нет" button was really clicked; a test expecting silence compares it
    // with 0.
    int asked = 0;

private:
    QTimer timer;
};

// Answers every warning box that opens while it lives and keeps its text; a
// question is left to the test.
class WarningWatch
{
public:
    WarningWatch()
    {
        // Polls in the same way as QuestionWatch but picks boxes by icon. A deletion that fails
        // shows a question and then a warning, and the two need different answers.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->icon() != QMessageBox::Warning)
                return;
            // Read before the click, because the click closes the box and the pointer may not
            // outlive it.
            const QString text = box->text();
            // The text is kept only when the click succeeded. A box that could not be clicked yet
            // is tried again on the next tick and is not recorded twice.
            if (ModalClicker::clickNow(QStringLiteral("Ok")))
                texts << text;
        });
        timer.start(10);
    }
    QStringList texts;

private:
    QTimer timer;
};

// Builds and shows the window, waiting until it is exposed so that simulated clicks land on
// laid-out widgets. Exposure failure only warns: QVERIFY returns without a value and cannot be
// used in a function that returns a pointer.
std::unique_ptr<Product> shownWindow()
{
    auto window = std::make_unique<Product>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("product window not exposed");
    return window;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs a slot with the one of the same
// name ending in _data, running it once for each table row.
class TestProduct : public QObject
{
    Q_OBJECT

private slots:
    void emptyTableShowsOnlyTheHeader();
    void addListsTheNameAsTyped_data();
    void addListsTheNameAsTyped();
    void emptyNameAddsNothing();
    void touchOpensTheFullKeyboard();
    void keyboardTextIsCutToTheStoredLength();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void deleteWithoutClickedRowAsksNothing();
    void refreshShowsOtherConnectionsChanges();
    void closeHidesAndTellsTheMainWindow();
    void writeFailuresAreReported_data();
    void writeFailuresAreReported();
    void failureReasons_data();
    void failureReasons();
    void unopenableDatabaseLeavesAnEmptyUsableWindow();
    void russianTextsFitAtEightPoints();
};

void TestProduct::emptyTableShowsOnlyTheHeader()
{
    seedProducts({});
    const Product window;
    const QTableWidget* table = tableOf(window);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 1);
    QVERIFY(table->horizontalHeaderItem(0));
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Вид продукта"));
    QVERIFY(table->verticalHeader()->isHidden());
    QCOMPARE(window.windowTitle(), QStringLiteral("Продукт"));
}

// The names are ones that careless handling would change. The SQL row closes a double-quoted
// literal and drops the table if it is pasted into a statement; the blanks row fails if the name
// is trimmed; the repeated "Соль" must give a third row, not be merged or refused.
void TestProduct::addListsTheNameAsTyped_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("typed");

    QTest::newRow("cyrillic into empty list") << QStringList{} << QStringLiteral("Мука пшеничная в/с");
    QTest::newRow("double quote") << QStringList{QStringLiteral("Соль")} << QStringLiteral("Сахар \"Экстра\"");
    QTest::newRow("semicolon and sql") << QStringList{QStringLiteral("Соль")}
                                       << QStringLiteral("x\"); DROP TABLE product; --");
    QTest::newRow("apostrophe") << QStringList{QStringLiteral("Соль")} << QStringLiteral("Кофе 'Арабика' д'Ор");
    QTest::newRow("existing name twice") << QStringList{QStringLiteral("Соль"), QStringLiteral("Перец")}
                                         << QStringLiteral("Соль");
    QTest::newRow("leading and trailing blanks") << QStringList{} << QStringLiteral("  Крахмал  ");
}

void TestProduct::addListsTheNameAsTyped()
{
    QFETCH(QStringList, before);
    QFETCH(QString, typed);
    seedProducts(before);
    const auto window = shownWindow();
    QCOMPARE(shownNames(*window), before);

    auto* field = child<QLineEdit>(*window, "newProductName");
    typeText(field, typed);
    // Proves that the typing arrived, so a later mismatch points at the adding and not at the
    // input.
    QCOMPARE(field->text(), typed);
    clickButton(*window, "addButton");

    // The new product gets the highest id and so belongs at the end: "Соль", "Перец" plus "Соль"
    // gives "Соль", "Перец", "Соль".
    const QStringList after = QStringList(before) << typed;
    QCOMPARE(shownNames(*window), after);
    QCOMPARE(storedNames(), after);
    // Adding leaves the typed name in the field; emptying it is a separate call,
    // clearNewProductName.
    QCOMPARE(field->text(), typed);
    // Checked after the add because refilling the list must not bring a hidden column into view.
    QCOMPARE(visibleColumns(*tableOf(*window)), 1);
}

void TestProduct::emptyNameAddsNothing()
{
    const QStringList names{QStringLiteral("Соль"), QStringLiteral("Перец")};
    seedProducts(names);
    const auto window = shownWindow();
    clickButton(*window, "addButton");
    QCOMPARE(shownNames(*window), names);
    QCOMPARE(storedNames(), names);
}

// No hardware keyboard at the machine: the name is typed on the screen.
void TestProduct::touchOpensTheFullKeyboard()
{
    seedProducts({QStringLiteral("Соль")});
    const auto window = shownWindow();
    auto* field = child<LineEditEmbedded>(*window, "newProductName");
    QVERIFY(field->height() >= TouchSize::Least);

    QTest::mouseClick(field, Qt::LeftButton);
    // The keyboard is asked for only after the click, the touch being what brings it up. The check
    // for null comes before the first use of the pointer.
    Keyboard* keyboard = field->currentKeyboard();
    QVERIFY(keyboard);
    // Retries while events are processed, since the keyboard need not be visible at the moment the
    // click returns.
    QTRY_VERIFY(keyboard->isVisible());
    QCOMPARE(field->keyboardType(), Keyboard::FullsizeKeyboard);
    QCOMPARE(keyboard->windowTitle(), QStringLiteral("Новый продукт"));
    keyboard->setMode(Keyboard::Ru);
    const KeyboardProbe probe(keyboard);
    // Shift acts on one letter: "П" is tapped as a capital and the following keys carry small
    // letters, giving "Перец 2" with the blank from the Space key.
    QVERIFY(probe.tapAll(QStringLiteral("Shift П е р е ц Space 2")));
    QVERIFY(probe.tap(QStringLiteral("Enter")));
    QVERIFY(!keyboard->isVisible());
    QCOMPARE(field->text(), QStringLiteral("Перец 2"));

    // A second touch edits the name in place; Esc leaves the field as it was.
    QTest::mouseClick(field, Qt::LeftButton);
    QTRY_VERIFY(keyboard->isVisible());
    // The keyboard opens with the field's present text, not empty. The next step changes that text
    // and then leaves with Esc, so a field updated during editing would be caught.
    QCOMPARE(probe.text(), QStringLiteral("Перец 2"));
    QVERIFY(probe.tapAll(QStringLiteral("<- Esc")));
    QCOMPARE(field->text(), QStringLiteral("Перец 2"));

    clickButton(*window, "addButton");
    const QStringList names{QStringLiteral("Соль"), QStringLiteral("Перец 2")};
    QCOMPARE(shownNames(*window), names);
    QCOMPARE(storedNames(), names);
}

void TestProduct::keyboardTextIsCutToTheStoredLength()
{
    seedProducts({});
    const auto window = shownWindow();
    auto* field = child<LineEditEmbedded>(*window, "newProductName");
    // The phrase has 15 characters with its trailing blank, so six copies make 90. The next check
    // keeps the test meaningful: if the limit ever reaches 90, nothing would be cut and a longer
    // text is needed.
    const QString typed = QStringLiteral("Мука пшеничная ").repeated(6);
    QVERIFY(typed.size() > Statements::productNameMaxLength);
    field->enterText(typed);
    // The same cut text is expected in the field and in data.db, so the operator sees before
    // adding exactly what will be stored.
    const QString kept = typed.left(Statements::productNameMaxLength);
    QCOMPARE(field->text(), kept);
    clickButton(*window, "addButton");
    QCOMPARE(storedNames(), QStringList{kept});
}

void TestProduct::deleteAsksFirst_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");

    // Ids 1, 3, 4, 5: the ids of the rows are not their numbers.
    QTest::newRow("yes, middle row") << 1 << QStringLiteral("Да")
                                     << QStringList{QStringLiteral("Соль"), QStringLiteral("Мука"),
                                                    QStringLiteral("Сахар \"Экстра\"")};
    QTest::newRow("yes, last row") << 3 << QStringLiteral("Да")
                                   << QStringList{QStringLiteral("Соль"), QStringLiteral("Перец"),
                                                  QStringLiteral("Мука")};
    QTest::newRow("no") << 1 << QStringLiteral("Нет")
                        << QStringList{QStringLiteral("Соль"), QStringLiteral("Перец"), QStringLiteral("Мука"),
                                       QStringLiteral("Сахар \"Экстра\"")};
}

void TestProduct::deleteAsksFirst()
{
    QFETCH(int, row);
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    seedProducts({QStringLiteral("Соль"), QStringLiteral("Удалённый"), QStringLiteral("Перец"),
                  QStringLiteral("Мука"), QStringLiteral("Сахар \"Экстра\"")},
                 {2});
    const auto window = shownWindow();
    clickRow(*window, row);

    // Hiding and showing again keeps the clicked row.
    window->hide();
    window->show();

    // Armed before the click, which does not return until the question is answered.
    ModalClicker::clickLater(answer);
    clickButton(*window, "delButton");
    QCOMPARE(ModalClicker::lastText(), QStringLiteral("Удалить выбранный вид продукта?"));
    QCOMPARE(shownNames(*window), left);
    QCOMPARE(storedNames(), left);

    if (answer == QStringLiteral("Да")) {
        // The deletion forgets the row: "Удалить" asks nothing until a new click.
        QuestionWatch watch;
        // With the row still remembered, this click would ask again, and the watch would count it.
        clickButton(*window, "delButton");
        QCOMPARE(watch.asked, 0);
        QCOMPARE(storedNames(), left);
    } else {
        // "Нет" keeps the row clicked: the next "Удалить" asks about it again.
        ModalClicker::clickLater(QStringLiteral("Да"));
        clickButton(*window, "delButton");
        // After "Нет" the expected list is still complete, so row is a valid index into it.
        // Removing row 1 leaves "Соль", "Мука" and "Сахар".
        QStringList rest = left;
        rest.removeAt(row);
        QCOMPARE(storedNames(), rest);
        QCOMPARE(shownNames(*window), rest);
    }
}

// Merely showing a filled list must not count as choosing a row; only a click does.
void TestProduct::deleteWithoutClickedRowAsksNothing()
{
    const QStringList names{QStringLiteral("Соль"), QStringLiteral("Перец")};
    seedProducts(names);
    const auto window = shownWindow();
    QuestionWatch watch;
    clickButton(*window, "delButton");
    QCOMPARE(watch.asked, 0);
    QCOMPARE(storedNames(), names);
}

void TestProduct::refreshShowsOtherConnectionsChanges()
{
    seedProducts({QStringLiteral("Соль"), QStringLiteral("Перец")});
    const auto window = shownWindow();
    // Chooses "Перец", which has id 2 and stands in row 1 for now.
    clickRow(*window, 1);
    {
        // The block closes this second connection before the window writes again, so it cannot
        // stand in the way of the later deletion.
        DbConnection other(dbName);
        other.exec(QString::fromUtf8(Statements::deleteProduct), {1});
        other.exec(QString::fromUtf8(Statements::insertProduct), {QStringLiteral("Гречка")});
    }
    // The list is a snapshot: changes made elsewhere appear only after refreshProducts.
    QCOMPARE(shownNames(*window), (QStringList{QStringLiteral("Соль"), QStringLiteral("Перец")}));
    window->refreshProducts();
    QCOMPARE(shownNames(*window), (QStringList{QStringLiteral("Перец"), QStringLiteral("Гречка")}));
    QCOMPARE(visibleColumns(*tableOf(*window)), 1);

    // The row clicked before the refresh is still the one deleted.
    ModalClicker::clickLater(QStringLiteral("Да"));
    // "Перец" has moved from row 1 to row 0, and row 1 now holds "Гречка". Deleting by the
    // remembered row number would remove the wrong product, so the choice has to follow the id.
    clickButton(*window, "delButton");
    QCOMPARE(storedNames(), QStringList{QStringLiteral("Гречка")});
    QCOMPARE(shownNames(*window), QStringList{QStringLiteral("Гречка")});
}

void TestProduct::closeHidesAndTellsTheMainWindow()
{
    seedProducts({});
    const auto window = shownWindow();
    auto* field = child<QLineEdit>(*window, "newProductName");
    typeText(field, QStringLiteral("Соль"));
    // A spy records only what is emitted after its creation, so both are set up before the click.
    // Closing emits each signal exactly once.
    QSignalSpy closed(window.get(), &Product::closeClicked);
    QSignalSpy hidden(window.get(), &Product::windowHided);

    clickButton(*window, "closeButton");
    QVERIFY(!window->isVisible());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(hidden.count(), 1);

    // What the main window does to open it again.
    window->clearNewProductName();
    window->show();
    QCOMPARE(field->text(), QString());
    // The window must still block the rest of the program when it is opened a second time.
    QVERIFY(window->isModal());
}

// A write data.db refuses is reported with its reason; the list on screen and
// the clicked row stay, so the operator can try again once the cause is gone.
void TestProduct::writeFailuresAreReported_data()
{
    QTest::addColumn<WriteFault::Kind>("kind");
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("reason");
    const QString busy = QStringLiteral("база занята другой программой");
    const QString readOnly = QStringLiteral("нет права записи в файл или папку");
    QTest::newRow("add, locked by another program") << WriteFault::Kind::LockedByOther << false << busy;
    QTest::newRow("add, read-only file") << WriteFault::Kind::ReadOnlyFile << false << readOnly;
    // SQLite creates its journal beside the database, so a directory without write permission
    // stops the write even when data.db itself is writable. The operator gets the same reason as
    // for a read-only file.
    QTest::newRow("add, read-only directory") << WriteFault::Kind::ReadOnlyDirectory << false << readOnly;
    // A file-size limit stands in for the full disk: the kernel answers EFBIG,
    // which SQLite reports as a plain write error (ENOSPC would read "диск заполнен").
    QTest::newRow("add, disk full") << WriteFault::Kind::DiskFull << false
                                    << QStringLiteral("ошибка записи на диск");
    QTest::newRow("delete, locked by another program") << WriteFault::Kind::LockedByOther << true << busy;
    QTest::newRow("delete, read-only file") << WriteFault::Kind::ReadOnlyFile << true << readOnly;
}

void TestProduct::writeFailuresAreReported()
{
    QFETCH(WriteFault::Kind, kind);
    QFETCH(bool, deleting);
    QFETCH(QString, reason);
    const QStringList names{QStringLiteral("Соль"), QStringLiteral("Перец")};
    seedProducts(names);
    // A file read-only from the start; made so under an open connection, the
    // kernel refuses the writes as input/output errors instead.
    WriteFault fault(kind, dbName);
    const bool fromStart = kind == WriteFault::Kind::ReadOnlyFile;
    // Some faults cannot be produced in every environment; the case is then skipped with the
    // reason instead of reported as a failure.
    if (fromStart && !fault.on())
        QSKIP(qPrintable(fault.why()));
    const auto window = shownWindow();
    clickRow(*window, 0);
    typeText(child<QLineEdit>(*window, "newProductName"), QStringLiteral("Мука"));
    // The other faults start only after the window has loaded its list and the row and name are
    // prepared, so they hit the write alone.
    if (!fromStart && !fault.on())
        QSKIP(qPrintable(fault.why()));
    // The watch takes the warning, while the question that precedes a deletion is answered by
    // clickLater.
    WarningWatch warnings;
    if (deleting)
        ModalClicker::clickLater(QStringLiteral("Да"));
    clickButton(*window, deleting ? "delButton" : "addButton");
    QCOMPARE(warnings.texts, QStringList{failureText(reason, deleting)});
    QCOMPARE(shownNames(*window), names);
    // Lifted before reading back, since a lock held by another program could keep storedNames from
    // reading too.
    fault.off();
    QCOMPARE(storedNames(), names);

    // Row 0 was clicked, so deleting leaves "Перец"; adding gives "Соль", "Перец", "Мука".
    const QStringList after = deleting ? QStringList{QStringLiteral("Перец")} : QStringList(names) << "Мука";
    if (deleting)
        ModalClicker::clickLater(QStringLiteral("Да"));
    // Nothing is typed or clicked again before this second attempt. It succeeds only if the
    // failure left both the name in the field and the chosen row untouched.
    clickButton(*window, deleting ? "delButton" : "addButton");
    // Still the one warning from the first attempt: the successful retry adds none.
    QCOMPARE(warnings.texts.size(), 1);
    QCOMPARE(storedNames(), after);
    QCOMPARE(shownNames(*window), after);
}

// The primary code decides; SQLite reports extended codes as well.
void TestProduct::failureReasons_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // An extended SQLite code keeps its primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff is 5, SQLITE_BUSY. Rows with extended codes fail if the whole value is
    // compared.
    QTest::newRow("full") << SQLITE_FULL << "диск заполнен";
    QTest::newRow("busy snapshot") << SQLITE_BUSY_SNAPSHOT << "база занята другой программой";
    QTest::newRow("locked shared cache") << SQLITE_LOCKED_SHAREDCACHE << "база занята другой программой";
    QTest::newRow("read-only, file moved") << SQLITE_READONLY_DBMOVED << "нет права записи в файл или папку";
    QTest::newRow("permission") << SQLITE_PERM << "нет права записи в файл или папку";
    QTest::newRow("cannot open a directory") << SQLITE_CANTOPEN_ISDIR << "нет права записи в файл или папку";
    QTest::newRow("corrupt index") << SQLITE_CORRUPT_INDEX << "база data.db повреждена";
    QTest::newRow("not a database") << SQLITE_NOTADB << "база data.db повреждена";
    QTest::newRow("no memory") << SQLITE_NOMEM << "не хватает памяти";
    QTest::newRow("too big") << SQLITE_TOOBIG << "запись слишком велика";
    QTest::newRow("cut short")
        << SQLITE_INTERRUPT << "чтение или запись длились дольше допустимого и были прерваны";
    QTest::newRow("write error") << SQLITE_IOERR_WRITE << "ошибка записи на диск";
    // A constraint violation has no wording of its own and gets the general write error text.
    QTest::newRow("constraint") << SQLITE_CONSTRAINT_UNIQUE << "ошибка записи на диск";
}

void TestProduct::failureReasons()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QCOMPARE(FailureText::reason(code), reason);
}

void TestProduct::unopenableDatabaseLeavesAnEmptyUsableWindow()
{
    QFile::remove(dbName);
    // SQLite cannot open a directory as a database, which makes the failure independent of user
    // rights.
    QVERIFY(QDir().mkdir(dbName));
    {
        // Outlives the window in the inner block, so the output of the destructors is captured
        // before it is checked.
        StderrCapture trace;
        {
            const auto window = shownWindow();
            QCOMPARE(shownNames(*window), QStringList{});
            QCOMPARE(tableOf(*window)->horizontalHeaderItem(0)->text(), QStringLiteral("Вид продукта"));

            typeText(child<QLineEdit>(*window, "newProductName"), QStringLiteral("Соль"));
            ModalClicker::clickLater(QStringLiteral("Ok"));
            clickButton(*window, "addButton");
            // A database that cannot be opened is reported in the words used for a refused write,
            // matching the SQLITE_CANTOPEN row of failureReasons.
            QCOMPARE(ModalClicker::lastText(), failureText(QStringLiteral("нет права записи в файл или папку"), false));
            QCOMPARE(shownNames(*window), QStringList{});
            window->refreshProducts();
            QCOMPARE(shownNames(*window), QStringList{});
            // Created only now, after the expected warning has been answered, so it counts boxes
            // from the delete button alone.
            QuestionWatch watch;
            clickButton(*window, "delButton");
            QCOMPARE(watch.asked, 0);

            QSignalSpy closed(window.get(), &Product::closeClicked);
            clickButton(*window, "closeButton");
            QCOMPARE(closed.count(), 1);
            QVERIFY(!window->isVisible());
        }
        QVERIFY(trace.text().contains("\nCan't open database: "));
        // The order follows from Qt ownership: the body of the window's destructor runs first, and
        // the base class then deletes the child field. The field's line being present also shows
        // that it was not leaked.
        QVERIFY(trace.text().endsWith("~Product()\n~LineEditEmbedded()\n"));
    }
    QDir().rmdir(dbName);
}

void TestProduct::russianTextsFitAtEightPoints()
{
    const QFont saved = QApplication::font();
    QFont small = saved;
    small.setPointSize(8);
    // Set before the window is created, so that its layout and size are worked out with the small
    // font. Fusion makes the size hints independent of the desktop's own style.
    QApplication::setFont(small);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    seedProducts({QStringLiteral("Мука пшеничная высшего сорта"), QStringLiteral("Соль")});
    const auto window = shownWindow();

    QStringList clipped;
    const auto widgets = window->findChildren<QWidget*>();
    for (const QWidget* w : widgets) {
        const bool hasText = qobject_cast<const QLabel*>(w) || qobject_cast<const QPushButton*>(w);
        // A widget smaller than its size hint in either direction cuts its text. Names are
        // collected instead of stopping at the first, so one failure lists all the clipped labels
        // and buttons.
        if (hasText && (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height()))
            clipped << w->objectName();
    }
    QCOMPARE(clipped, QStringList{});
    QVERIFY2(window->width() >= 372 && window->height() >= 270,
             qPrintable(QStringLiteral("%1 x %2").arg(window->width()).arg(window->height())));
    // Equal limits mean a fixed size: the operator cannot enlarge the window to uncover clipped
    // text, so everything has to fit from the start.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const QTableWidget* table = tableOf(*window);
    // Measured with the table's own font against the longer of the two seeded names.
    QVERIFY(table->columnWidth(0) >= table->fontMetrics().horizontalAdvance(QStringLiteral("Мука пшеничная высшего сорта")));
    // The font belongs to the whole application and would otherwise carry over into later windows.
    QApplication::setFont(saved);
}

M42_TEST_MAIN(TestProduct)
#include "tst_product.moc"
