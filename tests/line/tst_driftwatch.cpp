#include "line/driftwatch.h"
#include "simfills.h"
#include "testmain.h"

#include <QtTest>

// What the drift watch tells of a doser's doses: sequences made to break each
// rule, the simulator's own misses, and the doses that must not count.
class TestDriftWatch : public QObject
{
    Q_OBJECT

private:
    static constexpr double Target = 100.0;
    static constexpr quint8 Decimals = 2;

    static CountedDose dose(double errorPercent, int doser = 1, const QString& product = QStringLiteral("Сахар"))
    {
        CountedDose d;
        d.doser = doser;
        d.product = product;
        d.unit = QStringLiteral("кг");
        d.decimals = Decimals;
        d.capacity = 200.0;
        d.target = Target;
        d.ordered = Target;
        d.discharged = Target * (1.0 + errorPercent / 100.0);
        d.fillOrdered = true;
        d.running = true;
        return d;
    }

    // The 1-based number of the first dose that raises a notice (0: none), and its text.
    static std::pair<int, QString> play(DriftWatch& watch, const QList<double>& errors,
                                        const QString& product = QStringLiteral("Сахар"))
    {
        for (int i = 0; i < errors.size(); ++i) {
            if (const auto notice = watch.add(dose(errors.at(i), 1, product)))
                return { i + 1, notice->text };
        }
        return { 0, QString() };
    }

    static QList<double> repeated(const QList<double>& pattern, int count)
    {
        QList<double> errors;
        while (errors.size() < count)
            errors.append(pattern.at(errors.size() % pattern.size()));
        return errors;
    }

    // A settled doser: small misses either side.
    static QList<double> calm() { return repeated({ 0.2, -0.2 }, 12); }

private slots:
    void rules_data()
    {
        QTest::addColumn<QList<double>>("errors");
        QTest::addColumn<int>("firedAt");
        QTest::addColumn<QString>("text");
        const QString sugar = QStringLiteral("Дозатор 1 (Сахар): ");
        const QString check = QStringLiteral(" — проверьте дозатор");

        QTest::newRow("over-filling, nine above") << repeated({ 1.6, 1.9 }, 20) << 9
            << sugar + QStringLiteral("последние 9 доз выше заказанного, в среднем +1.7 %") + check;
        QTest::newRow("under-filling, nine below") << repeated({ -1.6, -1.9 }, 20) << 9
            << sugar + QStringLiteral("последние 9 доз ниже заказанного, в среднем -1.7 %") + check;
        // On one side, but no further off than a doser ordinarily misses.
        QTest::newRow("slight, steady shift") << repeated({ 0.3, 0.5 }, 40) << 0 << QString();
        QTest::newRow("rising trend") << QList<double>{ -0.5, 0.1, 0.6, 1.1, 1.6, 2.1 } << 6
            << sugar + QStringLiteral("последние 6 доз растут одна за другой, в среднем +0.8 %") + check;
        QTest::newRow("falling trend") << QList<double>{ 0.5, -0.1, -0.6, -1.1, -1.6, -2.1 } << 6
            << sugar + QStringLiteral("последние 6 доз уменьшаются одна за другой, в среднем -0.8 %") + check;
        QTest::newRow("rising within the ordinary miss") << QList<double>{ -0.5, -0.3, -0.1, 0.1, 0.3, 0.5, 0.7 } << 0
                                                         << QString();
        QTest::newRow("2 of 3 far above") << calm() + QList<double>{ 2.5, 0.1, 2.4 } << 15
            << sugar + QStringLiteral("2 из 3 последних доз заметно выше заказанного, в среднем +1.7 %") + check;
        QTest::newRow("2 of 3 far below") << calm() + QList<double>{ -2.5, -2.4 } << 14
            << sugar + QStringLiteral("2 из 3 последних доз заметно ниже заказанного, в среднем -1.7 %") + check;
        QTest::newRow("2 of 3 on opposite sides") << calm() + QList<double>{ 2.5, -2.4, 0.1 } << 0 << QString();
        QTest::newRow("one dose far above") << calm() + QList<double>{ 3.5 } << 13
            << sugar + QStringLiteral("последняя доза намного выше заказанного: +3.5 %") + check;
        QTest::newRow("one dose far below") << calm() + QList<double>{ -4.0 } << 13
            << sugar + QStringLiteral("последняя доза намного ниже заказанного: -4.0 %") + check;
        // A first dose has no spread of its own yet: the least a doser misses stands for it.
        QTest::newRow("first dose far off") << QList<double>{ 5.0 } << 1
            << sugar + QStringLiteral("последняя доза намного выше заказанного: +5.0 %") + check;
        QTest::newRow("exact doses") << QList<double>(30, 0.0) << 0 << QString();
    }

    void rules()
    {
        QFETCH(QList<double>, errors);
        QFETCH(int, firedAt);
        QFETCH(QString, text);
        DriftWatch watch;
        const auto [at, said] = play(watch, errors);
        QCOMPARE(at, firedAt);
        QCOMPARE(said, text);
        QCOMPARE(watch.texts(), text.isEmpty() ? QStringList() : QStringList{ text });
    }

    // A dose of a hundred display steps: a miss of a few steps is the
    // doser's ordinary one, however exact its doses were before.
    void coarseDoses_data()
    {
        QTest::addColumn<QList<double>>("weights");
        QTest::addColumn<int>("firedAt");
        QTest::addColumn<QString>("text");
        const QList<double> exact(5, 10.0);
        const QString check = QStringLiteral(" — проверьте дозатор");
        QTest::newRow("three steps off once") << exact + QList<double>{ 10.3 } << 0 << QString();
        QTest::newRow("seven steps off once") << exact + QList<double>{ 10.7 } << 6
            << QStringLiteral("Дозатор 1 (Сахар): последняя доза намного выше заказанного: +7.0 %") + check;
        QTest::newRow("one step over, on and on") << QList<double>(20, 10.1) << 0 << QString();
        QTest::newRow("three steps over, nine times") << QList<double>(9, 10.3) << 9
            << QStringLiteral("Дозатор 1 (Сахар): последние 9 доз выше заказанного, в среднем +3.0 %") + check;
    }

    void coarseDoses()
    {
        QFETCH(QList<double>, weights);
        QFETCH(int, firedAt);
        QFETCH(QString, text);
        DriftWatch watch;
        int at = 0;
        QString said;
        for (int i = 0; i < weights.size() && !at; ++i) {
            CountedDose d = dose(0.0);
            d.decimals = 1;
            d.target = d.ordered = 10.0;
            d.discharged = weights.at(i);
            if (const auto notice = watch.add(d)) {
                at = i + 1;
                said = notice->text;
            }
        }
        QCOMPARE(at, firedAt);
        QCOMPARE(said, text);
    }

    // The simulator's doser with its ordinary miss (a few steps, now and then
    // many), on a dose of thousands of steps: quiet over a shift's doses;
    // filling 2 % off it is named within nine doses.
    void simulatedDoser_data()
    {
        QTest::addColumn<double>("overfill");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QString>("side");
        for (const quint32 seed : { 1u, 2u, 3u, 4u }) {
            QTest::addRow("ordinary miss, seed %u", seed) << 0.0 << seed << QString();
            QTest::addRow("2 %% over, seed %u", seed) << 2.0 << seed << QStringLiteral("выше");
            QTest::addRow("2 %% under, seed %u", seed) << -2.0 << seed << QStringLiteral("ниже");
        }
    }

    void simulatedDoser()
    {
        QFETCH(double, overfill);
        QFETCH(quint32, seed);
        QFETCH(QString, side);
        SimDoser::Config config = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        config.decimals = 3;
        config.overfillPercent = overfill;
        SimDoser doser(1, config, seed);
        constexpr double SimTarget = 5.0;
        const bool quiet = side.isEmpty();
        const QList<double> weights = SimFills::discharged(doser, SimTarget, quiet ? 300 : ControlChart::NineInRow);
        DriftWatch watch;
        std::optional<DriftWatch::Notice> notice;
        for (const double weight : weights) {
            CountedDose d = dose(0.0);
            d.decimals = config.decimals;
            d.target = d.ordered = SimTarget;
            d.discharged = weight;
            if ((notice = watch.add(d)))
                break;
        }
        if (quiet) {
            QVERIFY2(!notice, qPrintable(notice ? notice->text : QString()));
            return;
        }
        QVERIFY(notice);
        QVERIFY2(notice->text.contains(side + QStringLiteral(" заказанного")), qPrintable(notice->text));
    }

    // Told once; after "Понятно" only a fresh run of doses tells again.
    void toldOnceUntilSeen()
    {
        DriftWatch watch;
        const QList<double> over = repeated({ 1.6, 1.9 }, 9);
        QCOMPARE(play(watch, over).first, 9);
        QCOMPARE(play(watch, repeated({ 1.6, 1.9, 5.0 }, 30)).first, 0);
        QCOMPARE(watch.notices().size(), 1);
        watch.acknowledge();
        QVERIFY(watch.isEmpty());
        QCOMPARE(play(watch, over).first, 9);
        QVERIFY(!watch.isEmpty());
    }

    // Each doser and each product has its own run: a product between two
    // runs of another does not break them, a notice held for one does not
    // silence another, and the notice names the product.
    void ownHistories()
    {
        DriftWatch watch;
        const QList<double> over = repeated({ 1.6, 1.9 }, 5);
        QCOMPARE(play(watch, over).first, 0);
        QCOMPARE(play(watch, repeated({ -1.6, -1.9 }, 8), QStringLiteral("Мука")).first, 0);
        const auto [at, text] = play(watch, over.mid(0, 4));
        QCOMPARE(at, 4);
        QVERIFY2(text.startsWith(QStringLiteral("Дозатор 1 (Сахар): последние 9 доз выше")), qPrintable(text));
        const auto flour = play(watch, { -1.6 }, QStringLiteral("Мука"));
        QVERIFY2(flour.second.startsWith(QStringLiteral("Дозатор 1 (Мука): последние 9 доз ниже")),
                 qPrintable(flour.second));
        for (int i = 0; i < 8; ++i)
            QVERIFY(!watch.add(dose(1.7, 2)));
        const auto second = watch.add(dose(1.7, 2));
        QVERIFY(second);
        QCOMPARE(second->doser, 2);
        QCOMPARE(watch.notices().size(), 3);
        CountedDose unnamed = dose(6.0, 3, QString());
        QCOMPARE(watch.add(unnamed)->text.left(11), QStringLiteral("Дозатор 3: "));
    }

    // A hopper found full, a fill from before a halt, a stop's discharge and a
    // dose counted by the net weight say nothing of how the doser fills:
    // however far off, they neither raise a notice nor break a run.
    void excludedDoses_data()
    {
        QTest::addColumn<bool>("fillOrdered");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("how");
        QTest::newRow("fill from before a halt") << false << true << int(ProductionRecords::DoseCounting::Reply);
        QTest::newRow("discharged by a stop") << true << false << int(ProductionRecords::DoseCounting::Reply);
        QTest::newRow("counted by net") << true << true << int(ProductionRecords::DoseCounting::NetWeight);
        QTest::newRow("not counted") << true << true << int(ProductionRecords::DoseCounting::NotCounted);
        QTest::newRow("hopper") << false << true << int(ProductionRecords::DoseCounting::Hopper);
    }

    void excludedDoses()
    {
        QFETCH(bool, fillOrdered);
        QFETCH(bool, running);
        QFETCH(int, how);
        DriftWatch watch;
        const QList<double> over = repeated({ 1.6, 1.9 }, 9);
        QCOMPARE(play(watch, over.mid(0, 8)).first, 0);
        for (const double error : { -30.0, 25.0, -1.7 }) {
            CountedDose excluded = dose(error);
            excluded.fillOrdered = fillOrdered;
            excluded.running = running;
            excluded.how = ProductionRecords::DoseCounting(how);
            QVERIFY(!watch.add(excluded));
        }
        QCOMPARE(play(watch, over.mid(8)).first, 1);
    }

    // The doses are judged against their target, not against what the doser
    // was told: a correction that brings them onto target keeps the watch
    // quiet, one that overshoots is named.
    void judgedAgainstTarget()
    {
        DriftWatch watch;
        for (int i = 0; i < 30; ++i) {
            CountedDose corrected = dose(i % 2 ? 0.1 : -0.1);
            corrected.ordered = Target * 0.98;
            QVERIFY(!watch.add(corrected));
        }
        std::optional<DriftWatch::Notice> notice;
        for (int i = 0; i < ControlChart::NineInRow && !notice; ++i) {
            CountedDose overshot = dose(-1.7);
            overshot.ordered = Target * 1.03;
            notice = watch.add(overshot);
        }
        QVERIFY(notice);
        QVERIFY2(notice->text.contains(QStringLiteral("ниже заказанного, в среднем -1.7 %")), qPrintable(notice->text));
    }
};

M42_TEST_CORE_MAIN(TestDriftWatch)
#include "tst_driftwatch.moc"
