/*
 * Checks a modal dialog for picking a serial port and its speed, through its public calls, its
 * signals and child widgets found by object name. Data slots supply rows to the test slot of the
 * same base name, and a test builds its own dialog, brings it to a starting state, acts on it and
 * compares signals, getters and widgets. Where signals are counted, the spies are attached after
 * the starting ports are filled in, so the setup does not show up as a report. The tests tell
 * apart a changed value, a choice made by the operator and a port picked again. The application
 * font is shared between tests, so the one that changes it puts it back.
 */
#include "windows/rs232settings.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocumentFragment>

#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

// Finds the box by its object name, so renaming the widget in the dialog breaks the tests. qFatal
// ends the whole program on a miss, which lets callers use the result without a null check.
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

// Takes the first argument of each recorded emission, oldest first. It fits only signals that have
// at least one argument convertible to a string, since at(0) on an empty list asserts.
QStringList texts(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& args : spy)
        result << args.at(0).toString();
    return result;
}

// Equal minimum and maximum leave no room for resizing. Comparing both with the present size also
// catches limits left over from an earlier layout.
bool isFixedAtCurrentSize(const QWidget& w)
{
    return w.minimumSize() == w.size() && w.maximumSize() == w.size();
}

QLabel* deniedLabel(const QWidget& dialog)
{
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("deniedPortsLabel"));
    if (!label)
        qFatal("no label for denied ports");
    return label;
}

// A wrapped text needs the height its width gives it, not its size hint's.
bool isClipped(const QWidget& w)
{
    // The cast gives null for anything but a label, so other widgets and labels without wrapping
    // are measured against their size hint below.
    const auto* label = qobject_cast<const QLabel*>(&w);
    if (label && label->wordWrap())
        return w.width() < w.minimumSizeHint().width() || w.height() < w.heightForWidth(w.width());
    return w.width() < w.sizeHint().width() || w.height() < w.sizeHint().height();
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
        // This hint is a separate bit from the window type, so the type is checked by itself on
        // the next line: windowType() masks the hints out.
        QVERIFY(dialog.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QCOMPARE(dialog.windowType(), Qt::Dialog);
        QCOMPARE(dialog.contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(dialog.isModal());
        // The tests keep dialogs on the stack and show them again after closing, so closing must
        // not delete them.
        QVERIFY(!dialog.testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(isFixedAtCurrentSize(dialog));

        const auto* port = dialog.findChild<QLabel*>(QStringLiteral("label_14"));
        const auto* speed = dialog.findChild<QLabel*>(QStringLiteral("label_15"));
        const auto* close = dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
        // The three pointers are dereferenced from here on. QVERIFY leaves the test on failure, so
        // a missing child is reported instead of crashing.
        QVERIFY(port && speed && close);
        QCOMPARE(port->text(), QStringLiteral("Порт"));
        // Latin "c" before the parenthesis, as the console has always shown it.
        QCOMPARE(speed->text(), QStringLiteral("Скорость (бит/") + QLatin1Char('c') + QLatin1Char(')'));
        QCOMPARE(close->text(), QStringLiteral("Закрыть\nменю"));
        QVERIFY(!close->icon().isNull());
        QCOMPARE(close->iconSize(), QSize(32, 32));
        // A braced list in a range-for needs one element type, hence the cast of labels and boxes
        // to their common base.
        for (const QWidget* w : {static_cast<const QWidget*>(port), static_cast<const QWidget*>(speed),
                                 static_cast<const QWidget*>(combo(dialog, "comPortNameComboBox")),
                                 static_cast<const QWidget*>(combo(dialog, "comPortRatecomboBox"))}) {
            QCOMPARE(w->focusPolicy(), Qt::NoFocus);
            QCOMPARE(w->parentWidget(), static_cast<const QWidget*>(&dialog));
        }

        // Order matters here: the default 38400 is the last entry, and the Home and End keys in
        // choices() rely on 9600 being first and 38400 last.
        QCOMPARE(items(combo(dialog, "comPortRatecomboBox")), QStringList({"9600", "19200", "38400"}));
        QCOMPARE(dialog.getCurrentCOMPortRate(), QStringLiteral("38400"));
        QCOMPARE(combo(dialog, "comPortNameComboBox")->count(), 0);
        QCOMPARE(dialog.getCurrentCOMPort(), QString());
    }

    // What reaches the main window for each change of port list, port or speed.
    void choices_data()
    {
        // existingPorts is the list before the spies are attached, and operation is what is then
        // done. The two report columns expect changes from any cause, chosen expects only those
        // made by the operator, and the last three describe the final state.
        QTest::addColumn<QStringList>("existingPorts");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("portReports");
        QTest::addColumn<QStringList>("rateReports");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("rate");

        const QStringList two{"ttyS0", "ttyUSB0"};
        // Filling an empty box makes its first item current, so ttyS0 is reported once as a change
        // but not as an operator's choice.
        QTest::newRow("first ports into the empty list")
            << QStringList() << "add ttyS0 ttyUSB0" << QStringList{"ttyS0"} << QStringList()
            << QStringList() << two << "ttyS0" << "38400";
        QTest::newRow("more ports keep the current one")
            << two << "add /dev/pts/7" << QStringList() << QStringList() << QStringList()
            << QStringList{"ttyS0", "ttyUSB0", "/dev/pts/7"} << "ttyS0" << "38400";
        // The bare word "add" leaves no names after it, so the dialog is handed an empty list and
        // must stay silent.
        QTest::newRow("no ports found, list empty")
            << QStringList() << "add" << QStringList() << QStringList() << QStringList()
            << QStringList() << "" << "38400";
        QTest::newRow("no ports found, list kept")
            << two << "add" << QStringList() << QStringList() << QStringList() << two << "ttyS0"
            << "38400";
        // Down moves from ttyS0 to ttyUSB0, which must appear both as a change and as a choice.
        QTest::newRow("operator picks the next port")
            << two << "port Down" << QStringList{"ttyUSB0"} << QStringList()
            << QStringList{"port ttyUSB0"} << two << "ttyUSB0" << "38400";
        QTest::newRow("operator picks 9600")
            << two << "rate Home" << QStringList() << QStringList{"9600"} << QStringList{"rate 9600"}
            << two << "ttyS0" << "9600";
        // The box already stands on its last entry, so End moves nothing and neither a change nor
        // a choice may be signalled.
        QTest::newRow("operator picks the speed already set")
            << two << "rate End" << QStringList() << QStringList() << QStringList()
            << two << "ttyS0" << "38400";
    }

    void choices()
    {
        QFETCH(QStringList, existingPorts);
        QFETCH(QString, operation);
        QFETCH(QStringList, portReports);
        QFETCH(QStringList, rateReports);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, ports);
        QFETCH(QString, port);
        QFETCH(QString, rate);

        rs232Settings dialog;
        dialog.addComPorts(existingPorts);
        QSignalSpy portSpy(&dialog, &rs232Settings::comPortChanged);
        QSignalSpy rateSpy(&dialog, &rs232Settings::rateChanged);
        // Both choice signals write to one list with a prefix, so a signal from the wrong box
        // shows up as a wrong entry.
        QStringList choices;
        connect(&dialog, &rs232Settings::comPortChosen, this, [&](const QString& p) { choices << "port " + p; });
        connect(&dialog, &rs232Settings::rateChosen, this, [&](const QString& r) { choices << "rate " + r; });

        // The first word selects the action. "add ttyS0 ttyUSB0" passes the two names after it,
        // "rate Home" reads its second word to pick the key, and "port Down" sends Down whatever
        // follows. Keys go straight to the box, which takes no focus.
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
        QCOMPARE(choices, chosen);
        QCOMPARE(items(combo(dialog, "comPortNameComboBox")), ports);
        QCOMPARE(dialog.getCurrentCOMPort(), port);
        QCOMPARE(dialog.getCurrentCOMPortRate(), rate);
    }

    // A pick from the open list, as a touch makes it: the port already current
    // is opened again (its adapter plugged back), another one is a change.
    void pickFromList_data()
    {
        QTest::addColumn<bool>("listedByTheBox"); // the box's own change of item, not the preselection's
        QTest::addColumn<int>("picked");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("reopens");
        const QString usb = QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0");
        // Row 0 is already current, so a plain index change would say nothing. The pick must come
        // out as a reopening of ttyS0 and not as a change.
        QTest::newRow("the current port again") << false << 0 << QStringList() << QStringList{"ttyS0"};
        QTest::newRow("another port") << false << 1 << QStringList{usb} << QStringList();
        QTest::newRow("the current port, made current by the list filled")
            << true << 0 << QStringList() << QStringList{"ttyS0"};
    }

    void pickFromList()
    {
        QFETCH(bool, listedByTheBox);
        QFETCH(int, picked);
        QFETCH(QStringList, changes);
        QFETCH(QStringList, reopens);
        rs232Settings dialog;
        const QStringList ports{"ttyS0", "/dev/serial/by-id/usb-FTDI-if00-port0"};
        // Both branches end with ttyS0 current, but through different calls of the dialog. A pick
        // of the current port has to be noticed after either one.
        if (listedByTheBox)
            dialog.addComPorts(ports);
        else
            dialog.addComPortsSelecting(ports, QString());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        // Attached only now, because filling the list has already made ttyS0 current and that
        // change is not under test.
        QSignalSpy changeSpy(&dialog, &rs232Settings::comPortChanged);
        QSignalSpy reopenSpy(&dialog, &rs232Settings::comPortReopened);

        QComboBox* box = combo(dialog, "comPortNameComboBox");
        box->showPopup();
        QAbstractItemView* list = box->view();
        // The open list is a top-level window of its own, so it has to be on screen before it can
        // be clicked.
        QVERIFY(QTest::qWaitForWindowExposed(list->window()));
        // visualRect() answers in viewport coordinates, so the click goes to the viewport and not
        // to the view itself.
        const QRect item = list->visualRect(list->model()->index(picked, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());

        // Keeps the event loop running until the list has closed, so the signals are compared
        // after the pick has been handled.
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(texts(changeSpy), changes);
        QCOMPARE(texts(reopenSpy), reopens);
        QCOMPARE(dialog.getCurrentCOMPort(), box->itemText(picked));
    }

    // The remembered port and speed made current at start: at most one report
    // each, none for what stays as it was, and no operator choice.
    void preselection_data()
    {
        QTest::addColumn<QStringList>("existingPorts");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QStringList>("portReports");
        QTest::addColumn<QStringList>("rateReports");

        const QStringList two{"ttyS0", "/dev/serial/by-id/usb-FTDI-if00-port0"};
        QTest::newRow("second port at 19200")
            << QStringList() << two.at(1) << "19200" << QStringList{two.at(1)} << QStringList{"19200"};
        QTest::newRow("first port at 38400")
            << QStringList() << "ttyS0" << "38400" << QStringList{"ttyS0"} << QStringList();
        // Empty strings stand for nothing stored: the first port becomes current, and the speed
        // stays at 38400 without a report.
        QTest::newRow("nothing remembered")
            << QStringList() << "" << "" << QStringList{"ttyS0"} << QStringList();
        // ttyUSB3 is not among the added ports, so the first one is taken. 57600 is not in the
        // speed list, so 38400 stays and nothing is reported.
        QTest::newRow("port gone, speed not offered")
            << QStringList() << "ttyUSB3" << "57600" << QStringList{"ttyS0"} << QStringList();
        // The report carries the spelling of the list, ttyS0, not the remembered TTYS0.
        QTest::newRow("name differs in case") << QStringList() << "TTYS0" << "9600"
                                              << QStringList{"ttyS0"} << QStringList{"9600"};
        // ttyS0 became current before the spies were attached, so only the move to the second port
        // is expected.
        QTest::newRow("list already filled")
            << QStringList{"ttyS0"} << two.at(1) << "38400" << QStringList{two.at(1)} << QStringList();
    }

    void preselection()
    {
        QFETCH(QStringList, existingPorts);
        QFETCH(QString, port);
        QFETCH(QString, rate);
        QFETCH(QStringList, portReports);
        QFETCH(QStringList, rateReports);

        rs232Settings dialog;
        dialog.addComPorts(existingPorts);
        QSignalSpy portSpy(&dialog, &rs232Settings::comPortChanged);
        QSignalSpy rateSpy(&dialog, &rs232Settings::rateChanged);
        QSignalSpy chosenSpy(&dialog, &rs232Settings::comPortChosen);
        QSignalSpy rateChosenSpy(&dialog, &rs232Settings::rateChosen);
        dialog.selectRate(rate);
        dialog.addComPortsSelecting({"ttyS0", "/dev/serial/by-id/usb-FTDI-if00-port0"}, port);

        QCOMPARE(texts(portSpy), portReports);
        QCOMPARE(texts(rateSpy), rateReports);
        // The expected final value is the one reported, or the starting value when no report is
        // due: with rateReports empty the speed must still read 38400.
        QCOMPARE(dialog.getCurrentCOMPort(), portReports.value(0, QStringLiteral("ttyS0")));
        QCOMPARE(dialog.getCurrentCOMPortRate(), rateReports.value(0, QStringLiteral("38400")));
        QVERIFY(chosenSpy.isEmpty() && rateChosenSpy.isEmpty());
    }

    void deniedPortsExplained_data()
    {
        QTest::addColumn<QStringList>("denied");
        QTest::addColumn<QString>("text");
        // getpwuid() returns null when the user has no account entry, and then the USER variable
        // is used. The name is copied at once because the entry lies in storage that later calls
        // may overwrite.
        const passwd* entry = ::getpwuid(::getuid());
        const QString user = entry ? QString::fromLocal8Bit(entry->pw_name) : qEnvironmentVariable("USER");
        QTest::newRow("none") << QStringList() << QString();
        QTest::newRow("one")
            << QStringList{"/dev/ttyUSB0"}
            << QStringLiteral("Нет доступа к порту /dev/ttyUSB0. Оператору нужно право на порт: "
                              "администратор добавляет пользователя %1 в группу dialout "
                              "(sudo adduser %1 dialout), затем оператор входит в систему заново.")
                   .arg(user);
        // Several ports change the wording to the plural and are joined by commas. One arg() call
        // fills both places marked %1.
        QTest::newRow("two")
            << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
            << QStringLiteral("Нет доступа к портам: /dev/ttyS0, /dev/ttyUSB0. Оператору нужно право на порты: "
                              "администратор добавляет пользователя %1 в группу dialout "
                              "(sudo adduser %1 dialout), затем оператор входит в систему заново.")
                   .arg(user);
    }

    // Under the lists, wrapped, and gone again once every port may be opened.
    void deniedPortsExplained()
    {
        QFETCH(QStringList, denied);
        QFETCH(QString, text);
        rs232Settings dialog;
        dialog.addComPorts({QStringLiteral("ttyS1")});
        dialog.setDeniedPorts(denied);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        const QLabel* label = deniedLabel(dialog);
        // isVisible() is true only while the window itself is shown, so this check has to follow
        // show().
        QCOMPARE(label->isVisible(), !denied.isEmpty());
        // As read: word joiners keep paths whole but show nothing.
        const QString shown = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        // The label text is read as rich text and flattened first. The copy is needed because
        // remove() changes the string it is called on.
        QCOMPARE(QString(shown).remove(QChar(0x2060)), text);
        QVERIFY(label->wordWrap());
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        const QWidget* lists = combo(dialog, "comPortRatecomboBox");
        const QWidget* close = dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
        // A hidden label takes no place in the layout, so its position between the lists and the
        // button is checked only for rows with denied ports.
        if (label->isVisible())
            QVERIFY(lists->geometry().bottom() < label->geometry().top()
                    && label->geometry().bottom() < close->geometry().top());

        const QSize before = dialog.size();
        dialog.setDeniedPorts({});
        // Lets pending layout work run, so that the sizes read below are the new ones.
        QCoreApplication::processEvents();
        QVERIFY(label->isHidden());
        QVERIFY(label->text().isEmpty());
        // The fixed limits have to follow the dialog as it shrinks; limits kept from the taller
        // layout would fail here.
        QVERIFY(isFixedAtCurrentSize(dialog));
        if (!denied.isEmpty())
            QVERIFY(dialog.height() < before.height());
    }

    void shownModalAndOnlyHiddenByClose()
    {
        rs232Settings dialog;
        // Turns null if the dialog is destroyed, which the last check uses to prove that closing
        // only hides it.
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
        // Delivers any deletion that closing may have queued. Without this a deleteLater() would
        // still be pending and the guard would pass unnoticed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard);
    }

    // The console installs its 8-point font after the dialog exists.
    void textsFitAfterFontChange_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<QStringList>("denied");
        const QStringList denied{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"};
        QTest::newRow("console font") << 8 << QStringList();
        QTest::newRow("large font") << 16 << QStringList();
        QTest::newRow("console font, ports denied") << 8 << denied;
        QTest::newRow("large font, ports denied") << 16 << denied;
    }

    // Builds the dialog under the old font, changes the application font and then looks for
    // visible widgets too small for their text. Denied ports are set before the change, so the
    // wrapped label has to adapt as well.
    void textsFitAfterFontChange()
    {
        QFETCH(int, pointSize);
        QFETCH(QStringList, denied);
        const QFont original = QApplication::font();
        rs232Settings dialog;
        dialog.addComPorts({QStringLiteral("ttyUSB0")});
        dialog.setDeniedPorts(denied);

        QFont font = original;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        QStringList clipped;
        const auto widgets = dialog.findChildren<QWidget*>();
        for (const QWidget* w : widgets) {
            // Hidden widgets are skipped, such as the label when no port is denied. The names
            // gathered here become the failure message.
            if (w->isVisible() && isClipped(*w))
                clipped << w->objectName();
        }
        // Stored rather than checked at once: a failing check returns from the test, and the
        // shared font has to be restored before that.
        const bool fixed = isFixedAtCurrentSize(dialog);
        QApplication::setFont(original);

        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char(' '))));
        QVERIFY(fixed);
        QCOMPARE(deniedLabel(dialog)->isVisible(), !denied.isEmpty());
    }

    void destructorTrace()
    {
        // Held by pointer so that destruction happens at a chosen moment. The capture starts after
        // construction and is still alive at reset(), so it holds the destructor's output without
        // the constructor's, and the comparison is exact down to the newline.
        auto dialog = std::make_unique<rs232Settings>();
        StderrCapture capture;
        dialog.reset();
        QCOMPARE(capture.text(), QByteArray("~rs232Settings()\n"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it, as the next line does.
M42_TEST_MAIN(TestRs232Settings)
#include "tst_rs232settings.moc"
