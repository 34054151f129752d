#include "app/consolescreen.h"
#include "app/worklock.h"
#include "testmain.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>

#include <unistd.h>

// Where the window goes on the panel's screen, and the one-console lock.
class TestConsoleScreen : public QObject
{
    Q_OBJECT

private:
    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

private slots:
    void centredKeepingItsSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        const QRect area = screenArea();
        QTest::newRow("the console's window") << QSize(593, 513)
                                              << area.topLeft() + QPoint((area.width() - 593) / 2, (area.height() - 513) / 2);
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

    void kioskBackdropCoversTheScreen()
    {
        QMainWindow window;
        window.setFixedSize(593, 513);
        const auto backdrop = ConsoleScreen::kioskBackdrop(window);
        ConsoleScreen::centre(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(backdrop->isFullScreen());
        QCOMPARE(backdrop->geometry(), QGuiApplication::primaryScreen()->geometry());
        QVERIFY(window.isWindow());
        QCOMPARE(window.parentWidget(), backdrop.get());
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(window.size(), QSize(593, 513));
        window.setParent(nullptr); // the backdrop goes first here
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
