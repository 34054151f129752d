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

struct LineRow
{
    const char* tag;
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
    void damagedReplyRaisesAlarmWithOwnData();
    void doserAlarmCarriesItsText();
    void lateReplyNeverPassesForAnotherDoser();

private:
    M42Device& device(int id) { return *devices[size_t(id - 1)]; }
    QStringList& raised(int id) { return logs[size_t(id - 1)]->entries; }
    QStringList othersRaised(int id);

    std::unique_ptr<DoserSimulator> sim;
    std::unique_ptr<M42Link> link;
    std::vector<std::unique_ptr<M42Device>> devices;
    std::vector<std::unique_ptr<SignalLog>> logs;
};

void TestM42DeviceLine::init()
{
    sim = std::make_unique<DoserSimulator>();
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
    QTRY_VERIFY(!raised(2).isEmpty());
    QCOMPARE(sim->commandCount(2, r.code), 1);
    QCOMPARE(sim->commandCount(2), 1);
    QVERIFY2(raised(2).first().startsWith("state(2,"), qPrintable(raised(2).join(' ')));
    QVERIFY(!raised(2).contains("connectionError(2)"));
    if (*r.value)
        QVERIFY2(raised(2).contains(r.value), qPrintable(raised(2).join(' ')));
    QCOMPARE(othersRaised(2), QStringList());
}

void TestM42DeviceLine::replyReachesOnlyItsDoser()
{
    device(3).requestWeightNETTO();
    QTRY_COMPARE(sim->replyCount(3), 1);
    QTRY_VERIFY(raised(3).contains("netto(3,0.0)"));
    QCOMPARE(raised(3).first(), QStringLiteral("state(3,ОСТАНОВ)"));
    QCOMPARE(othersRaised(3), QStringList());
}

void TestM42DeviceLine::fullCycleIsCounted()
{
    device(1).setDoseWeight("2.5", 1);
    device(1).doFullCycle();
    QTRY_COMPARE(sim->state(1).doseCount, 1u);
    QTRY_COMPARE(sim->state(1).phase, SimDoser::Phase::Stopped);
    raised(1).clear();
    device(1).requestDoseCount();
    device(1).requestTotalCommonWeight();
    QTRY_VERIFY(raised(1).contains("doseCount(1,1)"));
    // The dose lands near 2.5, in steps of 0.1: the counter is in those steps.
    const quint32 total = sim->state(1).totalRaw;
    QVERIFY2(total >= 5 && total <= 45, qPrintable(QString::number(total)));
    QTRY_VERIFY(raised(1).contains(QStringLiteral("totalCommonWeight(1,%1)").arg(total)));
}

void TestM42DeviceLine::silencedDoserLosesConnection()
{
    QVERIFY(sim->setSilent(4, true));
    device(4).requestWeightNETTO();
    QTRY_COMPARE(raised(4), (QStringList{"stop(4)", "connectionError(4)"}));
    QCOMPARE(othersRaised(4), QStringList());

    QVERIFY(sim->answerNormally(4));
    device(4).requestWeightNETTO();
    QTRY_VERIFY(raised(4).contains("netto(4,0.0)"));
}

void TestM42DeviceLine::damagedReplyRaisesAlarmWithOwnData()
{
    QVERIFY(sim->corruptReplies(5, 1));
    device(5).setDoseWeight("12.5", 1);
    QTRY_COMPARE(raised(5), (QStringList{"state(5,АВАРИЯ)", "stop(5)", "doseWeight(5,12.5)"}));
    QCOMPARE(othersRaised(5), QStringList());

    raised(5).clear();
    device(5).requestWeightNETTO();
    QTRY_VERIFY(raised(5).contains("netto(5,0.0)"));
    QVERIFY(!raised(5).contains("state(5,АВАРИЯ)"));
}

void TestM42DeviceLine::doserAlarmCarriesItsText()
{
    QVERIFY(sim->raiseAlarm(1, 14));
    device(1).requestWeightNETTO();
    QTRY_COMPARE(raised(1), (QStringList{"state(1,АВАРИЯ)", "error(1,Ошибка, мало продукта))", "stop(1)",
                                         "netto(1,0.0)"}));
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
    QCOMPARE(link->setReadTimeout(1500), 1);
    device(4).requestWeightNETTO();
    QTRY_VERIFY_WITH_TIMEOUT(!raised(4).isEmpty(), 5000);

    QCOMPARE(raised(4), (QStringList{"state(4,АВАРИЯ)", "stop(4)", "netto(4,0)"}));
    QCOMPARE(raised(2), (QStringList{"stop(2)", "connectionError(2)"}));
}

M42_TEST_MAIN(TestM42DeviceLine)
#include "tst_m42deviceline.moc"
