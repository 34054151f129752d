/*
 * Drives one simulated doser through command packets and a hand-fed microsecond clock, and checks
 * its replies, its state and its counters. The helpers build the packets; handle() serves one at a
 * given time, advance() moves the clock without a command, and state() takes no time, so it shows
 * the doser as of the last time given. Times given to one doser run forward, except in the test of
 * late clock readings. Status 0x02 means working, 0x10 at rest with an empty hopper, 0x00 at rest
 * with material in it, and 0x80 an alarm.
 */
#include "testmain.h"

#include "sim/simdoser.h"

#include <algorithm>
#include <cmath>

// The doser model on its own, with time stepped by hand: what each command
// answers and how the hopper, the counters and the state bits move.
class TestSimDoser : public QObject
{
    Q_OBJECT

private:
    // The doser's clock runs in microseconds.
    static constexpr qint64 ms(qint64 milliseconds) { return milliseconds * 1000; }

    // Fills at 2 units per second, a discharge takes one second, exact doses.
    static SimDoser::Config slowExact()
    {
        SimDoser::Config config;
        // Expected times follow from this rate: a dose of 7.0 is complete after 3500 ms. With a
        // one-second discharge, half the content has left 500 ms after the gate opened.
        config.fillRate = 2.0;
        config.dischargeMs = 1000;
        // Without this call fills miss their target by random steps, and the equality checks on
        // weights and counters could not hold.
        config.makeExact();
        return config;
    }

    // A command without a weight. The address is fixed at doser 1 with the top bit set, whichever
    // doser serves the packet, since the tests call handle() directly and no line has to route it.
    static M42DataPacket command(quint8 code, quint8 param = 0)
    {
        M42DataPacket packet;
        packet.deviceId = 0x80 | 1;
        packet.code = code;
        packet.param = param;
        return packet;
    }

    // A command carrying a weight at the sender's resolution: 7.0 with one decimal travels as 70
    // steps and a decimals count of 1.
    static M42DataPacket valueCommand(quint8 code, quint8 param, double value, quint8 decimals)
    {
        M42DataPacket packet = command(code, param);
        packet.setValue(value, decimals);
        return packet;
    }

    // The cast gives QCOMPARE a double on both sides, as it does not compare mixed types.
    static double value(const M42DataPacket& reply) { return static_cast<double>(reply.value()); }

private slots:
    void replyAddressingAndEcho()
    {
        // Address 4 differs from the 1 in the command, so the reply's source must come from the
        // doser itself and not be copied from the packet.
        SimDoser doser(4, slowExact(), 1);
        const M42DataPacket reply = doser.handle(command(44, 2), 0);
        QCOMPARE(reply.deviceId, quint8(0));
        QCOMPARE(reply.source, quint8(4));
        QCOMPARE(reply.code, quint8(44));
        QCOMPARE(reply.param, quint8(2));
        QCOMPARE(reply.errors, quint8(0));
    }

    // What a fresh doser (decimals 1, unit "кг", NPD 10.0, tolerances 0.1) answers.
    void freshReplies_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("param");
        QTest::addColumn<double>("value");
        // The last data byte tells how many decimals the value has: weights carry the doser's own
        // 1, plain counts and unit codes 0, and the version 2.
        QTest::addColumn<int>("data3");

        QTest::newRow("net weight") << 0 << 0 << 0.0 << 1;
        QTest::newRow("version") << 3 << 0 << 1.07 << 2;
        QTest::newRow("reset error") << 4 << 0 << 0.0 << 0;
        QTest::newRow("plus tolerance") << 10 << 0 << 0.1 << 1;
        QTest::newRow("minus tolerance") << 12 << 0 << 0.1 << 1;
        QTest::newRow("last download") << 24 << 0 << 0.0 << 1;
        QTest::newRow("dose count") << 24 << 16 << 0.0 << 0;
        QTest::newRow("NPD") << 44 << 0 << 10.0 << 1;
        // A raw 1 read with one decimal, which makes 0.1, the smallest weight this doser can
        // express.
        QTest::newRow("number format: one step") << 44 << 1 << 0.1 << 1;
        QTest::newRow("weight unit кг") << 44 << 2 << 1.0 << 0;
        QTest::newRow("totals unit кг") << 44 << 3 << 1.0 << 0;
        // An unknown parameter or code still gets a reply, with value zero and no decimals, and
        // the status must be the ordinary one, not an alarm.
        QTest::newRow("unknown counter") << 24 << 5 << 0.0 << 0;
        QTest::newRow("unknown code") << 50 << 7 << 0.0 << 0;
    }

    void freshReplies()
    {
        QFETCH(int, code);
        QFETCH(int, param);
        QFETCH(double, value);
        QFETCH(int, data3);

        SimDoser doser(1, slowExact(), 1);
        const M42DataPacket reply = doser.handle(command(quint8(code), quint8(param)), 0);
        QCOMPARE(reply.status, quint8(0x10));   // stopped, hopper empty: needs a download
        // The fetched column named value hides the helper of the same name, hence the explicit
        // this.
        QCOMPARE(this->value(reply), value);
        QCOMPARE(int(reply.data3), data3);
    }

    // Weights and tolerances travel in the doser's own resolution whatever
    // resolution the console used; the number-format reply tells it which.
    void decimals_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("sent");
        QTest::addColumn<int>("sentDecimals");
        QTest::addColumn<double>("echoed");

        QTest::newRow("grams, 0 places") << 0 << 0 << 125.0 << 0 << 125.0;
        QTest::newRow("kg, 1 place") << 1 << 1 << 12.5 << 1 << 12.5;
        QTest::newRow("kg, 2 places, sent with 1") << 2 << 1 << 12.5 << 1 << 12.5;
        // 0.25 arrives as 25 hundredths and has to fit a grid of tenths, so it is stored and
        // echoed as 0.3.
        QTest::newRow("kg, 1 place, sent with 2 rounds") << 1 << 1 << 0.25 << 2 << 0.3;
        QTest::newRow("t, 3 places") << 3 << 2 << 1.234 << 3 << 1.234;
    }

    void decimals()
    {
        QFETCH(int, decimals);
        QFETCH(int, unit);
        QFETCH(double, sent);
        QFETCH(int, sentDecimals);
        QFETCH(double, echoed);

        SimDoser::Config config = slowExact();
        config.decimals = quint8(decimals);
        config.unit = quint8(unit);
        SimDoser doser(1, config, 1);

        const M42DataPacket format = doser.handle(command(44, 1), 0);
        QCOMPARE(int(format.data3), decimals);
        // The top byte of the raw value is data3, the decimals count, so it is masked off. What
        // remains must be a single step whatever the resolution.
        QCOMPARE(format.rawValue() & 0xFFFFFF, 1);

        const M42DataPacket units = doser.handle(command(44, 2), 0);
        QCOMPARE(value(units), double(unit));
        QCOMPARE(int(units.data3), 0);

        const M42DataPacket npd = doser.handle(command(44, 0), 0);
        QCOMPARE(int(npd.data3), decimals);
        // The capacity keeps its number when decimals or unit change: 10.0 is expected with grams
        // and with tonnes alike.
        QCOMPARE(value(npd), 10.0);

        // Code 8 sets the dose weight, 11 and 13 the two tolerances. Their replies must show the
        // value as the doser stored it, not as it was sent.
        for (const quint8 code : { quint8(8), quint8(11), quint8(13) }) {
            const M42DataPacket echo = doser.handle(valueCommand(code, code == 8 ? 1 : 0, sent, quint8(sentDecimals)), 0);
            QCOMPARE(int(echo.data3), decimals);
            QCOMPARE(value(echo), echoed);
        }
        // Codes 10 and 12 read the tolerances back, which proves the rounded value was kept and
        // not just echoed.
        QCOMPARE(value(doser.handle(command(10), 0)), echoed);
        QCOMPARE(value(doser.handle(command(12), 0)), echoed);
    }

    // One dose from download to discharge, command by command, as the console
    // drives it: state bits, net weight and counters at each step.
    void fillDischargeCycle()
    {
        struct Step
        {
            const char* what;
            qint64 atMs;
            quint8 code;
            quint8 param;
            quint8 status;
            double value;   // NAN: not checked
        };
        // One doser runs through the whole table, so the rows depend on those before them and
        // their times must not decrease. The dose of 7.0 at 2 units per second is complete at 3500
        // ms, which is why a row sits at 3499. The gate opens at 4000 and closes at 5000, with
        // half the content left at 4500.
        const Step steps[] = {
            { "empty, needs a download", 0, 0, 0, 0x10, 0.0 },
            { "set dose weight 7.0", 0, 8, 1, 0x10, 7.0 },
            { "download the set weight", 0, 15, 0, 0x02, NAN },
            { "net weight rises", 1000, 0, 0, 0x02, 2.0 },
            { "no dose counted yet", 1000, 24, 16, 0x02, 0.0 },
            { "counter still 0 just before completion", 3499, 24, 20, 0x02, 0.0 },
            { "full: needs an upload", 3500, 0, 0, 0x00, 7.0 },
            { "counter rose by the fill, raw in tenths", 3500, 24, 20, 0x00, 70.0 },
            { "dose count 1", 3500, 24, 16, 0x00, 1.0 },
            { "total dose count 1", 3500, 24, 19, 0x00, 1.0 },
            { "total weight agrees", 3500, 24, 18, 0x00, 70.0 },
            { "last download 7.0", 3500, 24, 0, 0x00, 7.0 },
            { "discharge reports the hopper", 4000, 20, 0, 0x02, 7.0 },
            { "net weight falls while the gate is open", 4500, 0, 0, 0x02, 3.5 },
            { "discharged: needs a download", 5000, 0, 0, 0x10, 0.0 },
            { "discharge leaves the counter alone", 5000, 24, 20, 0x10, 70.0 },
        };

        SimDoser doser(1, slowExact(), 1);
        for (const Step& step : steps) {
            // Only the set-weight row needs a payload. Its 7.0 is written here as well as in the
            // table, so both must change together.
            const M42DataPacket cmd = step.code == 8 ? valueCommand(8, 1, 7.0, 1) : command(step.code, step.param);
            const M42DataPacket reply = doser.handle(cmd, ms(step.atMs));
            // Parameters 18 to 20 are counters filling all four data bytes, so reading them
            // through value() would take the top byte for a decimals count. The dose count,
            // parameter 16, is an ordinary value.
            const bool raw = step.code == 24 && step.param >= 18;
            const double got = raw ? double(reply.rawValue()) : value(reply);
            QVERIFY2(reply.status == step.status, step.what);
            // qFuzzyCompare has a relative tolerance, which shrinks to nothing when one side is
            // zero. Adding 1.0 to both sides keeps it usable for the rows that expect 0.0.
            if (!std::isnan(step.value))
                QVERIFY2(qFuzzyCompare(got + 1.0, step.value + 1.0),
                         qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(step.what)).arg(got)));
        }
        // The last discharge stays readable after the hopper has run empty.
        QCOMPARE(doser.state().lastDischarge, 7.0);
    }

    // The discharge reply reports the whole content at once; the net weight
    // runs down to zero while the gate is open, and the doser works meanwhile.
    void netWeightFallsWhileTheGateIsOpen_data()
    {
        QTest::addColumn<int>("atMs");   // after the discharge command
        QTest::addColumn<double>("net");
        QTest::addColumn<int>("status");
        QTest::newRow("gate opens") << 0 << 7.0 << 0x02;
        // After 250 ms three quarters of 7.0 remain, 5.25, which the reply gives as 5.2 at one
        // decimal.
        QTest::newRow("a quarter out") << 250 << 5.2 << 0x02;
        QTest::newRow("half out") << 500 << 3.5 << 0x02;
        // Only 0.007 is left here, too little to show at one decimal, yet the status still says
        // working. A net weight of zero therefore does not mean that the gate has closed.
        QTest::newRow("last millisecond") << 999 << 0.0 << 0x02;
        QTest::newRow("gate closed") << 1000 << 0.0 << 0x10;
        QTest::newRow("long after") << 60000 << 0.0 << 0x10;
    }

    void netWeightFallsWhileTheGateIsOpen()
    {
        QFETCH(int, atMs);
        QFETCH(double, net);
        QFETCH(int, status);
        SimDoser doser(1, slowExact(), 1);
        // The fill ends at 3500 ms, so the hopper is full and at rest when the discharge is
        // ordered at 5000.
        doser.handle(valueCommand(14, 0, 7.0, 1), 0);
        QCOMPARE(value(doser.handle(command(20), ms(5000))), 7.0);
        const M42DataPacket reply = doser.handle(command(0), ms(5000 + atMs));
        QCOMPARE(value(reply), net);
        QCOMPARE(int(reply.status), status);
        // The discharged sum is already the full 7.0 in the row read at the very instant the gate
        // opens, so it must be booked then and not as material runs out.
        QCOMPARE(doser.state().discharged, 7.0);
        QCOMPARE(doser.state().totalRaw, 70u);
    }

    // What is still running out was reported when the gate opened: stopping,
    // discharging again or filling while it is open counts it once only.
    void openGateCountsOnce_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("hopper");     // once the doser is at rest
        QTest::addColumn<int>("discharges");
        QTest::newRow("stop closes the gate") << 26 << 0.0 << 1;
        // The second command raises the number of discharges to 2 although it adds no weight: the
        // sum stays at 7.0.
        QTest::newRow("second discharge reports nothing") << 20 << 0.0 << 2;
        // The gate opened at 5000 ms closes at 6000. Only then does the fill of 3.0 begin, and it
        // ends at 7500, well before the state is read.
        QTest::newRow("fill waits for the gate, then starts empty") << 14 << 3.0 << 1;
    }

    void openGateCountsOnce()
    {
        QFETCH(int, code);
        QFETCH(double, hopper);
        QFETCH(int, discharges);
        SimDoser doser(1, slowExact(), 1);
        doser.handle(valueCommand(14, 0, 7.0, 1), 0);
        doser.handle(command(20), ms(5000));
        // At 5500 ms half of the 7.0 is still in the hopper. The answer must nevertheless be 0.0
        // for the three commands, because that half was part of the reply at 5000.
        const M42DataPacket answer = doser.handle(valueCommand(quint8(code), 0, code == 14 ? 3.0 : 0.0, 1), ms(5500));
        QCOMPARE(answer.errors, quint8(0));
        QCOMPARE(value(answer), 0.0);
        // Far enough ahead for the waiting fill to finish, so that the rows can be judged with the
        // doser at rest.
        doser.advance(ms(60000));
        const SimDoser::State s = doser.state();
        QCOMPARE(s.hopper, hopper);
        QCOMPARE(s.discharged, 7.0);
        QCOMPARE(s.dischargeCount, quint32(discharges));
        QCOMPARE(s.phase, SimDoser::Phase::Stopped);
        QVERIFY(!s.alarm);
    }

    // Code 14 carries its own weight; a second download while filling changes nothing.
    void downloadWithWeight()
    {
        SimDoser doser(1, slowExact(), 1);
        QCOMPARE(doser.handle(valueCommand(14, 0, 3.0, 1), 0).status, quint8(0x02));
        // 9.0 is below the capacity of 10.0, so the capacity check is not what keeps it out; the
        // running fill is. The first dose of 3.0 then ends on its own time, 1500 ms.
        QCOMPARE(doser.handle(valueCommand(14, 0, 9.0, 1), ms(500)).status, quint8(0x02));
        doser.advance(ms(1500));
        QCOMPARE(doser.state().hopper, 3.0);
        QCOMPARE(doser.state().totalRaw, 30u);
        QCOMPARE(doser.state().doseCount, 1u);
    }

    void stopAndResume()
    {
        SimDoser doser(1, slowExact(), 1);
        doser.handle(valueCommand(14, 0, 4.0, 1), 0);
        // Halfway through a two-second fill, so 2.0 is in the hopper and 2.0 is still owed.
        const M42DataPacket stopped = doser.handle(command(26), ms(1000));
        QCOMPARE(stopped.status, quint8(0x00));   // part-filled: needs an upload
        QVERIFY(doser.state().interrupted);
        // Four seconds at rest must add nothing to the hopper, and an unfinished fill must not
        // reach the total.
        doser.advance(ms(5000));
        QCOMPARE(doser.state().hopper, 2.0);
        QCOMPARE(doser.state().totalRaw, 0u);

        // Resuming delivers only the missing 2.0, which takes one second and ends at 6000 ms.
        QCOMPARE(doser.handle(command(17), ms(5000)).status, quint8(0x02));
        doser.advance(ms(5999));
        QCOMPARE(doser.state().doseCount, 0u);
        doser.advance(ms(6000));
        QCOMPARE(doser.state().hopper, 4.0);
        // The whole 4.0 is counted once, at completion, as 40 tenths. Counting only the part after
        // the resume would give 20.
        QCOMPARE(doser.state().totalRaw, 40u);
        QCOMPARE(doser.state().doseCount, 1u);
    }

    // The console's stop button: stop, then discharge what is there. An
    // unfinished fill is not counted.
    void stopThenDischarge()
    {
        SimDoser doser(1, slowExact(), 1);
        doser.handle(valueCommand(14, 0, 4.0, 1), 0);
        doser.handle(command(26), ms(500));
        // 500 ms of filling left 1.0 in the hopper, and the 100 ms after the stop added nothing.
        const M42DataPacket discharged = doser.handle(command(20), ms(600));
        QCOMPARE(value(discharged), 1.0);
        QCOMPARE(doser.state().totalRaw, 0u);
        QCOMPARE(doser.handle(command(17), ms(700)).status, quint8(0x02));   // gate open, nothing to resume
        // The gate closes at 1600 ms. Had the resume been queued behind it, the other 3.0 would
        // still be filling at 2000 and the status would be 0x02.
        doser.advance(ms(2000));
        QCOMPARE(doser.state().status, quint8(0x10));
    }

    void fullCycle()
    {
        SimDoser doser(1, slowExact(), 1);
        // The cycle takes its weight from the set dose: 5.0 needs 2500 ms to fill, and the gate is
        // then open until 3500.
        doser.handle(valueCommand(8, 1, 5.0, 1), 0);
        QCOMPARE(doser.handle(command(22), 0).status, quint8(0x02));
        doser.advance(ms(2499));
        QCOMPARE(doser.state().phase, SimDoser::Phase::Filling);
        // No command arrives between fill and discharge; advancing the clock alone must carry the
        // doser from one phase into the next.
        doser.advance(ms(2500));
        QCOMPARE(doser.state().phase, SimDoser::Phase::Discharging);
        QCOMPARE(doser.state().totalRaw, 50u);
        // The discharge is booked as the gate opens, so it reads 5.0 while the hopper is still
        // full.
        QCOMPARE(doser.state().lastDischarge, 5.0);
        QCOMPARE(doser.state().hopper, 5.0);   // the gate has just opened
        doser.advance(ms(3000));
        QCOMPARE(doser.state().hopper, 2.5);
        doser.advance(ms(3500));
        QCOMPARE(doser.state().status, quint8(0x10));
        QCOMPARE(doser.state().hopper, 0.0);
    }

    void downloadWithoutWeightDoesNothing()
    {
        SimDoser doser(1, slowExact(), 1);
        // No dose has been set for codes 15 and 22, and no fill was interrupted for 17. The doser
        // must stay at rest and raise no alarm.
        QCOMPARE(doser.handle(command(15), 0).status, quint8(0x10));
        QCOMPARE(doser.handle(command(22), 0).status, quint8(0x10));
        QCOMPARE(doser.handle(command(17), 0).status, quint8(0x10));
    }

    void alarmStopsAndBlocksUntilReset()
    {
        SimDoser doser(1, slowExact(), 1);
        doser.handle(valueCommand(14, 0, 4.0, 1), 0);
        // This 14 is an error number and has nothing to do with command code 14 above. It comes
        // halfway through the fill, leaving 2.0 in the hopper.
        doser.raiseAlarm(14, ms(1000));

        // Read 500 ms after the alarm: a fill still running would have reached 3.0.
        M42DataPacket reply = doser.handle(command(0), ms(1500));
        QCOMPARE(reply.status, quint8(0x80));   // alarm; stopped, part-filled
        QCOMPARE(reply.errors, quint8(14));
        QCOMPARE(value(reply), 2.0);
        QCOMPARE(doser.handle(command(17), ms(1500)).status, quint8(0x80));
        QCOMPARE(value(doser.handle(command(20), ms(1500))), 0.0);   // refused: nothing discharged
        QCOMPARE(doser.state().hopper, 2.0);

        // The reset clears the alarm and its error number but keeps the material and the
        // interrupted fill, so the same resume that was refused before now starts.
        reply = doser.handle(command(4), ms(2000));
        QCOMPARE(reply.status, quint8(0x00));
        QCOMPARE(reply.errors, quint8(0));
        QCOMPARE(doser.handle(command(17), ms(2000)).status, quint8(0x02));
    }

    // A doser will not fill on top of a full hopper: error 9.
    void fillOnFullHopperRaisesError9()
    {
        SimDoser doser(1, slowExact(), 1);
        // 3.5 plus the ordered 2.0 stays below the capacity of 10.0, so the refusal comes from the
        // hopper not being empty.
        doser.preload(3.5, 0);
        const M42DataPacket reply = doser.handle(valueCommand(14, 0, 2.0, 1), 0);
        QCOMPARE(reply.status, quint8(0x80));
        QCOMPARE(reply.errors, quint8(9));
        QCOMPARE(doser.state().hopper, 3.5);
    }

    void preloadIsDischargedButNotCounted()
    {
        SimDoser doser(1, slowExact(), 1);
        doser.preload(3.5, 0);
        // Preloaded material makes the doser report a hopper that needs emptying, just as a
        // finished fill does, but the total and the dose count belong to fills alone.
        QCOMPARE(doser.handle(command(0), 0).status, quint8(0x00));
        QCOMPARE(value(doser.handle(command(20), 0)), 3.5);
        QCOMPARE(doser.state().totalRaw, 0u);
        QCOMPARE(doser.state().doseCount, 0u);
    }

    void negativeDischarge_data()
    {
        QTest::addColumn<double>("hopper");
        QTest::addColumn<double>("weight");
        QTest::addColumn<double>("reported");

        QTest::newRow("minus the content") << 3.5 << 0.0 << -3.5;
        // A weight of zero when arming means the hopper's own content, as in the row above. Any
        // other weight here replaces it, so 1.2 is reported as -1.2 although 3.5 runs out.
        QTest::newRow("given weight") << 3.5 << 1.2 << -1.2;
        // With nothing to negate, one step is reported, so that the reply is still below zero.
        QTest::newRow("empty hopper: one step") << 0.0 << 0.0 << -0.1;
    }

    void negativeDischarge()
    {
        QFETCH(double, hopper);
        QFETCH(double, weight);
        QFETCH(double, reported);

        SimDoser doser(1, slowExact(), 1);
        doser.preload(hopper, 0);
        doser.armNegativeDischarge(weight);
        const M42DataPacket reply = doser.handle(command(20), 0);
        QCOMPARE(value(reply), reported);
        // Only the report is negative: the material leaves normally and the hopper ends at 0.0,
        // not below it.
        doser.advance(ms(1000));
        QCOMPARE(doser.state().hopper, 0.0);
        doser.preload(1.0, ms(2000));
        QCOMPARE(value(doser.handle(command(20), ms(2000))), 1.0);   // once only
    }

    void testModeFollowsTheValue()
    {
        SimDoser doser(1, slowExact(), 1);
        M42DataPacket on = command(39);
        // Three 0xFF bytes switch test mode on, and the zero payload of the second command
        // switches it off.
        on.data0 = on.data1 = on.data2 = 0xFF;
        doser.handle(on, 0);
        QVERIFY(doser.state().testMode);
        doser.handle(command(39), 0);
        QVERIFY(!doser.state().testMode);
    }

    // The counter is a 32-bit raw integer: it passes 2^24 without losing digits.
    void totalCounterIsRaw32Bit()
    {
        // At this profile's speed each 10 ms gap is enough for the phase before it, so the loop
        // can order the next command at once.
        SimDoser::Config config = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        config.makeExact();
        config.decimals = 3;
        SimDoser doser(1, config, 1);
        qint64 t = 0;
        for (int i = 0; i < 2000; ++i) {
            // 9.999 lies just under the capacity of 10.0 and adds 9999 steps per fill, near the
            // most one dose can give.
            doser.handle(valueCommand(14, 0, 9.999, 3), t);
            t += ms(10);
            doser.handle(command(20), t);
            t += ms(10);
        }
        const M42DataPacket reply = doser.handle(command(24, 20), t);
        // 2000 times 9999 is 19998000, above 2^24 = 16777216. A total sent as a 24-bit field, or
        // held in a float, could not carry it exactly.
        QCOMPARE(reply.rawValue(), 2000 * 9999);
        QCOMPARE(doser.handle(command(24, 19), t).rawValue(), 2000);
    }

    // The total weight counters start where the doser was left and wrap at
    // 2^32 as a 32-bit register does.
    void countersStartAnywhereAndWrap_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<bool>("setLater");   // by setTotal instead of the configuration
        QTest::addColumn<double>("fill");
        QTest::addColumn<quint32>("total");
        QTest::newRow("from zero") << 0u << false << 2.5 << 25u;
        QTest::newRow("above 2^31") << 2147483648u << false << 0.0 << 2147483648u;
        // One step takes the counter past the largest signed 32-bit number, so it has to be kept
        // unsigned.
        QTest::newRow("to 2^31") << 2147483647u << true << 0.1 << 2147483648u;
        QTest::newRow("2^32 - 1") << 4294967295u << true << 0.0 << 4294967295u;
        // 4294967290 plus 25 steps is 4294967315; less 2^32 = 4294967296 that leaves 19.
        QTest::newRow("across 2^32") << 4294967290u << false << 2.5 << 19u;
        QTest::newRow("across 2^32, set later") << 4294967290u << true << 2.5 << 19u;
    }

    void countersStartAnywhereAndWrap()
    {
        QFETCH(quint32, start);
        QFETCH(bool, setLater);
        QFETCH(double, fill);
        QFETCH(quint32, total);
        SimDoser::Config config = slowExact();
        if (!setLater)
            config.totalStart = start;
        SimDoser doser(1, config, 1);
        if (setLater)
            doser.setTotal(start);
        // The rows without a fill check that the start value itself is reported unchanged.
        if (fill > 0.0)
            doser.handle(valueCommand(14, 0, fill, 1), 0);
        doser.advance(ms(10000));
        QCOMPARE(doser.state().totalRaw, total);
        // The raw value reads back as signed, so a total of 2^31 or more would be negative without
        // the cast.
        QCOMPARE(quint32(doser.handle(command(24, 20), ms(10000)).rawValue()), total);
        QCOMPARE(quint32(doser.handle(command(24, 18), ms(10000)).rawValue()), total);
        // The start value belongs to the weight totals only; the dose count still begins at zero.
        QCOMPARE(doser.state().doseCount, fill > 0.0 ? 1u : 0u);
    }

    // Filled doses miss their target by whole steps of the resolution, mostly by
    // a few, now and then by more; the same way for the same seed.
    void fillDeviationIsSeededInSteps_data()
    {
        QTest::addColumn<int>("profile");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<bool>("exact");
        QTest::newRow("real, 1 decimal") << int(SimDoser::Profile::Real) << 1 << false;
        QTest::newRow("fast, 1 decimal") << int(SimDoser::Profile::Fast) << 1 << false;
        QTest::newRow("fast, 3 decimals") << int(SimDoser::Profile::Fast) << 3 << false;
        QTest::newRow("real, exact") << int(SimDoser::Profile::Real) << 1 << true;
        QTest::newRow("fast, exact") << int(SimDoser::Profile::Fast) << 2 << true;
    }

    void fillDeviationIsSeededInSteps()
    {
        QFETCH(int, profile);
        QFETCH(int, decimals);
        QFETCH(bool, exact);
        SimDoser::Config config = SimDoser::Config::forProfile(SimDoser::Profile(profile));
        config.decimals = quint8(decimals);
        if (exact)
            config.makeExact();
        // The size of one step at the row's resolution: 0.1 for one decimal, 0.001 for three.
        const double step = std::pow(10.0, -decimals);
        const double target = 5.0;
        // Deviations in steps of 200 fills and discharges.
        const auto deviations = [&config, step, target](int address, quint32 seed) {
            // A new doser per call starts the random sequence afresh, so two calls with the same
            // address and seed can be compared.
            SimDoser doser(address, config, seed);
            QList<int> steps;
            qint64 t = 0;
            for (int i = 0; i < 200; ++i) {
                doser.handle(valueCommand(14, 0, target, quint8(config.decimals)), t);
                // 100 seconds between commands lets a fill or a discharge finish even at the
                // slower profile.
                t += ms(100000);
                // Dividing by the step and rounding turns a miss into whole steps despite binary
                // fractions: 5.2 against 5.0 at one decimal gives 2.
                steps << qRound((value(doser.handle(command(20), t)) - target) / step);
                t += ms(100000);
            }
            return steps;
        };
        const QList<int> first = deviations(1, 7);
        QCOMPARE(deviations(1, 7), first);
        const int off = int(std::count_if(first.begin(), first.end(), [](int s) { return s != 0; }));
        const int beyondFew = int(std::count_if(first.begin(), first.end(),
                                                [&config](int s) { return std::abs(s) > config.deviationSteps; }));
        // The list holds 200 entries, so there is a largest element to read. Comparing magnitudes
        // finds the worst miss in either direction.
        const int largest = std::abs(*std::max_element(first.begin(), first.end(),
                                                       [](int a, int b) { return std::abs(a) < std::abs(b); }));
        // Exact dosers hit the target whatever their seed, so the checks below, which expect
        // different lists, would fail for them.
        if (exact) {
            QCOMPARE(off, 0);
            return;
        }
        // Changing the seed or the address alone must change the sequence, so dosers sharing a
        // seed do not miss in step.
        QVERIFY(deviations(1, 8) != first);
        QVERIFY(deviations(2, 7) != first);
        // The bounds are loose on purpose for 200 fills: more than half miss, some but fewer than
        // 60 go beyond the usual range, and misses of one step occur both ways.
        QVERIFY2(off > 100, qPrintable(QString::number(off)));
        QVERIFY2(beyondFew > 0 && beyondFew < 60, qPrintable(QString::number(beyondFew)));
        QVERIFY2(largest <= config.largeDeviationSteps, qPrintable(QString::number(largest)));
        QVERIFY(std::count(first.begin(), first.end(), 1) > 0);
        QVERIFY(std::count(first.begin(), first.end(), -1) > 0);
    }

    // In-flight material: every fill lands its share of the target off it,
    // on the doser's grid, before any random miss.
    void overfillIsAShareOfTheTarget_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("filled");
        QTest::newRow("5 % over") << 5.0 << 5.0 << 5.25;
        QTest::newRow("2 % under") << -2.0 << 5.0 << 4.9;
        // 3 % of 2.5 is 0.075, and 2.575 lands on the grid of hundredths as 2.58.
        QTest::newRow("rounded to a step") << 3.0 << 2.5 << 2.58;
        QTest::newRow("none") << 0.0 << 5.0 << 5.0;
    }

    void overfillIsAShareOfTheTarget()
    {
        QFETCH(double, percent);
        QFETCH(double, target);
        QFETCH(double, filled);
        SimDoser::Config config = slowExact();
        // The shares tested need hundredths; at one decimal 5.25 could not be expressed.
        config.decimals = 2;
        SimDoser doser(1, config, 1);
        doser.setOverfill(percent);
        qint64 t = 0;
        // Repeating the dose shows that the share applies to each of the three fills and does not
        // build up from one to the next.
        for (int i = 0; i < 3; ++i) {
            doser.handle(valueCommand(14, 0, target, 2), t);
            t += ms(100000);
            QCOMPARE(value(doser.handle(command(20), t)), filled);
            t += ms(100000);
        }
    }

    // A fill of one step never comes out empty, however far it misses.
    void smallestFillDeliversSomething()
    {
        SimDoser::Config config = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
        // A miss of five steps below a target of one step would give -0.4, so the model has to
        // hold the result at one step. Rare larger misses are switched off, leaving only the usual
        // range.
        config.deviationSteps = 5;
        config.largeDeviationPercent = 0;
        SimDoser doser(1, config, 3);
        qint64 t = 0;
        for (int i = 0; i < 50; ++i) {
            doser.handle(valueCommand(14, 0, 0.1, 1), t);
            t += ms(100);
            // The small allowance covers binary fractions, as 0.1 has no exact double.
            QVERIFY(value(doser.handle(command(20), t)) >= 0.1 - 1e-9);
            t += ms(100);
        }
    }

    // A dose above the weighing capacity is refused with an alarm; one at the
    // capacity is filled.
    void fillAboveCapacityIsRefused_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("dose");
        QTest::addColumn<bool>("refused");
        // The limit is the capacity of 10.0: one step above it is refused, and exactly 10.0 is
        // accepted.
        QTest::newRow("fill 10.1 of 10") << 14 << 10.1 << true;
        QTest::newRow("fill 10.0 of 10") << 14 << 10.0 << false;
        QTest::newRow("set dose 12, fill it") << 15 << 12.0 << true;
        QTest::newRow("set dose 12, full cycle") << 22 << 12.0 << true;
        QTest::newRow("set dose 9.9, full cycle") << 22 << 9.9 << false;
    }

    void fillAboveCapacityIsRefused()
    {
        QFETCH(int, code);
        QFETCH(double, dose);
        QFETCH(bool, refused);
        SimDoser doser(1, slowExact(), 1);
        // Code 14 brings its weight along, while 15 and 22 use the dose set beforehand by code 8.
        if (code == 14) {
            doser.handle(valueCommand(14, 0, dose, 1), 0);
        } else {
            doser.handle(valueCommand(8, 0, dose, 1), 0);
            doser.handle(command(quint8(code)), 0);
        }
        // The shortest accepted dose, 9.9, takes 4950 ms, so at 10 ms an accepted fill is still
        // running.
        const M42DataPacket reply = doser.handle(command(0), ms(10));
        QCOMPARE(bool(reply.status & 0x80), refused);
        QCOMPARE(reply.errors, refused ? SimDoser::OverCapacityError : quint8(0));
        QCOMPARE(doser.state().phase == SimDoser::Phase::Filling, !refused);
    }

    // A clock read before a command was served can arrive after it: the doser
    // must not run backwards and leave its hopper below zero.
    void lateClockReadingKeepsHopperSound()
    {
        SimDoser doser(1, slowExact(), 1);
        doser.handle(valueCommand(14, 0, 5.0, 1), ms(1000));
        // One millisecond before the fill began. Taken literally, the elapsed time of -1 ms at 2
        // units per second would put -0.002 in the hopper.
        doser.raiseAlarm(8, ms(999));
        QVERIFY(doser.state().hopper >= 0.0);
        doser.clearAlarm();
        const M42DataPacket reply = doser.handle(command(20), ms(998));
        QVERIFY2(value(reply) >= 0.0, qPrintable(QString::number(value(reply))));
        doser.preload(2.0, ms(500));
        // Even a reading from before the preload must show the preloaded weight in full.
        QCOMPARE(value(doser.handle(command(0), ms(400))), 2.0);
    }

    // Every phase change is kept at the moment it happened: a fill's end when its
    // last step fell in, however late the doser was looked at; a stopped fill
    // or a gate closed early ends where the command came; a fill ordered
    // while the gate is open starts the moment it closes; a full cycle opens
    // the gate the moment its fill ends.
    void phasesAreRecordedWhenTheyHappen()
    {
        SimDoser doser(1, slowExact(), 1);
        // The odd microseconds in some commands show that changes are recorded at the command's
        // own time and not rounded to a millisecond.
        doser.handle(valueCommand(14, 0, 4.0, 1), 250);           // 2 s of filling
        doser.handle(command(26), ms(1000) + 250);                // stopped at 2.0
        doser.handle(command(17), ms(1500));                      // the other 2.0: 1 s
        doser.advance(ms(9000));                                  // noticed long after
        doser.handle(command(20), ms(9000) + 7);
        doser.handle(command(26), ms(9200));                      // closes the gate early
        doser.handle(command(20), ms(9300));                      // an empty hopper: 1 s
        doser.handle(valueCommand(14, 0, 0.5, 1), ms(9400));      // waits for the gate
        doser.handle(command(20), ms(10600));                     // 0.5 took 250 ms
        doser.handle(valueCommand(8, 1, 1.0, 1), ms(11000));
        doser.handle(command(22), ms(12000) + 3);                 // 500 ms fill, 1 s discharge
        doser.advance(ms(20000));

        // A stopped fill is recorded as ended, and its resume as a new start. The fill ordered at
        // 9400 ms appears at 10300000, when the gate closes, and ends 250 ms later. In the full
        // cycle the fill's end and the gate's opening share 12500003, though nobody looked until
        // 20000 ms.
        const QStringList expected = {
            "fill 250", "filled 1000250",
            "fill 1500000", "filled 2500000",
            "discharge 9000007", "discharged 9200000",
            "discharge 9300000", "discharged 10300000",
            "fill 10300000", "filled 10550000",
            "discharge 10600000", "discharged 11600000",
            "fill 12000003", "filled 12500003",
            "discharge 12500003", "discharged 13500003",
        };
        // Indexed by the event kind, so the order here must match the kinds' numeric order.
        const char* const names[] = { "fill", "filled", "discharge", "discharged" };
        QStringList got;
        for (const SimDoser::PhaseEvent& e : doser.phaseHistory())
            got << QStringLiteral("%1 %2").arg(QLatin1String(names[e.kind])).arg(e.atUs);
        QCOMPARE(got, expected);
    }

    // A doser left running for days keeps only its latest changes.
    void phaseHistoryIsBounded()
    {
        SimDoser doser(1, SimDoser::Config::forProfile(SimDoser::Profile::Fast), 1);
        // As many cycles as the history has places gives four times more changes than it may keep,
        // so three quarters of them must be dropped.
        const int cycles = SimDoser::PhaseHistoryLimit;   // four changes each
        qint64 t = 0;
        for (int i = 0; i < cycles; ++i) {
            doser.handle(valueCommand(14, 0, 1.0, 1), t);
            t += ms(10);
            doser.handle(command(20), t);
            t += ms(10);
        }
        // The last discharge ends exactly at t, and without this step its end would not yet be
        // recorded.
        doser.advance(t);
        const QList<SimDoser::PhaseEvent> history = doser.phaseHistory();
        QCOMPARE(history.size(), SimDoser::PhaseHistoryLimit);
        QCOMPARE(history.last().kind, SimDoser::PhaseEvent::DischargeEnded);
        // The oldest kept: the fill of the last quarter's first cycle.
        QCOMPARE(history.first().kind, SimDoser::PhaseEvent::FillStarted);
        // A cycle lasts 20 ms and fills four places, so the history spans the last quarter of the
        // cycles. With a limit of 400 that would be 100 cycles, starting 2000 ms before t.
        QCOMPARE(history.first().atUs, t - ms(20) * (cycles / 4));
    }
};

M42_TEST_MAIN(TestSimDoser)
#include "tst_simdoser.moc"
