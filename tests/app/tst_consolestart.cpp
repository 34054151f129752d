/*
 * Runs the built console executable as a child process and judges it from outside: by what it
 * writes, its exit code and the files it leaves in its working directory. Arguments, environment
 * and settings are prepared before start(), because the child takes them over as it starts.
 * waitForLine() then gathers stderr until an expected line comes, and later checks read the same
 * gathered text. Tests that must control the display and platform build their environment with
 * bare().
 */
#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <csignal>

// The console executable as a panel PC starts it: with X11, with a platform
// chosen on the command line or in the environment, or with nothing at all.
class TestConsoleStart : public QObject
{
    Q_OBJECT

private:
    // A console started offscreen in a working directory, its stderr kept.
    struct Console
    {
        explicit Console(const QString& work)
        {
            process.setWorkingDirectory(work);
            process.start(console(), { QStringLiteral("-platform"), QStringLiteral("offscreen") });
        }
        ~Console()
        {
            // Kills rather than asks, so a console held up by a message box goes too. Waiting for
            // its end matters for the order of destruction: the temporary directory, declared
            // before the consoles, is removed after them.
            process.kill();
            process.waitForFinished(5000);
        }
        QProcess process;
        QByteArray output;
    };

    // Text may arrive in pieces, so it is appended to seen and the whole is searched each time; a
    // caller can pass the same buffer again. Gives up after about 15 seconds, or as soon as the
    // process is gone, and then returns false unless the line is there.
    static bool waitForLine(QProcess& process, QByteArray& seen, const char* line)
    {
        QDeadlineTimer deadline(15000);
        while (!seen.contains(line) && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            // waitForReadyRead() watches standard output, the default read channel, so stderr text
            // alone may not end the wait; the 100 ms limit bounds the delay.
            process.waitForReadyRead(100);
            seen += process.readAllStandardError();
        }
        // A process can write its last words and exit after the loop's last read; this picks them
        // up.
        seen += process.readAllStandardError();
        return seen.contains(line);
    }
    static bool waitForLine(Console& console, const char* line) { return waitForLine(console.process, console.output, line); }

    static QString console() { return qEnvironmentVariable("M42_BINARY_DIR") + QStringLiteral("/m42console"); }

    // An environment with no display and no platform of any kind.
    static QProcessEnvironment bare()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        return env;
    }

private slots:
    void chosenPlatformStarts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("platformVariable");
        QTest::newRow("-platform offscreen") << QStringList({ "-platform", "offscreen" }) << QString();
        QTest::newRow("--platform offscreen") << QStringList({ "--platform", "offscreen" }) << QString();
        QTest::newRow("QT_QPA_PLATFORM") << QStringList() << QStringLiteral("offscreen");
        QTest::newRow("kiosk") << QStringList({ "-platform", "offscreen", "--kiosk" }) << QString();
    }

    void chosenPlatformStarts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, platformVariable);
        QTemporaryDir work;
        QProcessEnvironment env = bare();
        if (!platformVariable.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platformVariable);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        process.start(console(), arguments);
        QVERIFY(process.waitForStarted(5000));
        // The window is built once its work database is there.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(work.filePath(QStringLiteral("data.db"))), 15000);
        // QProcess has buffered the stderr written during the wait for data.db, so the line is
        // found even if it came before this call.
        QByteArray said;
        QVERIFY2(waitForLine(process, said, "Console window shown"), said.right(400).constData());
        QVERIFY2(!process.waitForFinished(500), process.readAllStandardError().right(400).constData());
        process.terminate();
        process.waitForFinished(5000);
    }

    // Two consoles on one data.db would split a batch's records; the lock goes
    // with the process however it ends, so a crashed console never blocks the next.
    void oneConsolePerWorkingDirectory()
    {
        QTemporaryDir work;
        Console first(work.path());
        QVERIFY(waitForLine(first, "Console window shown"));

        Console second(work.path());
        QVERIFY(waitForLine(second, "Another console works in"));
        const QByteArray said = second.output;
        QVERIFY2(said.contains(QByteArray::number(first.process.processId())), said.constData());
        // It waits for the operator's Ok on its message; its window never comes.
        QVERIFY(!second.process.waitForFinished(1000));
        // waitForLine() stopped reading at its match; what the second console wrote since then
        // must be fetched before a missing line proves anything.
        second.output += second.process.readAllStandardError();
        QVERIFY(!second.output.contains("Console window shown"));
        QCOMPARE(first.process.state(), QProcess::Running);

        ::kill(pid_t(first.process.processId()), SIGKILL);
        // SIGKILL gives the first console no chance to clean up. Its end is awaited before the
        // third starts, as the lock is held until the process is gone; the second console has not
        // been closed at that point.
        QVERIFY(first.process.waitForFinished(5000));
        Console third(work.path());
        QVERIFY2(waitForLine(third, "Console window shown"), third.output.constData());
    }

    // The console draws itself at its screen's scale: restarted once with Qt's
    // scale set, in the same process, before its window comes.
    void shownAtItsScale_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QString>("variable"); // QT_SCALE_FACTOR
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("said");
        const QStringList none;
        // Taken together the rows set the precedence: QT_SCALE_FACTOR over --scale, --scale over
        // the ini file, and the fit to the screen when none is given. With 2 on the command line
        // and 1.5 in the ini the result is 2; with QT_SCALE_FACTOR at 1.25 it is 1.25.
        QTest::newRow("1024x768 fits") << QSize(1024, 768) << none << QString() << QString() << "1.3"
                                       << "fits the free area";
        QTest::newRow("1280x1024 kiosk") << QSize(1280, 1024) << QStringList{ "--kiosk" } << QString() << QString()
                                         << "1.8" << "fits the screen";
        // A screen too small for the window does not shrink it: the expected scale stays at 1.
        QTest::newRow("smaller than the window") << QSize(640, 480) << none << QString() << QString() << "1"
                                                 << "fits the free area";
        QTest::newRow("option") << QSize(1024, 768) << QStringList{ "--scale", "2" } << "1.5" << QString() << "2"
                                << "set by --scale";
        QTest::newRow("ini") << QSize(1024, 768) << none << "1.5" << QString() << "1.5" << "set by m42console.ini";
        // A refused value counts as not given: 9 is ignored with a message, and the result is the
        // 1.3 of the plain 1024x768 row.
        QTest::newRow("option refused") << QSize(1024, 768) << QStringList{ "--scale", "9" } << QString() << QString()
                                        << "1.3" << "--scale \"9\" ignored";
        QTest::newRow("QT_SCALE_FACTOR") << QSize(1024, 768) << QStringList{ "--scale", "2" } << QString() << "1.25"
                                         << "1.25" << "set by QT_SCALE_FACTOR";
    }
    void shownAtItsScale()
    {
        QFETCH(QSize, screen);
        QFETCH(QStringList, arguments);
        QFETCH(QString, ini);
        QFETCH(QString, variable);
        QFETCH(QString, expected);
        QFETCH(QString, said);
        QTemporaryDir work;
        const QString config = work.filePath(QStringLiteral("screen.json"));
        {
            // Leaving the inner block closes the file, and so flushes it, before the console reads
            // it.
            QFile file(config);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Logical and base DPI are equal and dpr is 1, so the described screen asks for no
            // scaling of its own and the result comes from the console.
            file.write(QStringLiteral(R"({"screens":[{"name":"panel","x":0,"y":0,"width":%1,"height":%2,)"
                                      R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})")
                           .arg(screen.width()).arg(screen.height()).toUtf8());
        }
        if (!ini.isEmpty()) {
            // QSettings writes its file at the latest when it is destroyed at the end of this
            // block, before the process starts.
            QSettings file(work.filePath(QStringLiteral("m42console.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("screen/scale"), ini);
        }
        QProcessEnvironment env = bare();
        if (!variable.isEmpty())
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), variable);
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        process.start(console(), QStringList{ "-platform", "offscreen:configfile=" + config } + arguments);
        QVERIFY(process.waitForStarted(5000));
        QByteArray output;
        QVERIFY2(waitForLine(process, output, "Console window shown"), output.right(400).constData());
        QVERIFY2(output.contains(said.toUtf8()), output.constData());
        // The newline closes the number: without it an expected 1 would also match a shown 1.3.
        QVERIFY2(output.contains("Console window shown at scale " + expected.toUtf8() + "\n"), output.constData());
        // Scaled at most once, and the process the launcher started is still the console.
        QVERIFY(output.count("Screen scale") <= 1);
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        process.waitForFinished(5000);
    }

    void versionFromTheProject()
    {
        QProcess process;
        process.start(console(), { QStringLiteral("--version") });
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("m42console " M42_PROJECT_VERSION));
    }

    void noDisplaySaysSo()
    {
        QTemporaryDir work;
        QProcess process;
        process.setProcessEnvironment(bare());
        process.setWorkingDirectory(work.path());
        process.start(console(), {});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        const QByteArray message = process.readAllStandardError();
        QVERIFY2(message.contains("needs a graphical display"), message.constData());
        QVERIFY(message.contains("-platform linuxfb"));
        // The console must refuse before it creates its work database.
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("data.db"))));
    }
};

M42_TEST_MAIN(TestConsoleStart)
#include "tst_consolestart.moc"
