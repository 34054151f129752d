#include "app/consolescreen.h"
#include "app/worklock.h"
#include "testmain.h"

#include <QDir>
#include <QFile>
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
