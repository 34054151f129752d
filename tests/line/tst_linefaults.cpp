/*
 * Replays scripted fault events into a fresh LineFaults and compares two results: the status text
 * for a given batch state and whether an acknowledgement is still awaited. A data row carries the
 * events, the batch state and both expected results; summary() feeds the events through play() in
 * their order and only then asks. The rows show how the text changes with the batch, how several
 * faults are ordered, and that it matters whether the operator acknowledged before or after a
 * fault cleared.
 */
#include "line/linefaults.h"

#include <QtTest>

// What the line's status says as dosers are lost, alarm and come back, and
// as the operator acknowledges. Events: "lost N", "back N", "alarm N text",
// "calm N", "off N", "seen", "port-gone PATH", "port-back PATH".
class TestLineFaults : public QObject
{
    Q_OBJECT

private:
    // Splits on single spaces: word 1 is the doser number or port path, and words from 2 on are
    // joined again as the alarm text, so that text may hold spaces. An event matching no branch
    // does nothing.
    static void play(LineFaults& faults, const QStringList& events)
    {
        for (const QString& event : events) {
            const QStringList words = event.split(QLatin1Char(' '));
            // For "seen" word 1 is missing and the number is 0; a port path is no number and gives
            // 0 as well. Neither of those branches uses it.
            const int number = words.value(1).toInt();
            if (words[0] == QLatin1String("lost"))
                faults.setLost(number, true);
            else if (words[0] == QLatin1String("back"))
                faults.setLost(number, false);
            else if (words[0] == QLatin1String("alarm"))
                faults.setAlarm(number, words.mid(2).join(QLatin1Char(' ')));
            else if (words[0] == QLatin1String("calm"))
                faults.setAlarm(number, QString());
            else if (words[0] == QLatin1String("off"))
                faults.forget(number);
            else if (words[0] == QLatin1String("seen"))
                faults.acknowledge();
            else if (words[0].startsWith(QLatin1String("port-")))
                faults.setPortLost(words.value(1), words[0] == QLatin1String("port-gone"));
        }
    }

private slots:
    void summary_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("batch");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("awaits");
        // The batch state travels as an int column, which Qt Test can store without the enum being
        // declared as a metatype; summary() casts it back.
        const int none = int(LineFaults::Batch::None);
        const int stopped = int(LineFaults::Batch::Stopped);
        const int running = int(LineFaults::Batch::Running);
        QTest::newRow("quiet line") << QStringList() << none << "" << false;
        QTest::newRow("batch running") << QStringList() << running << "Партия выполняется" << false;
        QTest::newRow("lost doser stops the batch")
            << QStringList{"lost 2"} << stopped << "Партия остановлена: дозатор 2 — нет связи" << true;
        QTest::newRow("lost without a batch") << QStringList{"lost 2"} << none << "Дозатор 2 — нет связи" << true;
        QTest::newRow("alarm in the error table's words")
            << QStringList{"alarm 4 Ошибка, мало продукта)"} << stopped
            << "Партия остановлена: дозатор 4 — Ошибка, мало продукта)" << true;
        // Doser 4 alarms before doser 1 is lost, yet 1 is expected first: the text follows doser
        // numbers, not the order of arrival.
        QTest::newRow("two faults, in doser order")
            << QStringList{"alarm 4 Ошибка, Низкое давление", "lost 1"} << stopped
            << "Партия остановлена: дозатор 1 — нет связи; дозатор 4 — Ошибка, Низкое давление" << true;
        // Acknowledging a fault that still holds changes only the flag; the text keeps naming it
        // as the reason for the stop.
        QTest::newRow("seen and still there") << QStringList{"lost 2", "seen"} << stopped
                                              << "Партия остановлена: дозатор 2 — нет связи" << false;
        // A cleared fault is no longer the reason for the stop, so a semicolon replaces the colon
        // after the headline and the fault is marked as cleared.
        QTest::newRow("gone before it was seen stays")
            << QStringList{"lost 2", "back 2"} << stopped << "Партия остановлена; дозатор 2 — нет связи (устранено)"
            << true;
        // Both orders of "seen" and "back" end in the same quiet state: a fault leaves the text
        // once it is both cleared and acknowledged.
        QTest::newRow("gone and then seen") << QStringList{"lost 2", "back 2", "seen"} << none << "" << false;
        QTest::newRow("seen, then gone") << QStringList{"lost 2", "seen", "back 2"} << none << "" << false;
        QTest::newRow("an alarm's cause is kept after it clears")
            << QStringList{"alarm 3 Ошибка, нет подачи продукта", "calm 3"} << none
            << "Дозатор 3 — Ошибка, нет подачи продукта (устранено)" << true;
        // The acknowledgement covered the first alarm text only. Another text on the same doser,
        // with no "calm" between, must be acknowledged anew.
        QTest::newRow("a new cause after seen is news again")
            << QStringList{"alarm 3 авария", "seen", "alarm 3 Ошибка, мало продукта)"} << none
            << "Дозатор 3 — Ошибка, мало продукта)" << true;
        QTest::newRow("lost while in alarm names the link")
            << QStringList{"alarm 5 авария", "lost 5"} << none << "Дозатор 5 — нет связи" << true;
        const QString usb = QStringLiteral("/dev/serial/by-id/usb-FTDI_A1-if00-port0");
        // The port event comes second but is named before the doser, so a port is not sorted by
        // arrival either.
        QTest::newRow("the port gone is the line's one fault, named first")
            << QStringList{"alarm 4 авария", "port-gone " + usb} << stopped
            << "Партия остановлена: порт " + usb + " недоступен (адаптер отключён?); дозатор 4 — авария" << true;
        QTest::newRow("the port back before it was seen stays")
            << QStringList{"port-gone " + usb, "port-back " + usb} << none
            << "Порт " + usb + " недоступен (адаптер отключён?) (устранено)" << true;
        QTest::newRow("the port back after it was seen") << QStringList{"port-gone " + usb, "seen", "port-back " + usb}
                                                         << none << "" << false;
        // Unlike "back 2", "off 2" drops the doser's fault even though nobody acknowledged it.
        QTest::newRow("a doser switched off is not the line's")
            << QStringList{"lost 2", "off 2"} << none << "" << false;
    }

    void summary()
    {
        QFETCH(QStringList, events);
        QFETCH(int, batch);
        QFETCH(QString, shown);
        QFETCH(bool, awaits);
        LineFaults faults;
        play(faults, events);
        QCOMPARE(faults.summary(LineFaults::Batch(batch)), shown);
        QCOMPARE(faults.awaitsAcknowledge(), awaits);
    }
};

QTEST_GUILESS_MAIN(TestLineFaults)
#include "tst_linefaults.moc"
