/*
 * Opens the name fields of two recipe dialogs one after the other and checks that they use the
 * same keyboard, which takes each field's own text but keeps its language and Caps between them.
 * The description fields of both dialogs share a second keyboard with its own mode. Both dialogs
 * exist throughout the test, and the first is hidden before the second is shown.
 */
#include "input/lineeditembedded.h"
#include "input/texteditembedded.h"
#include "keyboardprobe.h"
#include "testmain.h"

#include <QDialog>

#include <memory>

namespace {

// The name and description fields of a recipe dialog, set up as its form does.
class RecipeFields : public QDialog
{
public:
    // The dialog is the parent of both fields and deletes them, so the pointers below are good for
    // as long as the dialog lives.
    explicit RecipeFields(const QString& name)
        : nameField(new LineEditEmbedded(name, this))
        , descriptionField(new TextEditEmbedded(TextEditEmbedded::descriptionPlaceholder(), this))
    {
        // A one-line field opens the numeric pad unless told otherwise, and a name needs letters.
        nameField->setKeyboardType(Keyboard::FullsizeKeyboard);
        nameField->setDescription(QStringLiteral("Название рецепта"));
        descriptionField->setDescription(QStringLiteral("Описание рецепта"));
        descriptionField->setGeometry(0, 30, 300, 100);
    }

    LineEditEmbedded* const nameField;
    TextEditEmbedded* const descriptionField;
};

} // namespace

// The two recipe dialogs' fields and the keyboards they share.
class RecipeFieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void nameFieldsShareOneKeyboard();
};

void RecipeFieldsTest::nameFieldsShareOneKeyboard()
{
    RecipeFields manager(QStringLiteral("Хлеб"));
    RecipeFields creation(QStringLiteral("Батон"));
    manager.show();
    QVERIFY(QTest::qWaitForWindowExposed(&manager));

    QTest::mouseClick(manager.nameField, Qt::LeftButton);
    Keyboard* nameKeyboard = manager.nameField->currentKeyboard();
    // One probe serves both dialogs, since the keyboard behind it must stay the same object.
    const KeyboardProbe names(nameKeyboard);
    QVERIFY(nameKeyboard->isVisible());
    QCOMPARE(nameKeyboard->windowTitle(), QStringLiteral("Название рецепта"));
    QCOMPARE(names.text(), QStringLiteral("Хлеб"));
    // Leaves the keyboard in English with Caps on and closes it without entering anything, to see
    // later what outlives the closing.
    QVERIFY(names.tapAll(QStringLiteral("EnRu Caps Esc")));
    manager.hide();

    creation.show();
    QVERIFY(QTest::qWaitForWindowExposed(&creation));
    QSignalSpy edited(creation.nameField, &QLineEdit::textEdited);
    QTest::mouseClick(creation.nameField, Qt::LeftButton);
    QCOMPARE(creation.nameField->currentKeyboard(), nameKeyboard);
    QVERIFY(nameKeyboard->isVisible());
    QCOMPARE(names.text(), QStringLiteral("Батон"));
    // The text was replaced by the second dialog's name, but the mode is the one left by the
    // first.
    QCOMPARE(nameKeyboard->currentMode(), int(Keyboard::EnCaps));
    // The Q key can be tapped without Shift only because Caps is still on. The letter goes after
    // the opened text, so "Батон" is reported as "БатонQ", in a single textEdited.
    QVERIFY(names.tapAll(QStringLiteral("Q Enter")));
    QCOMPARE(edited.size(), 1);
    QCOMPARE(edited.at(0).at(0).toString(), QStringLiteral("БатонQ"));

    // The description fields have a keyboard of their own, untouched by the names'.
    QTest::mouseClick(creation.descriptionField->viewport(), Qt::LeftButton);
    Keyboard* descriptionKeyboard = creation.descriptionField->currentKeyboard();
    QCOMPARE(manager.descriptionField->currentKeyboard(), descriptionKeyboard);
    QVERIFY(descriptionKeyboard != nameKeyboard);
    QVERIFY(descriptionKeyboard->isVisible());
    QCOMPARE(descriptionKeyboard->windowTitle(), QStringLiteral("Описание рецепта"));
    // Still Russian while the names' keyboard is in EnCaps: the mode belongs to each keyboard and
    // is not shared between them.
    QCOMPARE(descriptionKeyboard->currentMode(), int(Keyboard::Ru));
    // The field shows the placeholder, which is not offered as text to edit.
    QCOMPARE(KeyboardProbe(descriptionKeyboard).text(), QString());
    // Closes the keyboard before the two dialogs go out of scope.
    descriptionKeyboard->reject();
}

M42_TEST_MAIN(RecipeFieldsTest)
#include "tst_recipefields.moc"
