#include "keyboardprobe.h"
#include "testmain.h"

#include <QElapsedTimer>

#include <memory>

// Caret keys: one step for a tap, auto-repeat for a held key.
class KeyboardCaretTest : public QObject
{
    Q_OBJECT

private slots:
    void tapMovesOnce_data();
    void tapMovesOnce();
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

void KeyboardCaretTest::heldKeyRepeats()
{
    const QString text(60, QLatin1Char('x'));
    const auto kb = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
    const KeyboardProbe probe(kb.get());
    kb->showForEdit(nullptr, QStringLiteral("t"), text);
    placeCaret(probe, text.size());

    QPushButton* left = probe.button("caretLeftButton");
    int atRelease = -1;
    qint64 heldMs = 0;
    QElapsedTimer clock;
    QTimer::singleShot(1000, left, [&] {
        atRelease = caret(probe);
        heldMs = clock.elapsed();
        QTest::mouseRelease(left, Qt::LeftButton);
    });
    clock.start();
    QTest::mousePress(left, Qt::LeftButton); // returns once released

    const int steps = text.size() - atRelease;
    // The first step comes at 300 ms, then one every 100 ms at most.
    QVERIFY2(steps >= 2, qPrintable(QString::number(steps)));
    QVERIFY2(steps <= (heldMs - 300) / 100 + 2, qPrintable(QStringLiteral("%1 steps in %2 ms").arg(steps).arg(heldMs)));
    QCOMPARE(caret(probe), atRelease); // no extra step on release
}

M42_TEST_MAIN(KeyboardCaretTest)
#include "tst_keyboardcaret.moc"
