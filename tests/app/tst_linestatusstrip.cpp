#include "app/consolelook.h"
#include "line/linefaults.h"
#include "app/linestatusstrip.h"
#include "app/m42_orvane.h"
#include "app/screenscale.h"
#include "core/consolesettings.h"
#include "db/dbconnection.h"
#include "device/m42device.h"
#include "input/touchsize.h"
#include "line/signinsession.h"
#include "testmain.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include <cmath>

// The strip under the doser panels in the console's own window: every notice
// the line can give is read whole, by the operator at every screen scale and
// by an accessibility tool.
class TestLineStatusStrip : public QObject
{
    Q_OBJECT

private:
    // Where the console runs: its fitted factors at 800x600 to 1920x1080,
    // framed and kiosk, and the factor at which a notice was seen cut off.
    static QList<double> consoleScales() { return { 1.0, 1.05, 1.3, 1.35, 1.75, 1.8, 1.85, 1.9 }; }

    // The table's causes, the longest first.
    static QStringList causesLongestFirst()
    {
        QStringList causes;
        for (int code = 0; code <= 0xFF; ++code) {
            const QString cause = M42Device::errorText(quint8(code));
            if (!cause.isEmpty() && !causes.contains(cause))
                causes.append(cause);
        }
        std::stable_sort(causes.begin(), causes.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return causes;
    }

    static QString longestCause()
    {
        QString longest;
        for (int code = 0; code <= 0xFF; ++code) {
            const QString cause = M42Device::errorText(quint8(code));
            if (cause.size() > longest.size())
                longest = cause;
        }
        return longest;
    }

    struct Console
    {
        Console()
        {
            ConsoleLook::apply();
            window.show();
        }
        LineStatusStrip& strip() { return *window.findChild<LineStatusStrip*>(QStringLiteral("lineStatusStrip")); }
        QLabel& label(const char* name) { return *strip().findChild<QLabel*>(QLatin1String(name)); }
        M42_Orvane window{ nullptr };
    };

    // The label's text as it lays it out, inside what it shows.
    static bool whole(const QLabel& label)
    {
        const QRect room = label.contentsRect();
        const QRect text = QFontMetrics(label.font()).boundingRect(room, int(label.alignment()) | Qt::TextWordWrap,
                                                                    label.text());
        return room.contains(text);
    }

    static QString shape(const QLabel& label)
    {
        return QStringLiteral("%1 pt in %2x%3: \"%4\"")
            .arg(label.font().pointSize())
            .arg(label.contentsRect().width())
            .arg(label.contentsRect().height())
            .arg(label.text());
    }

private slots:
    // Every cause of the error table on the highest doser, still there or gone
    // and not yet seen, beside the widest plant link text, and faults of several dosers.
    void noticeShownWhole_data()
    {
        QTest::addColumn<QList<int>>("lost");
        QTest::addColumn<QStringList>("alarms"); // dosers 5, 4, … in alarm
        QTest::addColumn<bool>("gone");
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("plantShown"); // beside the notice, or its room given to it
        const int paused = int(LineFaults::Batch::Paused);
        const int stopped = int(LineFaults::Batch::Stopped);
        QTest::newRow("seen on screen") << QList<int>() << QStringList() << false << stopped << true;
        for (int code = 0; code <= 0xFF; ++code) {
            const QString cause = M42Device::errorText(quint8(code));
            if (cause.isEmpty())
                continue;
            QTest::addRow("error %d", code) << QList<int>() << QStringList{ cause } << false << paused << true;
            QTest::addRow("error %d, gone", code) << QList<int>() << QStringList{ cause } << true << paused << true;
        }
        QTest::newRow("the adapter unplugged")
            << QList<int>{ 0 } << QStringList() << false << stopped << true;
        QTest::newRow("every doser lost") << QList<int>{ 1, 2, 3, 4, 5 } << QStringList() << false << paused << true;
        QTest::newRow("one lost, the longest alarm")
            << QList<int>{ 1 } << QStringList{ longestCause() } << false << paused << true;
        QTest::newRow("two of the longest alarms")
            << QList<int>() << QStringList{ longestCause(), longestCause() } << false << stopped << true;
        // The power of the dosers' drives gone at once.
        QTest::newRow("every doser without power")
            << QList<int>() << QStringList(5, M42Device::errorText(3)) << false << paused << false;
    }
    void noticeShownWhole()
    {
        QFETCH(QList<int>, lost);
        QFETCH(QStringList, alarms);
        QFETCH(bool, gone);
        QFETCH(int, batch);
        QFETCH(bool, plantShown);
        Console console;
        QVERIFY(QTest::qWaitForWindowExposed(&console.window));
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QVERIFY(std::abs(console.window.devicePixelRatio() - qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()) < 0.001);
        LineFaults faults;
        if (lost.isEmpty() && alarms.isEmpty())
            faults.setAlarm(2, QStringLiteral("Ошибка, нет подачи продукта"));
        for (const int number : lost) {
            if (number == 0)
                faults.setPortLost(QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), true);
            else
                faults.setLost(number, true);
        }
        for (qsizetype i = 0; i < alarms.size(); ++i)
            faults.setAlarm(5 - int(i), alarms.at(i));
        if (gone) {
            for (qsizetype i = 0; i < alarms.size(); ++i)
                faults.setAlarm(5 - int(i), QString());
        }
        console.strip().showPlantLink(QStringLiteral("Передача: нет связи, в очереди 1000000"), true);
        console.strip().showFaults(faults, LineFaults::Batch(batch));
        QVERIFY(console.strip().acknowledgeButton()->isVisible());

        const QLabel& notice = console.label("lineStatus");
        QCOMPARE(notice.text(), faults.summary(LineFaults::Batch(batch)));
        QVERIFY2(whole(notice), qPrintable(shape(notice)));
        QVERIFY2(notice.font().pointSize() >= LineStatusStrip::PointSizes[std::size(LineStatusStrip::PointSizes) - 1],
                 qPrintable(shape(notice)));
        const QLabel& plant = console.label("plantLink");
        QCOMPARE(!plant.isHidden(), plantShown);
        QVERIFY2(plant.isHidden() || whole(plant), qPrintable(shape(plant)));
        // Inside the window, beside the button.
        const QRect strip = console.strip().geometry();
        QCOMPARE(strip.bottom(), console.window.rect().bottom());
        QVERIFY(!notice.geometry().intersects(console.strip().acknowledgeButton()->geometry()));
    }

    // The same notices in the console drawn at each factor it uses: Qt's
    // scaling leaves the window's logical size, the letters are laid out anew.
    void noticeShownWholeAtEveryScale_data()
    {
        QTest::addColumn<double>("factor");
        for (const double factor : consoleScales())
            QTest::newRow(qPrintable(ScreenScale::text(factor))) << factor;
    }
    void noticeShownWholeAtEveryScale()
    {
        QFETCH(double, factor);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), ScreenScale::text(factor));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess scaled;
        scaled.setProcessEnvironment(env);
        scaled.setProcessChannelMode(QProcess::MergedChannels);
        scaled.start(QCoreApplication::applicationFilePath(), { QStringLiteral("noticeShownWhole") });
        QVERIFY(scaled.waitForFinished(120000));
        const QByteArray said = scaled.readAll();
        QByteArrayList failed;
        for (const QByteArray& line : said.split('\n')) {
            if (line.startsWith("FAIL!"))
                failed << line;
        }
        QVERIFY2(failed.isEmpty(), failed.join('\n').constData());
        QVERIFY2(scaled.exitStatus() == QProcess::NormalExit && scaled.exitCode() == 0 && said.contains("Totals: "),
                 said.right(2000).constData());
    }

    // Five dosers, each with another of the table's longest causes: more than
    // the strip can hold in legible letters. It shows the beginning and says
    // so; a tap shows the whole notice, and assistive tools read it whole.
    void aNoticeTooLongIsReadWholeByATap()
    {
        Console console;
        LineFaults faults;
        const QStringList causes = causesLongestFirst();
        for (int number = 1; number <= 5; ++number)
            faults.setAlarm(number, causes.at(number - 1));
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        const QString whole = faults.summary(LineFaults::Batch::Stopped);
        QLabel& notice = console.label("lineStatus");
        QVERIFY(console.strip().isShortened());
        QCOMPARE(console.strip().text(), whole);
        QVERIFY(notice.text().endsWith(LineStatusStrip::MoreHint));
        QVERIFY(whole.startsWith(notice.text().chopped(LineStatusStrip::MoreHint.size())));
        QVERIFY2(TestLineStatusStrip::whole(notice), qPrintable(shape(notice)));
        QCOMPARE(QAccessible::queryAccessibleInterface(&notice)->text(QAccessible::Name), whole);

        QTest::mouseClick(&notice, Qt::LeftButton);
        QMessageBox* box = console.strip().findChild<QMessageBox*>();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->text(), whole);
        box->close();

        // Short again: shown as it is, and a tap opens nothing.
        for (int number = 2; number <= 5; ++number)
            faults.forget(number);
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        QVERIFY(!console.strip().isShortened());
        QCOMPARE(notice.text(), faults.summary(LineFaults::Batch::Stopped));
        QTest::mouseClick(&notice, Qt::LeftButton);
        QVERIFY(!box->isVisible());
    }

    // A drifting doser's notice follows the faults, whole, and wants "Понятно";
    // amber on its own, red while a fault is there, so that it never passes
    // for the fault nor hides it.
    void driftNoticeBesideFaults_data()
    {
        QTest::addColumn<QString>("fault"); // "lost", "gone" or none
        QTest::addColumn<int>("batch");
        QTest::addColumn<bool>("red");
        const int running = int(LineFaults::Batch::Running);
        QTest::newRow("alone, no batch") << QString() << int(LineFaults::Batch::None) << false;
        QTest::newRow("alone, batch running") << QString() << running << false;
        QTest::newRow("a doser lost") << QStringLiteral("lost") << int(LineFaults::Batch::Stopped) << true;
        QTest::newRow("a fault gone, not yet seen") << QStringLiteral("gone") << running << false;
    }
    void driftNoticeBesideFaults()
    {
        QFETCH(QString, fault);
        QFETCH(int, batch);
        QFETCH(bool, red);
        Console console;
        LineFaults faults;
        if (!fault.isEmpty())
            faults.setAlarm(2, QStringLiteral("Ошибка, нет подачи продукта"));
        if (fault == QLatin1String("lost"))
            faults.setLost(2, true);
        if (fault == QLatin1String("gone"))
            faults.setAlarm(2, QString());
        const QString drift = QStringLiteral("Дозатор 3 (Сахар): 2 из 3 последних доз заметно выше заказанного, "
                                             "в среднем +12.7 % — проверьте дозатор");
        console.strip().showFaults(faults, LineFaults::Batch(batch), { drift });
        const QString summary = faults.summary(LineFaults::Batch(batch));
        QCOMPARE(console.strip().text(), summary.isEmpty() ? drift : summary + QStringLiteral("; ") + drift);
        QVERIFY(console.strip().acknowledgeButton()->isVisible());
        const QLabel& notice = console.label("lineStatus");
        QVERIFY2(whole(notice), qPrintable(shape(notice)));
        QCOMPARE(console.strip().palette().color(QPalette::Window),
                 red ? QColor(170, 20, 20) : QColor(255, 200, 60));
        QCOMPARE(notice.palette().color(QPalette::WindowText), red ? QColor(Qt::white) : QColor(Qt::black));

        // Seen: the notice goes, the faults stay as they are.
        faults.acknowledge();
        console.strip().showFaults(faults, LineFaults::Batch(batch));
        QCOMPARE(console.strip().text(), faults.summary(LineFaults::Batch(batch)));
        QCOMPARE(console.strip().acknowledgeButton()->isVisible(), faults.awaitsAcknowledge());
    }

    // Who is signed in stays on the strip beside any single doser's notice,
    // the name whole and the buttons finger-sized; nothing of it while nobody
    // needs to sign in.
    void personBesideTheNotice_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("no fault") << QString();
        QTest::newRow("the longest cause") << longestCause();
    }
    void personBesideTheNotice()
    {
        QFETCH(QString, cause);
        Console console;
        QVERIFY(QTest::qWaitForWindowExposed(&console.window));
        QVERIFY(console.label("signedInUser").isHidden());
        console.strip().showPerson(true, QStringLiteral("Константинопольская К. К."), QStringLiteral("Администратор"));
        LineFaults faults;
        if (!cause.isEmpty())
            faults.setAlarm(5, cause);
        console.strip().showPlantLink(QStringLiteral("Передача: нет связи, в очереди 1000000"), true);
        console.strip().showFaults(faults, LineFaults::Batch::Paused);
        const QLabel& person = console.label("signedInUser");
        QVERIFY(!person.isHidden());
        QVERIFY2(whole(person), qPrintable(shape(person)));
        const QLabel& notice = console.label("lineStatus");
        QVERIFY2(whole(notice), qPrintable(shape(notice)));
        QVERIFY2(!console.strip().isShortened(), qPrintable(shape(notice)));
        for (const char* name : {"signOutButton", "changeUserButton"}) {
            const QPushButton* button = console.strip().findChild<QPushButton*>(QLatin1String(name));
            QVERIFY(button->isVisible());
            QVERIFY(button->height() >= TouchSize::Least);
            QVERIFY(!button->geometry().intersects(notice.geometry()));
        }
        QVERIFY(!console.strip().findChild<QPushButton*>(QStringLiteral("signInButton"))->isVisible());
        console.strip().showPerson(true, QString(), QString());
        QCOMPARE(console.strip().personText(), QStringLiteral("Никто не вошёл"));
        QVERIFY(console.strip().findChild<QPushButton*>(QStringLiteral("signInButton"))->isVisible());
        QVERIFY(!console.strip().findChild<QPushButton*>(QStringLiteral("signOutButton"))->isVisible());
        console.strip().showPerson(false, QString(), QString());
        QCOMPARE(console.strip().personText(), QString());
        QVERIFY(!console.strip().findChild<QPushButton*>(QStringLiteral("signInButton"))->isVisible());
    }

    // The plant link's room goes to a notice only while it needs it; its
    // state is kept meanwhile and shown again after.
    void plantLinkGivesWayOnlyWhileNeeded()
    {
        Console console;
        console.strip().showPlantLink(QStringLiteral("Передача: связь есть"), false);
        LineFaults faults;
        for (int number = 1; number <= 5; ++number)
            faults.setAlarm(number, M42Device::errorText(3));
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        QVERIFY(console.label("plantLink").isHidden());
        console.strip().showPlantLink(QStringLiteral("Передача: нет связи, в очереди 12"), false);
        QVERIFY(console.label("plantLink").isHidden());
        QCOMPARE(console.strip().plantLinkText(), QStringLiteral("Передача: нет связи, в очереди 12"));
        for (int number = 2; number <= 5; ++number)
            faults.forget(number);
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        QVERIFY(!console.label("plantLink").isHidden());
        QVERIFY(whole(console.label("plantLink")));
    }

    // A screen reader reads what the strip says, not the widgets' names.
    void accessibleTextIsTheNotice()
    {
        Console console;
        LineFaults faults;
        faults.setLost(3, true);
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        console.strip().showPlantLink(QStringLiteral("Передача: связь есть"), false);
        for (const auto& [name, text] : { std::pair("lineStatus", QStringLiteral("Партия остановлена: дозатор 3 — нет связи")),
                                          std::pair("plantLink", QStringLiteral("Передача: связь есть")) }) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&console.label(name));
            QVERIFY(read);
            QCOMPARE(read->text(QAccessible::Name), text);
        }
        faults.setLost(3, false);
        faults.acknowledge();
        console.strip().showFaults(faults, LineFaults::Batch::None);
        QCOMPARE(QAccessible::queryAccessibleInterface(&console.label("lineStatus"))->text(QAccessible::Name), QString());
    }

    // A tap on "acknowledge" is the operator's action: the trail says who and what.
    void acknowledgeIsRecorded()
    {
        Console console;
        LineFaults faults;
        faults.setLost(3, true);
        console.strip().showFaults(faults, LineFaults::Batch::Stopped);
        QTest::mouseClick(console.strip().acknowledgeButton(), Qt::LeftButton);
        DbConnection file(ConsoleSettings::workDatabase());
        QCOMPARE(file.exec(QStringLiteral("SELECT object || ':' || field || ':' || newValue || ':' || fullName FROM "
                                          "auditTrail WHERE action = 'acknowledgeAlarm'")),
                 0);
        QCOMPARE(file.rows(), 1);
        QCOMPARE(file.cell(0, 0), QStringLiteral("Линия:аварии:квитированы:") + QString::fromUtf8(SignInSession::NobodyName));
    }

    // The grown strip keeps the window on the smallest screen with its frame,
    // and the factors docs/installation.md gives.
    void windowScaleAtEachScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("kiosk");
        QTest::addColumn<double>("factor");
        QTest::newRow("800x600") << QSize(800, 600) << false << 1.0;
        QTest::newRow("1024x768") << QSize(1024, 768) << false << 1.3;
        QTest::newRow("1280x1024") << QSize(1280, 1024) << false << 1.75;
        QTest::newRow("1920x1080") << QSize(1920, 1080) << false << 1.85;
        QTest::newRow("800x600 kiosk") << QSize(800, 600) << true << 1.05;
        QTest::newRow("1024x768 kiosk") << QSize(1024, 768) << true << 1.35;
        QTest::newRow("1280x1024 kiosk") << QSize(1280, 1024) << true << 1.8;
        QTest::newRow("1920x1080 kiosk") << QSize(1920, 1080) << true << 1.9;
    }
    void windowScaleAtEachScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, kiosk);
        QFETCH(double, factor);
        const QSize window = M42_Orvane::windowSize();
        const QSize room = kiosk ? screen : screen.shrunkBy(TouchSize::FrameAllowance);
        QCOMPARE(room.expandedTo(window), room);
        const ScreenScale::Choice choice = ScreenScale::choose({ window, screen, screen, kiosk }, QString(), QString());
        QCOMPARE(ScreenScale::text(choice.factor), ScreenScale::text(factor));
    }
};

M42_TEST_MAIN(TestLineStatusStrip)
#include "tst_linestatusstrip.moc"
