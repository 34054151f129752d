/*
 * Checks how one doser object turns method calls into command frames and reply packets into
 * signals. The outgoing cases call a table of commands on an unlinked M42Device, catch the packet
 * from requestSignal and compare its wire image with a literal one. The incoming cases pass built
 * packets to replyPacketReceived and compare the text lines gathered by SignalLog, in order, with
 * an expected list. Two cases use a real M42Link without an open port, to show that replies are
 * filtered by doser number and that a command reaches the link.
 */
#include "device/m42device.h"
#include "device/m42link.h"
#include "device/m42protocol.h"

#include "signallog.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "wireframes.h"

#include <functional>

using namespace M42Protocol;

namespace {

using WireFrames::hexFrame;

using WireFrames::wireOf;

using Command = std::function<void(M42Device&)>;

// One command paired with the twelve bytes it must put on the line. The image starts with the
// doser number plus the framing bit 0x80, then source, code and param, two bytes for status and
// errors, data0 to data3, the collected top bits and the checksum.
struct CommandRow
{
    const char* tag;
    int id;
    // Takes the device as an argument because the table is static, while commandFrames() builds a
    // new M42Device for the row it runs.
    Command command;
    // A number travels as an integer, low byte first, with its count of decimals in data3: 12.5
    // with one decimal is 125, so 7D 00 00 01. A data byte's top bit is moved to the eleventh
    // byte, bit 3 for data0 and bit 4 for data1. So 2000 with three decimals is 2000000, hex
    // 1E8480, and the bytes 80 84 1E 03 go out as 00 04 1E 03 with 18 as the top bits.
    const char* wire;
};

// Expected images computed apart from the console's own encoder; they pin the
// numbers behind the M42Protocol names the other cases use.
const CommandRow commandRows[] = {
    {"requestWeightNETTO", 1, [](M42Device& d) { d.requestWeightNETTO(); }, "81 00 00 00 00 00 00 00 00 00 00 42"},
    {"requestPOVersion", 2, [](M42Device& d) { d.requestPOVersion(); }, "82 00 03 00 00 00 00 00 00 00 00 79"},
    {"resetErrorFlag", 3, [](M42Device& d) { d.resetErrorFlag(); }, "83 00 04 00 00 00 00 00 00 00 00 5B"},
    {"setDoseWeight 12.5", 2, [](M42Device& d) { d.setDoseWeight("12.5", 1); }, "82 00 08 01 00 00 7D 00 00 01 00 76"},
    {"setDoseWeight 200, top bit", 3, [](M42Device& d) { d.setDoseWeight("200", 0); }, "83 00 08 01 00 00 48 00 00 00 08 52"},
    {"setDoseWeight -5 goes out as zero", 1, [](M42Device& d) { d.setDoseWeight("-5", 1); }, "81 00 08 01 00 00 00 00 00 00 00 1A"},
    {"requestDoseFaultPlus", 4, [](M42Device& d) { d.requestDoseFaultPlus(); }, "84 00 0A 00 00 00 00 00 00 00 00 38"},
    {"setDoseFaultPlus 0.35", 4, [](M42Device& d) { d.setDoseFaultPlus("0.35", 2); }, "84 00 0B 00 00 00 23 00 00 02 00 71"},
    {"setDoseFaultPlus not a number", 2, [](M42Device& d) { d.setDoseFaultPlus("abc", 0); }, "82 00 0B 00 00 00 00 00 00 00 00 2B"},
    {"requestDoseFaultMinus", 5, [](M42Device& d) { d.requestDoseFaultMinus(); }, "85 00 0C 00 00 00 00 00 00 00 00 27"},
    {"setDoseFaultMinus 1.2", 5, [](M42Device& d) { d.setDoseFaultMinus("1.2", 1); }, "85 00 0D 00 00 00 0C 00 00 01 00 38"},
    {"downloadDose 2000", 1, [](M42Device& d) { d.downloadDose("2000", 3); }, "81 00 0E 00 00 00 00 04 1E 03 18 26"},
    {"downloadDose", 1, [](M42Device& d) { d.downloadDose(); }, "81 00 0F 00 00 00 00 00 00 00 00 5A"},
    {"continueDownload", 2, [](M42Device& d) { d.continueDownload(); }, "82 00 11 00 00 00 00 00 00 00 00 0A"},
    {"uploadDose", 3, [](M42Device& d) { d.uploadDose(); }, "83 00 14 00 00 00 00 00 00 00 00 72"},
    {"doFullCycle", 4, [](M42Device& d) { d.doFullCycle(); }, "84 00 16 00 00 00 00 00 00 00 00 6E"},
    {"requestSumWeightOfLastDownload", 5, [](M42Device& d) { d.requestSumWeightOfLastDownload(); }, "85 00 18 00 00 00 00 00 00 00 00 23"},
    {"requestDoseCount", 3, [](M42Device& d) { d.requestDoseCount(); }, "83 00 18 10 00 00 00 00 00 00 00 58"},
    {"requestTotalWeight", 1, [](M42Device& d) { d.requestTotalWeight(); }, "81 00 18 12 00 00 00 00 00 00 00 69"},
    {"requestTotalCommonDoseCount", 2, [](M42Device& d) { d.requestTotalCommonDoseCount(); }, "82 00 18 13 00 00 00 00 00 00 00 3F"},
    {"requestTotalCommonWeight", 3, [](M42Device& d) { d.requestTotalCommonWeight(); }, "83 00 18 14 00 00 00 00 00 00 00 1E"},
    {"stopWork", 4, [](M42Device& d) { d.stopWork(); }, "84 00 1A 00 00 00 00 00 00 00 00 11"},
    {"startTestMode", 3, [](M42Device& d) { d.startTestMode(); }, "83 00 27 00 00 00 7F 7F 7F 00 38 6F"},
    {"stopTestMode", 5, [](M42Device& d) { d.stopTestMode(); }, "85 00 27 00 00 00 00 00 00 00 00 42"},
    {"requestNPD", 1, [](M42Device& d) { d.requestNPD(); }, "81 00 2C 00 00 00 00 00 00 00 00 6D"},
    {"requestScale", 2, [](M42Device& d) { d.requestScale(); }, "82 00 2C 01 00 00 00 00 00 00 00 3B"},
    {"requestWeightScale", 3, [](M42Device& d) { d.requestWeightScale(); }, "83 00 2C 02 00 00 00 00 00 00 00 5C"},
    {"requestTotalWeightScale", 4, [](M42Device& d) { d.requestTotalWeightScale(); }, "84 00 2C 03 00 00 00 00 00 00 00 10"},
};

// Builds a packet as it looks after the link has decoded it: data bytes are whole, with their top
// bits in place, and deviceId still carries the framing bit above the console's address. The data
// text must give at least four bytes, since d[0] to d[3] are read unconditionally.
M42DataPacket reply(int source, int status, int errors, int code, int param, const char* data)
{
    const QByteArray d = hexFrame(data);
    M42DataPacket p;
    p.deviceId = 0x80;
    p.source = quint8(source);
    p.status = quint8(status);
    p.errors = quint8(errors);
    p.code = quint8(code);
    p.param = quint8(param);
    p.data0 = quint8(d[0]);
    p.data1 = quint8(d[1]);
    p.data2 = quint8(d[2]);
    p.data3 = quint8(d[3]);
    return p;
}

// What the link delivers for a command to doser 3 that got no usable reply.
M42DataPacket substitute(quint8 kind, int code, int param, const char* data)
{
    // Up to markFailed() this is still the command, from the console to doser 3 with status 0. The
    // addresses must be set in that direction first, because the failure mark is applied to the
    // command itself.
    M42DataPacket p = reply(ConsoleAddress, 0, 0, code, param, data);
    p.deviceId = 3;
    p.markFailed(kind);
    return p;
}

} // namespace

class TestM42Device : public QObject
{
    Q_OBJECT

private slots:
    void checkFlag_data();
    void checkFlag();
    void signalsInDeclarationOrder();
    void commandFrames_data();
    void commandFrames();
    void unencodableValueTraced();
    void decoding_data();
    void decoding();
    void repliesReachOnlyTheirDoser();
    void connectsToLink();
    void tracesDestruction();
};

// The flag counts only while the doser is active, so of the four combinations just "on, flagged"
// is due.
void TestM42Device::checkFlag_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("needsCheck");
    QTest::addColumn<bool>("due");
    QTest::newRow("off, not flagged") << false << false << false;
    QTest::newRow("off, flagged") << false << true << false;
    QTest::newRow("on, not flagged") << true << false << false;
    QTest::newRow("on, flagged") << true << true << true;
}

void TestM42Device::checkFlag()
{
    QFETCH(bool, active);
    QFETCH(bool, needsCheck);
    QFETCH(bool, due);
    M42Device device;
    // A new device has number 0, is inactive and has no product name. The rows rely on this start,
    // so it is checked before the setters run.
    QCOMPARE(device.getDeviceID(), 0);
    QVERIFY(!device.isDeviceActive());
    QVERIFY(device.productName().isEmpty());
    device.setDeviceActive(active);
    device.setDeviceNeedToBeChecked(needsCheck);
    QCOMPARE(device.isDeviceActive(), active);
    QCOMPARE(device.isDeviceNeedToBeChecked(), due);
}

// Pins the names, the argument types and the order of the signals. Adding, moving or retyping one
// fails here, and the list then has to change in the same place. The overloaded hasGetScaleSignal
// appears twice, once with a string and once with a uchar.
void TestM42Device::signalsInDeclarationOrder()
{
    const QStringList expected = {
        "hasSysMes(QString)", "requestSignal(M42DataPacket)", "workStoppedMustDownloadSignal(int)",
        "workStoppedMustUploadSignal(int)", "hasConnectionErrorSignal(int)", "hasErrorSignal(int,QString)",
        "needToStopTheWork(int)", "readyIsWaitingCommandActionSignal(int)",
        "weightMeasurementBeforeDispensingActionSignal(int)", "weightMeasurementAfterDispensingActionSignal(int)",
        "doseIsDownloadingActionSignal(int)", "doseIsUploadingActionSignal(int)",
        "hasCurrentStateSignal(int,QString)", "hasSetDoseWeightSignal(int,QString)",
        "hasGetDoseUploadSignal(int,QString)", "hasGetSumWeightOfLastDownloadSignal(int,QString)",
        "hasGetDoseCountSignal(int,QString)", "hasGetTotalWeightSignal(int,QString)",
        "hasGetTotalCommonDoseCountSignal(int,QString)", "hasGetTotalCommonWeightSignal(int,QString)",
        "hasGetDoseFaultPlusSignal(int,QString)", "hasGetDoseFaultMinusSignal(int,QString)",
        "hasGetWeightNETTOSignal(int,QString)", "hasGetPOVersionSignal(int,QString)",
        "hasGetScaleSignal(int,QString)", "hasGetScaleSignal(int,uchar)", "hasGetNPDSignal(int,QString)",
        "hasGetWeightScaleSignal(int,QString)", "hasGetTotalWeightScaleSignal(int,QString)",
        "dischargeReported(int,double,uchar)", "netWeightReported(int,double,uchar,bool)"};
    const QMetaObject& meta = M42Device::staticMetaObject;
    QStringList declared;
    // Starting at methodOffset() leaves out what QObject and the other base classes declare. The
    // type test then drops slots and invokable methods, which share the same index range.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        if (meta.method(i).methodType() == QMetaMethod::Signal)
            declared << QString::fromLatin1(meta.method(i).methodSignature());
    }
    QCOMPARE(declared, expected);
}

void TestM42Device::commandFrames_data()
{
    QTest::addColumn<int>("row");
    // The rows carry only an index, so the std::function and the literals stay in commandRows and
    // need no metatype.
    for (int i = 0; i < int(std::size(commandRows)); ++i)
        QTest::newRow(commandRows[i].tag) << i;
}

void TestM42Device::commandFrames()
{
    QFETCH(int, row);
    const CommandRow& r = commandRows[row];
    M42Device device; // no link: the command goes nowhere
    device.setDeviceID(r.id);
    QList<M42DataPacket> sent;
    connect(&device, &M42Device::requestSignal, this, [&sent](M42DataPacket p) { sent.append(p); });
    {
        // Some rows hold values that cannot be encoded, such as -5, and these write a trace to
        // stderr. The capture keeps it out of the test output and ends with this block.
        StderrCapture quiet;
        r.command(device);
    }
    QCOMPARE(sent.size(), 1);
    const M42DataPacket& p = sent.first();
    QCOMPARE(p.source, ConsoleAddress);
    QCOMPARE(p.status, quint8(0));
    QCOMPARE(p.errors, quint8(0));
    QCOMPARE(wireOf(p), hexFrame(r.wire));

    // The scratch packet is rebuilt: nothing of this command leaks into the next.
    device.requestWeightNETTO();
    QCOMPARE(sent.size(), 2);
    // A default packet with only the doser number set is what requestWeightNETTO() must send. Had
    // the previous command left its code, param or value behind, for instance after setDoseWeight,
    // the comparison would fail.
    M42DataPacket plain;
    plain.deviceId = quint8(r.id);
    QCOMPARE(sent.last(), plain);
}

// A negative value and one too large for the three value bytes each leave one "INT" line. 20000000
// is above 16777215, the largest number 24 bits can hold. The capture starts after setup, so the
// text holds just these two lines.
void TestM42Device::unencodableValueTraced()
{
    M42Device device;
    device.setDeviceID(1);
    StderrCapture capture;
    device.setDoseWeight("-5", 1);
    device.setDoseFaultMinus("20000000", 0);
    QCOMPARE(capture.text(), QByteArray("INT\nINT\n"));
}

// The device under test is number 3. The expected lists are ordered: the state comes first, then
// error and stop, and the decoded value last.
void TestM42Device::decoding_data()
{
    QTest::addColumn<M42DataPacket>("packet");
    QTest::addColumn<quint32>("index");
    QTest::addColumn<QStringList>("raised");

    const QString alarm = "state(3,АВАРИЯ)";
    const QString working = "state(3,РАБОТА)";
    const QString stopped = "state(3,ОСТАНОВ)";
    const char* none = "00 00 00 00";

    // The source field decides whose reply it is: doser 2 answers here, so doser 3 raises nothing,
    // not even a state.
    QTest::newRow("another doser's reply") << reply(2, 0, 0, ReadNetWeight, NoParam, none) << 1u << QStringList();
    // Index 0 alone means that no reply came. Neither the Alarm status nor the count of 7 in the
    // data may surface.
    QTest::newRow("missing reply") << reply(3, Alarm, 0, ReadCounter, DoseCount, "07 00 00 00") << 0u
                                   << QStringList{"stop(3)", "connectionError(3)"};
    // A substitute carries the command's own value fields: never a value, never
    // the doser's alarm; only the lost connection and the fault stop.
    const QStringList lost{"stop(3)", "connectionError(3)"};
    const struct
    {
        const char* tag;
        quint8 kind;
        quint32 index;
        int code;
        int param;
        const char* data;
    } substitutes[] = {
        {"damaged reply to a set command", M42DataPacket::DamagedReply, 1, SetDoseWeight, DoseWeightParam, "7D 00 00 01"},
        {"damaged unit request", M42DataPacket::DamagedReply, 1, ReadFormat, WeightUnit, none},
        {"damaged scale request, second reply", M42DataPacket::DamagedReply, 2, ReadFormat, ScaleStep, none},
        {"damaged discharge", M42DataPacket::DamagedReply, 1, Discharge, NoParam, none},
        {"damaged net weight", M42DataPacket::DamagedReply, 1, ReadNetWeight, NoParam, none},
        {"damaged counter", M42DataPacket::DamagedReply, 1, ReadCounter, TotalCommonWeight, none},
        {"missing scale reply", M42DataPacket::NoReply, 0, ReadFormat, ScaleStep, none},
    };
    for (const auto& row : substitutes)
        QTest::newRow(row.tag) << substitute(row.kind, row.code, row.param, row.data) << row.index << lost;
    // An alarm with error number 0 stops the work without an error text, and the value is still
    // decoded: 7D with one decimal gives 12.5.
    QTest::newRow("doser alarm without an error number")
        << reply(3, Alarm, 0, SetDoseWeight, DoseWeightParam, "7D 00 00 01") << 1u
        << QStringList{alarm, "stop(3)", "doseWeight(3,12.5)"};
    // Errors 6 and 19 show the alarm state but neither report an error nor stop the work, unlike
    // the other numbers tried here.
    QTest::newRow("alarm, error 6") << reply(3, Alarm, 6, ResetError, NoParam, none) << 1u << QStringList{alarm};
    QTest::newRow("alarm, error 19") << reply(3, Alarm, 19, ResetError, NoParam, none) << 1u << QStringList{alarm};
    QTest::newRow("alarm, error 14") << reply(3, Alarm, 14, ResetError, NoParam, none) << 1u
        << QStringList{alarm, "error(3,Ошибка, мало продукта))", "stop(3)"};
    QTest::newRow("alarm, error 1") << reply(3, Alarm, 1, ResetError, NoParam, none) << 1u
        << QStringList{alarm, "error(3,Ошибка данных в EEPROM калибровки или конфигурации)", "stop(3)"};
    // Alarm wins over the other status bits: although Working and NeedsFill are set too, neither
    // the working state nor a download request is raised.
    QTest::newRow("alarm, error 18") << reply(3, Alarm | NeedsFill | Working, 18, ResetError, NoParam, none) << 1u
        << QStringList{alarm, "error(3,Ошибка, Низкая производительность (проходные весы))", "stop(3)"};
    // When the doser is stopped, the NeedsFill bit chooses what is asked for next: set asks for a
    // download, clear asks for an upload.
    QTest::newRow("stopped, needs download") << reply(3, NeedsFill, 0, ResetError, NoParam, none) << 1u
        << QStringList{stopped, "download(3)"};
    QTest::newRow("stopped, needs upload") << reply(3, 0, 0, ResetError, NoParam, none) << 1u
        << QStringList{stopped, "upload(3)"};
    QTest::newRow("working") << reply(3, NeedsFill | Working, 0, ResetError, NoParam, none) << 1u << QStringList{working};
    // 0x6F has bits 4 and 7 clear and the rest set, so surplus status bits must not disturb the
    // working state.
    QTest::newRow("working, other bits") << reply(3, 0x6F, 0, ResetError, NoParam, none) << 1u << QStringList{working};
    QTest::newRow("net weight, stopped") << reply(3, NeedsFill, 0, ReadNetWeight, NoParam, "00 00 00 01") << 1u
        << QStringList{stopped, "download(3)", "netto(3,0.0)", "net(3,0,1,stopped)"};

    // Value signals; the doser is working so that the state check stays quiet.
    const auto value = [&](const char* tag, int code, int param, const char* data, QStringList tail) {
        // Index 2 is used on purpose: a reply that is not the first one must be decoded in the
        // same way.
        QTest::newRow(tag) << reply(3, Working, 0, code, param, data) << 2u << (QStringList{working} + tail);
    };
    value("net weight", ReadNetWeight, NoParam, "7D 00 00 01", {"netto(3,12.5)", "net(3,12.5,1,working)"});
    // The low three bytes are a signed 24-bit number, so FF FF FF is -1, and two decimals make it
    // -0.01.
    value("net weight, negative", ReadNetWeight, NoParam, "FF FF FF 02", {"netto(3,-0.01)", "net(3,-0.01,2,working)"});
    value("net weight, no decimals", ReadNetWeight, NoParam, "7D 00 00 00", {"netto(3,125)", "net(3,125,0,working)"});
    value("version", ReadVersion, NoParam, "6B 00 00 02", {"version(3,1.07)"});
    value("dose weight echo", SetDoseWeight, DoseWeightParam, "7D 00 00 01", {"doseWeight(3,12.5)"});
    value("plus tolerance", ReadPlusTolerance, NoParam, "05 00 00 01", {"faultPlus(3,0.5)"});
    value("plus tolerance set", SetPlusTolerance, NoParam, "05 00 00 01", {"faultPlus(3,0.5)"});
    value("minus tolerance", ReadMinusTolerance, NoParam, "03 00 00 02", {"faultMinus(3,0.03)"});
    value("minus tolerance set", SetMinusTolerance, NoParam, "03 00 00 02", {"faultMinus(3,0.03)"});
    // E8 03 is 1000, and one decimal makes it 100. The text signal keeps the trailing zero as
    // "100.0", while dischargeReported carries the number and the decimals apart.
    value("discharged dose", Discharge, NoParam, "E8 03 00 01", {"doseUpload(3,100.0)", "discharged(3,100,1)"});
    value("discharged dose, three decimals", Discharge, NoParam, "C4 09 00 03", {"doseUpload(3,2.500)", "discharged(3,2.5,3)"});
    value("sum of last download", ReadCounter, LastFillWeight, "10 27 00 01", {"sumOfLastDownload(3,1000.0)"});
    value("dose count", ReadCounter, DoseCount, "07 00 00 00", {"doseCount(3,7)"});
    value("total weight", ReadCounter, TotalWeight, "10 27 00 00", {"totalWeight(3,10000)"});
    // These totals use all four bytes as one unsigned number, so the last byte is no decimal count
    // here: 00 00 00 01 is 2 to the power 24. LastFillWeight above keeps the decimal form.
    value("total weight, top byte", ReadCounter, TotalWeight, "00 00 00 01", {"totalWeight(3,16777216)"});
    value("total common dose count", ReadCounter, TotalCommonDoseCount, "FF FF FF FF", {"totalCommonDoseCount(3,4294967295)"});
    value("total weight above 2^31", ReadCounter, TotalWeight, "00 00 00 80", {"totalWeight(3,2147483648)"});
    value("total common weight", ReadCounter, TotalCommonWeight, "39 30 00 00", {"totalCommonWeight(3,12345)"});
    value("counter 17", ReadCounter, 17, "01 00 00 00", {});
    value("capacity", ReadFormat, Capacity, "64 00 00 00", {"npd(3,100)"});
    value("scale", ReadFormat, ScaleStep, "02 00 00 00", {"scale(3,2)", "decimals(3,0)"});
    value("scale with decimals", ReadFormat, ScaleStep, "0F 00 00 01", {"scale(3,1.5)", "decimals(3,1)"});
    value("unit kg", ReadFormat, WeightUnit, "01 00 00 00", {"unit(3,кг)"});
    value("unit 5", ReadFormat, WeightUnit, "05 00 00 00", {});
    // The unit is a number cut to an integer: hex 13 is 19, with one decimal 1.9, which becomes
    // unit 1. In the next row 258 is hex 0102, and its low byte gives unit 2.
    value("unit 1.9 truncates", ReadFormat, WeightUnit, "13 00 00 01", {"unit(3,кг)"});
    value("unit 258 keeps low byte", ReadFormat, WeightUnit, "02 01 00 00", {"unit(3,т)"});
    value("totals unit t", ReadFormat, TotalWeightUnit, "02 00 00 00", {"totalUnit(3,т)"});
    value("totals unit g", ReadFormat, TotalWeightUnit, "00 00 00 00", {"totalUnit(3,г)"});
    value("format 4", ReadFormat, 4, "01 00 00 00", {});
    value("state-only code", Stop, NoParam, "01 00 00 00", {});
    value("unknown code", 99, NoParam, "01 00 00 00", {});
}

void TestM42Device::decoding()
{
    QFETCH(M42DataPacket, packet);
    QFETCH(quint32, index);
    QFETCH(QStringList, raised);
    M42Device device;
    device.setDeviceID(3);
    SignalLog log(device);
    // Calls the slot directly, with no link and no event loop, so the log is complete when the
    // call returns.
    device.replyPacketReceived(packet, index, 1);
    QCOMPARE(log.entries, raised);
}

void TestM42Device::repliesReachOnlyTheirDoser()
{
    // The link is declared first so that it is destroyed last, after the logs and the devices that
    // were given its address.
    M42Link link;
    std::vector<std::unique_ptr<M42Device>> devices;
    std::vector<std::unique_ptr<SignalLog>> logs;
    for (int id = 1; id <= 5; ++id) {
        devices.push_back(std::make_unique<M42Device>(&link));
        devices.back()->setDeviceID(id);
        logs.push_back(std::make_unique<SignalLog>(*devices.back()));
    }
    // Sender and receivers share this thread, so the emission runs the slots before it returns and
    // the logs can be compared at once.
    emit link.replyPacketReceived(reply(2, NeedsFill | Working, 0, ReadCounter, DoseCount, "07 00 00 00"), 1, 1);
    for (int i = 0; i < 5; ++i) {
        const QStringList expected = i == 1 ? QStringList{"state(2,РАБОТА)", "doseCount(2,7)"} : QStringList();
        QCOMPARE(logs[size_t(i)]->entries, expected);
    }
}

void TestM42Device::connectsToLink()
{
    M42Link link; // no port: every command ends as the closed-port message
    QStringList logLines;
    connect(&link, &SerialSchedule::hasSysMes, this, [&logLines](const QString& l) { logLines << l; });
    M42Device device(&link);
    device.setDeviceID(4);
    device.requestNPD();
    QCOMPARE(logLines.size(), 1);
    // The port name is empty, which leaves two spaces in the middle of the message.
    QVERIFY(logLines.first().endsWith("Ошибка: порт  закрыт\n"));

    // A device built without a link must not reach the existing one, so the count stays at 1.
    M42Device unlinked;
    unlinked.setDeviceID(4);
    unlinked.requestNPD();
    QCOMPARE(logLines.size(), 1);
}

// The derived destructor traces before its base. The capture begins after construction, and
// reset() destroys the device while the capture is still active.
void TestM42Device::tracesDestruction()
{
    auto device = std::make_unique<M42Device>();
    StderrCapture capture;
    device.reset();
    QCOMPARE(capture.text(), QByteArray("~M42Device()\n~Device()\n"));
}

// The moc output is included after this because the Q_OBJECT class is defined in a .cpp file, and
// the generated code needs that definition.
M42_TEST_MAIN(TestM42Device)
#include "tst_m42device.moc"
