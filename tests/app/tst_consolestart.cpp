#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The console executable as a panel PC starts it: with X11, with a platform
// chosen on the command line or in the environment, or with nothing at all.
class TestConsoleStart : public QObject
{
    Q_OBJECT

private:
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
        QVERIFY2(!process.waitForFinished(500), process.readAllStandardError().right(400).constData());
        process.terminate();
        process.waitForFinished(5000);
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
        QVERIFY(!QFile::exists(work.filePath(QStringLiteral("data.db"))));
    }
};

M42_TEST_MAIN(TestConsoleStart)
#include "tst_consolestart.moc"
