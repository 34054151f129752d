/*
 * Checks how LinePacer chooses the next read for a free line from what is due, which dosers can be
 * asked and how long ago the last counter read went out. Time is passed in as plain milliseconds,
 * so no test sleeps or depends on a real clock. The table test runs a list of steps on one pacer
 * and collects its answers; the other two tests cover the shortest interval between counter reads
 * and the parsing of the pace setting.
 */
#include "line/linepacer.h"

#include <QtTest>

// What goes on a free line next. Steps: "probe" and "net" make a read due;
// "at T L A C" asks at T ms with lost (L), answering (A) and counters (C)
// candidates as 0/1 and expects the read named after it.
class TestLinePacer : public QObject
{
    Q_OBJECT

private:
    // Turns a read into the word used in the tables, so a mismatch prints readable lists.
    static QString name(LinePacer::Read read)
    {
        switch (read) {
        case LinePacer::Read::None: return QStringLiteral("none");
        case LinePacer::Read::Probe: return QStringLiteral("probe");
        case LinePacer::Read::NetWeight: return QStringLiteral("net");
        case LinePacer::Read::Counter: return QStringLiteral("counter");
        case LinePacer::Read::Wait: return QStringLiteral("wait");
        }
        // Reached only for a value outside the enum; the empty name then matches no expected word.
        // With no default case, a compiler can warn about an enumerator that is not handled.
        return QString();
    }

private slots:
    void picksTheNextRead_data()
    {
        QTest::addColumn<QString>("pace");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("reads");

        // The interval at 38400 baud lies between 6 and 7 ms: scaling the 25 ms at 9600 gives
        // 6.25. So 6 ms after the first read is too early, 7 is enough, and 14 is again 7 after
        // the last read sent.
        QTest::newRow("counters back to back at the port's speed")
            << "dosers" << 38400 << QStringList{"at 0 0 1 1", "at 6 0 1 1", "at 7 0 1 1", "at 14 0 1 1"}
            << QStringList{"counter", "wait", "counter", "counter"};
        // Scaling the same 25 ms to 115200 baud gives about 2.08 ms: asking at 2 waits, asking at
        // 3 sends.
        QTest::newRow("a faster port, a shorter floor")
            << "dosers" << 115200 << QStringList{"at 0 0 0 1", "at 2 0 0 1", "at 3 0 0 1"}
            << QStringList{"counter", "wait", "counter"};
        // Each due read is spent by one answer: the first ask takes the probe, the second the net
        // weight, and the third finds neither due and falls back to a counter.
        QTest::newRow("a due probe goes first, then the net weight, then counters")
            << "dosers" << 38400 << QStringList{"probe", "net", "at 0 1 1 1", "at 10 1 1 1", "at 20 1 1 1"}
            << QStringList{"probe", "net", "counter"};
        // At 0 ms there is no lost doser to probe and no answering one to weigh, so both reads are
        // dropped rather than kept. At 10 ms the candidates exist, but nothing is due any more.
        QTest::newRow("a due read with no doser to ask lapses")
            << "dosers" << 38400 << QStringList{"probe", "net", "at 0 0 0 1", "at 10 1 1 1"}
            << QStringList{"counter", "counter"};
        // Without counter candidates the line stays idle unless a read was made due; having dosers
        // to ask is not enough by itself.
        QTest::newRow("between batches only the ticks' reads")
            << "dosers" << 38400 << QStringList{"at 0 1 1 0", "net", "at 5 1 1 0", "at 6 1 1 0"}
            << QStringList{"none", "net", "none"};
        // Under this pace next() gives nothing even with both reads due and every candidate
        // present.
        QTest::newRow("the design's pace: only the ticks send")
            << "design" << 38400 << QStringList{"probe", "net", "at 0 1 1 1", "at 100 1 1 1"}
            << QStringList{"none", "none"};
    }

    void picksTheNextRead()
    {
        QFETCH(QString, pace);
        QFETCH(int, baud);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, reads);

        LinePacer pacer(LinePacer::paceFromText(pace));
        pacer.setBaudRate(baud);
        QStringList got;
        for (const QString& step : steps) {
            const QStringList w = step.split(QLatin1Char(' '));
            if (w[0] == QLatin1String("probe")) {
                pacer.makeProbeDue();
            } else if (w[0] == QLatin1String("net")) {
                pacer.makeNetWeightDue();
            } else {
                // The order of the braces is lost, answering, counters, the same as L A C in the
                // step.
                const LinePacer::Candidates c{w[2] == QLatin1String("1"), w[3] == QLatin1String("1"),
                                              w[4] == QLatin1String("1")};
                got << name(pacer.next(c, w[1].toLongLong()));
            }
        }
        // Only "at" steps add an answer, so a row needs as many expected reads as it has "at"
        // steps.
        QCOMPARE(got, reads);
    }

    void waitsOnlyTheRestOfTheFloor()
    {
        LinePacer pacer;
        pacer.setBaudRate(9600);
        QCOMPARE(LinePacer::exchangeWireMs(9600), 25.0);
        const LinePacer::Candidates counters{false, false, true};
        // Before the first counter read there is nothing to keep a distance from, so the wait is
        // zero.
        QCOMPARE(pacer.msUntilCounter(0), qint64(0));
        QCOMPARE(pacer.next(counters, 100), LinePacer::Read::Counter);
        // The read at 100 ms holds the next one back until 125, which leaves 15 ms at 110. Being
        // told to wait must not restart the interval, or the ask at 125 would be refused too.
        QCOMPARE(pacer.next(counters, 110), LinePacer::Read::Wait);
        QCOMPARE(pacer.msUntilCounter(110), qint64(15));
        QCOMPARE(pacer.next(counters, 125), LinePacer::Read::Counter);
    }

    void readsTheSetting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("design");
        QTest::addColumn<bool>("known");
        // An unset value counts as known, and only a word that is not recognised does not. Both
        // give the same pace, so the flag is the one thing that tells them apart.
        QTest::newRow("unset") << QString() << false << true;
        QTest::newRow("dosers") << "dosers" << false << true;
        QTest::newRow("design") << "design" << true << true;
        QTest::newRow("spaces and capitals") << " Design " << true << true;
        QTest::newRow("unknown word") << "fast" << false << false;
    }

    void readsTheSetting()
    {
        QFETCH(QString, text);
        QFETCH(bool, design);
        QFETCH(bool, known);
        // Starts as the opposite of the expected value, so the test fails if paceFromText() leaves
        // the flag unwritten.
        bool wasKnown = !known;
        const LinePacer::Pace pace = LinePacer::paceFromText(text, &wasKnown);
        QCOMPARE(pace == LinePacer::Pace::Design, design);
        QCOMPARE(wasKnown, known);
        // The text written for a pace must read back as that pace, also when the original text was
        // unknown.
        QCOMPARE(LinePacer::paceFromText(LinePacer::paceText(pace)), pace);
    }
};

QTEST_GUILESS_MAIN(TestLinePacer)
#include "tst_linepacer.moc"
