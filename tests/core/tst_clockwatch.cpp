/*
 * Moves two clocks by hand and checks when ClockWatch reports that the wall clock was set. Time
 * passes only through run(), which moves both clocks alike; changing wall alone is the step to be
 * found. steps() calls check() itself after start(), so no row waits out a real interval. The
 * wording for the operator is tested apart, from two given times and no watch.
 */
#include "core/clockwatch.h"
#include "testmain.h"

#include <QSignalSpy>

namespace {

const QDateTime Start(QDate(2026, 3, 10), QTime(14, 3, 10));
constexpr qint64 CheckMs = ClockWatch::CheckIntervalMs;

// Clocks the test moves: the wall clock as set, the monotonic one as it runs.
struct HandClocks
{
    QDateTime wall = Start;
    qint64 monotonic = 1000;

    ClockWatch::Source source()
    {
        // The lambdas hold this, so the clocks must outlive the watch and stay where they are;
        // steps() declares them first for that.
        return {[this] { return wall; }, [this] { return monotonic; }};
    }
    void run(qint64 ms)
    {
        monotonic += ms;
        wall = wall.addMSecs(ms);
    }
};

} // namespace

class tst_ClockWatch : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void stepText_data();
    void stepText();
};

void tst_ClockWatch::steps_data()
{
    QTest::addColumn<qint64>("setByMs");
    QTest::addColumn<bool>("reported");
    QTest::newRow("no step") << qint64(0) << false;
    QTest::newRow("+30 s drift") << qint64(30 * 1000) << false;
    QTest::newRow("-1 min, the limit") << qint64(-60 * 1000) << false;
    QTest::newRow("-1 min 1 s") << qint64(-61 * 1000) << true;
    QTest::newRow("-1 h") << qint64(-3600 * 1000) << true;
    QTest::newRow("+2 h") << qint64(2 * 3600 * 1000) << true;
}

// The clock is set between two checks: reported once, with the reading the
// monotonic clock expected and the one found; the checks after go on from it.
void tst_ClockWatch::steps()
{
    QFETCH(qint64, setByMs);
    QFETCH(bool, reported);
    HandClocks clocks;
    ClockWatch watch(clocks.source());
    QSignalSpy stepped(&watch, &ClockWatch::stepped);
    watch.start();
    clocks.run(CheckMs);
    watch.check();
    // Half an interval on each side of the change puts it between two checks, while the second
    // check still falls at exactly 2 * CheckMs.
    clocks.run(CheckMs / 2);
    clocks.wall = clocks.wall.addMSecs(setByMs);
    clocks.run(CheckMs / 2);
    watch.check();
    QCOMPARE(stepped.size(), reported ? 1 : 0);
    if (reported) {
        const QDateTime expected = Start.addMSecs(2 * CheckMs);
        QCOMPARE(stepped.at(0).at(0).toDateTime(), expected);
        QCOMPARE(stepped.at(0).at(1).toDateTime(), expected.addMSecs(setByMs));
    }
    // A watch that kept its old reference would find the same difference again at each of these
    // checks.
    for (int i = 0; i < 3; ++i) {
        clocks.run(CheckMs);
        watch.check();
    }
    QCOMPARE(stepped.size(), reported ? 1 : 0);
}

void tst_ClockWatch::stepText_data()
{
    QTest::addColumn<qint64>("setByMs");
    QTest::addColumn<QString>("text");
    // 3598 s is 59 min 58 s, shown as 1 h 0 min, while 5 min 20 s below is shown as 5 min: the
    // difference goes to the nearest minute.
    QTest::newRow("back an hour, 2 s late")
        << qint64(-3598 * 1000)
        << QString::fromUtf8("Часы переведены: ожидалось 10.03.2026 14:03:10, стало 10.03.2026 13:03:12 (на −1 ч 0 мин)");
    QTest::newRow("forward over midnight")
        << qint64((10 * 3600 + 30 * 60) * 1000)
        << QString::fromUtf8("Часы переведены: ожидалось 10.03.2026 14:03:10, стало 11.03.2026 00:33:10 (на +10 ч 30 мин)");
    QTest::newRow("minutes only")
        << qint64(-(5 * 60 + 20) * 1000)
        << QString::fromUtf8("Часы переведены: ожидалось 10.03.2026 14:03:10, стало 10.03.2026 13:57:50 (на −5 мин)");
}

void tst_ClockWatch::stepText()
{
    QFETCH(qint64, setByMs);
    QFETCH(QString, text);
    QCOMPARE(ClockWatch::stepText(Start, Start.addMSecs(setByMs)), text);
}

M42_TEST_MAIN(tst_ClockWatch)
#include "tst_clockwatch.moc"
