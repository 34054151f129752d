#include "input/keyboard.h"
#include "input/touchsize.h"
#include "testmain.h"

#include <QPushButton>

// The keyboards on small panels: within the screen's free area with every
// key reachable, keys as large as fit.
class TestKeyboardFit : public QObject
{
    Q_OBJECT

private:
    static QList<QWidget*> keysOf(const Keyboard& keyboard)
    {
        QList<QWidget*> keys;
        const auto children = keyboard.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* child : children) {
            if (!child->isHidden())
                keys << child;
        }
        return keys;
    }

private slots:
    void fitsTheArea_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("shrunk");
        const int full = Keyboard::FullsizeKeyboard;
        const int numeric = Keyboard::NumericKeyboard;
        QTest::newRow("full, 800x600") << full << QRect(0, 0, 800, 600) << true;
        QTest::newRow("full, 800x600 under a left panel") << full << QRect(48, 0, 752, 600) << true;
        QTest::newRow("full, 1024x768") << full << QRect(0, 0, 1024, 768) << false;
        QTest::newRow("full, 1024x768 at scale 1.45") << full << QRect(0, 0, 706, 529) << true;
        QTest::newRow("full, 640x480") << full << QRect(0, 0, 640, 480) << true;
        QTest::newRow("full, short and wide") << full << QRect(0, 20, 1920, 300) << true;
        QTest::newRow("numeric, 800x600") << numeric << QRect(0, 0, 800, 600) << false;
        QTest::newRow("numeric, 320x240") << numeric << QRect(0, 0, 320, 240) << true;
    }
    void fitsTheArea()
    {
        QFETCH(int, type);
        QFETCH(QRect, area);
        QFETCH(bool, shrunk);
        const auto keyboard = Keyboard::createKeyboard(Keyboard::Type(type));
        const QSize designed = keyboard->size();
        const int keyCount = int(keysOf(*keyboard).size());
        keyboard->fitInto(area);
        keyboard->show();
        QVERIFY(QTest::qWaitForWindowExposed(keyboard.get()));

        // The platform's own frame (the offscreen one has one too), within the room kept for it.
        const QRect framed = keyboard->frameGeometry();
        QVERIFY2(area.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(framed.x()).arg(framed.y())
                                                       .arg(framed.width()).arg(framed.height())));
        QCOMPARE(keyboard->size() != designed, shrunk);
        // As large as fits: one side of the room is used up to rounding.
        if (shrunk) {
            const QSize room = area.size().shrunkBy(TouchSize::FrameAllowance);
            QVERIFY(room.width() - keyboard->width() <= 1 || room.height() - keyboard->height() <= 1);
        }
        const QList<QWidget*> keys = keysOf(*keyboard);
        QCOMPARE(keys.size(), keyCount);
        const QRect inside(QPoint(), keyboard->size());
        int smallest = INT_MAX;
        for (const QWidget* key : keys) {
            QVERIFY2(inside.contains(key->geometry()), qPrintable(key->objectName() + QLatin1Char(' ') + key->property("text").toString()));
            smallest = std::min({ smallest, key->width(), key->height() });
        }
        // Touch-sized where the room allows it: 52 px keys shrink at most to 40
        // in proportion when the keyboard is cut to 40/52 of its design or more.
        const double factor = double(keyboard->width()) / designed.width();
        if (factor >= double(TouchSize::Least) / 52)
            QVERIFY2(smallest >= TouchSize::Least, qPrintable(QString::number(smallest)));
    }

    // A second fit starts from the design, not from the last fit.
    void fitsAgainFromTheDesign()
    {
        const auto keyboard = Keyboard::createKeyboard(Keyboard::FullsizeKeyboard);
        const QSize designed = keyboard->size();
        const auto* enter = keyboard->findChild<QPushButton*>(QStringLiteral("enterButton"));
        const QRect enterDesigned = enter->geometry();
        const int points = enter->font().pointSize();
        keyboard->fitInto(QRect(0, 0, 640, 480));
        keyboard->fitInto(QRect(0, 0, 800, 600));
        const QSize at800 = keyboard->size();
        keyboard->fitInto(QRect(0, 0, 1600, 1200));
        QCOMPARE(keyboard->size(), designed);
        QCOMPARE(enter->geometry(), enterDesigned);
        QCOMPARE(enter->font().pointSize(), points);
        keyboard->fitInto(QRect(0, 0, 800, 600));
        QCOMPARE(keyboard->size(), at800);
        QVERIFY(enter->font().pointSizeF() < points);
    }
};

M42_TEST_MAIN(TestKeyboardFit)
#include "tst_keyboardfit.moc"
