/*
 * Gives TaskCheck a doser's capacity, unit and decimals with a weight or a typed text, and
 * compares the answer with a table. Each slot ending in _data fills the rows that Qt Test then
 * hands, one at a time, to the slot it is named after. The rows share no state: each gets a fresh
 * DoserWork from reported(), or only the number of decimals for tolerances. Refusals are compared
 * word for word, so a change of wording in TaskCheck has to be made here too.
 */
#include "line/taskcheck.h"

#include <QtTest>

namespace {

// A doser that has reported its number format, unit and capacity.
DoserWork reported(double capacity, const QString& unit = QStringLiteral("кг"), quint8 decimals = 1)
{
    DoserWork work;
    work.scale = decimals;
    work.scaleKnown = true;
    work.weightScale = unit;
    // A capacity of 0 stands for a doser that has not reported it yet, though its scale is already
    // known; the rows with 0.0 rely on this.
    work.npd = capacity;
    return work;
}

} // namespace

// The checks of a weight typed or loaded for a doser: what they let through,
// and the operator's words for what they refuse.
class TestTaskCheck : public QObject
{
    Q_OBJECT

private slots:
    // An empty pad or recipe means the weight is accepted. The limit is a thousand doses and
    // belongs to the range: 10.0 × 1000 = 10000.0 passes, and 10000.1, one step of the doser's
    // single decimal higher, is refused.
    void taskWeights_data()
    {
        QTest::addColumn<double>("capacity");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<double>("weight");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<QString>("pad");
        QTest::addColumn<QString>("recipe");
        const QString range = QStringLiteral("больше 0 и не больше 10000.0 кг");
        QTest::newRow("within") << 10.0 << "кг" << 25.0 << false << QString() << QString();
        QTest::newRow("the largest task") << 10.0 << "кг" << 10000.0 << false << QString() << QString();
        QTest::newRow("above a thousand doses")
            << 10.0 << "кг" << 10000.1 << false
            << QStringLiteral("Вес задания должен быть числом %1. Введите вес ещё раз.").arg(range)
            << QStringLiteral("Дозатор 2: вес в рецепте не подходит, нужен вес %1.").arg(range);
        QTest::newRow("zero") << 10.0 << "кг" << 0.0 << false
                              << QStringLiteral("Вес задания должен быть числом %1. Введите вес ещё раз.").arg(range)
                              << QStringLiteral("Дозатор 2: вес в рецепте не подходит, нужен вес %1.").arg(range);
        // NaN compares false with everything, so a check that only asked for "too small" or "too
        // large" would let it through.
        QTest::newRow("not a number") << 10.0 << "кг" << qQNaN() << false
                                      << QStringLiteral("Вес задания должен быть числом %1. Введите вес ещё раз.").arg(range)
                                      << QStringLiteral("Дозатор 2: вес в рецепте не подходит, нужен вес %1.").arg(range);
        QTest::newRow("capacity not reported")
            << 0.0 << "кг" << 5.0 << false
            << QStringLiteral("Дозатор 2 ещё не сообщил свою наибольшую дозу, и вес задания пока нельзя проверить. "
                              "Дождитесь, пока дозатор будет на связи, и введите вес снова.")
            << QStringLiteral("Дозатор 2: дозатор не сообщил свою наибольшую дозу.");
        // Losing the doser changes only the recipe's words; padRefusal() is not told of it and
        // answers as in the row before.
        QTest::newRow("lost before it reported")
            << 0.0 << "кг" << 5.0 << true
            << QStringLiteral("Дозатор 2 ещё не сообщил свою наибольшую дозу, и вес задания пока нельзя проверить. "
                              "Дождитесь, пока дозатор будет на связи, и введите вес снова.")
            << QStringLiteral("Дозатор 2: нет связи, наибольшая доза дозатора неизвестна.");
        // The boxes render rich text: a unit from the line cannot mark it up.
        QTest::newRow("a unit with markup")
            << 10.0 << "<b>кг" << -1.0 << false
            << QStringLiteral("Вес задания должен быть числом больше 0 и не больше 10000.0 &lt;b&gt;кг. Введите вес ещё раз.")
            << QStringLiteral("Дозатор 2: вес в рецепте не подходит, нужен вес больше 0 и не больше 10000.0 &lt;b&gt;кг.");
    }
    void taskWeights()
    {
        QFETCH(double, capacity);
        QFETCH(QString, unit);
        QFETCH(double, weight);
        QFETCH(bool, lost);
        QFETCH(QString, pad);
        QFETCH(QString, recipe);
        const DoserWork work = reported(capacity, unit);
        // The 2 is the doser's number as the refusals print it.
        QCOMPARE(TaskCheck::padRefusal(2, work, weight), pad);
        QCOMPARE(TaskCheck::recipeRefusal(2, work, weight, lost), recipe);
    }

    // The expected answers follow the text rounded to the doser's one decimal, not the text
    // itself: 10.04 becomes 10.0 and is taken, while 0.04 becomes 0.0 and is refused like a plain
    // zero.
    void doses_data()
    {
        QTest::addColumn<double>("capacity");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        QTest::newRow("below the capacity") << 10.0 << "9.5" << true;
        QTest::newRow("the capacity") << 10.0 << "10.0" << true;
        QTest::newRow("on the grid, above it") << 10.0 << "10.04" << true;
        QTest::newRow("above it") << 10.0 << "10.1" << false;
        QTest::newRow("zero") << 10.0 << "0" << false;
        QTest::newRow("below the grid") << 10.0 << "0.04" << false;
        QTest::newRow("a word") << 10.0 << "десять" << false;
        QTest::newRow("capacity not reported") << 0.0 << "1.0" << false;
    }
    void doses()
    {
        QFETCH(double, capacity);
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        QCOMPARE(TaskCheck::takesDose(reported(capacity), typed), taken);
    }

    // A tolerance must reach the doser as typed and come back the same: its
    // replies carry a signed 24-bit field.
    void tolerances_data()
    {
        // The largest signed 24-bit value is 8388607. With one decimal 838860.7 is sent as 8388607
        // and fits, 838860.8 would be 8388608 and does not; with three decimals the same limit is
        // reached at 8388.607.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("fits");
        QTest::newRow("an everyday tolerance") << "0.2" << 1 << true;
        QTest::newRow("zero") << "0" << 1 << true;
        QTest::newRow("the largest at one decimal") << "838860.7" << 1 << true;
        QTest::newRow("one step beyond") << "838860.8" << 1 << false;
        QTest::newRow("the largest at three decimals") << "8388.607" << 3 << true;
        QTest::newRow("negative") << "-0.1" << 1 << false;
        QTest::newRow("a typo") << "0,2" << 1 << false;
        // Qt's number parsing accepts "inf", so a successful conversion alone does not make a
        // tolerance.
        QTest::newRow("infinite") << "inf" << 1 << false;
    }
    void tolerances()
    {
        QFETCH(QString, typed);
        QFETCH(int, decimals);
        QFETCH(bool, fits);
        // QFETCH needs the very type of the column, so the table keeps an int and it is narrowed
        // only here.
        QCOMPARE(TaskCheck::fitsDoser(typed, quint8(decimals)), fits);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestTaskCheck)
#include "tst_taskcheck.moc"
