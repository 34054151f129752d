#include "input/lineeditembedded.h"
#include "input/texteditembedded.h"
#include "keyboardprobe.h"
#include "testmain.h"

#include <QElapsedTimer>

#include <memory>

// Caret keys: one step for a tap, auto-repeat for a held key; the caret
// where an edited text is added to.
class KeyboardCaretTest : public QObject
{
    Q_OBJECT

private slots:
    void caretStartsAtTheEnd_data();
    void caretStartsAtTheEnd();
    void tapMovesOnce_data();
    void tapMovesOnce();
    void heldKeyRepeats_data();
    void heldKeyRepeats();

private:
    static int caret(const KeyboardProbe& probe) { return probe.textArea()->textCursor().position(); }
    static void placeCaret(const KeyboardProbe& probe, int position)
    {
        QTextCursor cursor = probe.textArea()->textCursor();
        cursor.setPosition(position);
        probe.textArea()->setTextCursor(cursor);
    }
};

void KeyboardCaretTest::caretStartsAtTheEnd_data()
{
    QTest::addColumn<bool>("multiLine");
    QTest::addColumn<QString>("text");

    // What the save dialog suggests and what a lot field holds from the last batch.
    QTest::newRow("suggested file name") << false << QStringLiteral("статистика_2027-01-01_2027-01-03.csv");
    QTest::newRow("lot") << false << QStringLiteral("Л-15/2");
    QTest::newRow("two lines") << true << QStringLiteral("Мука\nвысший сорт");
}

// The operator taps a field holding a text: the full keyboard opens with it,
// and the first key typed goes after it, not in front.
void KeyboardCaretTest::caretStartsAtTheEnd()
{
    QFETCH(bool, multiLine);
    QFETCH(QString, text);
    QWidget form;
    LineEditEmbedded line(&form);
    TextEditEmbedded area(&form);
    line.setKeyboardType(Keyboard::FullsizeKeyboard);
    line.setText(text);
    area.setPlainText(text);
    // A text area takes the touch on its viewport.
    QWidget* field = multiLine ? area.viewport() : static_cast<QWidget*>(&line);
    Keyboard* kb = multiLine ? area.currentKeyboard() : line.currentKeyboard();
    QVERIFY(kb);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(field, Qt::LeftButton);
    QTRY_VERIFY(kb->isVisible());
    const KeyboardProbe probe(kb);
    QCOMPARE(probe.text(), text);
    QCOMPARE(caret(probe), text.size());
    QVERIFY(probe.tap(QStringLiteral("7")));
    QCOMPARE(probe.text(), text + QLatin1Char('7'));
    kb->reject();
}

void KeyboardCaretTest::tapMovesOnce_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");

    // Text "abc\ndef": position 5 is between "d" and "e".
    QTest::newRow("left") << QByteArray("caretLeftButton") << 5 << 4;
    QTest::newRow("right") << QByteArray("caretRightButton") << 5 << 6;
    QTest::newRow("up") << QByteArray("caretUpButton") << 5 << 1;
    QTest::newRow("down") << QByteArray("caretDownButton") << 1 << 5;
    QTest::newRow("left at the start") << QByteArray("caretLeftButton") << 0 << 0;
}

void KeyboardCaretTest::tapMovesOnce()
{
    QFETCH(QByteArray, key);
    QFETCH(int, from);
    QFETCH(int, to);
    const auto kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    kb->showForEdit(nullptr, QStringLiteral("t"), QStringLiteral("abc\ndef"));
    placeCaret(probe, from);
    probe.holdCaretKey(key.constData(), 0);
    QCOMPARE(caret(probe), to);
    QVERIFY(kb->isVisible());
}

void KeyboardCaretTest::heldKeyRepeats_data()
{
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("minSteps");
    QTest::addColumn<int>("maxSteps");

    // Designed: a press shorter than 300 ms steps once, on release; a held key steps at
    // 300 ms, then every 100 ms, and not on release. The upper bounds are the most that pace
    // allows. The lower ones leave a busy machine 200 ms or more of lag, yet a doubled
    // delay or interval (600/100, 300/200, 600/200) falls below at least one of them.
    QTest::newRow("tap, 0.2 s") << 200 << 1 << 1;
    QTest::newRow("held 0.6 s") << 600 << 2 << 4;
    QTest::newRow("held 1 s") << 1000 << 5 << 8;
    QTest::newRow("held 2 s") << 2000 << 12 << 18;
}

void KeyboardCaretTest::heldKeyRepeats()
{
    QFETCH(int, holdMs);
    QFETCH(int, minSteps);
    QFETCH(int, maxSteps);
    // Declared before the keyboard, whose text area reports into them until it dies.
    QElapsedTimer clock;
    QList<qint64> stepTimes;
    qsizetype heldSteps = -1;

    const QString text(60, QLatin1Char('x'));
    const auto kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    kb->showForEdit(nullptr, QStringLiteral("t"), text);
    placeCaret(probe, text.size());
    connect(probe.textArea(), &QTextEdit::cursorPositionChanged, kb.get(), [&] { stepTimes << clock.elapsed(); });

    clock.start();
    probe.holdCaretKey("caretLeftButton", holdMs, [&] { heldSteps = stepTimes.size(); });

    const qsizetype steps = stepTimes.size();
    QStringList times;
    for (const qint64 t : stepTimes)
        times << QString::number(t);
    const QString seen = QStringLiteral("steps at %1 ms, %2 of them while held").arg(times.join(QLatin1Char(' '))).arg(heldSteps);
    QVERIFY2(steps >= minSteps && steps <= maxSteps, qPrintable(seen));
    QCOMPARE(caret(probe), text.size() - steps);
    if (heldSteps == 0) {
        QVERIFY2(steps == 1, qPrintable(seen)); // the tap's step, on release
    } else {
        QVERIFY2(steps == heldSteps, qPrintable(seen)); // no extra step on release
        QVERIFY2(stepTimes.first() >= 250, qPrintable(seen)); // no repeat before about 300 ms
    }
}

M42_TEST_MAIN(KeyboardCaretTest)
#include "tst_keyboardcaret.moc"
