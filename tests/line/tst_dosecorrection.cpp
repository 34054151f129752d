#include "db/dbconnection.h"
#include "line/dosecorrection.h"
#include "linecore.h"
#include "tablerows.h"
#include "testmain.h"

#include <QSettings>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int Doser = 2;
constexpr quint8 Decimals = 2;
constexpr double Step = 0.01;
constexpr double Capacity = 50.0;
constexpr double Target = 10.0;
constexpr qint64 Butch = 7;
const QString Sugar = QStringLiteral("Сахар");
const QString Salt = QStringLiteral("Соль");
const QString Kg = QStringLiteral("кг");
constexpr int SimWaitMs = 60000;

using Settings = DoseCorrection::Settings;

Settings on(double gain = Settings::DefaultGain, int window = Settings::DefaultWindow,
            double deadBand = Settings::DefaultDeadBand, double largestStep = Settings::DefaultLargestStepPercent)
{
    Settings s;
    s.correction = true;
    s.gain = gain;
    s.window = window;
    s.deadBand = deadBand;
    s.largestStepPercent = largestStep;
    return s;
}

// A doser that fills percent above what it is told and offset on top (the
// offsets taken in turn), on its grid.
struct FakeDoser
{
    double percent = 0.0;
    QList<double> offsets{0.0};
    int filled = 0;
};

// data.db and the correction on it, as the console has them.
struct Learner
{
    explicit Learner(const Settings& settings = on()) { start(settings); }
    void start(const Settings& settings)
    {
        correction.reset();
        record = std::make_unique<BatchRecord>(QStringLiteral("data.db"), QStringLiteral("data.db.waiting"),
                                               QStringLiteral("line-1"), QStringLiteral("backup"), 0);
        correction = std::make_unique<DoseCorrection>(*record);
        correction->setSettings(settings);
    }

    // A plain dose as the dosing cycle reports it.
    static CountedDose plain(double target, double ordered, double discharged, const QString& product = Sugar)
    {
        CountedDose d;
        d.doser = Doser;
        d.product = product;
        d.unit = Kg;
        d.decimals = Decimals;
        d.capacity = Capacity;
        d.plusTolerance = 0.2;
        d.minusTolerance = 0.2;
        d.target = target;
        d.ordered = ordered;
        d.discharged = discharged;
        d.how = ProductionRecords::DoseCounting::Reply;
        d.fillOrdered = true;
        d.running = true;
        return d;
    }

    // The order the dosing cycle gives for this target: through DoserWork, as it does.
    double orderFor(double target, const QString& product = Sugar) const
    {
        DoserWork w;
        w.scale = Decimals;
        w.npd = Capacity;
        w.doseWeight = target;
        w.correction = correction->correctionFor(Doser, product, Kg, target);
        return w.orderedDose();
    }

    CountedDose fill(FakeDoser& doser, double target = Target, const QString& product = Sugar) const
    {
        const double ordered = orderFor(target, product);
        const double offset = doser.offsets.at(doser.filled++ % doser.offsets.size());
        const double discharged = std::round((ordered * (1.0 + doser.percent / 100.0) + offset) / Step) * Step;
        return plain(target, ordered, discharged, product);
    }

    DoseCorrection::Lesson dose(FakeDoser& doser, double target = Target, const QString& product = Sugar)
    {
        return correction->learn(fill(doser, target, product), Butch);
    }

    void doses(FakeDoser& doser, int count, double target = Target)
    {
        for (int i = 0; i < count; ++i)
            dose(doser, target);
    }

    std::unique_ptr<BatchRecord> record;
    std::unique_ptr<DoseCorrection> correction;
};

QStringList column(const QString& sql)
{
    QStringList out;
    for (const QStringList& row : rowsOf(sql))
        out.append(row.join(QLatin1Char('|')));
    return out;
}

QStringList events()
{
    return column(QStringLiteral("SELECT idButch, deviceId, text FROM eventRecord WHERE kind = 'doseCorrection' "
                                 "ORDER BY idEvent"));
}

QStringList storedCorrections()
{
    return column(QStringLiteral("SELECT deviceId, productName, correction, doseWeight, unit, decimals FROM "
                                 "doseCorrection ORDER BY deviceId, productName"));
}

void writeDosing(const QString& correction)
{
    QSettings ini(ConsoleSettings::fileName(), QSettings::IniFormat);
    ini.setValue(QStringLiteral("dosing/correction"), correction);
    ini.sync();
}

} // namespace

class TestDoseCorrection : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        for (const QString& name :
             {QStringLiteral("data.db"), QStringLiteral("data.db.waiting"), ConsoleSettings::fileName()})
            QFile::remove(name);
    }

    // What the settings make of a doser that adds a fixed weight (or
    // alternates): values worked out by hand, dose by dose.
    void learnsAsSet_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("deadBand");
        QTest::addColumn<double>("largestStep");
        QTest::addColumn<QList<double>>("offsets");
        QTest::addColumn<int>("doses");
        QTest::addColumn<double>("expected");

        const QList<double> half{0.5};
        // +0.50 each dose, gain 0.4: 0.20, 0.32, 0.39, 0.43, 0.46, 0.48, 0.49, then a
        // step the grid would round away, then on target.
        QTest::newRow("gain 0.4, first dose") << 0.4 << 10 << 1.0 << 5.0 << half << 1 << 0.20;
        QTest::newRow("gain 0.4, second dose") << 0.4 << 10 << 1.0 << 5.0 << half << 2 << 0.32;
        QTest::newRow("gain 0.4, third dose") << 0.4 << 10 << 1.0 << 5.0 << half << 3 << 0.39;
        QTest::newRow("gain 0.4, the last step") << 0.4 << 10 << 1.0 << 5.0 << half << 8 << 0.50;
        QTest::newRow("gain 0.4, settled") << 0.4 << 10 << 1.0 << 5.0 << half << 20 << 0.50;
        QTest::newRow("gain 1 at once") << 1.0 << 10 << 1.0 << 5.0 << half << 1 << 0.50;
        // 1 % of 10.00: 0.10 a dose at most.
        QTest::newRow("largest step, third dose") << 1.0 << 10 << 1.0 << 1.0 << half << 3 << 0.30;
        QTest::newRow("largest step, settled") << 1.0 << 10 << 1.0 << 1.0 << half << 8 << 0.50;
        // 5 steps: 0.04 off is on target, 0.08 is not.
        QTest::newRow("inside the dead band") << 1.0 << 10 << 5.0 << 5.0 << QList<double>{0.04} << 10 << 0.0;
        QTest::newRow("beyond the dead band") << 1.0 << 10 << 5.0 << 5.0 << QList<double>{0.08} << 1 << 0.08;
        QTest::newRow("dead band 0, one step off") << 1.0 << 10 << 0.0 << 5.0 << QList<double>{0.01} << 1 << 0.01;
        // +0.40 and 0 in turn: one dose's window follows each, two average them.
        QTest::newRow("window 1 follows each dose")
            << 1.0 << 1 << 1.0 << 5.0 << QList<double>{0.4, 0.0} << 5 << 0.40;
        QTest::newRow("window 1, the next dose") << 1.0 << 1 << 1.0 << 5.0 << QList<double>{0.4, 0.0} << 6 << 0.0;
        QTest::newRow("window 2 averages") << 1.0 << 2 << 1.0 << 5.0 << QList<double>{0.4, 0.0} << 6 << 0.20;
        QTest::newRow("an under-fill") << 1.0 << 10 << 1.0 << 5.0 << QList<double>{-0.3} << 3 << -0.30;
    }
    void learnsAsSet()
    {
        QFETCH(double, gain);
        QFETCH(int, window);
        QFETCH(double, deadBand);
        QFETCH(double, largestStep);
        QFETCH(QList<double>, offsets);
        QFETCH(int, doses);
        QFETCH(double, expected);
        Learner learner(on(gain, window, deadBand, largestStep));
        FakeDoser doser{0.0, offsets};
        learner.doses(doser, doses);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), expected);
        QCOMPARE(learner.orderFor(Target), std::round((Target - expected) / Step) * Step);
    }

    // A doser off by a share of what it is told: the doses come onto target
    // within a step and stay there, a smaller dose (a part's last) gets its
    // share of the correction, and no move is undone by the next.
    void comesOnTarget_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        // Of a dose half the size: a doser off by a share lands on it; one
        // with material in flight gets half its correction, short of the
        // whole, never beyond the target.
        QTest::addColumn<double>("smallDoseOff");
        QTest::newRow("5 % over") << 5.0 << 0.5 << 0.0 << Step;
        QTest::newRow("5 % under") << -5.0 << 0.5 << 0.0 << Step;
        QTest::newRow("5 % over, gain 1") << 5.0 << 1.0 << 0.0 << Step;
        QTest::newRow("2 % over and 0.10 in flight") << 2.0 << 0.5 << 0.1 << 0.05 + Step;
    }
    void comesOnTarget()
    {
        QFETCH(double, percent);
        QFETCH(double, gain);
        QFETCH(double, offset);
        QFETCH(double, smallDoseOff);
        Learner learner(on(gain));
        FakeDoser doser{percent, {offset}};
        QList<double> moves;
        double before = 0.0;
        for (int n = 1; n <= 30; ++n) {
            const CountedDose d = learner.fill(doser);
            if (n > 10)
                QVERIFY2(std::abs(d.error()) <= Step + 1e-9, qPrintable(QStringLiteral("dose %1 %2").arg(n).arg(d.error())));
            learner.correction->learn(d, Butch);
            const double now = learner.correction->learnt(Doser, Sugar);
            if (now != before)
                moves.append(now - before);
            before = now;
        }
        for (int i = 1; i < moves.size(); ++i)
            QVERIFY2(moves.at(i) * moves.at(i - 1) > 0.0 || std::abs(moves.at(i)) <= Step + 1e-9,
                     qPrintable(QStringLiteral("move %1 after %2").arg(moves.at(i)).arg(moves.at(i - 1))));
        const CountedDose last = learner.fill(doser, Target / 2);
        QVERIFY2(std::abs(last.error()) <= smallDoseOff + 1e-9, qPrintable(QString::number(last.error())));
    }

    // A part's last few steps, within the spread of the doses before, teach
    // their share: the correction they may not reach is the full doses'.
    void smallLastDoseKeepsTheCorrection()
    {
        Learner learner(on(1.0));
        FakeDoser spread{0.0, {0.3, 0.7}};
        learner.doses(spread, 10);
        const double before = learner.correction->learnt(Doser, Sugar);
        QVERIFY(before >= 0.4);
        QVERIFY(learner.correction->learn(Learner::plain(0.1, 0.1, 0.1), Butch) != DoseCorrection::Lesson::Outlier);
        QVERIFY2(learner.correction->learnt(Doser, Sugar) >= before - 0.1,
                 qPrintable(QStringLiteral("%1 after %2").arg(learner.correction->learnt(Doser, Sugar)).arg(before)));
    }

    // However far the doser is off, its order stays between one step and the capacity.
    void orderStaysWithinTheDoser_data()
    {
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("learnt");
        QTest::addColumn<double>("ordered");
        QTest::newRow("never below one step") << 1.0 << 0.0 << 2.0 << 0.99 << 0.01;
        QTest::newRow("never above the capacity") << 48.0 << -10.0 << 0.0 << -2.0 << Capacity;
    }
    void orderStaysWithinTheDoser()
    {
        QFETCH(double, target);
        QFETCH(double, percent);
        QFETCH(double, offset);
        QFETCH(double, learnt);
        QFETCH(double, ordered);
        Learner learner(on(1.0, 10, 1.0, 100.0));
        FakeDoser doser{percent, {offset}};
        learner.doses(doser, 5, target);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), learnt);
        QCOMPARE(learner.orderFor(target), ordered);
    }

    // A dose the doser did not fill as told in the running batch teaches
    // nothing, and is not remembered for the next either.
    void exclusionsTeachNothing_data()
    {
        using Counting = ProductionRecords::DoseCounting;
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("fillOrdered");
        QTest::addColumn<bool>("running");
        QTest::newRow("hopper") << int(Counting::Hopper) << false << true;
        QTest::newRow("recovered by net weight") << int(Counting::NetWeight) << true << true;
        QTest::newRow("not counted") << int(Counting::NotCounted) << true << true;
        QTest::newRow("stopped") << int(Counting::Reply) << true << false;
        QTest::newRow("filled before a continue or a restore") << int(Counting::Reply) << false << true;
    }
    void exclusionsTeachNothing()
    {
        QFETCH(int, how);
        QFETCH(bool, fillOrdered);
        QFETCH(bool, running);
        Learner learner(on(1.0));
        for (int i = 0; i < 3; ++i) {
            CountedDose d = Learner::plain(Target, Target, Target + 3.0);
            d.how = ProductionRecords::DoseCounting(how);
            d.fillOrdered = fillOrdered;
            d.running = running;
            QCOMPARE(learner.correction->learn(d, Butch), DoseCorrection::Lesson::NotTaught);
        }
        QCOMPARE(learner.correction->learnt(Doser, Sugar), 0.0);
        QCOMPARE(storedCorrections(), QStringList());
        QCOMPARE(events(), QStringList());
        QCOMPARE(learner.correction->learn(Learner::plain(Target, Target, Target + 0.4), Butch),
                 DoseCorrection::Lesson::Moved);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), 0.40);
    }

    // A dose far outside the recent doses' 3σ teaches nothing; three in a
    // row on one side are what the doser adds now.
    void outlierIgnored()
    {
        Learner learner(on(Settings::DefaultGain, Settings::DefaultWindow, Settings::WidestDeadBand));
        FakeDoser doser{0.0, {0.10, 0.12}};
        learner.doses(doser, 6);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), 0.0);
        const auto dose = [&learner](double discharged) {
            return learner.correction->learn(Learner::plain(Target, Target, discharged), Butch);
        };
        using Lesson = DoseCorrection::Lesson;
        QCOMPARE(dose(13.0), Lesson::Outlier);
        QCOMPARE(dose(10.11), Lesson::Kept);
        QCOMPARE(dose(13.0), Lesson::Outlier);
        QCOMPARE(dose(13.0), Lesson::Outlier);
        // One below breaks the run above, and is an outlier itself.
        QCOMPARE(dose(7.0), Lesson::Outlier);
        QCOMPARE(dose(13.0), Lesson::Outlier);
        QCOMPARE(dose(13.0), Lesson::Outlier);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), 0.0);
        // The third: gain × 3.00, no more than 5 % of the dose.
        QCOMPARE(dose(13.0), Lesson::Moved);
        QCOMPARE(learner.correction->learnt(Doser, Sugar), 0.50);
    }

    // Each doser and product keeps its own, in data.db: a product taken up
    // again, and a restart, go on from its last value; a smaller dose gets
    // its share; another unit starts afresh.
    void eachProductKeepsItsOwn()
    {
        Learner learner(on(1.0));
        FakeDoser sugar{0.0, {0.5}};
        FakeDoser salt{0.0, {0.2}};
        learner.dose(sugar);
        QCOMPARE(learner.correction->correctionFor(Doser, Salt, Kg, Target), 0.0);
        learner.dose(salt, Target, Salt);
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, Kg, Target), 0.50);
        QCOMPARE(learner.correction->correctionFor(Doser, Salt, Kg, Target), 0.20);

        learner.start(on(1.0));
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, Kg, Target), 0.50);
        QCOMPARE(learner.correction->correctionFor(Doser, Salt, Kg, Target), 0.20);
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, Kg, 4.0), 0.20);
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, Kg, 20.0), 0.50);
        QCOMPARE(learner.correction->correctionFor(Doser + 1, Sugar, Kg, Target), 0.0);
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, QStringLiteral("г"), Target), 0.0);
        QCOMPARE(storedCorrections(), (QStringList{"2|Сахар|0.50|10.00|кг|2", "2|Соль|0.20|10.00|кг|2"}));
    }

    // Every move is an event with the value before and after, beside its row.
    void movesJournaled()
    {
        Learner learner(on(0.4));
        FakeDoser sugar{0.0, {0.5}};
        learner.doses(sugar, 2);
        learner.correction->learn(Learner::plain(Target, Target, Target - 0.3, Salt), Butch + 1);
        QCOMPARE(events(), (QStringList{"7|2|Дозатор 2 (Сахар): поправка дозы 0.00 → 0.20 кг",
                                        "7|2|Дозатор 2 (Сахар): поправка дозы 0.20 → 0.32 кг",
                                        "8|2|Дозатор 2 (Соль): поправка дозы 0.00 → -0.12 кг"}));
        QCOMPARE(storedCorrections(), (QStringList{"2|Сахар|0.32|10.00|кг|2", "2|Соль|-0.12|10.00|кг|2"}));
        // Doses on target move nothing and write nothing.
        FakeDoser onTarget{0.0, {0.32}};
        learner.start(on(0.4));
        learner.doses(onTarget, 3);
        QCOMPARE(events().size(), 3);
    }

    // Off: nothing learnt, nothing taken off what was learnt before, nothing written.
    void offChangesNothing()
    {
        {
            Learner learner(on(1.0));
            FakeDoser sugar{0.0, {0.5}};
            learner.dose(sugar);
        }
        const QStringList stored = storedCorrections();
        Learner learner{Settings()};
        FakeDoser sugar{5.0, {0.5}};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(learner.dose(sugar), DoseCorrection::Lesson::Off);
        QCOMPARE(learner.correction->correctionFor(Doser, Sugar, Kg, Target), 0.0);
        QCOMPARE(learner.orderFor(Target), Target);
        QCOMPARE(storedCorrections(), stored);
        QCOMPARE(events().size(), 1);
    }

    // On the simulated line with a doser 5 % over: corrected, its doses come
    // onto target and the part's total within its tolerance; every dose row
    // keeps its target beside what was ordered. Uncorrected, each dose is
    // 5 % over and so is the total.
    void onTheLine_data()
    {
        QTest::addColumn<bool>("corrected");
        QTest::newRow("correction on") << true;
        QTest::newRow("correction off") << false;
    }
    void onTheLine()
    {
        QFETCH(bool, corrected);
        constexpr double Task = 200.0;
        constexpr double Tolerance = 0.1; // the simulator's plus tolerance
        constexpr double Overfill = 5.0;
        writeDosing(corrected ? QStringLiteral("on") : QStringLiteral("off"));
        DoserSimulator::Options options = exactLine();
        options.configs[1].overfillPercent = Overfill;
        DoserSimulator sim(options);
        QVERIFY(sim.isValid());
        LineCore core(sim.slavePath());
        QTRY_VERIFY(!core.record->isChecking());
        core.line->device(0).setProductName(Product);
        core.batch->switchDoser(0, true);
        QTRY_VERIFY_WITH_TIMEOUT(core.batch->work(0).formatKnown(), SimWaitMs);
        QVERIFY(core.batch->enterTask(0, QString::number(Task, 'f', 1)).taken);
        core.prompts.answer(QStringLiteral("Да"));
        core.batch->start();
        QTRY_VERIFY_WITH_TIMEOUT(core.prompts.told.contains(QStringLiteral("Задание выполнено"))
                                     && !core.batch->isRunning(),
                                 SimWaitMs);

        const double done = core.batch->work(0).haveDoneWeight;
        QCOMPARE(column(QStringLiteral("SELECT count(*) FROM doseRecord WHERE target IS NULL OR target = '' "
                                       "OR ordered = ''")),
                 QStringList{"0"});
        QCOMPARE(column(ExactRecord), QStringList{"0"});
        const QList<QStringList> doses = rowsOf(QStringLiteral(
            "SELECT doseNumber, target, ordered, discharged FROM doseRecord WHERE counted = 'reply' ORDER BY doseNumber"));
        QVERIFY(doses.size() >= 20);
        if (!corrected) {
            QVERIFY2(done > Task + Tolerance, qPrintable(QString::number(done)));
            for (const QStringList& d : doses)
                QCOMPARE(d.at(1), d.at(2));
            QCOMPARE(storedCorrections(), QStringList());
            QCOMPARE(events(), QStringList());
            return;
        }
        QVERIFY2(std::abs(done - Task) <= Tolerance + 1e-9, qPrintable(QString::number(done)));
        for (const QStringList& d : doses) {
            if (d.at(0).toInt() <= Settings::DefaultWindow)
                continue;
            QVERIFY2(std::abs(d.at(3).toDouble() - d.at(1).toDouble()) <= 0.1 + 1e-9, qPrintable(d.join(' ')));
            // A step left over is a step: its share of the correction is below one.
            if (d.at(1).toDouble() > 1.0)
                QVERIFY2(d.at(2).toDouble() < d.at(1).toDouble(), qPrintable(d.join(QLatin1Char(' '))));
        }
        QVERIFY(!events().isEmpty());
        QCOMPARE(storedCorrections().size(), 1);
    }
};

M42_TEST_MAIN(TestDoseCorrection)
#include "tst_dosecorrection.moc"
