#include "app/m42_orvane.h"
#include "formchild.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

#include <csignal>
#include <memory>

#include <unistd.h>

// The console started in kiosk mode by its launcher on the simulated line, on
// an X server of the test's own, with and without a window manager: one window
// covers the screen, a tap on "Выход" reaches it, and the console, its
// simulator and the launcher end.
class TestConsoleKiosk : public QObject
{
    Q_OBJECT

private:
    static constexpr QSize Screen{ 1024, 768 };

    // A program of the test's own in a process group of its own, so that all
    // it starts ends with it; what it says on both channels is read as one.
    struct Started
    {
        Started(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
        {
            process.setProcessEnvironment(env);
            process.setChildProcessModifier([] { ::setpgid(0, 0); });
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, arguments);
        }
        ~Started()
        {
            if (process.processId() > 0)
                ::kill(-pid_t(process.processId()), SIGKILL);
            process.waitForFinished(5000);
        }
        QProcess process;
    };

    static QString source() { return QStringLiteral(M42_SOURCE_DIR); }
    static QString binaries() { return qEnvironmentVariable("M42_BINARY_DIR"); }

    // How long a step may take on a loaded machine: far more than it needs,
    // since only a hung step ever reaches it.
    static constexpr int StepMs = 60000;
    static constexpr int PollMs = 100;

    static QByteArray run(const QProcessEnvironment& env, const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        process.waitForFinished(StepMs);
        return process.readAllStandardOutput();
    }

    // Polls until the condition holds or the step's time is up.
    template <typename Condition>
    static bool poll(Condition condition)
    {
        const QDeadlineTimer deadline(StepMs);
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(PollMs);
        }
        return true;
    }

    // A window manager is ready once the root window names its check window
    // and that window, there on the server, carries the manager's name: it
    // sets the name only after it has taken the screen.
    static bool windowManagerReady(const QProcessEnvironment& env)
    {
        const QRegularExpression named(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
        const QRegularExpressionMatch check =
            named.match(QString::fromLatin1(run(env, QStringLiteral("xprop"), { "-root", "_NET_SUPPORTING_WM_CHECK" })));
        if (!check.hasMatch())
            return false;
        const QByteArray name = run(env, QStringLiteral("xprop"), { "-id", check.captured(1), "_NET_WM_NAME" });
        return name.contains("_NET_WM_NAME(UTF8_STRING) = \"");
    }

    static bool waitFor(QProcess& process, QByteArray& seen, const QByteArray& text)
    {
        QDeadlineTimer deadline(StepMs);
        while (!seen.contains(text) && !deadline.hasExpired() && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            seen += process.readAll();
        }
        return seen.contains(text);
    }

    // Processes still running that name the work directory on their command line.
    static QStringList leftIn(const QString& work)
    {
        QStringList left;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList({ QStringLiteral("[0-9]*") }, QDir::Dirs);
        for (const QString& pid : pids) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(work.toLocal8Bit()))
                left << pid;
        }
        return left;
    }

    // Where "Выход" is on the screen: the console centred at the factor it traced.
    static QPoint exitTap(double factor)
    {
        const M42_Orvane window(nullptr);
        const QRect exit = child<QPushButton>(window, "exitButton")->geometry();
        const QSize logical(qRound(Screen.width() / factor), qRound(Screen.height() / factor));
        const QPoint corner((logical.width() - window.width()) / 2, (logical.height() - window.height()) / 2);
        const QPointF centre = QPointF(corner + exit.center()) * factor;
        return centre.toPoint();
    }

private slots:
    void initTestCase()
    {
        for (const char* tool : { "Xvfb", "openbox", "xdotool" }) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (tools/deps.sh installs it)").arg(QLatin1String(tool))));
        }
    }

    void oneWindowTappedAndLeft_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("openbox") << true;
        QTest::newRow("no window manager") << false;
    }
    void oneWindowTappedAndLeft()
    {
        QFETCH(bool, windowManager);
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));

        // A display the X server picks itself, said on its output once it listens.
        Started xserver(QStringLiteral("Xvfb"),
                        { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                          QStringLiteral("%1x%2x24").arg(Screen.width()).arg(Screen.height()) }, env);
        QByteArray number;
        QVERIFY2(waitFor(xserver.process, number, "\n"), "Xvfb did not start");
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(number.trimmed()));

        std::unique_ptr<Started> manager;
        if (windowManager) {
            manager = std::make_unique<Started>(QStringLiteral("openbox"), QStringList{ "--sm-disable" }, env);
            QVERIFY2(poll([&] { return windowManagerReady(env); }), manager->process.readAll().constData());
        }

        env.insert(QStringLiteral("M42_HOME"), home.path());
        env.insert(QStringLiteral("M42_BIN_DIR"), binaries());
        Started launcher(QStringLiteral("bash"), { source() + "/tools/m42console-launch", "--simulated", "--kiosk" }, env);
        QByteArray said;
        QVERIFY2(waitFor(launcher.process, said, "Console window shown at scale "), said.right(600).constData());
        QVERIFY(waitFor(launcher.process, said, "\n"));
        const QRegularExpression scaleLine(QStringLiteral("Console window shown at scale ([0-9.]+)"));
        const double factor = scaleLine.match(QString::fromUtf8(said)).captured(1).toDouble();
        QCOMPARE(factor, 1.35); // the whole 1024x768 screen

        // One window of the console's is on the screen, and it covers it.
        QByteArray windows;
        QVERIFY(poll([&] {
            windows = run(env, QStringLiteral("xdotool"), { "search", "--onlyvisible", "--class", "m42console" }).trimmed();
            return !windows.isEmpty();
        }));
        QCOMPARE(windows.split('\n').size(), 1);
        // A window manager may place and size the window a moment after it maps it.
        QString geometry;
        QRect window;
        poll([&] {
            geometry = QString::fromLatin1(run(env, QStringLiteral("xdotool"), { "getwindowgeometry", QString::fromLatin1(windows) }));
            const QRegularExpressionMatch at =
                QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)"),
                                   QRegularExpression::DotMatchesEverythingOption).match(geometry);
            window = at.hasMatch() ? QRect(at.captured(1).toInt(), at.captured(2).toInt(), at.captured(3).toInt(), at.captured(4).toInt())
                                   : QRect();
            return window.contains(QRect(QPoint(), Screen));
        });
        // Without a window manager the frame is the logical screen's size and
        // one logical pixel more, so that the rounding at a fractional factor
        // never leaves the last column or row uncovered: at most one logical
        // pixel (ceil(factor) device pixels) lies off the screen.
        const int over = int(std::ceil(factor));
        QVERIFY2(window.contains(QRect(QPoint(), Screen)) && window.width() <= Screen.width() + over
                     && window.height() <= Screen.height() + over, qPrintable(geometry));

        // Tapped where the operator sees "Выход"; no batch runs, so nothing is asked.
        const QPoint tap = exitTap(factor);
        run(env, QStringLiteral("xdotool"), { "mousemove", QString::number(tap.x()), QString::number(tap.y()), "click", "1" });
        QVERIFY2(launcher.process.waitForFinished(StepMs), (said + launcher.process.readAll()).right(600).constData());
        QCOMPARE(launcher.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(poll([&] { return leftIn(home.path()).isEmpty(); }), qPrintable(leftIn(home.path()).join(QLatin1Char(' '))));
    }
};

M42_TEST_MAIN(TestConsoleKiosk)
#include "tst_consolekiosk.moc"
