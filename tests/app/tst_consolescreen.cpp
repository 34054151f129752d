#include "app/consolescreen.h"
#include "app/kioskframe.h"
#include "app/m42_orvane.h"
#include "app/screenscale.h"
#include "app/worklock.h"
#include "input/touchsize.h"
#include "testmain.h"

#include <QCloseEvent>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

#include <unistd.h>

// Where the window goes on the panel's screen, its kiosk frame, and the
// one-console lock.
class TestConsoleScreen : public QObject
{
    Q_OBJECT

private:
    // A console that answers its close as told and counts the questions.
    class Closable : public QWidget
    {
    public:
        bool agrees = true;
        int asked = 0;

    protected:
        void closeEvent(QCloseEvent* event) override
        {
            ++asked;
            event->setAccepted(agrees);
        }
    };

    static QWidgetList visibleWindows()
    {
        QWidgetList shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible())
                shown << widget;
        }
        return shown;
    }

    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void centredKeepingItsSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QRect area = screenArea();
        const QMargins frame = TouchSize::FrameAllowance;
        const QSize framed = QSize(593, 513).grownBy(frame);
        QTest::newRow("a window, its frame allowed for")
            << QSize(593, 513) << area.topLeft() + QPoint((area.width() - framed.width()) / 2, (area.height() - framed.height()) / 2);
        // Larger than the screen: the top left corner stays on it.
        QTest::newRow("larger than the screen") << area.size() + QSize(200, 100) << area.topLeft();
    }

    void centredKeepingItsSize()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        QMainWindow window;
        window.setFixedSize(size);
        ConsoleScreen::centre(window);
        QCOMPARE(window.pos(), expected);
        QCOMPARE(window.size(), size);
    }

    // The console's window fits the smallest screens only with its frame:
    // placed so, the frame stays on them whole.
    void framePlacedOnTheScreen_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::newRow("800x600") << QRect(0, 0, 800, 600);
        QTest::newRow("1024x768, a panel on top") << QRect(0, 40, 1024, 728);
    }
    void framePlacedOnTheScreen()
    {
        QFETCH(QRect, area);
        const QSize window = M42_Orvane::windowSize();
        const QPoint at = ConsoleScreen::placed(window, area);
        const QRect framed(at, window.grownBy(TouchSize::FrameAllowance));
        QVERIFY2(area.contains(framed), qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
        // Centred: as much room left as right, above as below.
        QVERIFY(std::abs((framed.left() - area.left()) - (area.right() - framed.right())) <= 1);
        QVERIFY(std::abs((framed.top() - area.top()) - (area.bottom() - framed.bottom())) <= 1);
    }

    // The factor for a screen: as large as fits, in steps, never below 1; a
    // value the operator fixed wins when it is one.
    void scaleChosen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("panel"); // height of a desktop's panel
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<double>("expected");
        QTest::addColumn<int>("ignored");
        const QString none;
        // The window's frame takes 38 px of height, 12 of width.
        QTest::newRow("800x600") << QSize(800, 600) << 0 << false << none << none << 1.05 << 0;
        QTest::newRow("800x600 kiosk") << QSize(800, 600) << 0 << true << none << none << 1.15 << 0;
        QTest::newRow("1024x768") << QSize(1024, 768) << 0 << false << none << none << 1.4 << 0;
        QTest::newRow("1024x768 with a panel") << QSize(1024, 768) << 40 << false << none << none << 1.3 << 0;
        QTest::newRow("1024x768 kiosk, a panel under it") << QSize(1024, 768) << 40 << true << none << none << 1.45 << 0;
        QTest::newRow("1280x1024") << QSize(1280, 1024) << 0 << false << none << none << 1.9 << 0;
        QTest::newRow("1280x1024 kiosk") << QSize(1280, 1024) << 0 << true << none << none << 1.95 << 0;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << 0 << false << none << none << 2.0 << 0;
        QTest::newRow("1920x1080 kiosk") << QSize(1920, 1080) << 0 << true << none << none << 2.1 << 0;
        QTest::newRow("smaller than the window") << QSize(640, 480) << 0 << true << none << none << 1.0 << 0;
        QTest::newRow("4K kiosk stops at 4") << QSize(3840, 2160) << 0 << true << none << none << 4.0 << 0;
        QTest::newRow("option") << QSize(1024, 768) << 0 << false << "1.5" << none << 1.5 << 0;
        QTest::newRow("option below the fit") << QSize(1920, 1080) << 0 << false << "1" << none << 1.0 << 0;
        QTest::newRow("option over ini") << QSize(1024, 768) << 0 << false << "2" << "3" << 2.0 << 0;
        QTest::newRow("ini") << QSize(1024, 768) << 0 << false << none << " 3 " << 3.0 << 0;
        QTest::newRow("ini at the top") << QSize(1024, 768) << 0 << false << none << "4" << 4.0 << 0;
        QTest::newRow("bad option, ini") << QSize(1024, 768) << 0 << false << "abc" << "1.25" << 1.25 << 1;
        QTest::newRow("option below 1") << QSize(1024, 768) << 0 << false << "0.5" << none << 1.4 << 1;
        QTest::newRow("option above 4") << QSize(1024, 768) << 0 << false << "4.5" << none << 1.4 << 1;
        QTest::newRow("option without value") << QSize(1024, 768) << 0 << false << "" << none << 1.4 << 1;
        QTest::newRow("both bad") << QSize(800, 600) << 0 << true << "-2" << "big" << 1.15 << 2;
        QTest::newRow("comma") << QSize(800, 600) << 0 << true << "1,5" << none << 1.15 << 1;
    }
    void scaleChosen()
    {
        QFETCH(QSize, screen);
        QFETCH(int, panel);
        QFETCH(bool, kiosk);
        QFETCH(QString, option);
        QFETCH(QString, ini);
        QFETCH(double, expected);
        QFETCH(int, ignored);
        const ScreenScale::Screen shape{ QSize(593, 513), screen, screen - QSize(0, panel), kiosk };
        const ScreenScale::Choice choice = ScreenScale::choose(shape, option, ini);
        QVERIFY2(qFuzzyCompare(choice.factor, expected), qPrintable(ScreenScale::text(choice.factor)));
        QCOMPARE(choice.ignored.size(), ignored);
        QVERIFY(!choice.reason.isEmpty());
        // The fit's factor is the largest step at which the window has room
        // (with the frame's when it has one).
        if (option.isNull() && ini.isNull() && expected > 1.0 && expected < 4.0) {
            const QSize room = kiosk ? screen : screen - QSize(12, 38 + panel);
            const QSizeF at = QSizeF(593, 513) * expected;
            const QSizeF next = QSizeF(593, 513) * (expected + ScreenScale::Step);
            QVERIFY(at.width() <= room.width() && at.height() <= room.height());
            QVERIFY(next.width() > room.width() || next.height() > room.height());
        }
    }

    // An exact fit is not lost to rounding: 2.0 computed as 1.9999…
    void scaleFitsExactly()
    {
        QCOMPARE(ScreenScale::fitting(QSize(300, 100), QSize(600, 300)), 2.0);
        QCOMPARE(ScreenScale::fitting(QSize(513, 513), QSize(1487, 1487)), 2.85);
        QCOMPARE(ScreenScale::fitting(QSize(), QSize(600, 300)), 1.0);
    }

    void scaleOptionRead_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("value");
        QTest::newRow("none") << QStringList{ "m42console", "--kiosk" } << QString();
        QTest::newRow("separate") << QStringList{ "m42console", "--scale", "1.5", "--kiosk" } << "1.5";
        QTest::newRow("joined") << QStringList{ "m42console", "--scale=2" } << "2";
        QTest::newRow("without value") << QStringList{ "m42console", "--scale" } << "";
        QTest::newRow("the program's name is no option") << QStringList{ "--scale" } << QString();
    }
    void scaleOptionRead()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, value);
        const QString read = ScreenScale::optionValue(arguments);
        QCOMPARE(read, value);
        QCOMPARE(read.isNull(), value.isNull());
    }

    // The scale lives beside the line choice in the console's ini file.
    void scaleIniRead()
    {
        const QString file = QStringLiteral("m42console.ini");
        QVERIFY(ScreenScale::iniValue(file).isNull());
        {
            QSettings ini(file, QSettings::IniFormat);
            ini.setValue(QStringLiteral("line/port"), QStringLiteral("/dev/ttyS0"));
            ini.setValue(QStringLiteral("screen/scale"), QStringLiteral("1.5"));
        }
        QCOMPARE(ScreenScale::iniValue(file), QStringLiteral("1.5"));
        QVERIFY(QFile::remove(file));
    }

    // The size the scale is computed for, known before any widget exists, is
    // the main window's own: the form and the status strip under it.
    void windowSizeIsTheConsoles()
    {
        const M42_Orvane window(nullptr);
        QCOMPARE(M42_Orvane::windowSize(), window.size());
    }

    // The console's one window: full screen, the console centred in it as a
    // child, and a close of either asks the console.
    void kioskFrameHoldsTheConsole()
    {
        Closable console;
        console.setFixedSize(593, 513);
        KioskFrame frame(console);
        frame.cover();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(frame.geometry(), screen);
        QVERIFY(frame.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(!console.isWindow());
        QVERIFY(console.isVisible());
        QCOMPARE(console.size(), QSize(593, 513));
        QCOMPARE(console.geometry().center(), QRect(QPoint(), screen.size()).center());
        QCOMPARE(visibleWindows(), QWidgetList{ &frame });
    }

    void kioskFrameClosesThroughTheConsole_data()
    {
        QTest::addColumn<bool>("fromConsole");
        QTest::addColumn<bool>("consoleAgrees");
        QTest::newRow("Выход, answered yes") << true << true;
        QTest::newRow("Выход, answered no") << true << false;
        QTest::newRow("window manager, answered yes") << false << true;
        QTest::newRow("window manager, answered no") << false << false;
    }
    void kioskFrameClosesThroughTheConsole()
    {
        QFETCH(bool, fromConsole);
        QFETCH(bool, consoleAgrees);
        Closable console;
        console.agrees = consoleAgrees;
        KioskFrame frame(console);
        frame.showFullScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        if (fromConsole)
            console.close();
        else
            frame.close();
        QCOMPARE(console.asked, 1);
        // The frame's close after the console's is queued.
        QTRY_COMPARE(frame.isVisible(), !consoleAgrees);
        QCOMPARE(console.asked, 1);
        QCOMPARE(console.isVisible(), !consoleAgrees);
    }

    // The frame may go first: it hands the console back, which outlives it.
    void kioskFrameGoingFirstLeavesTheConsole()
    {
        Closable console;
        {
            KioskFrame frame(console);
            frame.show();
        }
        QCOMPARE(console.parentWidget(), nullptr);
        QVERIFY(!console.isVisible());
        QCOMPARE(console.asked, 0);
    }

    void lockHeldUntilReleased()
    {
        QTemporaryDir work;
        const QString path = work.filePath(QStringLiteral("m42console.lock"));
        {
            const WorkLock first(path);
            QCOMPARE(first.state(), WorkLock::State::Held);
            const WorkLock second(path);
            QCOMPARE(second.state(), WorkLock::State::HeldByOther);
            QCOMPARE(second.holder(), qint64(::getpid()));
        }
        const WorkLock again(path);
        QCOMPARE(again.state(), WorkLock::State::Held);
    }

    // However data.db is reached, a second console finds the first one's lock:
    // the file the first one writes is where the lock is.
    void lockFollowsLinksToTheDatabase_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("madeYet");
        QTest::newRow("linked data.db") << "linked/data.db" << true;
        QTest::newRow("linked directory") << "alias/data.db" << true;
        QTest::newRow("link in a linked directory") << "alias-of-linked/data.db" << true;
        QTest::newRow("link to a file not made yet") << "linked/data.db" << false;
        QTest::newRow("the same directory named twice") << "real/../real/data.db" << true;
    }
    void lockFollowsLinksToTheDatabase()
    {
        QFETCH(QString, second);
        QFETCH(bool, madeYet);
        QTemporaryDir root;
        const QDir top(root.path());
        QVERIFY(top.mkpath(QStringLiteral("real")) && top.mkpath(QStringLiteral("linked")));
        if (madeYet) {
            QFile file(top.filePath(QStringLiteral("real/data.db")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(QStringLiteral("../real/data.db"), top.filePath(QStringLiteral("linked/data.db"))));
        QVERIFY(QFile::link(top.filePath(QStringLiteral("real")), top.filePath(QStringLiteral("alias"))));
        QVERIFY(QFile::link(QStringLiteral("linked"), top.filePath(QStringLiteral("alias-of-linked"))));

        const WorkLock first(WorkLock::pathFor(top.filePath(QStringLiteral("real/data.db"))));
        QCOMPARE(first.state(), WorkLock::State::Held);
        QCOMPARE(first.path(), QDir(QDir(top.path()).canonicalPath()).filePath(QStringLiteral("real/m42console.lock")));
        const WorkLock other(WorkLock::pathFor(top.filePath(second)));
        QCOMPARE(other.state(), WorkLock::State::HeldByOther);
        QCOMPARE(other.holder(), qint64(::getpid()));
        QCOMPARE(other.path(), first.path());
    }

    // Only the file is shared: another directory's data.db has a lock of its own.
    void lockOfAnotherDatabaseIsItsOwn()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("a")) && QDir(root.path()).mkpath(QStringLiteral("b")));
        const WorkLock first(WorkLock::pathFor(root.filePath(QStringLiteral("a/data.db"))));
        const WorkLock second(WorkLock::pathFor(root.filePath(QStringLiteral("b/data.db"))));
        QCOMPARE(first.state(), WorkLock::State::Held);
        QCOMPARE(second.state(), WorkLock::State::Held);
    }

    // No lock file can be made (no such directory, or one that may not be
    // written): the console runs, and data.db's own faults are reported there.
    void lockUnavailableIsNoRefusal()
    {
        const WorkLock lock(QStringLiteral("/nonexistent-m42/m42console.lock"));
        QCOMPARE(lock.state(), WorkLock::State::Unavailable);
    }
};

M42_TEST_MAIN(TestConsoleScreen)
#include "tst_consolescreen.moc"
