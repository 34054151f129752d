/*
 * Drives the recipe button together with the manager and save dialogs reached through it, and
 * checks the signals, labels and dialog visibility that follow. A test writes recipe files into
 * the store, builds a Recipes fixture, opens the manager and clicks real widgets, while a
 * BoxAnswer set up beforehand answers the modal question. The tests stand in for the main window:
 * they watch the request signals and call the result slots, or connect the two directly. The store
 * rule, the store path and the repeat timings are shared by the whole process, so init() resets
 * them before each test.
 */
#include "input/lineeditembedded.h"
#include "recipes/receiptbutton.h"
#include "recipes/receiptdialog.h"
#include "recipes/receiptstore.h"
#include "recipes/savereceiptdialog.h"
#include "boxanswer.h"
#include "formchild.h"
#include "recipefiles.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>

namespace {

// Members are initialised in declaration order, so button has to stay first: manager is taken from
// it, creation from manager, and the widget pointers from all three. The pointers own nothing and
// are valid only while button lives.
struct Recipes
{
    ReceiptButton button;
    ReceiptDialog* manager = button.receiptDialog();
    SaveReceiptDialog* creation = manager->saveReceiptDialog();
    QPushButton* editor = child<QPushButton>(button, "receiptEditorButton");
    QListWidget* list = child<QListWidget>(*manager, "receiptListWidget");
    LineEditEmbedded* name = child<LineEditEmbedded>(*manager, "receiptNamelineEdit");
    QLabel* current = child<QLabel>(*manager, "currentReceiptNameLabel");

    // As the main window's receiptDialogOpened() does.
    void openManager()
    {
        // Constructing the manager has cleared this flag, so it is set again before the directory
        // is created; otherwise the dialog would not work by the rule under which the test made
        // its recipes.
        storeInWorkingDir = true;
        manager->createReceiptsStoreDir();
        button.showReceiptDialog();
    }
};

using RecipeFiles::makeRecipe;

} // namespace

class TestReceiptButton : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        storeInWorkingDir = true;
        ReceiptStore::createStoreDir();
        // removeRecursively() deletes the directory itself along with its files, so it has to be
        // created again before a test can put recipes there.
        QDir(receiptsStorePath).removeRecursively();
        ReceiptStore::createStoreDir();
        // Tests change these three through the button's properties, and the values would otherwise
        // carry over into the next test.
        receiptRepeatDelay = 300;
        receiptRepeatSpeed = 100;
        receiptDescriptionRepeatSpeed = 5;
    }

    void startsWithoutRecipe()
    {
        Recipes r;
        QCOMPARE(r.button.size(), QSize(130, 62));
        // With no recipe loaded the button shows the word for "absent", and receiptName() returns
        // that same word, not an empty string.
        QCOMPARE(r.editor->text(), QStringLiteral("отсутствует"));
        QCOMPARE(r.button.receiptName(), QStringLiteral("отсутствует"));
        QCOMPARE(r.editor->iconSize(), QSize(48, 48));
        QVERIFY(!r.manager->isVisible());
        QVERIFY(!r.creation->isVisible());
        // The manager's constructor leaves the store rule at the fallback.
        QVERIFY(!storeInWorkingDir);
    }

    void propertiesAreProcessWide()
    {
        Recipes r;
        QCOMPARE(r.button.property("repeatdelay").toUInt(), 300u);
        QCOMPARE(r.button.property("repeatspeed").toUInt(), 100u);
        QCOMPARE(r.button.property("descriptionrepeatspeed").toUInt(), 5u);
        // The second button exists before the values are changed, so it can only report the new
        // ones if both read the same storage; a copy taken at construction would fail here.
        ReceiptButton other;
        QVERIFY(r.button.setProperty("repeatdelay", 40u));
        QVERIFY(r.button.setProperty("repeatspeed", 20u));
        QVERIFY(r.button.setProperty("descriptionrepeatspeed", 7u));
        QCOMPARE(other.property("repeatdelay").toUInt(), 40u);
        QCOMPARE(other.property("repeatspeed").toUInt(), 20u);
        QCOMPARE(other.property("descriptionrepeatspeed").toUInt(), 7u);
        for (const char* name : { "repeatdelay", "repeatspeed", "descriptionrepeatspeed" }) {
            const QMetaProperty p
                = ReceiptButton::staticMetaObject.property(ReceiptButton::staticMetaObject.indexOfProperty(name));
            QVERIFY(p.isReadable() && p.isWritable() && p.isDesignable() && p.isScriptable() && p.isStored());
            // toUInt() converts other number types as well, so the value checks above would not
            // notice a changed property type; this one does.
            QCOMPARE(p.metaType(), QMetaType::fromType<uint>());
        }
    }

    void holdTimingFollowsTheProperties_data()
    {
        QTest::addColumn<uint>("delay");
        QTest::addColumn<uint>("speed");
        QTest::newRow("designed") << 300u << 100u;
        QTest::newRow("changed") << 100u << 40u;
    }

    void holdTimingFollowsTheProperties()
    {
        QFETCH(uint, delay);
        QFETCH(uint, speed);
        // Two digits keep the sorted order equal to the numeric one, so the last of the 25 recipes
        // is R24 at row 24.
        for (int i = 0; i < 25; ++i)
            makeRecipe(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')));
        Recipes r;
        r.button.setProperty("repeatdelay", delay);
        r.button.setProperty("repeatspeed", speed);
        r.openManager();
        QPushButton* down = child<QPushButton>(*r.manager, "downButton");
        QTRY_VERIFY(down->isEnabled());
        QElapsedTimer clock;
        clock.start();
        // The press returns when the hold loop inside it has finished, so the clock read next
        // covers the whole scroll. No release is sent: the loop has to end by itself at the last
        // row.
        QTest::mousePress(down, Qt::LeftButton);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(r.list->currentRow(), 24);
        // The delay, then 23 more steps to the last row; twice as slow must fail.
        const qint64 expected = delay + 23 * speed;
        // For the first data row 300 + 23 * 100 gives 2600 ms, so 2580 to 4159 passes; for the
        // second 100 + 23 * 40 gives 1020 ms, so 1000 to 1631 passes.
        QVERIFY2(elapsed >= expected - 20 && elapsed < expected * 16 / 10,
                 qPrintable(QStringLiteral("%1 ms, expected %2").arg(elapsed).arg(expected)));
    }

    void relaysRequestsWithThePath()
    {
        makeRecipe(QStringLiteral("Mix"));
        Recipes r;
        // The spies watch the button and not the dialogs, so a count shows that the dialog's
        // request was passed on.
        QSignalSpy opened(&r.button, &ReceiptButton::receiptDialogOpened);
        QSignalSpy closed(&r.button, &ReceiptButton::receiptDialogClosed);
        QSignalSpy create(&r.button, &ReceiptButton::createReceiptButtonClicked);
        QSignalSpy loads(&r.button, &ReceiptButton::receiptCanBeLoaded);
        QSignalSpy rewrites(&r.button, &ReceiptButton::receiptCanBeRewrited);
        QSignalSpy saves(&r.button, &ReceiptButton::receiptCanBeSaved);

        r.editor->click();
        QCOMPARE(opened.count(), 1);
        r.openManager();
        QVERIFY(r.manager->isVisible());
        QCOMPARE(r.name->text(), QStringLiteral("Mix"));
        const QString path = receiptsStorePath + QStringLiteral("Mix.db");
        {
            // The click does not return until the question is answered, so the answer must be in
            // place before it. The block ends the BoxAnswer's life before another box can appear.
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "loadReceiptButton")->click();
        }
        QCOMPARE(loads.count(), 1);
        QCOMPARE(loads.at(0).at(0).toString(), path);
        // Reports the failed outcome, which hides the manager; that is why it is opened again
        // before the next request.
        r.button.receiptWasNotLoaded();
        QVERIFY(!r.manager->isVisible());

        r.openManager();
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "changeReceiptButton")->click();
        }
        QCOMPARE(rewrites.count(), 1);
        QCOMPARE(rewrites.at(0).at(0).toString(), path);
        r.button.receiptWasNotRewrited();

        r.openManager();
        r.manager->createReceiptButton()->click();
        QCOMPARE(create.count(), 1);
        r.manager->closeButton()->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!r.manager->isVisible());

        r.button.showCreateReceiptDialog();
        QVERIFY(r.creation->isVisible());
        child<LineEditEmbedded>(*r.creation, "receiptNamelineEdit")->enterText(QStringLiteral("New"));
        child<QPushButton>(*r.creation, "saveButton")->click();
        QCOMPARE(saves.count(), 1);
        QCOMPARE(saves.at(0).at(0).toString(), receiptsStorePath + QStringLiteral("New.db"));
        // One load and one overwrite were requested earlier; saving through the creation dialog
        // must add to neither.
        QCOMPARE(loads.count() + rewrites.count(), 2);
    }

    // The request signals are wired straight to the success slots, which take the same path, so
    // every request here succeeds while it is still being emitted.
    void resultSlotsReachTheDialogs()
    {
        makeRecipe(QStringLiteral("Alpha"));
        makeRecipe(QStringLiteral("Beta"));
        Recipes r;
        // Load: the button and the manager name the recipe.
        connect(&r.button, &ReceiptButton::receiptCanBeLoaded, &r.button, &ReceiptButton::receiptWasLoaded);
        connect(&r.button, &ReceiptButton::receiptCanBeRewrited, &r.button, &ReceiptButton::receiptWasRewrited);
        connect(&r.button, &ReceiptButton::receiptCanBeSaved, &r.button, &ReceiptButton::receiptWasSaved);
        r.openManager();
        // The list is sorted, so row 1 is Beta. It is not the row a first opening selects, which
        // shows that the loaded name comes from the selection.
        r.list->setCurrentRow(1);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "loadReceiptButton")->click();
        }
        QCOMPARE(r.editor->text(), QStringLiteral("Beta"));
        QCOMPARE(r.current->text(), QStringLiteral("Beta"));
        QVERIFY(!r.manager->isVisible());

        // Opened again, the current recipe is selected; an overwrite of another names it.
        r.openManager();
        QCOMPARE(r.list->currentRow(), 1);
        r.list->setCurrentRow(0);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "changeReceiptButton")->click();
        }
        // Beta was on the button until now, so this text can only come from the overwrite.
        QCOMPARE(r.editor->text(), QStringLiteral("Alpha"));

        // A save names the new recipe; the next opening selects it.
        r.button.showCreateReceiptDialog();
        child<LineEditEmbedded>(*r.creation, "receiptNamelineEdit")->enterText(QStringLiteral("Gamma"));
        child<QPushButton>(*r.creation, "saveButton")->click();
        QVERIFY(!r.creation->isVisible());
        QCOMPARE(r.editor->text(), QStringLiteral("Gamma"));
        r.openManager();
        // List entries end with a line break that the name field does not have.
        QCOMPARE(r.list->currentItem()->text(), QStringLiteral("Gamma\n"));
        QCOMPARE(r.name->text(), QStringLiteral("Gamma"));
    }

    // A real recipe may bear the very word the button shows when nothing is loaded. Passed on as a
    // current name, that word would select row 1; the Latin "A" sorts before it and has to be
    // selected instead.
    void noRecipeNamedAbsentSelectsTheFirst()
    {
        makeRecipe(QStringLiteral("отсутствует"));
        makeRecipe(QStringLiteral("A"));
        Recipes r;
        r.openManager();
        QCOMPARE(r.list->currentRow(), 0);
        QCOMPARE(r.name->text(), QStringLiteral("A"));
    }

    void renamingFollowsTheCurrentRecipeOnly()
    {
        makeRecipe(QStringLiteral("Cur"));
        makeRecipe(QStringLiteral("Other"));
        Recipes r;
        connect(&r.button, &ReceiptButton::receiptCanBeLoaded, &r.button, &ReceiptButton::receiptWasLoaded);
        r.openManager();
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "loadReceiptButton")->click();
        }
        QCOMPARE(r.editor->text(), QStringLiteral("Cur"));
        r.openManager();
        r.list->setCurrentRow(1);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            // Committing the text raises the question inside this call, so the rename is finished
            // when enterText() returns.
            r.name->enterText(QStringLiteral("Other2"));
        }
        QCOMPARE(r.editor->text(), QStringLiteral("Cur"));
        // "Cur" still sorts before "Other2", so the current recipe remains at row 0.
        r.list->setCurrentRow(0);
        {
            BoxAnswer yes(QStringLiteral("Да"));
            r.name->enterText(QStringLiteral("Cur2"));
        }
        QCOMPARE(r.editor->text(), QStringLiteral("Cur2"));
        QCOMPARE(r.current->text(), QStringLiteral("Cur2"));
        // Deleting the current recipe leaves its name on the button.
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "deleteReceiptButton")->click();
        }
        QCOMPARE(r.editor->text(), QStringLiteral("Cur2"));
    }

    // The loaded recipe's name on the button as the main window places it, and
    // in the manager: whole when it fits, else cut at the end with "…".
    void namesShowWholeOrElided_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << QStringLiteral("Mix") << false;
        QTest::newRow("long") << QStringLiteral("Смесь пшеничная зимняя для хлеба с отрубями №2") << true;
        // A button reads a single ampersand as a shortcut mark, so a literal one has to be doubled
        // in its text. This row checks that shortening copes with the doubled signs.
        QTest::newRow("long, ampersand") << QStringLiteral("Мука & соль & сахар & дрожжи & вода & масло") << true;
    }

    void namesShowWholeOrElided()
    {
        QFETCH(QString, name);
        QFETCH(bool, cut);
        makeRecipe(name);
        Recipes r;
        // Wider than the 130 by 62 the button starts with, so the name has to be fitted to the
        // actual width and not to the initial one.
        r.button.setGeometry(0, 0, 161, 91);
        r.button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&r.button));
        connect(&r.button, &ReceiptButton::receiptCanBeLoaded, &r.button, &ReceiptButton::receiptWasLoaded);
        r.openManager();
        {
            BoxAnswer yes(QStringLiteral("Да"));
            child<QPushButton>(*r.manager, "loadReceiptButton")->click();
        }
        r.openManager();
        QCOMPARE(r.button.receiptName(), name);

        // Undoes the doubling, so that "Мука && соль" on the button compares equal to "Мука &
        // соль" in the name.
        QString shown = r.editor->text().replace(QLatin1String("&&"), QLatin1String("&"));
        QCOMPARE(shown.endsWith(QChar(0x2026)), cut);
        // Without its closing "…" a shortened text must be an exact beginning of the name; a cut
        // in the middle would fail.
        QVERIFY2(name.startsWith(cut ? shown.chopped(1) : shown), qPrintable(shown));
        // Counting the "…", more than three characters means at least three of the name's own
        // remain readable.
        QVERIFY(!cut || shown.size() > 3);
        QVERIFY2(r.editor->sizeHint().width() <= r.editor->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(r.editor->sizeHint().width()).arg(r.editor->width())));
        QCOMPARE(r.editor->toolTip(), name);
        QCOMPARE(r.editor->accessibleDescription(), name);

        const QString current = r.current->text();
        // The manager's label has its own width, so whether it is shortened is not tied to the cut
        // column; either form is accepted as long as it fits.
        QVERIFY(current == name || (current.endsWith(QChar(0x2026)) && name.startsWith(current.chopped(1))));
        QVERIFY(r.current->sizeHint().width() <= r.current->width());
        QCOMPARE(r.current->toolTip(), name);

        // Given room, the whole name comes back.
        r.button.resize(900, 91);
        QTRY_COMPARE(r.editor->text().replace(QLatin1String("&&"), QLatin1String("&")), name);
    }

    void manageButtonsAndHiding()
    {
        makeRecipe(QStringLiteral("Mix"));
        Recipes r;
        r.openManager();
        auto states = [&] {
            QList<bool> s;
            for (const char* name : { "createReceiptButton", "loadReceiptButton", "changeReceiptButton" })
                s << child<QPushButton>(*r.manager, name)->isEnabled();
            return s;
        };
        r.button.enableOrDisableReceiptsManageButtons(true);
        QCOMPARE(states(), (QList<bool>{ true, true, true }));
        r.button.desableLoadReceiptButton();
        QCOMPARE(states(), (QList<bool>{ true, false, true }));
        r.button.enableOrDisableReceiptsManageButtons(false);
        QCOMPARE(states(), (QList<bool>{ false, false, false }));
        // Passing true does not bring back buttons that were switched off with false: all three
        // stay off until enableChangeLoadReceiptButtons() is called.
        r.button.enableOrDisableReceiptsManageButtons(true);
        QCOMPARE(states(), (QList<bool>{ false, false, false }));
        r.button.enableChangeLoadReceiptButtons();
        QCOMPARE(states(), (QList<bool>{ true, true, true }));

        // Hidden by closeAllForms, the creation dialog keeps what was typed.
        r.button.showCreateReceiptDialog();
        auto* typed = child<LineEditEmbedded>(*r.creation, "receiptNamelineEdit");
        typed->enterText(QStringLiteral("Half"));
        r.button.closeAllForms();
        QVERIFY(!r.creation->isVisible());
        QVERIFY(!r.manager->isVisible());
        QCOMPARE(typed->text(), QStringLiteral("Half"));
    }

    // The destructors write their names to the error output, and the positions found there give
    // the order: button, manager, creation dialog. The leading tilde keeps the search for
    // ReceiptDialog from matching inside SaveReceiptDialog.
    void destructionTraces()
    {
        StderrCapture capture;
        {
            ReceiptButton button;
        }
        const QByteArray text = capture.text();
        const qsizetype button = text.indexOf("~ReceiptButton()\n");
        const qsizetype manager = text.indexOf("~ReceiptDialog()\n");
        const qsizetype creation = text.indexOf("~SaveReceiptDialog()\n");
        // indexOf() gives -1 for a missing trace, so this chain of comparisons also proves that
        // all three were written.
        QVERIFY(button >= 0 && manager > button && creation > manager);
    }
};

M42_TEST_MAIN(TestReceiptButton)
#include "tst_receiptbutton.moc"
