/*
 * Sends the device commands over a complete line: five M42Device objects share one M42Link, opened
 * on the port of a DoserSimulator. A command goes from a device through the link to the simulator;
 * the reply is offered to all five devices, and the one it belongs to raises signals that its
 * SignalLog records. The tests let the simulator drop, damage or delay replies, then compare the
 * logs with its own state. start builds the rig and cleanup takes it down in reverse. Replies
 * arrive through the event loop, which is why the checks wait with the QTRY macros.
 */
#include "device/m42device.h"
#include "device/m42link.h"
#include "device/m42protocol.h"
#include "sim/dosersimulator.h"

#include "signallog.h"
#include "testmain.h"

#include <functional>
#include <memory>
#include <vector>

using namespace M42Protocol;

namespace {

using Command = std::function<void(M42Device&)>;

// One command for doser 2, the code under which the simulator must count it, and a text that its
// log must contain.
struct LineRow
{
    const char* tag;
    // The five counter requests share ReadCounter and the four format requests share ReadFormat.
    // For these the code does not tell which one was asked; the signal named in the value field
    // does.
    int code;
    Command command;
    const char* value; // an entry the reply must raise; empty for state-only commands
};

// Doser 2 with the simulator's default configuration: one decimal place, kg,
// capacity 10, tolerances 0.1, version 1.07.
const LineRow lineRows[] = {
    {"requestWeightNETTO", ReadNetWeight, [](M42Device& d) { d.requestWeightNETTO(); }, "netto(2,0.0)"},
    {"requestPOVersion", ReadVersion, [](M42Device& d) { d.requestPOVersion(); }, "version(2,1.07)"},
    {"resetErrorFlag", ResetError, [](M42Device& d) { d.resetErrorFlag(); }, ""},
    {"setDoseWeight", SetDoseWeight, [](M42Device& d) { d.setDoseWeight("2.5", 1); }, "doseWeight(2,2.5)"},
    {"requestDoseFaultPlus", ReadPlusTolerance, [](M42Device& d) { d.requestDoseFaultPlus(); }, "faultPlus(2,0.1)"},
    {"setDoseFaultPlus", SetPlusTolerance, [](M42Device& d) { d.setDoseFaultPlus("0.3", 1); }, "faultPlus(2,0.3)"},
    {"requestDoseFaultMinus", ReadMinusTolerance, [](M42Device& d) { d.requestDoseFaultMinus(); }, "faultMinus(2,0.1)"},
    {"setDoseFaultMinus", SetMinusTolerance, [](M42Device& d) { d.setDoseFaultMinus("0.2", 1); }, "faultMinus(2,0.2)"},
    {"downloadDose with weight", FillToWeight, [](M42Device& d) { d.downloadDose("1.5", 1); }, ""},
    {"downloadDose", FillToDoseWeight, [](M42Device& d) { d.downloadDose(); }, ""},
    {"continueDownload", ContinueFill, [](M42Device& d) { d.continueDownload(); }, ""},
    {"uploadDose", Discharge, [](M42Device& d) { d.uploadDose(); }, "doseUpload(2,0.0)"},
    {"doFullCycle", FullCycle, [](M42Device& d) { d.doFullCycle(); }, ""},
    {"requestSumWeightOfLastDownload", ReadCounter, [](M42Device& d) { d.requestSumWeightOfLastDownload(); }, "sumOfLastDownload(2,0.0)"},
    {"requestDoseCount", ReadCounter, [](M42Device& d) { d.requestDoseCount(); }, "doseCount(2,0)"},
    {"requestTotalWeight", ReadCounter, [](M42Device& d) { d.requestTotalWeight(); }, "totalWeight(2,0)"},
    {"requestTotalCommonDoseCount", ReadCounter, [](M42Device& d) { d.requestTotalCommonDoseCount(); }, "totalCommonDoseCount(2,0)"},
    {"requestTotalCommonWeight", ReadCounter, [](M42Device& d) { d.requestTotalCommonWeight(); }, "totalCommonWeight(2,0)"},
    {"stopWork", Stop, [](M42Device& d) { d.stopWork(); }, ""},
    {"startTestMode", TestMode, [](M42Device& d) { d.startTestMode(); }, ""},
    {"stopTestMode", TestMode, [](M42Device& d) { d.stopTestMode(); }, ""},
    {"requestNPD", ReadFormat, [](M42Device& d) { d.requestNPD(); }, "npd(2,10.0)"},
    {"requestScale", ReadFormat, [](M42Device& d) { d.requestScale(); }, "decimals(2,1)"},
    {"requestWeightScale", ReadFormat, [](M42Device& d) { d.requestWeightScale(); }, "unit(2,кг)"},
    {"requestTotalWeightScale", ReadFormat, [](M42Device& d) { d.requestTotalWeightScale(); }, "totalUnit(2,кг)"},
};

} // namespace

class TestM42DeviceLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyCommandReachesTheSimulator_data();
    void everyCommandReachesTheSimulator();
    void replyReachesOnlyItsDoser();
    void fullCycleIsCounted();
    void silencedDoserLosesConnection();
    void damagedReplyOnlyLosesTheConnection();
    void substituteIsNeverAValue_data();
    void substituteIsNeverAValue();
    void countersAreUnsigned_data();
    void countersAreUnsigned();
    void dischargeAndNetWeightAreReported();
    void doserAlarmCarriesItsText();
    void lateReplyNeverPassesForAnotherDoser();

private:
    // Can be called from within a test to swap the default rig for one with other options.
    void start(const DoserSimulator::Options& options);
    // Ids run from 1 to 5 and the vectors from 0, so doser 2 is devices[1].
    M42Device& device(int id) { return *devices[size_t(id - 1)]; }
    // Returns a reference, so a test can clear the log in place before the step it wants to look
    // at.
    QStringList& raised(int id) { return logs[size_t(id - 1)]->entries; }
    QStringList othersRaised(int id);

    std::unique_ptr<DoserSimulator> sim;
    std::unique_ptr<M42Link> link;
    std::vector<std::unique_ptr<M42Device>> devices;
    std::vector<std::unique_ptr<SignalLog>> logs;
};

void TestM42DeviceLine::init()
{
    start(DoserSimulator::Options());
}

void TestM42DeviceLine::start(const DoserSimulator::Options& options)
{
    // init has already built a rig when a test calls start itself. Without this the new devices
    // would be appended behind the old five, and device(1) would still be an old one.
    cleanup();
    sim = std::make_unique<DoserSimulator>(options);
    QVERIFY2(sim->isValid(), qPrintable(sim->errorString()));
    link = std::make_unique<M42Link>();
    QCOMPARE(link->openPort(sim->slavePath()), 1);
    QCOMPARE(link->setReadTimeout(M42Link::ReplyTimeoutMs), 1);
    // As the main window builds them: five dosers, ids 1 to 5, on the one link.
    for (int id = 1; id <= 5; ++id) {
        devices.push_back(std::make_unique<M42Device>(link.get()));
        devices.back()->setDeviceID(id);
        logs.push_back(std::make_unique<SignalLog>(*devices.back()));
    }
}

void TestM42DeviceLine::cleanup()
{
    // The logs were built on the devices, the devices on the link, and the link has the
    // simulator's port open, so they go in this order. On a rig that is already gone these calls
    // do nothing.
    logs.clear();
    devices.clear();
    link.reset();
    sim.reset();
}

QStringList TestM42DeviceLine::othersRaised(int id)
{
    QStringList all;
    for (int other = 1; other <= 5; ++other) {
        if (other != id)
            all += raised(other);
    }
    return all;
}

void TestM42DeviceLine::everyCommandReachesTheSimulator_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(lineRows)); ++i)
        QTest::newRow(lineRows[i].tag) << i;
}

void TestM42DeviceLine::everyCommandReachesTheSimulator()
{
    QFETCH(int, row);
    const LineRow& r = lineRows[row];
    r.command(device(2));
    // A device raises the signals for a reply within one call in this thread. Once the log has an
    // entry it has the whole reply, and the checks below need no waiting.
    QTRY_VERIFY(!raised(2).isEmpty());
    QCOMPARE(sim->commandCount(2, r.code), 1);
    // The total over all codes is 1 as well, which rules out a second command under another code.
    QCOMPARE(sim->commandCount(2), 1);
    QVERIFY2(raised(2).first().startsWith("state(2,"), qPrintable(raised(2).join(' ')));
    QVERIFY(!raised(2).contains("connectionError(2)"));
    // An empty text marks a state-only command; its first character is then the terminating zero.
    if (*r.value)
        QVERIFY2(raised(2).contains(r.value), qPrintable(raised(2).join(' ')));
    QCOMPARE(othersRaised(2), QStringList());
}

void TestM42DeviceLine::replyReachesOnlyItsDoser()
{
    device(3).requestWeightNETTO();
    QTRY_COMPARE(sim->replyCount(3), 1);
    // The simulator counts its reply before the link has passed it on, so the log needs a wait of
    // its own.
    QTRY_VERIFY(raised(3).contains("netto(3,0.0)"));
    QCOMPARE(raised(3).first(), QStringLiteral("state(3,ОСТАНОВ)"));
    QCOMPARE(othersRaised(3), QStringList());
}

void TestM42DeviceLine::fullCycleIsCounted()
{
    device(1).setDoseWeight("2.5", 1);
    device(1).doFullCycle();
    QTRY_COMPARE(sim->state(1).doseCount, 1u);
    // Waiting for the stop as well as the count makes sure that the cycle is over before its total
    // is read below.
    QTRY_COMPARE(sim->state(1).phase, SimDoser::Phase::Stopped);
    // Drops the answers to the two commands above, so what is found later comes from the requests
    // that follow.
    raised(1).clear();
    device(1).requestDoseCount();
    device(1).requestTotalCommonWeight();
    QTRY_VERIFY(raised(1).contains("doseCount(1,1)"));
    // The dose lands near 2.5, in steps of 0.1: the counter is in those steps.
    const quint32 total = sim->state(1).totalRaw;
    // 2.5 is 25 steps, so the range allows 2.0 to either side. The exact figure is then taken from
    // the simulator and looked for in the log.
    QVERIFY2(total >= 5 && total <= 45, qPrintable(QString::number(total)));
    QTRY_VERIFY(raised(1).contains(QStringLiteral("totalCommonWeight(1,%1)").arg(total)));
}

void TestM42DeviceLine::silencedDoserLosesConnection()
{
    QVERIFY(sim->setSilent(4, true));
    device(4).requestWeightNETTO();
    // The whole list is compared: the stop comes before the connection error, and no state or
    // weight may join them.
    QTRY_COMPARE(raised(4), (QStringList{"stop(4)", "connectionError(4)"}));
    QCOMPARE(othersRaised(4), QStringList());

    QVERIFY(sim->answerNormally(4));
    device(4).requestWeightNETTO();
    // The log still holds the two entries from the silence, so this looks for the entry instead of
    // comparing the list.
    QTRY_VERIFY(raised(4).contains("netto(4,0.0)"));
}

void TestM42DeviceLine::damagedReplyOnlyLosesTheConnection()
{
    // One reply is damaged; the request further down is answered properly without any reset of the
    // simulator.
    QVERIFY(sim->corruptReplies(5, 1));
    device(5).setDoseWeight("12.5", 1);
    QTRY_COMPARE(raised(5), (QStringList{"stop(5)", "connectionError(5)"}));
    QCOMPARE(othersRaised(5), QStringList());

    raised(5).clear();
    device(5).requestWeightNETTO();
    QTRY_VERIFY(raised(5).contains("netto(5,0.0)"));
    QVERIFY(!raised(5).contains("state(5,АВАРИЯ)"));
}

// A damaged or missing reply to any command that asks for a value: the
// console hears of a lost connection, never of a value (the substitute
// carries the command's own bytes) and never of the doser's alarm.
void TestM42DeviceLine::substituteIsNeverAValue_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("damaged");
    for (int i = 0; i < int(std::size(lineRows)); ++i) {
        // State-only commands have no value that could leak from a substitute or be looked for on
        // the second run.
        if (!*lineRows[i].value)
            continue;
        QTest::addRow("%s, damaged", lineRows[i].tag) << i << true;
        QTest::addRow("%s, no reply", lineRows[i].tag) << i << false;
    }
}

void TestM42DeviceLine::substituteIsNeverAValue()
{
    QFETCH(int, row);
    QFETCH(bool, damaged);
    const LineRow& r = lineRows[row];
    // The damage is limited to one reply with this command's code, while the silence lasts until
    // answerNormally.
    if (damaged)
        QVERIFY(sim->corruptReplies(2, 1, r.code));
    else
        QVERIFY(sim->setSilent(2, true));
    r.command(device(2));
    QTRY_VERIFY(!raised(2).isEmpty());
    QCOMPARE(raised(2), (QStringList{"stop(2)", "connectionError(2)"}));
    QCOMPARE(othersRaised(2), QStringList());

    // Heard again, the doser's own value comes through.
    QVERIFY(sim->answerNormally(2));
    raised(2).clear();
    r.command(device(2));
    QTRY_VERIFY2(raised(2).contains(r.value), qPrintable(raised(2).join(' ')));
}

// The 32-bit counters are unsigned: above 2^31 and after the wrap at 2^32
// they come out as the doser's register holds them.
void TestM42DeviceLine::countersAreUnsigned_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<bool>("fill");
    // Read as signed numbers, this start would come out as -2147483648 and the next one as -1.
    QTest::newRow("2^31") << 2147483648u << false;
    QTest::newRow("2^32 - 1") << 4294967295u << false;
    // A dose of 2.5 adds 5 to 45 steps.
    QTest::newRow("a dose crosses 2^31") << 2147483647u << true;
    // A dose of exactly 25 steps would take the register to 22. Three steps reach the wrap, so
    // even the smallest accepted dose of 5 passes it.
    QTest::newRow("a dose wraps at 2^32") << 4294967293u << true;
}

void TestM42DeviceLine::countersAreUnsigned()
{
    QFETCH(quint32, start);
    QFETCH(bool, fill);
    QVERIFY(sim->setCounter(2, start));
    if (fill) {
        device(2).downloadDose("2.5", 1);
        QTRY_COMPARE(sim->state(2).doseCount, 1u);
    }
    const quint32 total = sim->state(2).totalRaw;
    // The fill is a weight and the counter runs in steps of 0.1, so 2.5 gives 25. Rounding is
    // needed because the product may lie just beside the whole number.
    const quint32 added = fill ? quint32(qRound(sim->state(2).lastFill * 10)) : 0u;
    // The sum is formed in 32 bits and wraps just as the register does.
    QCOMPARE(total, quint32(start + added));

    raised(2).clear();
    device(2).requestTotalWeight();
    device(2).requestTotalCommonWeight();
    const QString text = QString::number(total);
    // Exchanges run in the order they were sent. Once the second request is answered, the first
    // one is too, and its check needs no wait.
    QTRY_VERIFY2(raised(2).contains(QStringLiteral("totalCommonWeight(2,%1)").arg(text)), qPrintable(raised(2).join(' ')));
    QVERIFY2(raised(2).contains(QStringLiteral("totalWeight(2,%1)").arg(text)), qPrintable(raised(2).join(' ')));
}

// The discharge and the net weight as numbers with their decimal count, right
// after their texts; the net weight says whether the doser is still at work.
void TestM42DeviceLine::dischargeAndNetWeightAreReported()
{
    DoserSimulator::Options options;
    SimDoser::Config openGate = SimDoser::Config::forProfile(SimDoser::Profile::Fast);
    openGate.dischargeMs = 600000;   // runs out until stopped
    options.configs.insert(2, openGate);
    start(options);
    struct Net
    {
        // Below zero stands for nothing heard yet; the wait for a fresh report relies on it.
        double weight = -1.0;
        quint8 decimals = 0;
        bool working = false;
    } net;
    // Declared after net and so destroyed before it, which ends the connection while the lambda's
    // reference is still good.
    const QObject receiver;
    connect(&device(2), &M42Device::netWeightReported, &receiver, [&net](int, double weight, quint8 decimals, bool working) {
        net = {weight, decimals, working};
    });

    QVERIFY(sim->preloadHopper(2, 3.5));
    device(2).requestWeightNETTO();
    QTRY_VERIFY(!raised(2).isEmpty());
    // State signals come first in the log. Comparing its last two entries shows that the number
    // follows directly on its text.
    QCOMPARE(raised(2).mid(raised(2).size() - 2), (QStringList{"netto(2,3.5)", "net(2,3.5,1,stopped)"}));

    raised(2).clear();
    device(2).uploadDose();
    QTRY_VERIFY(!raised(2).isEmpty());
    QCOMPARE(raised(2).mid(raised(2).size() - 2), (QStringList{"doseUpload(2,3.5)", "discharged(2,3.5,1)"}));

    // The gate is open: the content runs out while the doser works.
    net = Net();
    device(2).requestWeightNETTO();
    // Holds once a new report has come in, as net was put back to -1. Otherwise the 3.5 from the
    // first request would pass at once.
    QTRY_VERIFY(net.weight >= 0.0);
    QVERIFY2(net.weight > 0.0 && net.weight <= 3.5, qPrintable(QString::number(net.weight)));
    QCOMPARE(net.decimals, quint8(1));
    QVERIFY(net.working);

    device(2).stopWork();
    raised(2).clear();
    device(2).requestWeightNETTO();
    // The stop's own reply may still come in after the log was cleared, so the entry is searched
    // for rather than expected first.
    QTRY_VERIFY(raised(2).contains("net(2,0,1,stopped)"));
    QCOMPARE(sim->state(2).discharged, 3.5);
    // "netto(" does not contain "net(", so the search finds the numeric report alone.
    QVERIFY(!othersRaised(2).join(' ').contains("net("));
}

void TestM42DeviceLine::doserAlarmCarriesItsText()
{
    QVERIFY(sim->raiseAlarm(1, 14));
    device(1).requestWeightNETTO();
    // The alarm does not suppress the value: the state, its text and the stop come first, then the
    // weight, with the doser counted as not working.
    QTRY_COMPARE(raised(1), (QStringList{"state(1,АВАРИЯ)", "error(1,Ошибка, мало продукта))", "stop(1)",
                                         "netto(1,0.0)", "net(1,0,1,stopped)"}));
    raised(1).clear();
    device(1).resetErrorFlag();
    QTRY_VERIFY(!raised(1).isEmpty());
    QVERIFY(!raised(1).contains("state(1,АВАРИЯ)"));
}

void TestM42DeviceLine::lateReplyNeverPassesForAnotherDoser()
{
    // Doser 2 answers 400 ms late, after the link has given up on it; the
    // reply lands in the middle of an exchange with the silent doser 4.
    QVERIFY(sim->delayReplies(2, 1));
    QVERIFY(sim->setSilent(4, true));
    device(2).requestWeightNETTO();
    QTRY_COMPARE(raised(2), (QStringList{"stop(2)", "connectionError(2)"}));
    // Raised after doser 2 has been given up; any earlier, its answer after 400 ms would have been
    // in time. For doser 4 the 1500 ms keep the exchange open until that answer arrives.
    QCOMPARE(link->setReadTimeout(1500), 1);
    device(4).requestWeightNETTO();
    QTRY_VERIFY_WITH_TIMEOUT(!raised(4).isEmpty(), 5000);

    // The late frame names doser 2 as its sender, so doser 4 still ends as unanswered, and doser 2
    // gets nothing beyond its earlier loss.
    QCOMPARE(raised(4), (QStringList{"stop(4)", "connectionError(4)"}));
    QCOMPARE(raised(2), (QStringList{"stop(2)", "connectionError(2)"}));
}

M42_TEST_MAIN(TestM42DeviceLine)
#include "tst_m42deviceline.moc"
