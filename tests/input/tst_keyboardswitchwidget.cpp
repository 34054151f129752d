/*
 * Checks that openers of one type hand out the same keyboard, and that focus passed to an opener
 * by a focus proxy opens it for the proxied widget. The text travels from that widget into the
 * text area and, on Enter, back again.
 */
#include "input/keyboardswitchwidget.h"
#include "keyboardprobe.h"
#include "testmain.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

// The general-purpose opener, used as the focus proxy of plain widgets.
class KeyboardSwitchWidgetTest : public QObject
{
    Q_OBJECT

private slots:
    void typeSelectsSharedKeyboard();
    void focusOpensKeyboardForProxiedWidget_data();
    void focusOpensKeyboardForProxiedWidget();
};

void KeyboardSwitchWidgetTest::typeSelectsSharedKeyboard()
{
    KeyboardSwitchWidget first;
    KeyboardSwitchWidget second;
    QCOMPARE(first.type(), Keyboard::NumericKeyboard);
    Keyboard* numeric = first.currentKeyboard();
    QVERIFY(numeric);
    QCOMPARE(second.currentKeyboard(), numeric);

    // setProperty() returns true only for a declared property that accepts the value, so this also
    // tests the property itself.
    QVERIFY(first.setProperty("type", QVariant::fromValue(Keyboard::FullsizeKeyboard)));
    Keyboard* fullsize = first.currentKeyboard();
    QVERIFY(fullsize && fullsize != numeric);
    QVERIFY(KeyboardProbe(fullsize).key(QStringLiteral("й")));

    // An unknown type leaves the keyboard chosen before in place. LineEditEmbedded differs: its
    // currentKeyboard() becomes null.
    first.setType(Keyboard::Type(5));
    QCOMPARE(first.currentKeyboard(), fullsize);
}

void KeyboardSwitchWidgetTest::focusOpensKeyboardForProxiedWidget_data()
{
    QTest::addColumn<bool>("label"); // else a line edit
    QTest::newRow("line edit") << false;
    QTest::newRow("label") << true;
}

void KeyboardSwitchWidgetTest::focusOpensKeyboardForProxiedWidget()
{
    QFETCH(bool, label);
    QWidget window;
    auto* box = new QWidget(&window);
    auto* layout = new QVBoxLayout(box);
    auto* target = label ? static_cast<QWidget*>(new QLabel(QStringLiteral("12"))) : new QLineEdit(QStringLiteral("12"));
    layout->addWidget(target);
    auto* opener = new KeyboardSwitchWidget(&window);
    target->setFocusPolicy(Qt::StrongFocus);
    target->setFocusProxy(opener);
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    // Qt delivers focus events only within the active window, so setFocus() has to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    target->setFocus();
    Keyboard* kb = opener->currentKeyboard();
    QTRY_VERIFY(kb->isVisible());
    QCOMPARE(kb->windowTitle(), QStringLiteral("Title"));
    const KeyboardProbe probe(kb);
    QCOMPARE(probe.text(), QStringLiteral("12"));
    // Focus ends on the target's parent. Had the opener kept it, a later setFocus() on the target
    // would cause no new focus event.
    QVERIFY(box->hasFocus());

    QTextCursor cursor = probe.textArea()->textCursor();
    cursor.movePosition(QTextCursor::End);
    probe.textArea()->setTextCursor(cursor);
    QVERIFY(probe.tapAll(QStringLiteral(". 5 Enter")));
    QCOMPARE(target->property("text").toString(), QStringLiteral("12.5"));
}

M42_TEST_MAIN(KeyboardSwitchWidgetTest)
#include "tst_keyboardswitchwidget.moc"
