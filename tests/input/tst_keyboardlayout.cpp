/*
 * Builds keyboards through Keyboard::createKeyboard and compares their initial mode, window
 * attributes, key rectangles and labels with fixed expectations. A keyboard is made anew in each
 * test and for each data row, so no mode or text carries over between them. Character keys are
 * looked up through KeyboardProbe by the label they show at that moment, named buttons by object
 * name, so a label lookup depends on the current mode. A slot ending in _data fills the table, and
 * the slot of the same name without the suffix runs once per row.
 */
#include "keyboardprobe.h"
#include "testmain.h"

#include <memory>

// What a freshly built keyboard looks like: layouts, geometry, mode display.
class KeyboardLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void freshFullsizeIsRussianLowerCase();
    void dialogIsAParentlessModalWindow();
    void geometry_data();
    void geometry();
    void numericPadHidesModeAndCaretKeys();
    void windowEnclosesEveryKey_data();
    void windowEnclosesEveryKey();
    void modeShowsCharacters_data();
    void modeShowsCharacters();
    void keyWithoutCharacterIsHidden();
};

void KeyboardLayoutTest::freshFullsizeIsRussianLowerCase()
{
    const auto kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    QCOMPARE(kb->currentMode(), int(Keyboard::Ru));
    QVERIFY(!probe.button("leftShiftButton")->isChecked());
    QVERIFY(!probe.button("rightShiftButton")->isChecked());
    QVERIFY(!probe.button("capsButton")->isChecked());
    QString row2;
    const QString expected = QStringLiteral("йцукенгшщзхъ");
    // A letter enters row2 only when a key shows it, so a failed comparison prints which letters
    // were found. The loop follows expected, so the order of the keys on screen is not tested
    // here.
    for (const QChar c : expected) {
        if (probe.key(c))
            row2 += c;
    }
    QCOMPARE(row2, expected);
    // Four rows of character keys plus the space bar, 48 in all. The rectangles in geometry_data
    // agree: row 1 runs from x 0 to 845 in steps of 65, and 845 / 65 + 1 = 14.
    QCOMPARE(kb->findChildren<KeyboardButton*>().size(), 14 + 12 + 11 + 10 + 1);
}

void KeyboardLayoutTest::dialogIsAParentlessModalWindow()
{
    const auto kb = Keyboard::createKeyboard(Keyboard::NumericKeyboard);
    QVERIFY(!kb->parent());
    QVERIFY(kb->isHidden());
    QVERIFY(kb->isModal());
    QCOMPARE(kb->windowTitle(), QStringLiteral("Keyboard"));
    QCOMPARE(kb->contextMenuPolicy(), Qt::NoContextMenu);
    // The unique_ptr owns the dialog; if Qt also deleted it on close, it would be freed twice.
    QVERIFY(!kb->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(kb->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
    // Ten digits and the dot. Enter, Esc and the other named buttons are not KeyboardButton
    // objects and do not count.
    QCOMPARE(kb->findChildren<KeyboardButton*>().size(), 11);
}

void KeyboardLayoutTest::geometry_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("item"); // a key's label in mode Ru, or a button's object name
    QTest::addColumn<QRect>("rect");

    // Every coordinate and size of the full-size rows is a multiple of 13. A plain key is 52 wide
    // with a gap of 13, which gives the step of 65 from key to key and from row to row. Enter
    // covers two rows: 52 + 13 + 52 = 117. The right edge is shared: backspace 910 + 52, Enter 884
    // + 78 and right Shift 806 + 156 all end at 962.
    const int full = Keyboard::FullsizeKeyboard;
    QTest::newRow("row 1 first") << full << "ё" << QRect(0, 104, 52, 52);
    QTest::newRow("row 1 last") << full << "\\" << QRect(845, 104, 52, 52);
    QTest::newRow("row 2 first") << full << "й" << QRect(104, 169, 52, 52);
    QTest::newRow("row 2 last") << full << "ъ" << QRect(819, 169, 52, 52);
    QTest::newRow("row 3 first") << full << "ф" << QRect(117, 234, 52, 52);
    QTest::newRow("row 3 last") << full << "э" << QRect(767, 234, 52, 52);
    QTest::newRow("row 4 first") << full << "я" << QRect(156, 299, 52, 52);
    QTest::newRow("row 4 last") << full << "." << QRect(741, 299, 52, 52);
    QTest::newRow("space bar") << full << " " << QRect(273, 364, 351, 52);
    QTest::newRow("esc") << full << "escButton" << QRect(0, 13, 52, 52);
    QTest::newRow("text area") << full << "textArea" << QRect(104, 13, 598, 52);
    QTest::newRow("caret left") << full << "caretLeftButton" << QRect(715, 13, 52, 52);
    QTest::newRow("caret right") << full << "caretRightButton" << QRect(780, 13, 52, 52);
    QTest::newRow("caret up") << full << "caretUpButton" << QRect(845, 13, 52, 52);
    QTest::newRow("caret down") << full << "caretDownButton" << QRect(910, 13, 52, 52);
    QTest::newRow("backspace") << full << "backspaceButton" << QRect(910, 104, 52, 52);
    QTest::newRow("en-ru") << full << "languageButton" << QRect(0, 169, 91, 52);
    QTest::newRow("enter") << full << "enterButton" << QRect(884, 169, 78, 117);
    QTest::newRow("caps") << full << "capsButton" << QRect(0, 234, 104, 52);
    QTest::newRow("left shift") << full << "leftShiftButton" << QRect(0, 299, 143, 52);
    QTest::newRow("right shift") << full << "rightShiftButton" << QRect(806, 299, 156, 52);

    // The pad uses a unit of 15: keys of 60 with a gap of 15. The zero is two keys wide, 60 + 15 +
    // 60 = 135, and Enter is as tall as that. The text area (75 + 210) and backspace (225 + 60)
    // both end at 285.
    const int num = Keyboard::NumericKeyboard;
    QTest::newRow("pad 7") << num << "7" << QRect(0, 90, 60, 60);
    QTest::newRow("pad 9") << num << "9" << QRect(150, 90, 60, 60);
    QTest::newRow("pad 5") << num << "5" << QRect(75, 165, 60, 60);
    QTest::newRow("pad 3") << num << "3" << QRect(150, 240, 60, 60);
    QTest::newRow("pad 0") << num << "0" << QRect(0, 315, 135, 60);
    QTest::newRow("pad dot") << num << "." << QRect(150, 315, 60, 60);
    QTest::newRow("pad esc") << num << "escButton" << QRect(0, 15, 60, 60);
    QTest::newRow("pad text area") << num << "textArea" << QRect(75, 15, 210, 60);
    QTest::newRow("pad backspace") << num << "backspaceButton" << QRect(225, 90, 60, 60);
    QTest::newRow("pad enter") << num << "enterButton" << QRect(225, 240, 60, 135);
}

void KeyboardLayoutTest::geometry()
{
    QFETCH(int, type);
    QFETCH(QString, item);
    QFETCH(QRect, rect);
    const auto kb = Keyboard::createKeyboard(Keyboard::Type(type));
    const KeyboardProbe probe(kb.get());
    // An item that matches no object name is taken as a key label, so one column serves both
    // kinds. Labels such as "й" are found because a fresh keyboard starts in mode Ru.
    QWidget* widget = kb->findChild<QWidget*>(item);
    if (!widget)
        widget = probe.key(item);
    QVERIFY2(widget, qPrintable(item));
    QCOMPARE(widget->geometry(), rect);
    QCOMPARE(widget->font().pointSize(), 16);
}

void KeyboardLayoutTest::numericPadHidesModeAndCaretKeys()
{
    const auto kb = Keyboard::createKeyboard(Keyboard::NumericKeyboard);
    const KeyboardProbe probe(kb.get());
    // The dialog is not shown in this test, so isVisible() would be false for the wanted keys too.
    // isHidden() tells the two groups apart without opening a window.
    for (const char* name : {"leftShiftButton", "rightShiftButton", "capsButton", "languageButton",
                             "caretUpButton", "caretDownButton", "caretLeftButton", "caretRightButton"})
        QVERIFY2(probe.button(name)->isHidden(), name);
    for (const char* name : {"enterButton", "escButton", "backspaceButton"})
        QVERIFY2(!probe.button(name)->isHidden(), name);
}

void KeyboardLayoutTest::windowEnclosesEveryKey_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("full-size") << int(Keyboard::FullsizeKeyboard);
    QTest::newRow("numeric") << int(Keyboard::NumericKeyboard);
}

void KeyboardLayoutTest::windowEnclosesEveryKey()
{
    QFETCH(int, type);
    const auto kb = Keyboard::createKeyboard(Keyboard::Type(type));
    kb->showForEdit(nullptr, QStringLiteral("t"), QString());
    QVERIFY(QTest::qWaitForWindowExposed(kb.get()));
    // geometry() is relative to the parent widget, so only direct children can be compared with
    // the keyboard's own rect(). Deeper widgets, such as those inside the text area, use other
    // coordinates.
    const auto children = kb->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children) {
        // Hidden children are skipped, since the pad keeps its mode and caret buttons as hidden
        // widgets whose place does not matter.
        if (!child->isHidden())
            QVERIFY2(kb->rect().contains(child->geometry()), qPrintable(child->objectName() + child->property("text").toString()));
    }
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(kb->minimumSize(), kb->maximumSize());
    kb->reject();
}

void KeyboardLayoutTest::modeShowsCharacters_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("shown"); // labels of the keys ё, 2, й, ж and the slash key

    // Caps changes letters only, while Shift changes all five keys. In EnCaps "q" becomes "Q" but
    // "2", ";" and "/" stay. In EnCapsShift the two cancel out for the letter, which is "q" again,
    // while the other keys show "~", "@", ":" and "?". In Russian "ё" and "ж" are letters too, so
    // Caps affects three of the five keys.
    QTest::newRow("En") << int(Keyboard::En) << "`2q;/";
    QTest::newRow("EnShift") << int(Keyboard::EnShift) << "~@Q:?";
    QTest::newRow("EnCaps") << int(Keyboard::EnCaps) << "`2Q;/";
    QTest::newRow("EnCapsShift") << int(Keyboard::EnCapsShift) << "~@q:?";
    QTest::newRow("Ru") << int(Keyboard::Ru) << "ё2йж.";
    QTest::newRow("RuShift") << int(Keyboard::RuShift) << "Ё\"ЙЖ,";
    QTest::newRow("RuCaps") << int(Keyboard::RuCaps) << "Ё2ЙЖ.";
    QTest::newRow("RuCapsShift") << int(Keyboard::RuCapsShift) << "ё\"йж,";
}

void KeyboardLayoutTest::modeShowsCharacters()
{
    QFETCH(int, mode);
    QFETCH(QString, shown);
    const auto kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    // The same five keys, found in mode Ru, followed into the mode under test.
    QList<KeyboardButton*> keys;
    for (const QString& label : {QStringLiteral("ё"), QStringLiteral("2"), QStringLiteral("й"), QStringLiteral("ж"), QStringLiteral(".")})
        keys << probe.key(label);
    // QVERIFY returns from the slot, so a missing key fails here and is not dereferenced in the
    // loop below.
    QVERIFY(!keys.contains(nullptr));
    kb->setMode(mode);
    QString labels;
    for (const KeyboardButton* k : keys)
        labels += k->text();
    QCOMPARE(labels, shown);
    // Bit 0 of the mode stands for Shift and bit 1 for Caps. Both Shift buttons follow the same
    // bit, so they are checked together.
    QCOMPARE(probe.button("leftShiftButton")->isChecked(), bool(mode & 1));
    QCOMPARE(probe.button("rightShiftButton")->isChecked(), bool(mode & 1));
    QCOMPARE(probe.button("capsButton")->isChecked(), bool(mode & 2));
}

void KeyboardLayoutTest::keyWithoutCharacterIsHidden()
{
    const auto kb = Keyboard::createKeyboard(Keyboard::NumericKeyboard);
    // Characters for En and EnShift only.
    auto* partial = new KeyboardButton(kb.get(), QStringLiteral("ab"));
    // The string is indexed by mode: "a" belongs to En and "b" to EnShift. Ru lies past its end,
    // so the key has nothing to type and must hide, then come back once a mode with a character is
    // set.
    kb->setMode(Keyboard::EnShift);
    QVERIFY(!partial->isHidden());
    QCOMPARE(partial->text(), QStringLiteral("b"));
    kb->setMode(Keyboard::Ru);
    QVERIFY(partial->isHidden());
    kb->setMode(Keyboard::En);
    QVERIFY(!partial->isHidden());
    QCOMPARE(partial->text(), QStringLiteral("a"));
}

M42_TEST_MAIN(KeyboardLayoutTest)
#include "tst_keyboardlayout.moc"
