#include "app/m42_orvane.h"
#include "device/serialport.h"
#include "windows/rs232settings.h"
#include "asnobody.h"
#include "portsvariable.h"
#include "ptypair.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTextDocumentFragment>

#include <memory>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ChoiceFile = QStringLiteral("m42console.ini");

rs232Settings* serialDialog()
{
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (auto* dialog = qobject_cast<rs232Settings*>(w))
            return dialog;
    }
    qFatal("no serial settings dialog");
    return nullptr;
}

QComboBox* combo(const char* name)
{
    return serialDialog()->findChild<QComboBox*>(QString::fromLatin1(name));
}

// The console holds a port it opened: nobody else gets it.
bool heldByConsole(const PtyPair& pty)
{
    SerialPort probe;
    return !probe.open(pty.slavePath());
}

speed_t speedOf(const PtyPair& pty)
{
    const termios t = pty.slaveSettings();
    return cfgetospeed(&t);
}

// Bytes waiting at the port: an open by the console would have flushed them.
int waitingInput(const PtyPair& pty)
{
    const int fd = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int waiting = -1;
    if (fd >= 0) {
        ::ioctl(fd, FIONREAD, &waiting);
        ::close(fd);
    }
    return waiting;
}

// A label's text as the operator reads it.
QString shownText(const QLabel* label)
{
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText().remove(QChar(0x2060));
}

bool messageBoxShown()
{
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        if (qobject_cast<const QMessageBox*>(w) && w->isVisible())
            return true;
    }
    return false;
}

} // namespace

// The port and speed the operator picks in the serial settings dialog are
// those the console opens at its next start.
class TestLineChoice : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(ChoiceFile);
        QDir().rmdir(ChoiceFile);
    }

    void choiceKeptAcrossRestart()
    {
        PtyPair first;
        PtyPair second;
        const PortsVariable ports({first.slavePath(), second.slavePath()});
        {
            M42_Orvane window;
            QVERIFY(heldByConsole(first));
            QVERIFY(!QFile::exists(ChoiceFile)); // nothing chosen yet

            QTest::keyClick(combo("comPortNameComboBox"), Qt::Key_Down);
            QTest::keyClick(combo("comPortRatecomboBox"), Qt::Key_Up);
            QCOMPARE(serialDialog()->getCurrentCOMPortRate(), QStringLiteral("19200"));
            QVERIFY(heldByConsole(second));
            QVERIFY(!heldByConsole(first));
            QCOMPARE(speedOf(second), speed_t(B19200));
        }
        QVERIFY(first.writeMaster("x"));

        M42_Orvane window;
        QCOMPARE(serialDialog()->getCurrentCOMPort(), second.slavePath());
        QCOMPARE(serialDialog()->getCurrentCOMPortRate(), QStringLiteral("19200"));
        QVERIFY(heldByConsole(second));
        QCOMPARE(speedOf(second), speed_t(B19200));
        QCOMPARE(waitingInput(first), 1); // never opened on the way
    }

    // What the file holds (as the last operator left it, or edited by hand)
    // against the ports there are now.
    void rememberedChoice_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("speed");
        QTest::newRow("second port at 19200") << "second" << "19200" << "second" << int(B19200);
        QTest::newRow("speed not offered") << "second" << "57600" << "second" << int(B38400);
        QTest::newRow("nothing remembered") << "" << "" << "first" << int(B38400);
    }

    void rememberedChoice()
    {
        QFETCH(QString, port);
        QFETCH(QString, rate);
        QFETCH(QString, opened);
        QFETCH(int, speed);
        PtyPair first;
        PtyPair second;
        if (!port.isEmpty()) {
            QSettings file(ChoiceFile, QSettings::IniFormat);
            file.setValue(QStringLiteral("line/port"), second.slavePath());
            file.setValue(QStringLiteral("line/rate"), rate);
        }
        const QString gone = QStringLiteral("/dev/serial/by-id/usb-m42-unplugged-if00-port0");
        const PortsVariable ports({first.slavePath(), gone, second.slavePath()});
        const PtyPair& chosen = opened == QLatin1String("second") ? second : first;
        const PtyPair& other = opened == QLatin1String("second") ? first : second;
        QVERIFY(other.writeMaster("x"));

        StderrCapture capture;
        M42_Orvane window;
        QVERIFY(heldByConsole(chosen));
        QCOMPARE(speedOf(chosen), speed_t(speed));
        QCOMPARE(waitingInput(other), 1);
        QVERIFY(capture.text().contains("M42_PORTS: no port " + gone.toLocal8Bit() + '\n'));
    }

    // The adapter chosen last is not there: no other port is opened in its
    // stead, it stays the dialog's choice with its speed, and picking
    // another port is what opens one.
    void rememberedPortMissing()
    {
        // QSettings keeps what it read for the process: the next test starts clean.
        const auto forget = qScopeGuard([] { QSettings(ChoiceFile, QSettings::IniFormat).clear(); });
        PtyPair first;
        const QString gone = QStringLiteral("/dev/serial/by-id/usb-m42-unplugged-if00-port0");
        {
            QSettings file(ChoiceFile, QSettings::IniFormat);
            file.setValue(QStringLiteral("line/port"), gone);
            file.setValue(QStringLiteral("line/rate"), QStringLiteral("9600"));
        }
        const PortsVariable ports({first.slavePath()});
        QVERIFY(first.writeMaster("x"));
        M42_Orvane window;
        QCOMPARE(serialDialog()->getCurrentCOMPort(), gone);
        QCOMPARE(serialDialog()->getCurrentCOMPortRate(), QStringLiteral("9600"));
        QCOMPARE(waitingInput(first), 1);

        combo("comPortNameComboBox")->setCurrentText(first.slavePath());
        QVERIFY(heldByConsole(first));
        QCOMPARE(speedOf(first), speed_t(B9600));
    }

    // The choice cannot be kept: the console says so in its trace and goes on.
    void unwritableChoiceFile()
    {
        QVERIFY(QDir().mkdir(ChoiceFile)); // even root cannot write a file there
        PtyPair first;
        PtyPair second;
        const PortsVariable ports({first.slavePath(), second.slavePath()});
        StderrCapture capture;
        {
            M42_Orvane window;
            QTest::keyClick(combo("comPortNameComboBox"), Qt::Key_Down);
            QVERIFY(heldByConsole(second));
            QCoreApplication::processEvents();
            QVERIFY(!messageBoxShown());
            QVERIFY(!QApplication::activeModalWidget());
        }
        QVERIFY2(capture.text().contains("Cannot save the line choice in m42console.ini\n"), capture.text().constData());

        M42_Orvane window;
        QVERIFY(heldByConsole(first));
    }

    void deniedPortsShownAtStart_data()
    {
        QTest::addColumn<bool>("withOpenPort");
        QTest::newRow("no port may be opened") << false;
        QTest::newRow("another port opens") << true;
    }

    // When permission keeps the console off every port, the operator sees why
    // as soon as the window is up, once; with a port to work on, only in the dialog.
    void deniedPortsShownAtStart()
    {
        QFETCH(bool, withOpenPort);
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        PtyPair refused;
        PtyPair open;
        const QByteArray refusedPath = refused.slavePath().toLocal8Bit();
        QCOMPARE(::chmod(refusedPath.constData(), 0600), 0);
        QCOMPARE(::chmod(open.slavePath().toLocal8Bit().constData(), 0666), 0);
        // The console's own files are written as nobody too.
        QCOMPARE(::chmod(".", 0777), 0);
        QFile::remove(QStringLiteral("data.db"));
        QStringList names{refused.slavePath()};
        if (withOpenPort)
            names << open.slavePath();
        const PortsVariable ports(names);

        std::unique_ptr<M42_Orvane> window;
        {
            const AsNobody nobody;
            QVERIFY(nobody.ok);
            window = std::make_unique<M42_Orvane>();
        }
        QCOMPARE(heldByConsole(open), withOpenPort);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);

        rs232Settings* dialog = serialDialog();
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("deniedPortsLabel"));
        QVERIFY(shownText(label).contains(refused.slavePath()));
        QVERIFY(shownText(label).contains(QStringLiteral("dialout")));
        QCOMPARE(dialog->isVisible(), !withOpenPort);
        if (withOpenPort)
            return;

        QVERIFY(label->isVisible());
        QVERIFY(dialog->isModal());
        const QPoint off = dialog->frameGeometry().center() - window->frameGeometry().center();
        QVERIFY2(off.manhattanLength() <= 2, qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));

        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(dialog->isHidden()); // once
    }
};

M42_TEST_MAIN(TestLineChoice)
#include "tst_linechoice.moc"
