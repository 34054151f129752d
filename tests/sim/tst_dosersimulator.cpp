#include "testmain.h"

#include "sim/dosersimulator.h"
#include "slaveend.h"
#include "wireframes.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <memory>

namespace {

using WireFrames::hexFrame;
using WireFrames::wireOf;

quint32 valueField(const M42DataPacket& packet)
{
    return quint32(packet.data0) | (quint32(packet.data1) << 8) | (quint32(packet.data2) << 16);
}

// Everything the doser keeps, for comparing one moment with another.
QString stateText(const SimDoser::State& s)
{
    return QStringList({ QString::number(int(s.phase)), QString::number(s.status), QString::number(s.alarm),
                         QString::number(s.error), QString::number(s.testMode), QString::number(s.interrupted),
                         QString::number(s.hopper), QString::number(s.fillTarget), QString::number(s.doseWeight),
                         QString::number(s.lastFill), QString::number(s.lastDischarge), QString::number(s.discharged),
                         QString::number(s.dischargeCount), QString::number(s.totalRaw), QString::number(s.doseCount),
                         QString::number(s.plusTolerance), QString::number(s.minusTolerance) })
        .join(QLatin1Char(' '));
}

enum class LineFault { None, Corrupt, Late, Garble };

} // namespace

// The simulator as the console sees it: frames in and out of a real pty.
class TestDoserSimulator : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DoserSimulator> sim;
    std::unique_ptr<SlaveEnd> line;

    void start(const DoserSimulator::Options& options = DoserSimulator::Options())
    {
        line.reset();
        sim = std::make_unique<DoserSimulator>(options);
        QVERIFY2(sim->isValid(), qPrintable(sim->errorString()));
        line = std::make_unique<SlaveEnd>(sim->slavePath());
        QVERIFY(line->isOpen());
    }

    // One valid reply to the command, decoded.
    M42DataPacket reply(const M42DataPacket& cmd)
    {
        M42DataPacket packet;
        const QByteArray bytes = line->exchange(cmd);
        [&] { QVERIFY2(decode(bytes, packet), bytes.toHex(' ').constData()); }();
        return packet;
    }

    void expectNoReply(const M42DataPacket& cmd)
    {
        QCOMPARE(line->exchange(cmd, 300), QByteArray());
    }

    // replyLost of every command served from now on, in order.
    std::shared_ptr<QList<bool>> watchLostReplies(const QObject& receiver)
    {
        auto lost = std::make_shared<QList<bool>>();
        // From the serving thread, queued to this one.
        connect(sim.get(), &DoserSimulator::commandServed, &receiver,
                [lost](int, int, int, bool replyLost) { lost->append(replyLost); }, Qt::QueuedConnection);
        return lost;
    }

    // The moments (clockUs) of commands heard and replies written from now on.
    std::shared_ptr<QList<qint64>> watchHeard(const QObject& receiver)
    {
        auto times = std::make_shared<QList<qint64>>();
        connect(sim.get(), &DoserSimulator::commandHeard, &receiver,
                [times](int, int, int, qint64 atUs) { times->append(atUs); }, Qt::QueuedConnection);
        return times;
    }

    std::shared_ptr<QList<qint64>> watchWritten(const QObject& receiver)
    {
        auto times = std::make_shared<QList<qint64>>();
        connect(sim.get(), &DoserSimulator::replyWritten, &receiver,
                [times](int, int, qint64 atUs) { times->append(atUs); }, Qt::QueuedConnection);
        return times;
    }

private slots:
    void init() { start(); }

    void cleanup()
    {
        line.reset();
        sim.reset();
    }

    void everyAddressAnswers_data()
    {
        QTest::addColumn<int>("address");
        for (int address = 1; address <= 5; ++address)
            QTest::addRow("doser %d", address) << address;
    }

    void everyAddressAnswers()
    {
        QFETCH(int, address);
        const M42DataPacket answer = reply(command(address, 44, 2));
        QCOMPARE(answer.deviceId, quint8(0x80));
        QCOMPARE(int(answer.source), address);
        QCOMPARE(answer.code, quint8(44));
        QCOMPARE(answer.param, quint8(2));
        QCOMPARE(answer.status, quint8(0x10));
        QCOMPARE(double(answer.value()), 1.0);
        QCOMPARE(sim->replyCount(address), 1);
    }

    void onlySimulatedAddressesAnswer()
    {
        DoserSimulator::Options options;
        options.addresses = { 1, 3 };
        start(options);
        QCOMPARE(sim->addresses(), QList<int>({ 1, 3 }));
        expectNoReply(command(2, 0));
        expectNoReply(command(6, 0));
        QCOMPARE(int(reply(command(3, 0)).source), 3);
    }

    // Whatever came before, the next valid frame gets exactly one reply.
    void badInputIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("input");

        const QByteArray good = wireOf(command(1, 24, 16));
        QByteArray damaged = good;
        damaged[11] = char(damaged[11] ^ 0x01);
        QByteArray unframed = good;
        unframed[0] = char(unframed[0] & 0x7F);
        QByteArray highBitInside = good;
        highBitInside[5] = char(highBitInside[5] | 0x80);
        M42DataPacket fromDoser = command(1, 0);
        fromDoser.source = 2;
        M42DataPacket reply = command(0, 0);
        reply.source = 1;

        QTest::newRow("wrong checksum") << damaged;
        QTest::newRow("no framing bit") << unframed;
        QTest::newRow("high bit inside") << highBitInside;
        QTest::newRow("source not 0") << wireOf(fromDoser);
        QTest::newRow("a reply to the console") << wireOf(reply);
        QTest::newRow("eleven bytes") << good.left(11);
        QTest::newRow("seven-bit noise") << QByteArray("\x01\x7f\x22\x00\x13", 5);
        QTest::newRow("lone start bytes") << QByteArray("\x81\x82\x83", 3);
    }

    void badInputIsIgnored()
    {
        QFETCH(QByteArray, input);
        QVERIFY(line->send(input));
        QCOMPARE(line->receive(1, 150), QByteArray());
        QCOMPARE(sim->commandCount(1), 0);

        QCOMPARE(reply(command(1, 24, 16)).code, quint8(24));
        QCOMPARE(line->receive(1, 100), QByteArray());   // no second reply
        QCOMPARE(sim->commandCount(1), 1);
    }

    // A frame may arrive in pieces, but one that stalls is abandoned.
    void splitFrame_data()
    {
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<bool>("answered");
        QTest::newRow("short gap") << 10 << true;
        QTest::newRow("stalled") << 400 << false;
    }

    void splitFrame()
    {
        QFETCH(int, gapMs);
        QFETCH(bool, answered);
        const QByteArray frame = wireOf(command(2, 0));
        QVERIFY(line->send(frame.left(5)));
        QTest::qSleep(gapMs);
        QVERIFY(line->send(frame.mid(5)));
        QCOMPARE(line->receive(12, 300).size(), answered ? 12 : 0);
    }

    void silencedDoserNeitherHearsNorAnswers()
    {
        QVERIFY(sim->setSilent(3, true));
        expectNoReply(command(3, 0));
        QCOMPARE(sim->commandCount(3), 0);
        QCOMPARE(int(reply(command(2, 0)).source), 2);   // the others carry on

        QVERIFY(sim->answerNormally(3));
        QCOMPARE(int(reply(command(3, 0)).source), 3);
    }

    void corruptedRepliesFailTheChecksum()
    {
        QVERIFY(sim->corruptReplies(4, 2));
        for (int i = 0; i < 2; ++i) {
            QByteArray bytes = line->exchange(command(4, 0));
            QCOMPARE(bytes.size(), 12);
            M42DataPacket packet;
            QVERIFY(!decode(bytes, packet));
            bytes[11] = char(bytes[11] ^ 0x01);   // only the checksum was touched
            QVERIFY(decode(bytes, packet));
        }
        QCOMPARE(int(reply(command(4, 0)).source), 4);
        QCOMPARE(sim->lineFaults(4).corruptLeft, 0);
    }

    void corruptUntilAnswer()
    {
        QVERIFY(sim->corruptReplies(4));
        for (int i = 0; i < 3; ++i) {
            M42DataPacket packet;
            QVERIFY(!decode(line->exchange(command(4, 0)), packet));
        }
        sim->answerNormally(4);
        QCOMPARE(int(reply(command(4, 0)).source), 4);
    }

    // Past the console's 150 ms, but it does arrive.
    void lateReplyArrivesAfterTheTimeout()
    {
        QVERIFY(sim->delayReplies(3, 1));
        QVERIFY(line->send(wireOf(command(3, 3))));
        QCOMPARE(line->receive(1, 200), QByteArray());
        M42DataPacket packet;
        QVERIFY(decode(line->receive(12, 2000), packet));
        QCOMPARE(packet.code, quint8(3));
        QCOMPARE(int(reply(command(3, 0)).source), 3);   // the next one is on time
    }

    void alarmUntilReset()
    {
        QVERIFY(sim->raiseAlarm(2, 14));
        M42DataPacket answer = reply(command(2, 0));
        QCOMPARE(answer.status, quint8(0x90));
        QCOMPARE(answer.errors, quint8(14));
        answer = reply(command(2, 4));
        QCOMPARE(answer.status, quint8(0x10));
        QCOMPARE(answer.errors, quint8(0));
    }

    void alarmClearedFromOutside()
    {
        sim->raiseAlarm(2, 5);
        QVERIFY(sim->clearAlarm(2));
        QCOMPARE(reply(command(2, 0)).errors, quint8(0));
    }

    void preloadedHopperAndNegativeDischarge()
    {
        QVERIFY(sim->preloadHopper(1, 3.5));
        QCOMPARE(reply(command(1, 0)).status, quint8(0x00));   // needs an upload
        QVERIFY(sim->armNegativeDischarge(1));
        QCOMPARE(double(reply(command(1, 20)).value()), -3.5);
        QTRY_COMPARE(sim->state(1).status, quint8(0x10));
    }

    void faultsOnUnknownAddressesAreRefused()
    {
        QVERIFY(!sim->setSilent(9, true));
        QVERIFY(!sim->raiseAlarm(0, 1));
        QVERIFY(!sim->preloadHopper(6, 1.0));
        QCOMPARE(sim->state(9).address, 0);
    }

    // The console's cycle on the fast profile: download, watch the counter,
    // upload. The dose lands near its target, not on it.
    void doseOverTheLine()
    {
        QCOMPARE(reply(valueCommand(5, 14, 7.0)).status, quint8(0x02));
        QTRY_COMPARE(sim->state(5).doseCount, 1u);
        const double filled = sim->state(5).lastFill;
        QVERIFY2(qAbs(filled - 7.0) <= 2.0 + 1e-9, qPrintable(QString::number(filled)));
        QCOMPARE(reply(command(5, 24, 20)).rawValue(), qRound(filled * 10));
        QCOMPARE(double(reply(command(5, 20)).value()), filled);
        QTRY_COMPARE(sim->state(5).hopper, 0.0);
        QCOMPARE(reply(command(5, 24, 20)).rawValue(), qRound(filled * 10));
    }

    void exactDosesOnRequest()
    {
        DoserSimulator::Options options;
        options.exact = true;
        start(options);
        for (int dose = 0; dose < 20; ++dose) {
            reply(valueCommand(2, 14, 7.3));
            QTRY_COMPARE(sim->state(2).doseCount, quint32(dose + 1));
            QCOMPARE(double(reply(command(2, 20)).value()), 7.3);
            QTRY_COMPARE(sim->state(2).status, quint8(0x10));
        }
    }

    // Commands and replies as bytes made by hand, not by any codec of ours.
    void repliesMatchHandMadeImages_data()
    {
        QTest::addColumn<QByteArray>("commandBytes");
        QTest::addColumn<QByteArray>("replyBytes");
        QTest::newRow("alarm 14 on doser 2, net weight") << hexFrame("82 00 00 00 00 00 00 00 00 00 00 1E")
                                                         << hexFrame("80 02 00 00 10 0E 00 00 00 01 02 42");
        QTest::newRow("12.5 in doser 4, net weight") << hexFrame("84 00 00 00 00 00 00 00 00 00 00 30")
                                                     << hexFrame("80 04 00 00 00 00 7D 00 00 01 00 3D");
        QTest::newRow("doser 1 discharges -2.5") << hexFrame("81 00 14 00 00 00 00 00 00 00 00 46")
                                                 << hexFrame("80 01 14 00 02 00 67 7F 7F 01 38 12");
        QTest::newRow("unknown counter 0x90 echoed") << hexFrame("83 00 18 10 00 00 00 00 00 00 01 51")
                                                     << hexFrame("80 03 18 10 10 00 00 00 00 00 01 49");
        QTest::newRow("dose count of doser 5") << hexFrame("85 00 18 10 00 00 00 00 00 00 00 76")
                                               << hexFrame("80 05 18 10 10 00 00 00 00 00 00 29");
        QTest::newRow("dose weight 12.5 to doser 2 in alarm") << hexFrame("82 00 08 01 00 00 7D 00 00 01 00 76")
                                                              << hexFrame("80 02 08 01 10 0E 7D 00 00 01 02 21");
    }

    void repliesMatchHandMadeImages()
    {
        QFETCH(QByteArray, commandBytes);
        QFETCH(QByteArray, replyBytes);
        sim->raiseAlarm(2, 14);
        sim->preloadHopper(4, 12.5);
        sim->preloadHopper(1, 1.0);
        sim->armNegativeDischarge(1, 2.5);
        QVERIFY(line->send(commandBytes));
        QCOMPARE(line->receive(12, 1000).toHex(' '), replyBytes.toHex(' '));
    }

    void commandServedIsSignalled()
    {
        // The signal comes from the serving thread; a QSignalSpy would append
        // there while this thread reads its list, so it is queued to this one.
        QList<QVariantList> spy;
        const QObject receiver;
        connect(sim.get(), &DoserSimulator::commandServed, &receiver,
                [&spy](int address, int code, int param, bool replyLost) {
                    spy.append({ address, code, param, replyLost });
                }, Qt::QueuedConnection);
        reply(command(5, 24, 19));
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.first(), QVariantList({ 5, 24, 19, false }));
        QCOMPARE(sim->commandCount(5, 24), 1);
        QCOMPARE(sim->commandCount(5, 0), 0);
        // A reply that will not reach the console is said to be lost.
        sim->corruptReplies(5, 1);
        QCOMPARE(line->exchange(command(5, 24, 19)).size(), 12);
        sim->delayReplies(5, 1);
        QCOMPARE(line->exchange(command(5, 24, 20), 1000).size(), 12);
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(spy.at(1).at(3).toBool(), true);
        QCOMPARE(spy.at(2).at(3).toBool(), true);
        reply(command(5, 24, 19));
        QTRY_COMPARE(spy.count(), 4);
        QCOMPARE(spy.at(3).at(3).toBool(), false);
        // Only the reply to the chosen code is damaged.
        sim->corruptReplies(5, 1, 20);
        reply(command(5, 24, 19));
        QCOMPARE(line->exchange(command(5, 20)).size(), 12);
        QTRY_COMPARE(spy.count(), 6);
        QCOMPARE(spy.at(4).at(3).toBool(), false);
        QCOMPARE(spy.at(5).at(3).toBool(), true);
        QCOMPARE(sim->lineFaults(5).corruptLeft, 0);
    }

    // A garbled reply passes the checksum with a wrong value or decimal count;
    // the doser did what the command asked all the same.
    void garbledRepliesPassTheChecksum()
    {
        const QObject receiver;
        const auto lost = watchLostReplies(receiver);
        QVERIFY(sim->garbleReplies(2, 3));
        QCOMPARE(sim->lineFaults(2).garbleLeft, 3);
        M42DataPacket dose = command(2, 8, 1);
        dose.setValue(2.5, 1);
        struct Garbled
        {
            quint32 field;
            quint8 decimals;
        };
        // By turns: the value 2^22 steps off, the decimal count two off, both.
        const Garbled expected[] = { { 25 + 0x400000, 1 }, { 25, 3 }, { 25 + 0x400000, 3 } };
        for (const Garbled& e : expected) {
            const M42DataPacket answer = reply(dose);
            QCOMPARE(valueField(answer), e.field);
            QCOMPARE(answer.data3, e.decimals);
            QCOMPARE(answer.code, quint8(8));
            QCOMPARE(answer.status, quint8(0x10));
        }
        QCOMPARE(sim->state(2).doseWeight, 2.5);
        const M42DataPacket honest = reply(dose);
        QCOMPARE(valueField(honest), 25u);
        QCOMPARE(honest.data3, quint8(1));
        QTRY_COMPARE(*lost, QList<bool>({ true, true, true, false }));
        QCOMPARE(sim->lineFaults(2).garbleLeft, 0);
    }

    // Only replies to the chosen code are garbled. A counter's top byte is
    // where other replies carry the decimal count, so it moves by 2^25.
    void garbledOnlyForTheChosenCode()
    {
        QVERIFY(sim->setCounter(4, 1000));
        QVERIFY(sim->garbleReplies(4, 0, 24));
        QCOMPARE(reply(command(4, 0)).data3, quint8(1));   // net weight untouched
        QCOMPARE(quint32(reply(command(4, 24, 20)).rawValue()), 1000u + 0x400000u);
        QCOMPARE(quint32(reply(command(4, 24, 20)).rawValue()), 1000u + 0x02000000u);
        QCOMPARE(sim->lineFaults(4).garbleLeft, -1);
        QVERIFY(sim->answerNormally(4));
        QCOMPARE(quint32(reply(command(4, 24, 20)).rawValue()), 1000u);
    }

    // However its reply fares on the line, a discharge the doser heard is done:
    // the hopper empties and the doser's record moves as after any discharge.
    void dischargeHeardIsDone_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("answered") << int(LineFault::None);
        QTest::newRow("reply corrupted") << int(LineFault::Corrupt);
        QTest::newRow("reply late") << int(LineFault::Late);
        QTest::newRow("reply garbled") << int(LineFault::Garble);
    }

    void dischargeHeardIsDone()
    {
        QFETCH(int, fault);
        DoserSimulator::Options options;
        options.exact = true;
        start(options);
        QCOMPARE(reply(valueCommand(3, 14, 7.0)).errors, quint8(0));
        QTRY_COMPARE(sim->state(3).status, quint8(0x00));   // full, waits for the discharge
        const SimDoser::State before = sim->state(3);

        switch (LineFault(fault)) {
        case LineFault::Corrupt: QVERIFY(sim->corruptReplies(3, 1, 20)); break;
        case LineFault::Late: QVERIFY(sim->delayReplies(3, 1, 20)); break;
        case LineFault::Garble: QVERIFY(sim->garbleReplies(3, 1, 20)); break;
        case LineFault::None: break;
        }
        QCOMPARE(line->exchange(command(3, 20), 2000).size(), 12);
        QTRY_COMPARE(sim->state(3).status, quint8(0x10));

        const SimDoser::State after = sim->state(3);
        QCOMPARE(after.hopper, 0.0);
        QCOMPARE(after.phase, SimDoser::Phase::Stopped);
        QCOMPARE(after.dischargeCount, before.dischargeCount + 1);
        QCOMPARE(after.lastDischarge, 7.0);
        QCOMPARE(after.discharged, before.discharged + 7.0);
        QCOMPARE(after.totalRaw, before.totalRaw);
        QCOMPARE(after.doseCount, before.doseCount);
        QCOMPARE(after.lastFill, before.lastFill);
        QCOMPARE(sim->commandCount(3, 20), 1);
        // The next reply tells the truth.
        const M42DataPacket net = reply(command(3, 0));
        QCOMPARE(double(net.value()), 0.0);
        QCOMPARE(net.status, quint8(0x10));
    }

    // A command the doser never heard changes nothing at all.
    void unheardCommandChangesNothing_data()
    {
        QTest::addColumn<M42DataPacket>("unheard");
        M42DataPacket dose = command(1, 8, 1);
        dose.setValue(5.0, 1);
        M42DataPacket plus = command(1, 11);
        plus.setValue(0.5, 1);
        M42DataPacket testOn = command(1, 39);
        testOn.data0 = testOn.data1 = testOn.data2 = 0xFF;
        QTest::newRow("discharge") << command(1, 20);
        QTest::newRow("fill") << valueCommand(1, 14, 3.0);
        QTest::newRow("full cycle") << command(1, 22);
        QTest::newRow("stop") << command(1, 26);
        QTest::newRow("dose weight") << dose;
        QTest::newRow("plus tolerance") << plus;
        QTest::newRow("test mode") << testOn;
    }

    void unheardCommandChangesNothing()
    {
        QFETCH(M42DataPacket, unheard);
        QVERIFY(sim->preloadHopper(1, 2.0));
        const QString before = stateText(sim->state(1));
        QVERIFY(sim->setSilent(1, true));
        expectNoReply(unheard);
        QCOMPARE(sim->commandCount(1), 0);
        QCOMPARE(stateText(sim->state(1)), before);
        QVERIFY(sim->answerNormally(1));
        QCOMPARE(double(reply(command(1, 0)).value()), 2.0);
    }

    // The console closing and reopening the port is waited out.
    void reopenedPortIsServed()
    {
        for (int round = 0; round < 3; ++round) {
            line->close();
            QTest::qWait(60);
            line = std::make_unique<SlaveEnd>(sim->slavePath());
            QVERIFY(line->isOpen());
            QCOMPARE(int(reply(command(1, 0)).source), 1);
        }
    }

    // A reply pending when the port closes is not delivered to the next opener.
    void pendingReplyDiesWithTheLine()
    {
        sim->delayReplies(1, 1);
        QVERIFY(line->send(wireOf(command(1, 3))));
        QTRY_COMPARE(sim->commandCount(1), 1);
        line->close();
        QTest::qWait(100);
        line = std::make_unique<SlaveEnd>(sim->slavePath());
        QCOMPARE(line->receive(1, 600), QByteArray());
    }

    // A paced line: a command is heard a frame time after it was written, and
    // its reply is written once its own frame time is over, so a round trip
    // takes two frame times at least. Unpaced, the reply goes out as heard.
    void pacedLine_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<qint64>("frameUs");
        QTest::newRow("unpaced") << 0 << qint64(0);
        QTest::newRow("38400") << 38400 << qint64(3125);
        QTest::newRow("9600") << 9600 << qint64(12500);
    }

    void pacedLine()
    {
        QFETCH(int, baud);
        QFETCH(qint64, frameUs);
        DoserSimulator::Options options;
        options.baud = baud;
        start(options);
        QCOMPARE(DoserSimulator::frameWireNs(baud), frameUs * 1000);
        const QObject receiver;
        const auto heard = watchHeard(receiver);
        const auto written = watchWritten(receiver);

        constexpr int Exchanges = 3;
        QList<qint64> sent;
        for (int i = 0; i < Exchanges; ++i) {
            sent << sim->clockUs();
            QElapsedTimer roundTrip;
            roundTrip.start();
            QCOMPARE(line->exchange(command(i + 1, 0)).size(), 12);
            const qint64 tookNs = roundTrip.nsecsElapsed();
            QVERIFY2(tookNs >= 2 * frameUs * 1000, qPrintable(QStringLiteral("%1 ns").arg(tookNs)));
        }
        QTRY_COMPARE(written->size(), Exchanges);
        QCOMPARE(heard->size(), Exchanges);
        for (int i = 0; i < Exchanges; ++i) {
            QVERIFY(heard->at(i) - sent.at(i) >= frameUs);
            // To the microsecond: no frame time rounded to whole milliseconds.
            QCOMPARE(written->at(i) - heard->at(i), frameUs);
        }
    }

    // Two commands written at once are heard one frame apart; a reply ready
    // while another is on the wire waits for it, and they keep their order.
    void replyWaitsForTheLine()
    {
        DoserSimulator::Options options;
        options.baud = 9600;
        options.replyDelayMs = 10;
        options.lateDelayMs = 0;   // doser 2's reply is ready while doser 1's is on the wire
        start(options);
        const qint64 frameUs = DoserSimulator::frameWireNs(options.baud) / 1000;
        QVERIFY(sim->delayReplies(2, 1));
        const QObject receiver;
        const auto heard = watchHeard(receiver);
        const auto written = watchWritten(receiver);

        QVERIFY(line->send(wireOf(command(1, 0)) + wireOf(command(2, 0))));
        const QByteArray replies = line->receive(24, 1000);
        QCOMPARE(replies.size(), 24);
        M42DataPacket first;
        M42DataPacket second;
        QVERIFY(decode(replies.left(12), first));
        QVERIFY(decode(replies.mid(12), second));
        QCOMPARE(int(first.source), 1);
        QCOMPARE(int(second.source), 2);

        QTRY_COMPARE(written->size(), 2);
        QVERIFY(heard->at(1) - heard->at(0) >= frameUs);
        QCOMPARE(written->at(0) - heard->at(0), options.replyDelayMs * 1000 + frameUs);
        QCOMPARE(written->at(1) - written->at(0), frameUs);
    }

    // Each phase at the moment it happened on the simulator's clock: a fill
    // from the moment its command was heard for as long as its rate makes it,
    // however late it is looked at; the discharge likewise.
    void phaseHistoryOnTheSimulatorsClock()
    {
        DoserSimulator::Options options;
        options.baud = 38400;
        options.exact = true;
        SimDoser::Config quick = SimDoser::Config::forProfile(SimDoser::Profile::Real);
        quick.fillRate = 100.0;   // 3.0 in 30 ms
        quick.dischargeMs = 40;
        options.configs.insert(1, quick);
        start(options);
        const QObject receiver;
        const auto heard = watchHeard(receiver);

        QCOMPARE(reply(valueCommand(1, 14, 3.0)).errors, quint8(0));
        QTest::qWait(100);
        QCOMPARE(double(reply(command(1, 20)).value()), 3.0);
        QTRY_COMPARE(sim->phaseHistory(1).size(), 4);
        QTRY_COMPARE(heard->size(), 2);

        const QList<SimDoser::PhaseEvent> history = sim->phaseHistory(1);
        QCOMPARE(history.at(0).kind, SimDoser::PhaseEvent::FillStarted);
        QCOMPARE(history.at(0).atUs, heard->at(0));
        QCOMPARE(history.at(1).kind, SimDoser::PhaseEvent::FillEnded);
        QCOMPARE(history.at(1).atUs - history.at(0).atUs, qint64(30000));
        QCOMPARE(history.at(2).kind, SimDoser::PhaseEvent::DischargeStarted);
        QCOMPARE(history.at(2).atUs, heard->at(1));
        QCOMPARE(history.at(3).kind, SimDoser::PhaseEvent::DischargeEnded);
        QCOMPARE(history.at(3).atUs - history.at(2).atUs, qint64(40000));
        QVERIFY(sim->clockUs() >= history.at(3).atUs);
        QVERIFY(sim->phaseHistory(2).isEmpty());
        QVERIFY(sim->phaseHistory(9).isEmpty());
    }

    void stopClosesTheLine()
    {
        sim->delayReplies(1);
        QVERIFY(line->send(wireOf(command(1, 0))));
        sim->stop();
        QVERIFY(!sim->isValid());
        QVERIFY(line->hungUp(1000));
    }
};

M42_TEST_MAIN(TestDoserSimulator)
#include "tst_dosersimulator.moc"
