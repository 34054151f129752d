/*
 * Feeds text lines to a ControlInterpreter bound to a DoserSimulator and checks the exact answer
 * text as well as the state the simulator is left in. The table-driven test gives each row a new
 * default simulator, so its rows are independent of one another. The last test sends a sequence to
 * one simulator and reads the result back through lineFaults(), state() and the status line, so
 * there the order of commands matters.
 */
#include "testmain.h"

#include "sim/controlinterpreter.h"
#include "sim/dosersimulator.h"

// The control language, in process: one answer per line, and what each
// command does to the simulated line.
class TestControlInterpreter : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with answers() by the _data suffix and runs that slot once per row;
    // column names and types must match its QFETCH lines.
    void answers_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("answer");

        QTest::newRow("empty") << "" << "";
        QTest::newRow("blank") << "  \t " << "";
        QTest::newRow("silence") << "silence 3" << "ok doser 3 silent";
        QTest::newRow("upper case, extra spaces") << "  SILENCE   3 " << "ok doser 3 silent";
        QTest::newRow("answer") << "answer 3" << "ok doser 3 answers";
        QTest::newRow("corrupt N") << "corrupt 4 5" << "ok doser 4 corrupts next 5 replies";
        // Leaving out COUNT means no limit, which the simulator keeps as -1.
        QTest::newRow("corrupt all") << "corrupt 4" << "ok doser 4 corrupts all replies";
        QTest::newRow("late") << "late 3" << "ok doser 3 delays all replies";
        QTest::newRow("garble N") << "garble 4 2" << "ok doser 4 garbles next 2 replies";
        QTest::newRow("garble all") << "garble 4" << "ok doser 4 garbles all replies";
        // 4294967295 is 2^32 - 1, the largest value an unsigned 32-bit counter holds; one more is
        // refused further down.
        QTest::newRow("counter") << "counter 1 4294967295" << "ok doser 1 counter 4294967295";
        QTest::newRow("format") << "format 1 3" << "ok doser 1 format 3 decimals";
        QTest::newRow("alarm") << "alarm 2 14" << "ok doser 2 alarm 14";
        QTest::newRow("clear") << "clear 2" << "ok doser 2 alarm cleared";
        QTest::newRow("negative") << "negative 2" << "ok doser 2 reports its next discharge negative";
        QTest::newRow("negative W") << "negative 2 1.5" << "ok doser 2 reports its next discharge negative";
        QTest::newRow("preload") << "preload 1 3.5" << "ok doser 1 hopper holds 3.5";
        QTest::newRow("overfill") << "overfill 1 5" << "ok doser 1 fills 5 % off target";
        QTest::newRow("underfill") << "overfill 2 -1.5" << "ok doser 2 fills -1.5 % off target";
        // The status value is in hex without a prefix, and "-" stands for no alarm or no faults.
        QTest::newRow("status of one") << "status 5"
                                       << "ok 5 stopped status=10 alarm=- hopper=0.0 doses=0 total=0 commands=0 faults=-";

        QTest::newRow("unknown") << "fill 1" << "error: unknown command \"fill\" (try help)";
        // The \x escape takes in every hex digit that follows, so the word after it must not start
        // with 0-9 or a-f; the z ends it here.
        QTest::newRow("control bytes not echoed") << "\x01zap" << "error: unknown command \"?zap\" (try help)";
        QTest::newRow("missing address") << "silence" << "error: usage: silence ADDRESS";
        QTest::newRow("address not a number") << "silence three" << "error: usage: silence ADDRESS";
        QTest::newRow("too many arguments") << "answer 3 4" << "error: usage: answer ADDRESS";
        // The syntax is right but the address is absent, so the answer names the doser instead of
        // the usage.
        QTest::newRow("no such doser") << "silence 9" << "error: no doser 9 on this line";
        // Zero is refused, not read as the unlimited form.
        QTest::newRow("zero count") << "corrupt 4 0" << "error: usage: corrupt ADDRESS [COUNT]";
        QTest::newRow("negative count") << "late 4 -2" << "error: usage: late ADDRESS [COUNT]";
        // The error number is kept in a quint8, so 255 is the last that fits.
        QTest::newRow("error number too big") << "alarm 2 256" << "error: usage: alarm ADDRESS ERROR";
        QTest::newRow("alarm without number") << "alarm 2" << "error: usage: alarm ADDRESS ERROR";
        QTest::newRow("negative weight") << "preload 1 -3" << "error: usage: preload ADDRESS WEIGHT";
        QTest::newRow("weight not a number") << "negative 1 lots" << "error: usage: negative ADDRESS [WEIGHT]";
        QTest::newRow("overfill of half the dose") << "overfill 1 50" << "error: usage: overfill ADDRESS PERCENT";
        QTest::newRow("overfill not a number") << "overfill 1 nan" << "error: usage: overfill ADDRESS PERCENT";
        QTest::newRow("help takes nothing") << "help me" << "error: usage: help";
        QTest::newRow("zero garble count") << "garble 4 0" << "error: usage: garble ADDRESS [COUNT]";
        QTest::newRow("counter past 32 bits") << "counter 1 4294967296" << "error: usage: counter ADDRESS VALUE";
        QTest::newRow("negative counter") << "counter 1 -1" << "error: usage: counter ADDRESS VALUE";
        QTest::newRow("counter without value") << "counter 1" << "error: usage: counter ADDRESS VALUE";
        QTest::newRow("format past the doser's decimals") << "format 1 5" << "error: usage: format ADDRESS DECIMALS";
    }

    void answers()
    {
        QFETCH(QString, line);
        QFETCH(QString, answer);
        DoserSimulator sim;
        // The interpreter works on this simulator, so sim is declared first and destroyed last.
        const ControlInterpreter interpreter(sim);
        QCOMPARE(interpreter.execute(line), answer);
    }

    void helpListsEveryCommand()
    {
        const QString help = ControlInterpreter::helpText();
        QVERIFY(help.startsWith(QLatin1String("ok ")));
        QVERIFY(!help.contains(QLatin1Char('\n')));
        // This list is kept by hand: a new command is checked here only once its word is added.
        for (const char* word : { "silence", "answer", "corrupt", "late", "garble", "alarm", "clear", "negative", "preload",
                                  "overfill", "counter", "format", "status", "help" })
            QVERIFY2(help.contains(QLatin1String(word)), word);
    }

    void commandsReachTheDosers()
    {
        DoserSimulator::Options options;
        // Doser 4 comes last, which lets the status check below match its faults at the very end
        // of the line.
        options.addresses = { 1, 2, 3, 4 };
        DoserSimulator sim(options);
        const ControlInterpreter interpreter(sim);

        interpreter.execute(QStringLiteral("silence 3"));
        interpreter.execute(QStringLiteral("corrupt 4 5"));
        // Comes on top of the corrupt fault already set on doser 4; neither replaces the other.
        interpreter.execute(QStringLiteral("late 4"));
        interpreter.execute(QStringLiteral("alarm 2 14"));
        interpreter.execute(QStringLiteral("preload 1 3.5"));
        interpreter.execute(QStringLiteral("garble 1 3"));
        // 2^31 is one more than a signed 32-bit integer holds, so signed parsing or storage would
        // show up.
        interpreter.execute(QStringLiteral("counter 1 2147483648"));
        QVERIFY(sim.lineFaults(3).silent);
        QCOMPARE(sim.lineFaults(4).corruptLeft, 5);
        QCOMPARE(sim.lineFaults(4).lateLeft, -1);
        QCOMPARE(sim.state(2).error, quint8(14));
        QCOMPARE(sim.state(1).hopper, 3.5);
        QCOMPARE(sim.lineFaults(1).garbleLeft, 3);
        QCOMPARE(sim.state(1).totalRaw, 2147483648u);

        const QString status = interpreter.execute(QStringLiteral("status"));
        QVERIFY(!status.contains(QLatin1Char('\n')));
        // The preloaded hopper turns doser 1's status from 10 to 00.
        QVERIFY2(status.startsWith(QLatin1String("ok 1 stopped status=00 alarm=- hopper=3.5 doses=0 total=2147483648 "
                                                 "commands=0 faults=garble:3;")),
                 qPrintable(status));
        // 90 is the idle 0x10 with the alarm bit 0x80 added.
        QVERIFY2(status.contains(QLatin1String("; 2 stopped status=90 alarm=14 ")), qPrintable(status));
        QVERIFY2(status.contains(QLatin1String("faults=silent;")), qPrintable(status));
        QVERIFY2(status.endsWith(QLatin1String("faults=corrupt:5,late:all")), qPrintable(status));

        // One answer command lifts both faults of doser 4, the counted and the unlimited one.
        interpreter.execute(QStringLiteral("answer 4"));
        interpreter.execute(QStringLiteral("clear 2"));
        QCOMPARE(sim.lineFaults(4).corruptLeft, 0);
        QCOMPARE(sim.lineFaults(4).lateLeft, 0);
        QVERIFY(!sim.state(2).alarm);

        // Another number format: the hopper's weight stays, in the new steps.
        QCOMPARE(interpreter.execute(QStringLiteral("format 1 2")), QStringLiteral("ok doser 1 format 2 decimals"));
        QCOMPARE(sim.state(1).decimals, quint8(2));
        // 3.5 is 35 steps of 0.1 but 350 steps of 0.01; keeping the old step count would turn it
        // into 0.35.
        QCOMPARE(sim.state(1).hopper, 3.5);
    }
};

M42_TEST_MAIN(TestControlInterpreter)
#include "tst_controlinterpreter.moc"
