/*
 * Touches one-line input fields and checks which keyboard opens, what it starts with and what the
 * field reports when the keyboard closes. Every test gets a fresh form, but fields of one type
 * share one keyboard that does not belong to the form, so the cleanup closes the keyboards and
 * puts their mode back before the form is destroyed. Entered text travels from the keyboard to the
 * field and out through the field's signals; the field's own text is left for the receiver to
 * change.
 */
#include "input/lineeditembedded.h"
#include "keyboardprobe.h"
#include "testmain.h"
#include "ui_panelfieldsform.h"

#include <memory>

// A one-line field: which keyboard a touch opens, and what Enter reports.
class LineEditEmbeddedTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around every test function and every data row, also when the
    // test has failed halfway.
    void init();
    void cleanup();
    void defaultsAndProperties();
    void fieldsShareKeyboardsPerType();
    void touchOpensKeyboard_data();
    void touchOpensKeyboard();
    void enterReportsWithAccessibleName();
    void secretFieldHidesItsKeys();
    void escReportsNothing();
    void unknownTypeOnlyMovesFocus();

private:
    static void closeKeyboards();

    std::unique_ptr<QWidget> form;
    // Holds plain pointers to children of the form, so they are valid only from setupUi() in init
    // until the form is reset in cleanup.
    Ui::panelFieldsForm ui;
};

// The shared keyboards are looked up among the application's top-level windows. Closing one leaves
// its mode as it was, so a test ending in English or Caps would change the labels the next test
// has to tap.
void LineEditEmbeddedTest::closeKeyboards()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (auto* kb = qobject_cast<Keyboard*>(w)) {
            kb->done(QDialog::Rejected);
            kb->setMode(Keyboard::Ru);
        }
    }
}

void LineEditEmbeddedTest::init()
{
    form = std::make_unique<QWidget>();
    ui.setupUi(form.get());
    form->show();
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    // Later checks on focus and the active modal window depend on an active form. If the wait
    // fails here, QtTest does not run the test function.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void LineEditEmbeddedTest::cleanup()
{
    // Some tests end with the keyboard still open, so it is closed while the field that opened it
    // still exists.
    closeKeyboards();
    form.reset();
}

void LineEditEmbeddedTest::defaultsAndProperties()
{
    LineEditEmbedded field;
    QCOMPARE(field.keyboardType(), Keyboard::NumericKeyboard);
    QCOMPARE(field.description(), QStringLiteral("Ввод"));
    QVERIFY(field.currentKeyboard());

    // setProperty() returns true only for a property declared with Q_PROPERTY that accepts the
    // value, so this also proves that a form can set it by name.
    QVERIFY(field.setProperty("KeyboardType", QVariant::fromValue(Keyboard::FullsizeKeyboard)));
    QVERIFY(field.setProperty("Description", QStringLiteral("Погрешность")));
    QCOMPARE(field.property("KeyboardType").value<Keyboard::Type>(), Keyboard::FullsizeKeyboard);
    QCOMPARE(field.description(), QStringLiteral("Погрешность"));

    // As the promoted widgets of a form set them.
    QCOMPARE(ui.productWeightM42_11->keyboardType(), Keyboard::NumericKeyboard);
    QCOMPARE(ui.productWeightM42_11->description(), QStringLiteral("Вес дозы"));
    QCOMPARE(ui.productWeightM42_11->accessibleName(), QStringLiteral("11"));
    QCOMPARE(ui.receiptNamelineEdit->keyboardType(), Keyboard::FullsizeKeyboard);
    QCOMPARE(ui.receiptNamelineEdit->description(), QStringLiteral("Название рецепта"));
}

// Keyboards are compared as pointers: two numeric fields give the same one, a full-size field
// another. Changing a field's type moves it to the shared keyboard of the new type.
void LineEditEmbeddedTest::fieldsShareKeyboardsPerType()
{
    LineEditEmbedded other(QStringLiteral("1"), nullptr);
    QCOMPARE(other.text(), QStringLiteral("1"));
    QCOMPARE(other.currentKeyboard(), ui.productWeightM42_11->currentKeyboard());
    QVERIFY(ui.receiptNamelineEdit->currentKeyboard() != ui.productWeightM42_11->currentKeyboard());
    other.setKeyboardType(Keyboard::FullsizeKeyboard);
    QCOMPARE(other.currentKeyboard(), ui.receiptNamelineEdit->currentKeyboard());
}

void LineEditEmbeddedTest::touchOpensKeyboard_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("initial");

    // The pad opens empty although the field shows "12.50", so a weight is typed anew, while the
    // name in the next row is offered for editing.
    QTest::newRow("task weight") << "productWeightM42_11" << "12.50" << int(Keyboard::NumericKeyboard)
                                 << "Вес дозы" << "";
    QTest::newRow("recipe name") << "receiptNamelineEdit" << "Сахар 2" << int(Keyboard::FullsizeKeyboard)
                                 << "Название рецепта" << "Сахар 2";
}

void LineEditEmbeddedTest::touchOpensKeyboard()
{
    QFETCH(QString, field);
    QFETCH(QString, shows);
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, initial);
    auto* edit = form->findChild<LineEditEmbedded*>(field);
    edit->setText(shows);
    // The caret is put at 1 and the click lands near the left edge, where a plain QLineEdit would
    // move it to 0. The last check expects 1 still, which shows that the field did not handle the
    // press itself.
    edit->setCursorPosition(1);
    // The field gets the focus first, so the later check on the form shows that the touch took it
    // away.
    edit->setFocus();
    // The click returns while the keyboard is still open, so whatever touches a field cannot
    // expect the entered text at that point; it arrives by signal.
    QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(2, edit->height() / 2));

    Keyboard* kb = edit->currentKeyboard();
    QVERIFY(kb->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), kb);
    QCOMPARE(kb->windowTitle(), title);
    QCOMPARE(KeyboardProbe(kb).text(), initial);
    // The language button is hidden on the numeric pad, which tells the two layouts apart without
    // comparing pointers.
    const bool numericPad = KeyboardProbe(kb).button("languageButton")->isHidden();
    QCOMPARE(numericPad, type == Keyboard::NumericKeyboard);
    // The touch went to the keyboard, not into the field.
    QVERIFY(form->hasFocus());
    QCOMPARE(edit->cursorPosition(), 1);
}

// The keyboards are shared: a PIN field masks them, the next plain field shows its keys again.
void LineEditEmbeddedTest::secretFieldHidesItsKeys()
{
    LineEditEmbedded pin(form.get());
    // The echo mode alone makes the field secret; the test never calls setMasked() itself.
    pin.setEchoMode(QLineEdit::Password);
    QString typed;
    connect(&pin, &LineEditEmbedded::textHasEntered, this, [&typed](const QString& t) { typed = t; });
    QTest::mouseClick(&pin, Qt::LeftButton);
    Keyboard* pad = pin.currentKeyboard();
    QVERIFY(pad->isMasked());
    QVERIFY(KeyboardProbe(pad).tapAll(QStringLiteral("4 7 1 9")));
    QVERIFY(!KeyboardProbe(pad).text().contains(QStringLiteral("4719")));
    QVERIFY(KeyboardProbe(pad).tapAll(QStringLiteral("Enter")));
    QCOMPARE(typed, QStringLiteral("4719"));

    LineEditEmbedded* weight = ui.productWeightM42_11;
    QTest::mouseClick(weight, Qt::LeftButton);
    // It is the same pad that was masked a moment ago. It must be unmasked and start empty, or the
    // weight would read as dots or carry the PIN's digits.
    QCOMPARE(weight->currentKeyboard(), pad);
    QVERIFY(!pad->isMasked());
    QVERIFY(KeyboardProbe(pad).tapAll(QStringLiteral("2 5")));
    QCOMPARE(KeyboardProbe(pad).text(), QStringLiteral("25"));
}

void LineEditEmbeddedTest::enterReportsWithAccessibleName()
{
    LineEditEmbedded* edit = ui.productWeightM42_11;
    edit->setText(QStringLiteral("12.50"));
    // Both signals write into one list, so the comparison covers their order as well: textEdited
    // comes first, then textHasEntered with the accessible name "11" telling which field it was.
    QStringList heard;
    connect(edit, &QLineEdit::textEdited, this, [&](const QString& t) { heard << QStringLiteral("edited ") + t; });
    connect(edit, &LineEditEmbedded::textHasEntered, this,
            [&](const QString& t, const QString& name) { heard << QStringLiteral("entered %1 from %2").arg(t, name); });
    // textEntered is a different signal from textHasEntered and stays silent on Enter, so a
    // receiver has to connect to the latter.
    QSignalSpy declared(edit, &LineEditEmbedded::textEntered);

    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(KeyboardProbe(edit->currentKeyboard()).tapAll(QStringLiteral("7 . 2 5 Enter")));
    QCOMPARE(heard, (QStringList{QStringLiteral("edited 7.25"), QStringLiteral("entered 7.25 from 11")}));
    // Enter reports "7.25" but leaves "12.50" in the field; showing the new value is up to the
    // receiver.
    QCOMPARE(edit->text(), QStringLiteral("12.50"));
    QVERIFY(declared.isEmpty());
    QVERIFY(!edit->currentKeyboard()->isVisible());
}

void LineEditEmbeddedTest::escReportsNothing()
{
    LineEditEmbedded* edit = ui.receiptNamelineEdit;
    edit->setText(QStringLiteral("Мука"));
    QSignalSpy edited(edit, &QLineEdit::textEdited);
    QSignalSpy entered(edit, &LineEditEmbedded::textHasEntered);
    QTest::mouseClick(edit, Qt::LeftButton);
    // The letter is typed before Esc, so there is a real change to throw away. Finding the key by
    // its Russian label relies on the mode being put back after each test.
    QVERIFY(KeyboardProbe(edit->currentKeyboard()).tapAll(QStringLiteral("ж Esc")));
    QVERIFY(!edit->currentKeyboard()->isVisible());
    QVERIFY(edited.isEmpty());
    QVERIFY(entered.isEmpty());
    QCOMPARE(edit->text(), QStringLiteral("Мука"));
}

void LineEditEmbeddedTest::unknownTypeOnlyMovesFocus()
{
    LineEditEmbedded* edit = ui.productWeightM42_11;
    edit->setKeyboardType(Keyboard::Type(7));
    // A type without a keyboard gives a null pointer, so code using currentKeyboard() has to allow
    // for it. A touch then opens nothing but still moves the focus to the form.
    QVERIFY(!edit->currentKeyboard());
    edit->setFocus();
    QTest::mouseClick(edit, Qt::LeftButton);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(form->hasFocus());
}

M42_TEST_MAIN(LineEditEmbeddedTest)
#include "tst_lineeditembedded.moc"
