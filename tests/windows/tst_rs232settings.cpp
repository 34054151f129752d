#include "windows/rs232settings.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

namespace {

QComboBox* combo(const QWidget& dialog, const char* name)
{
    auto* box = dialog.findChild<QComboBox*>(QString::fromLatin1(name));
    if (!box)
        qFatal("no combo box named %s", name);
    return box;
}

QStringList items(const QComboBox* box)
{
    QStringList result;
    for (int i = 0; i < box->count(); ++i)
        result << box->itemText(i);
    return result;
}

QStringList texts(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& args : spy)
        result << args.at(0).toString();
    return result;
}

bool isFixedAtCurrentSize(const QWidget& w)
{
    return w.minimumSize() == w.size() && w.maximumSize() == w.size();
}

} // namespace

class TestRs232Settings : public QObject
{
    Q_OBJECT

private slots:
    void form()
    {
        const rs232Settings dialog;
        QVERIFY(!dialog.parentWidget());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Параметры RS-232"));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(dialog.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QCOMPARE(dialog.windowType(), Qt::Dialog);
        QCOMPARE(dialog.contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(dialog.isModal());
        QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(isFixedAtCurrentSize(dialog));

        const auto* port = dialog.findChild<QLabel*>(QStringLiteral("label_14"));
        const auto* speed = dialog.findChild<QLabel*>(QStringLiteral("label_15"));
        const auto* close = dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
        QVERIFY(port && speed && close);
        QCOMPARE(port->text(), QStringLiteral("Порт"));
        // Latin "c" before the parenthesis, as the console has always shown it.
        QCOMPARE(speed->text(), QStringLiteral("Скорость (бит/") + QLatin1Char('c') + QLatin1Char(')'));
        QCOMPARE(close->text(), QStringLiteral("Закрыть\nменю"));
        QVERIFY(!close->icon().isNull());
        QCOMPARE(close->iconSize(), QSize(32, 32));
        for (const QWidget* w : {static_cast<const QWidget*>(port), static_cast<const QWidget*>(speed),
                                 static_cast<const QWidget*>(combo(dialog, "comPortNameComboBox")),
                                 static_cast<const QWidget*>(combo(dialog, "comPortRatecomboBox"))}) {
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
            QCOMPARE(w->parentWidget(), static_cast<const QWidget*>(&dialog));
        }

        QCOMPARE(items(combo(dialog, "comPortRatecomboBox")), QStringList({"9600", "19200", "38400"}));
        QCOMPARE(dialog.getCurrentCOMPortRate(), QStringLiteral("38400"));
        QCOMPARE(combo(dialog, "comPortNameComboBox")->count(), 0);
        QCOMPARE(dialog.getCurrentCOMPort(), QString());
    }

    // What reaches the main window for each change of port list, port or speed.
    void choices_data()
    {
        QTest::addColumn<QStringList>("existingPorts");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("portReports");
        QTest::addColumn<QStringList>("rateReports");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("rate");

        const QStringList two{"ttyS0", "ttyUSB0"};
        QTest::newRow("first ports into the empty list")
            << QStringList() << "add ttyS0 ttyUSB0" << QStringList{"ttyS0"} << QStringList()
            << two << "ttyS0" << "38400";
        QTest::newRow("more ports keep the current one")
            << two << "add /dev/pts/7" << QStringList() << QStringList()
            << QStringList{"ttyS0", "ttyUSB0", "/dev/pts/7"} << "ttyS0" << "38400";
        QTest::newRow("no ports found, list empty")
            << QStringList() << "add" << QStringList() << QStringList() << QStringList() << ""
            << "38400";
        QTest::newRow("no ports found, list kept")
            << two << "add" << QStringList() << QStringList() << two << "ttyS0" << "38400";
        QTest::newRow("operator picks the next port")
            << two << "port Down" << QStringList{"ttyUSB0"} << QStringList() << two << "ttyUSB0"
            << "38400";
        QTest::newRow("operator picks 9600")
            << two << "rate Home" << QStringList() << QStringList{"9600"} << two << "ttyS0"
            << "9600";
        QTest::newRow("operator picks the speed already set")
            << two << "rate End" << QStringList() << QStringList() << two << "ttyS0" << "38400";
    }

    void choices()
    {
        QFETCH(QStringList, existingPorts);
        QFETCH(QString, operation);
        QFETCH(QStringList, portReports);
        QFETCH(QStringList, rateReports);
        QFETCH(QStringList, ports);
        QFETCH(QString, port);
        QFETCH(QString, rate);

        rs232Settings dialog;
        dialog.addComPorts(existingPorts);
        QSignalSpy portSpy(&dialog, &rs232Settings::comPortChanged);
        QSignalSpy rateSpy(&dialog, &rs232Settings::rateChanged);

        const QStringList words = operation.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("add"))
            dialog.addComPorts(words.mid(1));
        else if (words.first() == QLatin1String("port"))
            QTest::keyClick(combo(dialog, "comPortNameComboBox"), Qt::Key_Down);
        else
            QTest::keyClick(combo(dialog, "comPortRatecomboBox"),
                            words.at(1) == QLatin1String("Home") ? Qt::Key_Home : Qt::Key_End);

        QCOMPARE(texts(portSpy), portReports);
        QCOMPARE(texts(rateSpy), rateReports);
        QCOMPARE(items(combo(dialog, "comPortNameComboBox")), ports);
        QCOMPARE(dialog.getCurrentCOMPort(), port);
        QCOMPARE(dialog.getCurrentCOMPortRate(), rate);
    }

    void shownModalAndOnlyHiddenByClose()
    {
        rs232Settings dialog;
        QPointer<rs232Settings> guard(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&dialog));
        QVERIFY(isFixedAtCurrentSize(dialog));

        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        QVERIFY(dialog.isHidden());
        QVERIFY(!QApplication::activeModalWidget());
        dialog.show();
        QVERIFY(dialog.close());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
    }

    // The console installs its 8-point font after the dialog exists.
    void textsFitAfterFontChange_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("console font") << 8;
        QTest::newRow("large font") << 16;
    }

    void textsFitAfterFontChange()
    {
        QFETCH(int, pointSize);
        const QFont original = QApplication::font();
        rs232Settings dialog;
        dialog.addComPorts({QStringLiteral("ttyUSB0")});

        QFont font = original;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        QStringList clipped;
        const auto widgets = dialog.findChildren<QWidget*>();
        for (const QWidget* w : widgets) {
            if (w->isVisible()
                && (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height()))
                clipped << w->objectName();
        }
        const bool fixed = isFixedAtCurrentSize(dialog);
        QApplication::setFont(original);

        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char(' '))));
        QVERIFY(fixed);
    }

    void destructorTrace()
    {
        auto dialog = std::make_unique<rs232Settings>();
        StderrCapture capture;
        dialog.reset();
        QCOMPARE(capture.text(), QByteArray("~rs232Settings()\n"));
    }
};

M42_TEST_MAIN(TestRs232Settings)
#include "tst_rs232settings.moc"
