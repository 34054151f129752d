/*
 * Tests the recipe manager dialog on its own, through its real widgets: listing, selecting,
 * renaming, deleting, describing, load and overwrite requests, and press-and-hold scrolling. A
 * test writes recipes into an emptied store, opens the dialog with Manager::open() and compares
 * what the widgets show with the files on disk. Questions are modal and run inside the widget call
 * that raises them, so a BoxAnswer has to exist before that call. Scrolling likewise runs inside
 * the mouse press, so releases and midway samples are scheduled on timers first. Store rule, path
 * and repeat timings are globals that init() puts back.
 */
#include "db/dbconnection.h"
#include "input/keyboard.h"
#include "input/lineeditembedded.h"
#include "input/texteditembedded.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptstore.h"
#include "boxanswer.h"
#include "formchild.h"
#include "recipefiles.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

// The manager's widgets by their form names.
struct Manager
{
    // Has to stay the first member, because the initialisers below search it for their widgets.
    // The pointers belong to the dialog and are valid only as long as it is.
    ReceiptDialog dialog;
    QListWidget* list = child<QListWidget>(dialog, "receiptListWidget");
    LineEditEmbedded* name = child<LineEditEmbedded>(dialog, "receiptNamelineEdit");
    TextEditEmbedded* description = child<TextEditEmbedded>(dialog, "descriptionTextEdit");
    QLabel* current = child<QLabel>(dialog, "currentReceiptNameLabel");
    QPushButton* up = child<QPushButton>(dialog, "upButton");
    QPushButton* down = child<QPushButton>(dialog, "downButton");
    QPushButton* upDescr = child<QPushButton>(dialog, "upDescrButton");
    QPushButton* downDescr = child<QPushButton>(dialog, "downDescrButton");
    QPushButton* close = child<QPushButton>(dialog, "closeButton");
    QPushButton* create = child<QPushButton>(dialog, "createReceiptButton");
    QPushButton* load = child<QPushButton>(dialog, "loadReceiptButton");
    QPushButton* remove = child<QPushButton>(dialog, "deleteReceiptButton");
    QPushButton* change = child<QPushButton>(dialog, "changeReceiptButton");

    // What the main window and the recipe button do to open it.
    void open(const QString& currentName = QString())
    {
        // The order matters: the flag decides where the store lies, the directory is created by
        // that rule, and the current recipe is selected once the dialog is shown. An empty name
        // means that there is no current recipe. Calling this on a visible dialog is allowed and
        // picks up recipes added since.
        storeInWorkingDir = true;
        dialog.createReceiptsStoreDir();
        dialog.setVisible(true);
        dialog.selectCurrentReceipt(currentName);
    }

    // Returns the raw entry texts in list order, with the line break each one ends in, so expected
    // values are written as "Alpha\n".
    QStringList entries() const
    {
        QStringList texts;
        for (int row = 0; row < list->count(); ++row)
            texts << list->item(row)->text();
        return texts;
    }

    // The expected lists in the tests depend on this order: create, close, load, overwrite,
    // delete.
    QList<bool> mainButtons() const
    {
        return { create->isEnabled(), close->isEnabled(), load->isEnabled(), change->isEnabled(), remove->isEnabled() };
    }
};

const QList<bool> allOn{ true, true, true, true, true };

using RecipeFiles::makeRecipe;

// Asks the file system and not the list, so a test can tell a changed widget from a changed store.
// Letter case counts as the file system has it: renameChecks() expects no MIX beside Mix, which
// needs a case-sensitive one.
bool recipeExists(const QString& name)
{
    return QFileInfo::exists(ReceiptStore::receiptPath(name));
}

// Presses the button; the press-and-hold loop runs inside this call.
// releaseAfterMs < 0 leaves the release to the loop's own end.
qint64 hold(QPushButton* button, int releaseAfterMs)
{
    // The release is scheduled before the press, since the press does not return while the button
    // is held; the timer fires from within the hold loop.
    if (releaseAfterMs >= 0)
        QTimer::singleShot(releaseAfterMs, button, [button] { QTest::mouseRelease(button, Qt::LeftButton); });
    QElapsedTimer clock;
    clock.start();
    QTest::mousePress(button, Qt::LeftButton);
    const qint64 elapsed = clock.elapsed();
    // A loop that ended by itself can leave the button down, and the next press has to start from
    // a raised button.
    if (releaseAfterMs < 0 && button->isDown())
        QTest::mouseRelease(button, Qt::LeftButton);
    return elapsed;
}

} // namespace

class TestReceiptDialog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
        // This deletes the directory as well as its files, so it is created again below; every
        // test starts from an empty store.
        QDir(receiptsStorePath).removeRecursively();
        ReceiptStore::createStoreDir();
        // The time limits in the scrolling tests are worked out from these three values and have
        // to be changed together with them.
        receiptRepeatDelay = 300;
        receiptRepeatSpeed = 100;
        receiptDescriptionRepeatSpeed = 5;
    }

    void openingCreatesTheStoreAndShowsNothing()
    {
        // Removes the directory init() has just made, so the test can tell that constructing the
        // dialog leaves the store alone and that opening creates it.
        QDir(receiptsStorePath).removeRecursively();
        Manager m;
        QVERIFY(!m.dialog.isVisible());
        QCOMPARE(m.dialog.size(), QSize(649, 432));
        // Holds when the layout's minimum is no larger than the dialog in either direction. A
        // minimum of 600 by 500 would be bounded to 600 by 432 and fail.
        QVERIFY(m.dialog.layout()->minimumSize().boundedTo(m.dialog.size()) == m.dialog.layout()->minimumSize());
        QCOMPARE(m.dialog.windowTitle(), QStringLiteral("Управление рецептами"));
        QVERIFY(!m.dialog.progressBar()->isVisible());
        // The bar is centred in the 649 by 432 dialog: (649 - 150) / 2 gives 249 and (432 - 26) /
        // 2 gives 203 in whole numbers.
        QCOMPARE(m.dialog.progressBar()->geometry(), QRect(249, 203, 150, 26));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/programs")));
        m.open();
        QVERIFY(QFileInfo(QDir::currentPath() + QStringLiteral("/programs")).isDir());
        QCOMPARE(m.list->count(), 0);
        QCOMPARE(m.current->text(), QStringLiteral("отсутствует"));
        QVERIFY(!m.name->isEnabled());
        QVERIFY(!m.description->isEnabled());
        // With an empty store only creating and closing make sense; the other three buttons need a
        // selected recipe.
        QCOMPARE(m.mainButtons(), (QList<bool>{ true, true, false, false, false }));
        QVERIFY(!m.up->isEnabled());
        QVERIFY(!m.down->isEnabled());
    }

    void selectingShowsNameAndDescription()
    {
        // Beta is written before Alpha, so the order checked below comes from sorting and not from
        // creation. The quotes in the description must come back unchanged.
        makeRecipe(QStringLiteral("Beta"), QStringLiteral("Второй \"рецепт\""));
        makeRecipe(QStringLiteral("Alpha"));
        Manager m;
        m.open(QStringLiteral("Beta"));
        QCOMPARE(m.entries(), (QStringList{ "Alpha\n", "Beta\n" }));
        QCOMPARE(m.current->text(), QStringLiteral("Beta"));
        QCOMPARE(m.list->currentRow(), 1);
        QCOMPARE(m.name->text(), QStringLiteral("Beta"));
        QCOMPARE(m.description->toPlainText(), QStringLiteral("Второй \"рецепт\""));
        QCOMPARE(m.mainButtons(), allOn);

        m.list->setCurrentRow(0);
        QCOMPARE(m.name->text(), QStringLiteral("Alpha"));
        QCOMPARE(m.description->toPlainText(), ReceiptStore::descriptionPlaceholder());

        // No current recipe: the first entry; the label keeps what it showed.
        m.dialog.hide();
        m.open();
        QCOMPARE(m.list->currentRow(), 0);
        QCOMPARE(m.current->text(), QStringLiteral("Beta"));

        // A current recipe no longer in the store: shown as current, nothing selected.
        m.open(QStringLiteral("Gone"));
        QCOMPARE(m.current->text(), QStringLiteral("Gone"));
        // Row 0 is not chosen as a substitute, so loading and deleting stay off and cannot hit a
        // recipe the user did not pick.
        QCOMPARE(m.list->currentRow(), -1);
        QVERIFY(m.name->text().isEmpty());
        QVERIFY(!m.remove->isEnabled());
        QVERIFY(!m.load->isEnabled());
    }

    void hostileFilesLeaveTheDialogUsable_data()
    {
        // The content column is written as raw bytes when sql is empty; otherwise the file is
        // built by running the sql statements.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("shown");
        const QString placeholder = ReceiptStore::descriptionPlaceholder();
        // A file that is no recipe of this console says why in place of its description.
        const QString refused = QStringLiteral("Файл рецепта повреждён или не создан этим пультом: %1.");
        QTest::newRow("not a database") << QByteArray(4096, '\x5a') << QString()
                                        << refused.arg(QStringLiteral("это не файл базы данных SQLite"));
        // SQLite takes a file of no length as an empty database, so this counts as a recipe
        // without a description and not as a damaged one.
        QTest::newRow("empty file") << QByteArray() << QString() << placeholder;
        QTest::newRow("another program's table")
            << QByteArray() << QStringLiteral("CREATE TABLE other (x TEXT)")
            << refused.arg(QStringLiteral("в файле есть объект, которого пульт не создаёт (чужая таблица)"));
        QTest::newRow("extra columns") << QByteArray()
                                       << QStringLiteral(
                                              "CREATE TABLE receiptdescription (description TEXT, n INTEGER, x BLOB);"
                                              "INSERT INTO receiptdescription VALUES ('Первая', 7, x'00ff');"
                                              "INSERT INTO receiptdescription VALUES ('Вторая', 8, NULL)")
                                       << refused.arg(QStringLiteral("в таблице receiptdescription не те столбцы"));
        // The table has the expected shape, so the file is accepted; a NULL description shows as
        // empty text and not as the placeholder.
        QTest::newRow("null description") << QByteArray()
                                          << QStringLiteral("CREATE TABLE receiptdescription (description TEXT);"
                                                            "INSERT INTO receiptdescription VALUES (NULL)")
                                          << QString();
    }

    void hostileFilesLeaveTheDialogUsable()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, sql);
        QFETCH(QString, shown);
        const QString path = ReceiptStore::receiptPath(QStringLiteral("Odd"));
        if (sql.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        } else {
            DbConnection db(path);
            // Splitting at semicolons is enough because no literal in the data rows contains one,
            // and the scripts do not end in one, which would give an empty statement.
            for (const QString& statement : sql.split(QLatin1Char(';')))
                QCOMPARE(db.exec(statement), 0);
        }
        // Sorts after "Odd" and stays in the store, so there is an entry left to select once the
        // odd file is deleted.
        makeRecipe(QStringLiteral("Plain"));

        Manager m;
        m.open(QStringLiteral("Odd"));
        QCOMPARE(m.name->text(), QStringLiteral("Odd"));
        QCOMPARE(m.description->toPlainText(), shown);
        // The reason reads in full contrast but cannot be edited into the file
        // as its description: a touch opens no keyboard.
        const bool refused = shown.startsWith(QStringLiteral("Файл рецепта"));
        QVERIFY(m.description->isEnabled());
        QCOMPARE(m.description->isLocked(), refused);
        // A text edit receives its mouse events through the viewport, so the touch is sent there
        // and not to the widget itself.
        QTest::mouseClick(m.description->viewport(), Qt::LeftButton);
        // No keyboard object and a hidden keyboard both count as not opened.
        QCOMPARE(m.description->currentKeyboard() && m.description->currentKeyboard()->isVisible(), !refused);
        if (m.description->currentKeyboard())
            m.description->currentKeyboard()->hide();

        // The file can still be renamed, described, requested and deleted.
        {
            BoxAnswer yes(QStringLiteral("Да"));
            m.name->enterText(QStringLiteral("Odd2"));
            QVERIFY(yes.seen());
        }
        QVERIFY(recipeExists(QStringLiteral("Odd2")));
        QCOMPARE(m.name->text(), QStringLiteral("Odd2"));
        QSignalSpy loads(&m.dialog, &ReceiptDialog::receiptCanBeLoaded);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            m.load->click();
        }
        QCOMPARE(loads.count(), 1);
        // A request leaves the main buttons disabled until a result is reported. The failure
        // enables them again and hides the dialog, so it has to be reopened before the deletion.
        m.dialog.receiptWasNotLoaded();
        QCOMPARE(m.mainButtons(), allOn);
        m.open(QStringLiteral("Odd2"));
        {
            BoxAnswer yes(QStringLiteral("Да"));
            m.remove->click();
        }
        QVERIFY(!recipeExists(QStringLiteral("Odd2")));
        QCOMPARE(m.entries(), QStringList{ "Plain\n" });
        QCOMPARE(m.name->text(), QStringLiteral("Plain"));
    }

    void renameChecks_data()
    {
        // An empty answer column means that no box may appear at all; title and text are then
        // empty too.
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("renamed");

        const QString forbidden = QStringLiteral("Символы \\ / : * ? \" > | в названии рецепта не допустимы");
        // A new name that differs from the recipe's own only in letter case is dropped without a
        // question, and the old spelling comes back.
        QTest::newRow("same name, other case") << QStringLiteral("MIX") << QString() << QString() << QString() << false;
        QTest::newRow("empty") << QString() << QStringLiteral("Ok") << QStringLiteral("Рецепт")
                               << QStringLiteral("Название рецепта не должно быть пустым") << false;
        // "Zeta" is the second recipe the test creates, so the name is refused with a notice and
        // the yes-or-no question is not reached.
        QTest::newRow("taken") << QStringLiteral("Zeta") << QStringLiteral("Ok")
                               << QStringLiteral("Переименовать рецепт")
                               << QStringLiteral("Рецепт с названием \"Zeta\" существует") << false;
        QTest::newRow("less-than") << QStringLiteral("a<b") << QStringLiteral("Ok") << QStringLiteral("Рецепт")
                                   << forbidden << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("Ok") << QStringLiteral("Рецепт") << forbidden
                               << false;
        QTest::newRow("declined") << QStringLiteral("Новый") << QStringLiteral("Нет")
                                  << QStringLiteral("Переименовать рецепт")
                                  << QStringLiteral("Переименовать \"Mix\" в \"Новый\"") << false;
        QTest::newRow("accepted") << QStringLiteral("Новый") << QStringLiteral("Да")
                                  << QStringLiteral("Переименовать рецепт")
                                  << QStringLiteral("Переименовать \"Mix\" в \"Новый\"") << true;
        // Taken is decided by the list, letter case included.
        QTest::newRow("other recipe in other case")
            << QStringLiteral("zeta") << QStringLiteral("Да") << QStringLiteral("Переименовать рецепт")
            << QStringLiteral("Переименовать \"Mix\" в \"zeta\"") << true;
    }

    void renameChecks()
    {
        QFETCH(QString, newName);
        QFETCH(QString, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(bool, renamed);
        makeRecipe(QStringLiteral("Mix"), QStringLiteral("Описание Mix"));
        makeRecipe(QStringLiteral("Zeta"));
        Manager m;
        m.open(QStringLiteral("Mix"));
        QSignalSpy renames(&m.dialog, &ReceiptDialog::receiptRenamed);

        // No button is called "none", so an unexpected box is answered with its first button, and
        // seen() then fails the test where it would otherwise hang.
        BoxAnswer box(answer.isEmpty() ? QStringLiteral("none") : answer);
        m.name->enterText(newName);
        QCOMPARE(box.seen(), !answer.isEmpty());
        QCOMPARE(box.title(), title);
        QCOMPARE(box.text(), text);

        const QString shownName = renamed ? newName : QStringLiteral("Mix");
        QCOMPARE(recipeExists(QStringLiteral("Mix")), !renamed);
        // "Zeta" exists in every row because the test made it; any other new name may exist only
        // after an accepted rename.
        QCOMPARE(recipeExists(newName), renamed || newName == QStringLiteral("Zeta"));
        QCOMPARE(renames.count(), renamed ? 1 : 0);
        QCOMPARE(m.name->text(), shownName);
        // The renamed recipe is also the current one, so this label has to follow the rename
        // together with the name field and the list entry.
        QCOMPARE(m.current->text(), shownName);
        QCOMPARE(m.list->currentItem()->text(), shownName + QLatin1Char('\n'));
        // Renaming must carry the stored description along, and a refused rename must not clear
        // the field.
        QCOMPARE(m.description->toPlainText(), QStringLiteral("Описание Mix"));
        if (renamed) {
            QCOMPARE(renames.at(0), (QVariantList{ QStringLiteral("Mix"), newName }));
            // The list is expected in plain string order, where capitals come before small
            // letters: renaming to "zeta" gives "Zeta\n" and then "zeta\n".
            QStringList sorted = { newName + QLatin1Char('\n'), QStringLiteral("Zeta\n") };
            sorted.sort();
            QCOMPARE(m.entries(), sorted);
        }
    }

    void renamingAnotherRecipeKeepsTheCurrentName()
    {
        makeRecipe(QStringLiteral("Current"));
        makeRecipe(QStringLiteral("Other"));
        Manager m;
        m.open(QStringLiteral("Current"));
        // Selects "Other" while "Current" remains the loaded recipe, so the renamed entry and the
        // current label are different recipes.
        m.list->setCurrentRow(1);
        BoxAnswer yes(QStringLiteral("Да"));
        m.name->enterText(QStringLiteral("A first"));
        QVERIFY(yes.seen());
        QCOMPARE(m.current->text(), QStringLiteral("Current"));
        QCOMPARE(m.entries(), (QStringList{ "A first\n", "Current\n" }));
        // "A first" sorts before "Current", so the renamed entry moves from row 1 to row 0 and the
        // selection has to move with it.
        QCOMPARE(m.list->currentRow(), 0);
        QCOMPARE(m.name->text(), QStringLiteral("A first"));
    }

    void deleting()
    {
        makeRecipe(QStringLiteral("A"), QStringLiteral("a"));
        makeRecipe(QStringLiteral("B"), QStringLiteral("b"));
        makeRecipe(QStringLiteral("C"), QStringLiteral("c"));
        Manager m;
        m.open(QStringLiteral("B"));
        {
            // The declined question comes first: file and list must be untouched before the same
            // button is tried with a yes.
            BoxAnswer no(QStringLiteral("Нет"));
            m.remove->click();
            QCOMPARE(no.title(), QStringLiteral("Удаление рецепта"));
            QCOMPARE(no.text(), QStringLiteral("Удалить рецепт \"B\""));
        }
        QVERIFY(recipeExists(QStringLiteral("B")));
        QCOMPARE(m.list->count(), 3);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            m.remove->click();
        }
        QVERIFY(!recipeExists(QStringLiteral("B")));
        QCOMPARE(m.entries(), (QStringList{ "A\n", "C\n" }));
        // A neighbour is selected and shown; the current name stays as it was.
        QCOMPARE(m.name->text(), m.list->currentItem()->text().chopped(1));
        // Each description is its recipe's name in lower case, so this shows that name and
        // description belong together whichever neighbour was selected.
        QCOMPARE(m.description->toPlainText(), m.name->text().toLower());
        QCOMPARE(m.current->text(), QStringLiteral("B"));

        // One BoxAnswer answers a single box, so each of the two remaining deletions gets its own.
        for (int i = 0; i < 2; ++i) {
            BoxAnswer yes(QStringLiteral("Да"));
            m.remove->click();
        }
        QCOMPARE(m.list->count(), 0);
        QVERIFY(ReceiptStore::receiptNames().isEmpty());
        QVERIFY(!m.name->isEnabled());
        QVERIFY(!m.description->isEnabled());
        QVERIFY(m.name->text().isEmpty());
        // The same state as after opening an empty store.
        QCOMPARE(m.mainButtons(), (QList<bool>{ true, true, false, false, false }));
    }

    void changingTheDescription()
    {
        makeRecipe(QStringLiteral("Mix"));
        makeRecipe(QStringLiteral("Other"), QStringLiteral("Чужое"));
        Manager m;
        m.open(QStringLiteral("Mix"));
        // The placeholder is replaced without a question.
        const QString typed = QStringLiteral("Мука \"высший\" сорт'); --");
        // The text holds both kinds of quotes and SQL punctuation, so it reads back unchanged only
        // if it does not reach a statement unescaped.
        m.description->enterText(typed);
        QCOMPARE(ReceiptStore::readDescription(ReceiptStore::receiptPath(QStringLiteral("Mix"))), typed);
        // The change must land in the selected recipe's file and leave its neighbour alone.
        QCOMPARE(ReceiptStore::readDescription(ReceiptStore::receiptPath(QStringLiteral("Other"))),
                 QStringLiteral("Чужое"));
        {
            // Emptied after the question: stored as the placeholder.
            BoxAnswer yes(QStringLiteral("Да"));
            // A real description is stored by now, so this second change does raise a question.
            m.description->enterText(QString());
            QCOMPARE(yes.text(), QStringLiteral("Изменить описание рецепта"));
        }
        // Moving to the other recipe and back makes the dialog fill the field again, so the check
        // sees what was stored and not what was typed.
        m.list->setCurrentRow(1);
        m.list->setCurrentRow(0);
        QCOMPARE(m.description->toPlainText(), ReceiptStore::descriptionPlaceholder());
    }

    void loadAndOverwriteRequests_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<bool>("success");
        QTest::newRow("loaded") << false << true;
        QTest::newRow("not loaded") << false << false;
        QTest::newRow("overwritten") << true << true;
        QTest::newRow("not overwritten") << true << false;
    }

    void loadAndOverwriteRequests()
    {
        QFETCH(bool, overwrite);
        QFETCH(bool, success);
        makeRecipe(QStringLiteral("Old"));
        makeRecipe(QStringLiteral("Mix"));
        Manager m;
        m.open(QStringLiteral("Old"));
        // "Mix" sorts before "Old", so row 0 is a recipe other than the current one. That lets the
        // label check at the end tell a load from an overwrite.
        m.list->setCurrentRow(0);
        QCOMPARE(m.name->text(), QStringLiteral("Mix"));
        QPushButton* button = overwrite ? m.change : m.load;
        QSignalSpy requests(&m.dialog,
                            overwrite ? &ReceiptDialog::receiptCanBeRewrited : &ReceiptDialog::receiptCanBeLoaded);
        QSignalSpy loaded(&m.dialog, &ReceiptDialog::receiptLoaded);
        QSignalSpy rewritten(&m.dialog, &ReceiptDialog::receiptRewrited);

        {
            BoxAnswer no(QStringLiteral("Нет"));
            button->click();
            QCOMPARE(no.title(), overwrite ? QStringLiteral("Изменение рецепта") : QStringLiteral("Загрузка рецепта"));
            QCOMPARE(no.text(),
                     overwrite ? QStringLiteral("Перезаписать рецепт \"Mix\"")
                               : QStringLiteral("Загрузить рецепт \"Mix\""));
        }
        // A declined question sends no request and leaves the buttons as they were.
        QCOMPARE(requests.count(), 0);
        QCOMPARE(m.mainButtons(), allOn);

        // The main window answers within the emission, as it does in operation.
        QList<QList<bool>> duringRequest;
        // Connected after the declined round, so the recorded states come from the accepted
        // request alone.
        connect(&m.dialog, overwrite ? &ReceiptDialog::receiptCanBeRewrited : &ReceiptDialog::receiptCanBeLoaded, this,
                [&] {
                    // Sampled before a result slot is called, since that slot enables the buttons
                    // again.
                    duringRequest << m.mainButtons();
                    m.dialog.progressBar()->show();
                    m.dialog.progressBar()->hide();
                    if (overwrite)
                        success ? m.dialog.receiptWasRewrited() : m.dialog.receiptWasNotRewrited();
                    else
                        success ? m.dialog.receiptWasLoaded() : m.dialog.receiptWasNotLoaded();
                });
        {
            BoxAnswer yes(QStringLiteral("Да"));
            button->click();
        }
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toString(), receiptsStorePath + QStringLiteral("Mix.db"));
        // Exactly one entry with all five off: there was a single emission, and even the close
        // button was locked while it ran.
        QCOMPARE(duringRequest, (QList<QList<bool>>{ { false, false, false, false, false } }));
        QCOMPARE(m.mainButtons(), allOn);
        QVERIFY(!m.dialog.isVisible());
        // Success and failure both hide the dialog and clear the selection.
        QCOMPARE(m.list->currentRow(), -1);
        // Even a failed load names the requested recipe as current; an overwrite never does.
        QCOMPARE(m.current->text(), overwrite ? QStringLiteral("Old") : QStringLiteral("Mix"));
        // The request's outcome is announced on success only, and by the signal of its own kind;
        // the other one stays silent.
        QCOMPARE(loaded.count(), !overwrite && success ? 1 : 0);
        QCOMPARE(rewritten.count(), overwrite && success ? 1 : 0);
        // The request carries the file's path, while the result signals carry the bare recipe
        // name.
        if (success)
            QCOMPARE((overwrite ? rewritten : loaded).at(0).at(0).toString(), QStringLiteral("Mix"));
    }

    void enableAndDisableSlots()
    {
        makeRecipe(QStringLiteral("Mix"));
        Manager m;
        m.open();
        m.dialog.desableChangeLoadReceiptButtons();
        // Creating, loading and overwriting are switched off; closing and deleting remain
        // available.
        QCOMPARE(m.mainButtons(), (QList<bool>{ false, true, false, false, true }));
        // Selecting an entry normally enables its buttons, so the selection is dropped and made
        // again to show that it does not override the lock.
        m.list->setCurrentRow(-1);
        m.list->setCurrentRow(0);
        QVERIFY(!m.load->isEnabled());
        QVERIFY(!m.change->isEnabled());
        m.dialog.enableChangeLoadReceiptButtons();
        QCOMPARE(m.mainButtons(), allOn);
        m.dialog.desableLoadReceiptButton();
        // Unlike the call above, this one switches off loading and nothing else.
        QCOMPARE(m.mainButtons(), (QList<bool>{ true, true, false, true, true }));
    }

    void listScrollButtons()
    {
        for (int i = 0; i < 3; ++i)
            makeRecipe(QStringLiteral("Few %1").arg(i));
        Manager m;
        m.open();
        // Lets pending layout work finish first. A waiting check would pass at once here, because
        // the buttons may be disabled simply for lack of a layout.
        QCoreApplication::processEvents();
        QVERIFY(!m.up->isEnabled());
        QVERIFY(!m.down->isEnabled());

        for (int i = 3; i < 30; ++i)
            makeRecipe(QStringLiteral("Few %1").arg(i, 2, 10, QLatin1Char('0')));
        // Opening the dialog while it is visible rereads the store; with 30 entries the list no
        // longer fits.
        m.open();
        QTRY_VERIFY(m.down->isEnabled());
        QVERIFY(!m.up->isEnabled());
    }

    void shortTouchMovesOneRow()
    {
        for (int i = 0; i < 30; ++i)
            makeRecipe(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("d%1").arg(i));
        Manager m;
        m.open();
        QTRY_VERIFY(m.down->isEnabled());
        // The release after 120 ms falls well inside the 300 ms delay, so no repeated step is due
        // and the touch moves exactly one row.
        hold(m.down, 120);
        QCOMPARE(m.list->currentRow(), 1);
        QCOMPARE(m.name->text(), QStringLiteral("R01"));
        QCOMPARE(m.description->toPlainText(), QStringLiteral("d1"));
        QVERIFY(m.up->isEnabled());
        hold(m.up, 120);
        QCOMPARE(m.list->currentRow(), 0);
        QCOMPARE(m.name->text(), QStringLiteral("R00"));
        // Back at row 0 there is nothing above, so the button switches itself off.
        QVERIFY(!m.up->isEnabled());
    }

    void holdingScrollsToTheEnd()
    {
        for (int i = 0; i < 30; ++i)
            makeRecipe(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("d%1").arg(i));
        Manager m;
        m.open();
        QTRY_VERIFY(m.down->isEnabled());

        // Sampled while held: fields empty, the selection on its way.
        int rowMidway = -2;
        QString nameMidway = QStringLiteral("unset");
        QTimer::singleShot(900, &m.dialog, [&] {
            rowMidway = m.list->currentRow();
            nameMidway = m.name->text() + m.description->toPlainText();
        });
        // 300 ms before the first step, then 28 more steps of 100 ms to row 29.
        const qint64 elapsed = hold(m.down, -1);
        // 300 + 28 * 100 gives 3100 ms; the lower limit allows 100 ms less and the upper one
        // leaves room for a slow machine.
        QVERIFY2(elapsed >= 3000 && elapsed < 5000, qPrintable(QString::number(elapsed)));
        // Steps fall at 300, 400 and so on up to 900 ms, which makes row 7 the furthest possible
        // at the sample; rows 4 to 6 allow for late timers.
        QVERIFY2(rowMidway >= 4 && rowMidway <= 7, qPrintable(QString::number(rowMidway)));
        QCOMPARE(nameMidway, QString());
        QCOMPARE(m.list->currentRow(), 29);
        QVERIFY(!m.down->isEnabled());
        QVERIFY(m.up->isEnabled());
        QCOMPARE(m.name->text(), QStringLiteral("R29"));
        QCOMPARE(m.description->toPlainText(), QStringLiteral("d29"));

        // Released midway: the details of the entry reached are shown.
        const qint64 upElapsed = hold(m.up, 650);
        QVERIFY(upElapsed < 1300);
        const int row = m.list->currentRow();
        // Steps at 300, 400, 500 and 600 ms come before the release at 650, which leads from row
        // 29 to row 25; two fewer are tolerated.
        QVERIFY2(row >= 25 && row <= 27, qPrintable(QString::number(row)));
        QCOMPARE(m.name->text(), QStringLiteral("R%1").arg(row, 2, 10, QLatin1Char('0')));
        QCOMPARE(m.description->toPlainText(), QStringLiteral("d%1").arg(row));
    }

    void holdEndsWhenTheDialogHides()
    {
        for (int i = 0; i < 30; ++i)
            makeRecipe(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')));
        Manager m;
        m.open();
        QTRY_VERIFY(m.down->isEnabled());
        // Hides the dialog while the button is still down, with no release sent, so the loop has
        // to notice the hiding by itself.
        QTimer::singleShot(500, &m.dialog, [&] { m.dialog.hide(); });
        const qint64 elapsed = hold(m.down, -1);
        // Scrolling on to the last row would take about 3100 ms, so a loop that ignored the hiding
        // would exceed this limit.
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    void holdingScrollsTheDescription()
    {
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("Строка описания %1").arg(i);
        makeRecipe(QStringLiteral("Long"), lines.join(QLatin1Char('\n')));
        Manager m;
        m.open();
        QTRY_VERIFY(m.downDescr->isEnabled());
        QVERIFY(!m.upDescr->isEnabled());
        QScrollBar* bar = m.description->verticalScrollBar();
        const int maximum = bar->maximum();
        // A short range would make the timing below meaningless, and the upward hold needs room
        // for up to 41 pixels.
        QVERIFY(maximum > 100);

        // One pixel every 5 ms down to the end.
        const qint64 elapsed = hold(m.downDescr, -1);
        QCOMPARE(bar->value(), maximum);
        QVERIFY(!m.downDescr->isEnabled());
        QVERIFY(m.upDescr->isEnabled());
        // For a range of 400 pixels this allows 1980 ms up to just under 3800 ms, so scrolling at
        // half the speed fails.
        QVERIFY2(elapsed >= maximum * 5 - 20 && elapsed < maximum * 9.5,
                 qPrintable(QStringLiteral("%1 ms for %2 px").arg(elapsed).arg(maximum)));

        hold(m.upDescr, 200);
        const int moved = maximum - bar->value();
        // At 5 ms a pixel, 200 ms gives 40 pixels; one more is allowed at the edge, and 25 still
        // passes when timers run late.
        QVERIFY2(moved >= 25 && moved <= 41, qPrintable(QString::number(moved)));
        QVERIFY(m.downDescr->isEnabled());
    }

    void closingAndTraces()
    {
        makeRecipe(QStringLiteral("Mix"));
        auto m = std::make_unique<Manager>();
        m->open(QStringLiteral("Mix"));
        m->close->click();
        QVERIFY(!m->dialog.isVisible());
        // "Mix" was selected before, so closing clears the selection as well as hiding the dialog.
        QCOMPARE(m->list->currentRow(), -1);
    }
};

M42_TEST_MAIN(TestReceiptDialog)
#include "tst_receiptdialog.moc"
