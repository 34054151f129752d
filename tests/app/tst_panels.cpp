#include "consoleonline.h"
#include "modalclicker.h"
#include "shownnotice.h"
#include "stderrcapture.h"
#include "testmain.h"

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QLineEdit>
#include <QTextBrowser>

namespace {

QColor textColour(const QLabel* label)
{
    return label->palette().color(QPalette::Active, QPalette::WindowText);
}

// WCAG's contrast ratio of two colours.
double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QWidget* strip(ConsoleOnLine& line)
{
    return line.window().findChild<QWidget*>(QStringLiteral("lineStatusStrip"));
}

QString stripText(ConsoleOnLine& line)
{
    return strip(line)->findChild<QLabel*>()->text();
}

QPushButton* understoodButton(ConsoleOnLine& line)
{
    return strip(line)->findChild<QPushButton*>();
}

const QColor red(190, 30, 30);
const QColor green(20, 115, 20);
const QColor black(0, 0, 0);

} // namespace

// The doser panels on a simulated line: switching dosers on and off, their
// parameters, state words and colours, lost and regained connections.
class TestPanels : public QObject
{
    Q_OBJECT

private slots:
    // Each case starts without batches: an unfinished one left by another case
    // would be offered for restoring whenever a doser answers again.
    void init() { QFile::remove(QStringLiteral("data.db")); }

    void tickingReadsParametersOfThatDoserOnly()
    {
        ConsoleOnLine line;
        QVERIFY(line.isValid());
        QVERIFY(line.switchOn(3));
        // Counter, scale, unit, capacity, both tolerances and version.
        QTRY_COMPARE(line.sim().commandCount(3, 24), 1);
        QCOMPARE(line.sim().commandCount(3, 44), 3);
        QTRY_COMPARE(line.sim().commandCount(3, 10), 1);
        QTRY_COMPARE(line.sim().commandCount(3, 12), 1);
        QTRY_COMPARE(line.sim().commandCount(3, 3), 1);
        for (int other : { 1, 2, 4, 5 })
            QCOMPARE(line.sim().commandCount(other), 0);

        QCOMPARE(line.scale(3), quint8(1));
        QCOMPARE(line.npd(3), 10.0);
        QCOMPARE(line.unit(3), QStringLiteral("кг"));
        const auto units = line.window().findChildren<QLabel*>();
        int unitLabels = 0;
        for (const QLabel* l : units) {
            if (l->accessibleName() == QLatin1String("37")) {
                QCOMPARE(l->text(), QStringLiteral("кг"));
                ++unitLabels;
            }
        }
        QCOMPARE(unitLabels, 4);
        QTRY_COMPARE(line.field(3, 2)->text(), QStringLiteral("0.1"));
        QTRY_COMPARE(line.field(3, 3)->text(), QStringLiteral("0.1"));
        QCOMPARE(line.plusTolerance(3), 0.1);
        QVERIFY(line.label(2, 7)->text().isEmpty());
    }

    void stateWordsInColour_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("stopped") << "" << "ОСТАНОВ" << black;
        QTest::newRow("filling") << "fill" << "РАБОТА" << green;
        QTest::newRow("alarm") << "alarm" << "АВАРИЯ" << red;
        QTest::newRow("silent") << "silence" << "НЕТ СВЯЗИ" << red;
    }

    void stateWordsInColour()
    {
        QFETCH(QString, fault);
        QFETCH(QString, word);
        QFETCH(QColor, colour);
        DoserSimulator::Options options;
        SimDoser::Config slow = SimDoser::Config::forProfile(SimDoser::Profile::Real);
        options.configs.insert(2, slow);
        ConsoleOnLine line(options);
        QVERIFY(line.switchOn(2));
        if (fault == QLatin1String("fill"))
            line.device(2).downloadDose(QStringLiteral("8.0"), 1);
        else if (fault == QLatin1String("alarm"))
            line.sim().raiseAlarm(2, 14);
        else if (fault == QLatin1String("silence"))
            line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(2), word);
        QCOMPARE(textColour(line.label(2, 6)), colour);
        QVERIFY(line.label(2, 6)->font().bold());
    }

    // The figures an operator watches stay readable while a batch locks the panels.
    void lockedFiguresKeepContrast()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        line.enter(2, DoserPanel::TaskField, QStringLiteral("12"));
        line.panel(2)->setEnabled(false);
        const QColor panelGrey = line.panel(2)->palette().color(QPalette::Disabled, QPalette::Window);
        for (int kind : {int(DoserPanel::DispensedLabel), int(DoserPanel::StateLabel)}) {
            const QLabel* figure = line.label(2, kind);
            const double ratio = contrast(figure->palette().color(QPalette::Disabled, QPalette::WindowText), panelGrey);
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("label %1: %2:1").arg(kind).arg(ratio)));
        }
        const QPalette task = line.field(2, DoserPanel::TaskField)->palette();
        const double ratio = contrast(task.color(QPalette::Disabled, QPalette::Text), task.color(QPalette::Disabled, QPalette::Base));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("task field: %1:1").arg(ratio)));
    }

    // A lost doser or one in alarm is named with its cause under the panels
    // until the fault is gone and the operator has tapped "Понятно".
    void faultNoticeNamesDoserAndCause_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("cause");
        QTest::newRow("silent") << "silence" << "нет связи";
        QTest::newRow("alarm 14") << "alarm" << "Ошибка, мало продукта)";
    }

    void faultNoticeNamesDoserAndCause()
    {
        QFETCH(QString, fault);
        QFETCH(QString, cause);
        ConsoleOnLine line;
        const bool alarm = fault == QLatin1String("alarm");
        const auto raise = [&line, alarm] { alarm ? line.sim().raiseAlarm(2, 14) : line.sim().setSilent(2, true); };
        const auto mend = [&line, alarm] { alarm ? line.sim().clearAlarm(2) : line.sim().answerNormally(2); };
        QVERIFY(line.switchOn(2));
        QCOMPARE(stripText(line), QString());
        raise();
        const QString named = QStringLiteral("Дозатор 2 — ") + cause;
        QTRY_COMPARE(stripText(line), named);
        QVERIFY(!understoodButton(line)->isHidden());
        // Seen while it lasts: it stays, without the button.
        QTest::mouseClick(understoodButton(line), Qt::LeftButton);
        QCOMPARE(stripText(line), named);
        QVERIFY(understoodButton(line)->isHidden());
        // The panel keeps its own word.
        QCOMPARE(line.state(2), alarm ? QStringLiteral("АВАРИЯ") : QStringLiteral("НЕТ СВЯЗИ"));
        mend();
        QTRY_COMPARE(stripText(line), QString());

        // Gone before it was seen: it stays until the operator taps.
        raise();
        QTRY_COMPARE(stripText(line), named);
        mend();
        QTRY_COMPARE(stripText(line), named + QStringLiteral(" (устранено)"));
        QTest::mouseClick(understoodButton(line), Qt::LeftButton);
        QCOMPARE(stripText(line), QString());
    }

    // The hopper's net weight shows on the panel while the doser answers.
    void netWeightOnPanel()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(3));
        line.sim().preloadHopper(3, 2.5);
        QTRY_COMPARE(line.label(3, DoserPanel::NetLabel)->text(), QStringLiteral("нетто 2.5 кг"));
        line.sim().setSilent(3, true);
        QTRY_COMPARE(line.label(3, DoserPanel::NetLabel)->text(), QString());
    }

    // A touch anywhere on the title strip switches the doser; below it, it does not.
    void titleStripIsTheSwitch()
    {
        ConsoleOnLine line;
        QGroupBox* box = line.panel(4);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 20, 8));
        QVERIFY(box->isChecked());
        QVERIFY(line.device(4).isDeviceActive());
        // Its fields take a touch, as after a tap on the tick box itself.
        QVERIFY(line.field(4, DoserPanel::TaskField)->isEnabled());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, 100));
        QVERIFY(line.device(4).isDeviceActive());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(150, 4));
        QVERIFY(!box->isChecked());
        QVERIFY(!line.device(4).isDeviceActive());
    }

    // A long product name is elided with "…" in the panel's title, whole in its tooltip.
    void longProductNameElided()
    {
        ConsoleOnLine line;
        const QString name = QStringLiteral("Смесь сухая строительная штукатурная гипсовая для ручного нанесения");
        line.setProduct(1, name);
        const QGroupBox* box = line.panel(1);
        QVERIFY(box->title().endsWith(QStringLiteral("…")));
        QVERIFY(box->title().startsWith(QStringLiteral("Дозатор 1 - Смесь")));
        QVERIFY(QFontMetrics(box->font()).horizontalAdvance(box->title()) < box->width() - 30);
        QCOMPARE(box->toolTip(), QStringLiteral("Дозатор 1 - ") + name);
        line.setProduct(1, QStringLiteral("Соль"));
        QCOMPARE(box->title(), QStringLiteral("Дозатор 1 - Соль"));
    }

    // A doser that stops answering goes to the lost list once and is probed
    // there; when it answers again it comes back and is read anew.
    void silenceAndRecovery()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        QVERIFY(line.switchOn(4));
        StderrCapture capture;
        line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));
        QCOMPARE(line.lost(), QList<int>({ 1 }));
        QCOMPARE(line.answering(), QList<int>({ 0, 2, 3, 4 }));
        QTest::qWait(1200); // two probes of the lost doser, each missing its reply
        QCOMPARE(line.lost(), QList<int>({ 1 }));
        QCOMPARE(capture.text().count("Has append Off Device Array Index = 1\n"), 1);
        QCOMPARE(line.state(4), QStringLiteral("ОСТАНОВ"));

        const int formatReads = line.sim().commandCount(2, 44);
        line.sim().answerNormally(2);
        QTRY_COMPARE(line.state(2), QStringLiteral("ОСТАНОВ"));
        QCOMPARE(line.lost(), QList<int>());
        QCOMPARE(line.answering(), QList<int>({ 0, 2, 3, 4, 1 }));
        QTRY_COMPARE(line.sim().commandCount(2, 44), formatReads + 3);
        QVERIFY(capture.text().contains("Has appended On Device Array Index = 1\n"));
    }

    // A switched-off doser's replies and errors leave its panel alone, and
    // switching it off clears the panel.
    void switchingOffClearsThePanel()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(5));
        line.enter(5, 1, QStringLiteral("20"));
        QCOMPARE(line.field(5, 1)->text(), QStringLiteral("20.0"));
        line.tick(5, false);
        QVERIFY(line.field(5, 1)->text().isEmpty());
        QVERIFY(line.field(5, 2)->text().isEmpty());
        QCOMPARE(line.label(5, 5)->text(), QStringLiteral("0"));
        QVERIFY(line.state(5).isEmpty());
        QCOMPARE(line.scale(5), quint8(0));
        QCOMPARE(line.taskWeight(5), 0.0);
        // Replies of a switched-off doser change nothing.
        emit line.device(5).hasCurrentStateSignal(5, QStringLiteral("АВАРИЯ"));
        emit line.device(5).hasConnectionErrorSignal(5);
        QVERIFY(line.state(5).isEmpty());
        QCOMPARE(line.lost(), QList<int>());
    }

    // Switching off a doser with an unfinished part asks first.
    void switchingOffDuringBatch_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("done");
        QTest::addColumn<int>("butchRows");
        QTest::newRow("no: the doser stays on") << "Нет" << "" << 1;
        QTest::newRow("yes, nothing dispensed: the batch is deleted") << "Да" << "" << 0;
        QTest::newRow("yes, 2.5 dispensed: the batch is finished") << "Да" << "2.5" << 1;
    }

    void switchingOffDuringBatch()
    {
        QFETCH(QString, answer);
        QFETCH(QString, done);
        QFETCH(int, butchRows);
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        const quint64 id = line.beginButch(2, done);
        line.label(4, 5)->setText(QStringLiteral("3.00"));
        ModalClicker::clickLater(answer);
        line.tick(2, false);
        QCOMPARE(ModalClicker::lastText(),
                 QStringLiteral("ВНИМАНИЕ!!! При отключении дозатора текущий набор рецепта будет остановлен. Продолжить?"));
        const bool kept = answer == QStringLiteral("Нет");
        QCOMPARE(line.panel(2)->isChecked(), kept);
        QCOMPARE(line.device(2).isDeviceActive(), kept);
        QCOMPARE(line.field(2, 1)->isEnabled(), kept);
        QCOMPARE(line.rowsOf("SELECT idButch FROM butch WHERE idButch = ?1", id), butchRows);
        if (!kept) {
            // A doser whose format is not known shows a plain 0.
            QCOMPARE(line.label(4, 5)->text(), QStringLiteral("0"));
            QCOMPARE(line.rowsOf("SELECT idButch FROM butch WHERE idButch = ?1 AND endTime != ''", id), butchRows);
        } else {
            line.partDone(2) = true;
        }
    }

    // A batch or a recipe needs at least one doser switched on, and every
    // switched-on doser answering.
    void readinessForBatch()
    {
        ConsoleOnLine line;
        ModalClicker::clickLater(QStringLiteral("Ok"));
        QVERIFY(!line.canDoReceipt());
        QCOMPARE(ModalClicker::lastText(),
                 QStringLiteral("Отсутствует связь со всеми выбранными дозаторами, либо не выбран ни один дозатор."));
        QVERIFY(line.switchOn(1));
        QVERIFY(line.switchOn(2));
        QVERIFY(line.canDoReceipt());
        line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));
        ModalClicker::clickLater(QStringLiteral("Ok"));
        QVERIFY(!line.canDoReceipt());
        QCOMPARE(ModalClicker::lastText(), QStringLiteral("Отсутствует связь с одним или несколькими дозаторами."));
        line.tick(1, false);
        ModalClicker::clickLater(QStringLiteral("Ok"));
        QVERIFY(!line.canDoReceipt());
        QCOMPARE(ModalClicker::lastText(),
                 QStringLiteral("Отсутствует связь со всеми выбранными дозаторами, либо не выбран ни один дозатор."));
    }

    // A task is a number above 0 on the doser's grid, at most a thousand of its
    // largest doses (10.0 кг on the simulator); anything else is refused with the
    // range and the old task, and its dispensed figure, stay.
    void taskWeightEntry_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown"); // empty: refused
        QTest::newRow("rounded to the doser's decimals") << "12.34" << "12.3";
        QTest::newRow("whole number") << "7" << "7.0";
        QTest::newRow("largest: a thousand doses") << "10000" << "10000.0";
        QTest::newRow("above the largest") << "10000.1" << "";
        QTest::newRow("far above") << "1e9" << "";
        QTest::newRow("zero on the doser's grid") << "0.04" << "";
        QTest::newRow("zero") << "0" << "";
        QTest::newRow("negative") << "-5" << "";
        QTest::newRow("not a number") << "abc" << "";
        QTest::newRow("nan") << "nan" << "";
        QTest::newRow("infinite") << "inf" << "";
        QTest::newRow("decimal comma") << "12,5" << "";
        QTest::newRow("empty") << "" << "";
    }

    void taskWeightEntry()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        QTRY_COMPARE(line.npd(1), 10.0);
        line.enter(1, 1, QStringLiteral("5"));
        line.label(1, 5)->setText(QStringLiteral("5.00"));
        line.enter(1, 1, typed);
        if (shown.isEmpty()) {
            QCOMPARE(shownNotice(line.window()),
                     QStringLiteral("Вес задания должен быть числом больше 0 и не больше 10000.0 кг. "
                                    "Введите вес ещё раз."));
            QCOMPARE(line.field(1, 1)->text(), QStringLiteral("5.0"));
            QCOMPARE(line.taskWeight(1), 5.0);
            QCOMPARE(line.label(1, 5)->text(), QStringLiteral("5.00"));
        } else {
            QVERIFY(shownNotice(line.window()).isEmpty());
            QCOMPARE(line.field(1, 1)->text(), shown);
            QCOMPARE(line.taskWeight(1), shown.toDouble());
            QCOMPARE(line.label(1, 5)->text(), QStringLiteral("0.0"));
        }
        QCOMPARE(line.sim().commandCount(1, 8), 0); // a task weight is not sent
    }

    // Until the doser has reported its largest dose no task can be checked.
    void taskWeightBeforeCapacityIsKnown()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        line.work(2).npd = 0.0; // as before the doser's reply
        line.enter(2, 1, QStringLiteral("5"));
        QCOMPARE(shownNotice(line.window()),
                 QStringLiteral("Дозатор 2 ещё не сообщил свою наибольшую дозу, и вес задания пока нельзя проверить. "
                                "Дождитесь, пока дозатор будет на связи, и введите вес снова."));
        QVERIFY(line.field(2, 1)->text().isEmpty());
        QCOMPARE(line.taskWeight(2), 0.0);
    }

    // A dose weight the doser cannot weigh at once never goes out.
    void doseWeightChecked_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("sent");
        QTest::newRow("within the capacity") << "5" << true;
        QTest::newRow("the capacity itself") << "10" << true;
        QTest::newRow("above the capacity") << "10.1" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("negative") << "-5" << false;
        QTest::newRow("nan") << "nan" << false;
        QTest::newRow("not a number") << "abc" << false;
    }

    void doseWeightChecked()
    {
        QFETCH(QString, typed);
        QFETCH(bool, sent);
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        QTRY_COMPARE(line.npd(1), 10.0);
        QVERIFY(QMetaObject::invokeMethod(&line.window(), "setDoseWeight", Q_ARG(QString, typed),
                                          Q_ARG(QString, line.field(1, 1)->accessibleName())));
        if (sent)
            QTRY_COMPARE(line.sim().commandCount(1, 8), 1);
        else
            QTest::qWait(300);
        QCOMPARE(line.sim().commandCount(1, 8), sent ? 1 : 0);
    }

    // During a batch a task weight must stay above what is already dispensed.
    void taskWeightDuringBatch()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        line.enter(1, 1, QStringLiteral("20"));
        line.partDone(1) = false;
        line.haveDoneWeight(1) = 12.0;
        line.enter(1, 1, QStringLiteral("11.96"));
        QCOMPARE(line.field(1, 1)->text(), QStringLiteral("20.0"));
        line.enter(1, 1, QStringLiteral("12.04"));
        QCOMPARE(line.field(1, 1)->text(), QStringLiteral("20.0"));
        line.enter(1, 1, QStringLiteral("15"));
        QCOMPARE(line.field(1, 1)->text(), QStringLiteral("15.0"));
        QCOMPARE(line.taskWeight(1), 15.0);
        line.partDone(1) = true;
    }

    // A tolerance is shown when the doser echoes it, never before; what the
    // doser cannot take never reaches the line.
    void toleranceEntry_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plus 0.3") << 2 << "0.3" << "0.3";
        QTest::newRow("minus 0.25 rounds to the doser's format") << 3 << "0.25" << "0.3";
        QTest::newRow("plus, not a number") << 2 << "abc" << "0.1";
        QTest::newRow("plus, decimal comma") << 2 << "0,3" << "0.1";
        QTest::newRow("minus, negative") << 3 << "-0.2" << "0.1";
        QTest::newRow("plus, too large for the format") << 2 << "838860.8" << "0.1";
        QTest::newRow("plus, largest that fits") << 2 << "838860.7" << "838860.7";
        QTest::newRow("minus, infinite") << 3 << "inf" << "0.1";
        QTest::newRow("plus, empty") << 2 << "" << "0.1";
    }

    void toleranceEntry()
    {
        QFETCH(int, kind);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        QTRY_COMPARE(line.field(1, kind)->text(), QStringLiteral("0.1"));
        const int setCode = kind == 2 ? 11 : 13;
        line.enter(1, kind, typed);
        const bool sent = shown != QLatin1String("0.1");
        QCOMPARE(line.field(1, kind)->text(), QStringLiteral("0.1")); // not before the echo
        if (sent)
            QTRY_COMPARE(line.field(1, kind)->text(), shown);
        else
            QTest::qWait(300);
        QCOMPARE(line.sim().commandCount(1, setCode), sent ? 1 : 0);
        const SimDoser::State s = line.sim().state(1);
        QCOMPARE(QString::number(kind == 2 ? s.plusTolerance : s.minusTolerance, 'f', 1), shown);
    }

    // Without an answer the field keeps what the doser last confirmed.
    void toleranceForSilentDoser()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(4));
        QTRY_COMPARE(line.field(4, 2)->text(), QStringLiteral("0.1"));
        line.sim().setSilent(4, true);
        line.enter(4, 2, QStringLiteral("0.5"));
        QTRY_COMPARE(line.state(4), QStringLiteral("НЕТ СВЯЗИ"));
        QCOMPARE(line.field(4, 2)->text(), QStringLiteral("0.1"));
        // Now lost, so a second value is not even sent.
        line.enter(4, 2, QStringLiteral("0.6"));
        QTest::qWait(300);
        QCOMPARE(line.field(4, 2)->text(), QStringLiteral("0.1"));
    }

    void productSelectionRetitlesPanel()
    {
        ConsoleOnLine line;
        for (const char* name : { "Мука", "Соль \"экстра\"", "Сахар" })
            line.addProduct(QString::fromUtf8(name));
        auto* doserList = line.doserSettings().findChild<QComboBox*>(QStringLiteral("m42Id"));
        auto* products = line.doserSettings().findChild<QComboBox*>(QStringLiteral("productType"));
        doserList->setCurrentIndex(2);
        QMetaObject::invokeMethod(&line.window(), "showM42Settings");
        QVERIFY(line.doserSettings().isVisible());
        QCOMPARE(products->count(), 3);
        QCOMPARE(products->currentIndex(), -1); // doser 3 has no product yet
        QCOMPARE(line.panel(3)->title(), QStringLiteral("Дозатор 3 - "));
        products->setCurrentIndex(1);
        QCOMPARE(line.panel(3)->title(), QStringLiteral("Дозатор 3 - Соль \"экстра\""));
        QCOMPARE(line.device(3).productName(), QStringLiteral("Соль \"экстра\""));
        QCOMPARE(line.panel(1)->title(), QStringLiteral("Дозатор 1 - "));

        // Shown again, the dialog keeps the doser's product.
        line.doserSettings().hide();
        QMetaObject::invokeMethod(&line.window(), "showM42Settings");
        QCOMPARE(products->currentText(), QStringLiteral("Соль \"экстра\""));
        QCOMPARE(line.device(3).productName(), QStringLiteral("Соль \"экстра\""));
        // Another doser picked in the dialog shows its own (none).
        doserList->setCurrentIndex(0);
        QCOMPARE(products->currentIndex(), -1);
        QCOMPARE(line.device(3).productName(), QStringLiteral("Соль \"экстра\""));
        line.doserSettings().hide();
    }

    // The dialog shows what the selected doser reports about itself.
    void settingsDialogShowsDoserValues()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        auto* doserList = line.doserSettings().findChild<QComboBox*>(QStringLiteral("m42Id"));
        doserList->setCurrentIndex(1);
        const auto text = [&line](const char* name) {
            return line.doserSettings().findChild<QLineEdit*>(QString::fromLatin1(name))->text();
        };
        QTRY_COMPARE(text("poVersion"), QStringLiteral("1.07"));
        QTRY_COMPARE(text("weightScale"), QStringLiteral("кг"));
        QCOMPARE(text("weightNPV"), QStringLiteral("10.0"));
        QCOMPARE(text("digitScale"), QStringLiteral("0.1"));
        line.sim().raiseAlarm(2, 14);
        auto* info = line.doserSettings().findChild<QTextBrowser*>(QStringLiteral("m42Info"));
        QTRY_COMPARE(info->toPlainText(), QStringLiteral("Ошибка, мало продукта)"));
        line.sim().setSilent(2, true);
        QTRY_COMPARE(line.state(2), QStringLiteral("НЕТ СВЯЗИ"));
        QVERIFY(info->toPlainText().isEmpty());
        QVERIFY(text("poVersion").isEmpty());
    }

    // "Параметры M42" opens on the doser whose panel was touched last, a
    // touch on one of its fields included.
    void settingsOpenOnTouchedPanel()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(3));
        auto* doserList = line.doserSettings().findChild<QComboBox*>(QStringLiteral("m42Id"));
        QTest::mouseClick(line.panel(3), Qt::LeftButton, {}, QPoint(150, 100));
        QTest::mouseClick(line.button("m42SettingsButton"), Qt::LeftButton);
        QCOMPARE(doserList->currentIndex(), 2);
        // Without a new touch it opens where the operator left it.
        doserList->setCurrentIndex(0);
        line.doserSettings().hide();
        QTest::mouseClick(line.button("m42SettingsButton"), Qt::LeftButton);
        QCOMPARE(doserList->currentIndex(), 0);
        line.doserSettings().hide();
        line.field(5, DoserPanel::TaskField)->setEnabled(true);
        QTest::mouseClick(line.field(5, DoserPanel::TaskField), Qt::LeftButton);
        if (QWidget* pad = QApplication::activeModalWidget())
            pad->hide();
        QTest::mouseClick(line.button("m42SettingsButton"), Qt::LeftButton);
        QCOMPARE(doserList->currentIndex(), 4);
        line.doserSettings().hide();
    }

    void noPortMarksEveryPanel_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("no port at all") << QString();
        QTest::newRow("a port that does not open") << QStringLiteral("/nonexistent/ttyUSB9");
    }

    void noPortMarksEveryPanel()
    {
        QFETCH(QString, port);
        ConsoleOnLine line;
        line.openPort(port);
        for (int number = 1; number <= 5; ++number) {
            QCOMPARE(line.state(number), QStringLiteral("НЕТ СВЯЗИ"));
            QCOMPARE(textColour(line.label(number, 6)), red);
        }
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    // A USB adapter pulled and plugged in again: the dosers go without
    // connection, and choosing the port again brings them back.
    void portVanishesAndReturns()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(1));
        QVERIFY(line.switchOn(3));
        line.dropSimulator();
        QTRY_COMPARE(line.state(1), QStringLiteral("НЕТ СВЯЗИ"));
        QTRY_COMPARE(line.state(3), QStringLiteral("НЕТ СВЯЗИ"));
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        line.replaceSimulator();
        emit line.serialSettings().comPortChanged(line.sim().slavePath());
        QTRY_COMPARE_WITH_TIMEOUT(line.state(1), QStringLiteral("ОСТАНОВ"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(line.state(3), QStringLiteral("ОСТАНОВ"), 5000);
        QTRY_COMPARE(line.lost(), QList<int>());
    }

    // One command per tick, and only to dosers that are switched on.
    void pollsVisitWorkingDosersInTurn()
    {
        ConsoleOnLine line;
        QVERIFY(line.switchOn(2));
        QVERIFY(line.switchOn(5));
        const int before2 = line.sim().commandCount(2, 0);
        const int before5 = line.sim().commandCount(5, 0);
        QTest::qWait(1900); // ten ticks of 190 ms
        const int polls2 = line.sim().commandCount(2, 0) - before2;
        const int polls5 = line.sim().commandCount(5, 0) - before5;
        QVERIFY2(qAbs(polls2 - polls5) <= 1, qPrintable(QStringLiteral("%1 %2").arg(polls2).arg(polls5)));
        QVERIFY2(polls2 + polls5 >= 6 && polls2 + polls5 <= 11, qPrintable(QString::number(polls2 + polls5)));
        for (int other : { 1, 3, 4 })
            QCOMPARE(line.sim().commandCount(other), 0);
    }
};

M42_TEST_MAIN(TestPanels)
#include "tst_panels.moc"
