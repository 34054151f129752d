#include "batchsteps.h"
#include "consoleonline.h"
#include "tablerows.h"
#include "testmain.h"

using namespace BatchSteps;

// A doser that has begun to fill off target, caught while its batch runs:
// the console on the simulated line, the simulator set to over-fill one doser.
class TestDoseDrift : public QObject
{
    Q_OBJECT

private:
    static constexpr int Drifting = 3;
    // Doses of a thousand steps and more: the doser weighs them finely.
    static DoserSimulator::Options fineExactDoses()
    {
        DoserSimulator::Options options;
        options.exact = true;
        SimDoser::Config config = SimDoser::Config::forProfile(options.profile);
        config.decimals = 2;
        config.fillRate = ConsoleOnLine::TestFillRate;
        options.configs.insert(Drifting, config);
        return options;
    }

    static LineStatusStrip& strip(ConsoleOnLine& console)
    {
        return *console.window().findChild<LineStatusStrip*>(QStringLiteral("lineStatusStrip"));
    }

private slots:
    void init() { QFile::remove(QStringLiteral("data.db")); }

    // Nine doses 1.2 % over: the strip names the doser and product in amber,
    // the journal keeps it with the batch; a fault on top turns the strip red
    // without hiding it, and one "Понятно" sees both, each in the audit trail.
    void overFillingDoserNamed()
    {
        ConsoleOnLine console(fineExactDoses());
        QVERIFY(console.isValid());
        QVERIFY(console.sim().setOverfill(Drifting, 1.2));
        QVERIFY(setUp(console, Drifting, QStringLiteral("90"), QStringLiteral("Сахар")));
        console.press("startButton", QStringLiteral("Да"));
        const quint64 batch = console.butchId();
        QVERIFY(waitDone(console));

        const QString notice = QStringLiteral(
            "Дозатор 3 (Сахар): последние 9 доз выше заказанного, в среднем +1.2 % — проверьте дозатор");
        QVERIFY2(console.stripText().endsWith(notice), qPrintable(console.stripText()));
        QPushButton* seen = strip(console).acknowledgeButton();
        QVERIFY(!seen->isHidden());
        const QColor back = strip(console).palette().color(QPalette::Window);
        QVERIFY2(back.red() > 200 && back.green() > 150 && back.blue() < 120, qPrintable(back.name()));

        QTRY_COMPARE(rowsOf(QStringLiteral("SELECT idButch, deviceId, text FROM eventRecord WHERE kind = 'doseDrift'")),
                     (QList<QStringList>{ { QString::number(batch), QString::number(Drifting), notice } }));

        // A fault comes on top: red, the notice still there; one tap sees both.
        QVERIFY(console.sim().raiseAlarm(Drifting, 8));
        QTRY_COMPARE(console.state(Drifting), QStringLiteral("АВАРИЯ"));
        QTRY_COMPARE(strip(console).palette().color(QPalette::Window).green(), 20);
        const QString fault = console.stripText();
        QVERIFY2(fault.startsWith(QStringLiteral("Дозатор 3 — ")) && fault.endsWith(QStringLiteral("; ") + notice),
                 qPrintable(fault));
        QTest::mouseClick(seen, Qt::LeftButton);
        QCOMPARE(console.stripText(), fault.chopped(notice.size() + 2));
        QTRY_COMPARE(rowsOf(QStringLiteral("SELECT action, object, field, oldValue, newValue FROM auditTrail "
                                           "WHERE action IN ('acknowledgeNotice', 'acknowledgeAlarm') ORDER BY seq")),
                     (QList<QStringList>{ { QStringLiteral("acknowledgeNotice"), QStringLiteral("Дозатор 3"),
                                            QStringLiteral("отклонение доз"), notice, QStringLiteral("прочитано") },
                                          { QStringLiteral("acknowledgeAlarm"), QStringLiteral("Линия"),
                                            QStringLiteral("аварии"), fault.chopped(notice.size() + 2),
                                            QStringLiteral("квитированы") } }));
        QVERIFY(console.sim().clearAlarm(Drifting));
        QTRY_COMPARE(console.state(Drifting), QStringLiteral("ОСТАНОВ"));
        QTRY_VERIFY(console.stripText().isEmpty());
        QVERIFY(seen->isHidden());
        // Once seen, the same drift is named again only by a fresh run of doses.
        console.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(console));
        QVERIFY2(console.stripText().endsWith(notice), qPrintable(console.stripText()));
        QTRY_COMPARE(rowsOf(QStringLiteral("SELECT count(*) FROM eventRecord WHERE kind = 'doseDrift'")).value(0).value(0),
                     QStringLiteral("2"));
    }

    // A doser filling on target says nothing, whatever the batch.
    void doserOnTargetQuiet()
    {
        ConsoleOnLine console(fineExactDoses());
        QVERIFY(setUp(console, Drifting, QStringLiteral("90"), QStringLiteral("Сахар")));
        console.press("startButton", QStringLiteral("Да"));
        QVERIFY(waitDone(console));
        QVERIFY(!console.stripText().contains(QStringLiteral("Дозатор")));
        QVERIFY(strip(console).acknowledgeButton()->isHidden());
        QCOMPARE(rowsOf(QStringLiteral("SELECT count(*) FROM eventRecord WHERE kind = 'doseDrift'")).value(0).value(0),
                 QStringLiteral("0"));
    }
};

M42_TEST_MAIN(TestDoseDrift)
#include "tst_dosedrift.moc"
