/*
 * Taps keys on an on-screen keyboard and checks what lands in its text area and which mode the
 * keyboard is left in. Each test opens its own keyboard through the helper below and reaches the
 * keys with a probe that finds them by the label they show at that moment, so a tap sequence must
 * follow the mode changes it causes. Most cases go through simulated mouse events; one hands
 * characters straight to the keyboard. The masked cases also follow the text out through the
 * signal sent on Enter.
 */
#include "keyboardprobe.h"
#include "testmain.h"

#include <QClipboard>

#include <memory>

// What taps on the keys put into the text area.
class KeyboardTypingTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a slot with the one of the same name ending in _data and runs it once for each
    // row, so the two names must change together.
    void tapSequence_data();
    void tapSequence();
    void tapTypesOnceOnRelease();
    void pressedKeyTypesAtFirstMove();
    void secondDotKeepsShift_data();
    void secondDotKeepsShift();
    void insertsAtCaretReplacingSelection();
    void backspace_data();
    void backspace();
    void ampersandKeyShowsItsCharacter();
    void maskedShowsDotsAndHandsTheText_data();
    void maskedShowsDotsAndHandsTheText();
};

namespace {
// The caller owns the keyboard. The tests declare the probe after it, so the probe, which is given
// a bare pointer, is destroyed first.
std::unique_ptr<Keyboard> shownKeyboard(Keyboard::Type type, const QString& text = QString())
{
    auto kb = Keyboard::createKeyboard(type);
    kb->showForEdit(nullptr, QStringLiteral("t"), text);
    return kb;
}
} // namespace

void KeyboardTypingTest::tapSequence_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("taps"); // key labels as shown when tapped, or special keys
    QTest::addColumn<QString>("typed");
    // The mode expected after the last tap, which shows whether a one-time Shift was used up and
    // whether Caps stayed.
    QTest::addColumn<int>("mode");

    // The columns are declared as int, and QtTest checks the type of each value streamed into a
    // row, so the enum values are converted here and in every row.
    const int full = Keyboard::FullsizeKeyboard;
    QTest::newRow("plain Russian") << full << "п р и в е т" << "привет" << int(Keyboard::Ru);
    QTest::newRow("shift once") << full << "Shift Й й" << "Йй" << int(Keyboard::Ru);
    // The second Shift cancels the first: the key shows a small letter again and neither tap adds
    // text.
    QTest::newRow("shift twice types nothing") << full << "Shift Shift й" << "й" << int(Keyboard::Ru);
    QTest::newRow("right shift") << full << "RShift Ц ц" << "Цц" << int(Keyboard::Ru);
    QTest::newRow("caps letter and digit") << full << "Caps Й 1" << "Й1" << int(Keyboard::RuCaps);
    // Under Caps a Shift turns the next letter small and still gives a digit key its upper symbol.
    // Each Shift lasts for one character, after which the mode is RuCaps again.
    QTest::newRow("caps and shift") << full << "Caps Shift й Shift \"" << "й\"" << int(Keyboard::RuCaps);
    QTest::newRow("caps twice") << full << "Caps Caps й" << "й" << int(Keyboard::Ru);
    QTest::newRow("english caps") << full << "EnRu Caps Q 2 Shift q Shift @" << "Q2q@" << int(Keyboard::EnCaps);
    // Caps does not turn "[" into its shifted symbol, and it survives the language switch, so the
    // Russian letter comes out as a capital.
    QTest::newRow("caps leaves brackets") << full << "EnRu Caps [ EnRu Х" << "[Х" << int(Keyboard::RuCaps);
    // Switching the language is not a typed character, so it does not use up the waiting Shift:
    // RuShift becomes EnShift with no text.
    QTest::newRow("en-ru keeps shift") << full << "Shift EnRu" << "" << int(Keyboard::EnShift);
    QTest::newRow("shifted letter after en-ru") << full << "Shift EnRu Q q" << "Qq" << int(Keyboard::En);
    QTest::newRow("slash in English") << full << "EnRu / Shift ?" << "/?" << int(Keyboard::En);
    QTest::newRow("slash key in Russian") << full << ". Shift ," << ".," << int(Keyboard::Ru);
    // A second dot is dropped when the text already has one: 1, dot, 5, dot leaves "1.5". The
    // masked rows further down keep both dots.
    QTest::newRow("second dot on full-size") << full << "EnRu 1 . 5 ." << "1.5" << int(Keyboard::En);
    QTest::newRow("russian shifted symbols") << full << "Shift № Shift ; Shift : Shift ? Shift /" << "№;:?/" << int(Keyboard::Ru);
    QTest::newRow("space") << full << "д а Space н е т" << "да нет" << int(Keyboard::Ru);
    QTest::newRow("backspace key") << full << "а б <- в" << "ав" << int(Keyboard::Ru);

    const int num = Keyboard::NumericKeyboard;
    QTest::newRow("pad number") << num << "1 2 . 5" << "12.5" << int(Keyboard::Ru);
    // The refused dot does not stop later digits: "0.2" stays as it is at the second dot, then 5
    // makes it "0.25".
    QTest::newRow("pad second dot") << num << "0 . 2 . 5" << "0.25" << int(Keyboard::Ru);
    QTest::newRow("pad backspace") << num << "7 8 <- 9" << "79" << int(Keyboard::Ru);
}

void KeyboardTypingTest::tapSequence()
{
    QFETCH(int, type);
    QFETCH(QString, taps);
    QFETCH(QString, typed);
    QFETCH(int, mode);
    const auto kb = shownKeyboard(Keyboard::Type(type));
    const KeyboardProbe probe(kb.get());
    // Tokens are split at spaces, which is why the space key is written as the word Space. Each
    // token is looked up only when its turn comes, so "Shift Й" works because the key shows the
    // capital by then.
    for (const QString& token : taps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The right Shift is clicked by its object name and not through the probe's tap. For the
        // other tokens a missing label ends the row at once, naming the key and the mode.
        if (token == QLatin1String("RShift"))
            QTest::mouseClick(probe.button("rightShiftButton"), Qt::LeftButton);
        else
            QVERIFY2(probe.tap(token), qPrintable(QStringLiteral("no key \"%1\" in mode %2").arg(token).arg(kb->currentMode())));
    }
    QCOMPARE(probe.text(), typed);
    QCOMPARE(kb->currentMode(), mode);
}

// A press alone types nothing and the release types one character. The full click afterwards adds
// exactly one more, so neither half of a click types twice.
void KeyboardTypingTest::tapTypesOnceOnRelease()
{
    const auto kb = shownKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    KeyboardButton* key = probe.key(QStringLiteral("ж"));
    QTest::mousePress(key, Qt::LeftButton);
    QCOMPARE(probe.text(), QString());
    QTest::mouseRelease(key, Qt::LeftButton);
    QCOMPARE(probe.text(), QStringLiteral("ж"));
    QTest::mouseClick(key, Qt::LeftButton);
    QCOMPARE(probe.text(), QStringLiteral("жж"));
}

// A finger that drifts while holding a key must still type it once. The first move types the
// character, and the second move and the release add nothing.
void KeyboardTypingTest::pressedKeyTypesAtFirstMove()
{
    const auto kb = shownKeyboard(Keyboard::NumericKeyboard);
    const KeyboardProbe probe(kb.get());
    KeyboardButton* key = probe.key(QStringLiteral("4"));
    const QPoint centre = key->rect().center();
    QTest::mousePress(key, Qt::LeftButton, {}, centre);
    for (const QPoint& to : {centre + QPoint(1, 0), centre + QPoint(2, 1)}) {
        // A drag in Qt's terms: no button changed with this event, while the left one is reported
        // as held down.
        QMouseEvent move(QEvent::MouseMove, to, key->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(key, &move);
    }
    QCOMPARE(probe.text(), QStringLiteral("4"));
    QTest::mouseRelease(key, Qt::LeftButton, {}, centre + QPoint(2, 1));
    QCOMPARE(probe.text(), QStringLiteral("4"));
}

void KeyboardTypingTest::secondDotKeepsShift_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("full-size") << int(Keyboard::FullsizeKeyboard);
    QTest::newRow("numeric") << int(Keyboard::NumericKeyboard);
}

void KeyboardTypingTest::secondDotKeepsShift()
{
    // No key types "." while Shift is on, so the character comes straight in.
    QFETCH(int, type);
    const auto kb = shownKeyboard(Keyboard::Type(type), QStringLiteral("1.5"));
    const KeyboardProbe probe(kb.get());
    // Shift is switched on directly, with "1.5" already in the text area, so the next dot is one
    // that has to be refused.
    kb->setMode(Keyboard::EnShift);
    kb->characterPressed(QLatin1Char('.'));
    QCOMPARE(probe.text(), QStringLiteral("1.5"));
    QCOMPARE(kb->currentMode(), int(Keyboard::EnShift));
    // An accepted character does use up the Shift, so the mode drops from EnShift to En. Without
    // this step a Shift that never ends would pass too.
    kb->characterPressed(QLatin1Char('7'));
    QCOMPARE(kb->currentMode(), int(Keyboard::En));
}

void KeyboardTypingTest::insertsAtCaretReplacingSelection()
{
    const auto kb = shownKeyboard(Keyboard::NumericKeyboard, QStringLiteral("1234"));
    const KeyboardProbe probe(kb.get());
    // textCursor() returns a copy, so moving it changes nothing on the screen until it is handed
    // back with setTextCursor().
    QTextCursor cursor = probe.textArea()->textCursor();
    cursor.setPosition(1);
    probe.textArea()->setTextCursor(cursor);
    QVERIFY(probe.tap(QStringLiteral("9")));
    QCOMPARE(probe.text(), QStringLiteral("19234"));
    // In "19234" positions 2 to 4 cover "23". Tapping 0 replaces them and leaves "19", "0" and
    // "4", which is "1904".
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    probe.textArea()->setTextCursor(cursor);
    QVERIFY(probe.tap(QStringLiteral("0")));
    QCOMPARE(probe.text(), QStringLiteral("1904"));
}

void KeyboardTypingTest::backspace_data()
{
    QTest::addColumn<QString>("text");
    // Anchor and position are cursor positions in the text. Equal values mean a bare caret,
    // different ones a selection, and an anchor above the position is a selection made backwards.
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("left");
    QTest::addColumn<int>("caret");

    QTest::newRow("at the end") << "вес" << 3 << 3 << "ве" << 2;
    QTest::newRow("in the middle") << "вес" << 2 << 2 << "вс" << 1;
    QTest::newRow("at the start") << "вес" << 0 << 0 << "вес" << 0;
    QTest::newRow("empty") << "" << 0 << 0 << "" << 0;
    // The line break counts as one position, so 3 is the start of "cd". Backspace there removes
    // the break and leaves the caret at 2, between "b" and "c".
    QTest::newRow("line start joins lines") << "ab\ncd" << 3 << 3 << "abcd" << 2;
    // Only the selected "bcd" goes; the "a" before it stays, and the caret ends where the
    // selection began.
    QTest::newRow("selection only") << "abcdef" << 1 << 4 << "aef" << 1;
    QTest::newRow("selection backwards") << "abcdef" << 5 << 2 << "abf" << 2;
}

void KeyboardTypingTest::backspace()
{
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, position);
    QFETCH(QString, left);
    QFETCH(int, caret);
    const auto kb = shownKeyboard(Keyboard::FullsizeKeyboard, text);
    const KeyboardProbe probe(kb.get());
    QTextCursor cursor = probe.textArea()->textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    probe.textArea()->setTextCursor(cursor);
    QVERIFY(probe.tap(QStringLiteral("<-")));
    QCOMPARE(probe.text(), left);
    QCOMPARE(probe.textArea()->textCursor().position(), caret);
    // A removed selection is also put on the clipboard. For anchor 5 and position 2 the expected
    // part is mid(2, 3) of "abcdef", "cde". The two selection rows cut different text, so what one
    // leaves on the clipboard cannot satisfy the other.
    if (anchor != position)
        QCOMPARE(QApplication::clipboard()->text(), text.mid(qMin(anchor, position), qAbs(anchor - position)));
}

// Qt takes a single ampersand in a button's text as a shortcut mark, so the label needs it
// doubled, while the probe's lookup and the typed text use a single one.
void KeyboardTypingTest::ampersandKeyShowsItsCharacter()
{
    const auto kb = shownKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    QVERIFY(probe.tapAll(QStringLiteral("EnRu Shift")));
    KeyboardButton* key = probe.key(QStringLiteral("&"));
    QVERIFY(key);
    QCOMPARE(key->text(), QStringLiteral("&&")); // a lone "&" would be drawn as nothing
    QTest::mouseClick(key, Qt::LeftButton);
    QCOMPARE(probe.text(), QStringLiteral("&"));
}

// A PIN or a password: dots on the screen, no key of a real keyboard into
// the text area, the text handed over as typed and gone once handed.
void KeyboardTypingTest::maskedShowsDotsAndHandsTheText_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("taps");
    QTest::addColumn<QString>("handed");
    // Both dots are kept here, as a secret is not a number: the one-dot rule of the plain pad
    // would have handed over "12.3".
    QTest::newRow("PIN") << int(Keyboard::NumericKeyboard) << "1 2 . . 3" << "12..3";
    QTest::newRow("PIN corrected") << int(Keyboard::NumericKeyboard) << "1 2 <- 3" << "13";
    QTest::newRow("password") << int(Keyboard::FullsizeKeyboard) << "EnRu Shift P a 4" << "Pa4";
}

void KeyboardTypingTest::maskedShowsDotsAndHandsTheText()
{
    QFETCH(int, type);
    QFETCH(QString, taps);
    QFETCH(QString, handed);
    auto kb = Keyboard::createKeyboard(Keyboard::Type(type));
    kb->setMasked(true);
    kb->showForEdit(nullptr, QStringLiteral("PIN"), QString());
    KeyboardProbe probe(kb.get());
    QVERIFY(probe.tapAll(taps));
    // These are key events of a real keyboard sent to the text area, which has to ignore them. For
    // "12..3" five dots are expected; with the two nines let in there would be seven.
    QTest::keyClicks(probe.textArea(), QStringLiteral("99"));
    QCOMPARE(probe.text(), QString(handed.size(), QChar(0x25CF)));
    QSignalSpy entered(kb.get(), &Keyboard::textEntered);
    QVERIFY(probe.tap(QStringLiteral("Enter")));
    QCOMPARE(entered.count(), 1);
    QCOMPARE(entered.at(0).at(0).toString(), handed);
    // Opening the same keyboard again with an empty text must show nothing of the secret typed
    // before.
    kb->showForEdit(nullptr, QStringLiteral("PIN"), QString());
    QCOMPARE(probe.text(), QString());
}

M42_TEST_MAIN(KeyboardTypingTest)
#include "tst_keyboardtyping.moc"
