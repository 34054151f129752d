/*
 * Opens a full-size keyboard, types into it, closes it and checks what reaches the target, what
 * textEntered carries and how the dialog ends. showForEdit() and showForWidget() name a target for
 * the session, while a plain show() names none, which is how the tests find out whether an old
 * target is still remembered. Keys are tapped through KeyboardProbe, and the results are read back
 * from the recording edits, the target widget's text or signal spies. A spy has to exist before
 * the closing step it counts.
 */
#include "input/embeddededitinterface.h"
#include "keyboardprobe.h"
#include "testmain.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <memory>

namespace {

// A field as the keyboard sees it: only the interface.
class RecordingEdit : public EmbeddedEditInterface
{
public:
    // Collects every text instead of keeping the last one, so a text handed over twice fails the
    // comparison.
    void enterText(QString text) override { received << text; }
    QStringList received;
};

// Same recorder, but also a QObject, so its deletion can be noticed from outside; a plain
// RecordingEdit gives no such notice.
class RecordingObjectEdit : public QObject, public EmbeddedEditInterface
{
public:
    void enterText(QString text) override { received << text; }
    QStringList received;
};

} // namespace

// One opening of a keyboard: what it shows, and what Enter, Esc and done() hand back.
class KeyboardSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void showForEditOpensModal();
    void enterHandsTextToEdit();
    void escHandsNothing();
    void enterWithoutTargetOnlyEmits();
    void doneClearsTargets();
    void widgetTarget_data();
    void widgetTarget();
    void vanishedEditIsSkipped();
    void modeSurvivesReopening();

private:
    std::unique_ptr<Keyboard> kb;
};

// Qt Test runs this before each test function and again for each data row, so mode, text and
// target never carry over between them.
void KeyboardSessionTest::init()
{
    kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
}

// Runs after a failed check too, so a keyboard left open by an early return is gone before the
// next test.
void KeyboardSessionTest::cleanup()
{
    kb.reset();
}

void KeyboardSessionTest::showForEditOpensModal()
{
    RecordingEdit edit;
    // The call returns with the dialog still open, so the checks below look at the live modal
    // window.
    kb->showForEdit(&edit, QStringLiteral("Название рецепта"), QStringLiteral("Рецепт"));
    QVERIFY(kb->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), kb.get());
    QCOMPARE(kb->windowTitle(), QStringLiteral("Название рецепта"));
    QCOMPARE(KeyboardProbe(kb.get()).text(), QStringLiteral("Рецепт"));
    kb->reject();
}

void KeyboardSessionTest::enterHandsTextToEdit()
{
    RecordingEdit edit;
    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    QSignalSpy accepted(kb.get(), &QDialog::accepted);
    // The text looks like markup on purpose: read as HTML, the tag would vanish and Enter would
    // hand over "xа" instead of "<b>xа".
    kb->showForEdit(&edit, QStringLiteral("t"), QStringLiteral("<b>x"));
    const KeyboardProbe probe(kb.get());
    QVERIFY(probe.tapAll(QStringLiteral("а Enter")));
    QVERIFY(!kb->isVisible());
    QCOMPARE(edit.received, QStringList{QStringLiteral("<b>xа")});
    QCOMPARE(entered.size(), 1);
    QCOMPARE(entered.at(0).at(0).toString(), QStringLiteral("<b>xа"));
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(kb->result(), int(QDialog::Accepted));
}

void KeyboardSessionTest::escHandsNothing()
{
    RecordingEdit edit;
    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    QSignalSpy rejected(kb.get(), &QDialog::rejected);
    kb->showForEdit(&edit, QStringLiteral("t"), QStringLiteral("abc"));
    QVERIFY(KeyboardProbe(kb.get()).tapAll(QStringLiteral("д Esc")));
    QVERIFY(!kb->isVisible());
    QVERIFY(edit.received.isEmpty());
    // Esc still emits textEntered once, but with an empty text: the typed "abcд" reaches neither
    // the edit nor the signal.
    QCOMPARE(entered.size(), 1);
    QCOMPARE(entered.at(0).at(0).toString(), QString());
    QCOMPARE(rejected.size(), 1);
}

void KeyboardSessionTest::enterWithoutTargetOnlyEmits()
{
    RecordingEdit edit;
    kb->showForEdit(&edit, QStringLiteral("t"), QStringLiteral("1"));
    kb->accept();
    // The finished edit is no longer the target of the next Enter.
    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    kb->show();
    KeyboardProbe(kb.get()).tap(QStringLiteral("Enter"));
    // Still the single "1" from the first accept(); a remembered target would have made it two.
    QCOMPARE(edit.received.size(), 1);
    QCOMPARE(entered.size(), 1);
    QVERIFY(!kb->isVisible());
}

void KeyboardSessionTest::doneClearsTargets()
{
    RecordingEdit edit;
    QLineEdit widget(QStringLiteral("old"));
    kb->showForEdit(&edit, QStringLiteral("t"), QString());
    // done() called directly closes the keyboard without handing over a text, and the later
    // accept() must not reach the edit either.
    kb->done(QDialog::Rejected);
    QVERIFY(!kb->isVisible());
    kb->show();
    kb->accept();
    QVERIFY(edit.received.isEmpty());

    kb->showForWidget(&widget, QStringLiteral("t"));
    kb->done(QDialog::Accepted);
    kb->show();
    QVERIFY(KeyboardProbe(kb.get()).tapAll(QStringLiteral("ж Enter")));
    // Had done() kept the widget as target, this Enter would have written a text with "ж" into it.
    QCOMPARE(widget.text(), QStringLiteral("old"));
}

void KeyboardSessionTest::widgetTarget_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("shown");   // text area on opening
    QTest::addColumn<QString>("written"); // target's text after "ы" and Enter

    QTest::newRow("push button") << "button" << "ок" << "окы";
    QTest::newRow("check box") << "check" << "да" << "даы";
    QTest::newRow("label") << "label" << "вес" << "весы";
    QTest::newRow("line edit") << "line" << "1" << "1ы";
    // A plain QWidget has no text property, so the keyboard opens empty and the property still
    // reads as empty after Enter. Setting it anyway would create a dynamic property and fail the
    // row, while textEntered still carries "ы".
    QTest::newRow("other widget") << "other" << "" << "";
}

void KeyboardSessionTest::widgetTarget()
{
    QFETCH(QString, kind);
    QFETCH(QString, shown);
    QFETCH(QString, written);
    const QString initial = shown.isEmpty() ? QStringLiteral("-") : shown;
    std::unique_ptr<QWidget> target;
    if (kind == QLatin1String("button"))
        target = std::make_unique<QPushButton>(initial);
    else if (kind == QLatin1String("check"))
        target = std::make_unique<QCheckBox>(initial);
    else if (kind == QLatin1String("label"))
        target = std::make_unique<QLabel>(initial);
    else if (kind == QLatin1String("line"))
        target = std::make_unique<QLineEdit>(initial);
    else
        target = std::make_unique<QWidget>();

    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    kb->showForWidget(target.get(), QStringLiteral("Title"));
    const KeyboardProbe probe(kb.get());
    QCOMPARE(kb->windowTitle(), QStringLiteral("Title"));
    QCOMPARE(probe.text(), shown);
    // The text area starts with the caret at the beginning.
    QTextCursor cursor = probe.textArea()->textCursor();
    cursor.movePosition(QTextCursor::End);
    // textCursor() returned a copy, so the move counts only once the cursor is set back.
    probe.textArea()->setTextCursor(cursor);
    QVERIFY(probe.tapAll(QStringLiteral("ы Enter")));
    QCOMPARE(target->property("text").toString(), written);
    QCOMPARE(entered.at(0).at(0).toString(), shown + QStringLiteral("ы"));
}

void KeyboardSessionTest::vanishedEditIsSkipped()
{
    auto edit = std::make_unique<RecordingObjectEdit>();
    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    kb->showForEdit(edit.get(), QStringLiteral("t"), QStringLiteral("5"));
    // Deleted while the keyboard is open: Enter must not call into the dead edit, yet still emits
    // the text and closes.
    edit.reset();
    KeyboardProbe(kb.get()).tap(QStringLiteral("Enter"));
    QCOMPARE(entered.size(), 1);
    QVERIFY(!kb->isVisible());
}

void KeyboardSessionTest::modeSurvivesReopening()
{
    RecordingEdit edit;
    const KeyboardProbe probe(kb.get());
    kb->showForEdit(&edit, QStringLiteral("t"), QStringLiteral("first"));
    // Esc drops the text but not the mode: EnRu and Caps lead to EnCaps, and the second opening
    // shows "Q" and a checked Caps key with the new text.
    QVERIFY(probe.tapAll(QStringLiteral("EnRu Caps Esc")));
    kb->showForEdit(&edit, QStringLiteral("t"), QStringLiteral("second"));
    QCOMPARE(kb->currentMode(), int(Keyboard::EnCaps));
    QVERIFY(probe.button("capsButton")->isChecked());
    QVERIFY(probe.key(QStringLiteral("Q")));
    QCOMPARE(probe.text(), QStringLiteral("second"));
    kb->reject();
}

M42_TEST_MAIN(KeyboardSessionTest)
#include "tst_keyboardsession.moc"
