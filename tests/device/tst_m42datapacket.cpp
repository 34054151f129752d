/*
 * Checks the twelve-byte wire form of M42DataPacket in both directions, and the value and failure
 * handling on top of it. Table rows give literal wire images, so encoder and decoder are each held
 * to fixed bytes and not only to each other. Byte 0 carries the address with its top bit set,
 * bytes 1 to 10 stay below 0x80, and byte 11 is the checksum of the eleven before it. Packet
 * equality leaves out crc and mainbits, so tests that care about those two compare them
 * separately. The tests build their own packets and share no state.
 */
#include "device/m42datapacket.h"
#include "device/m42protocol.h"

#include "handmadeframes.h"
#include "stderrcapture.h"
#include "testmain.h"
#include "wireframes.h"

#include <QByteArray>

using namespace M42Protocol;

namespace {

using WireFrames::hexFrame;

// Points into the array's own storage, so the result holds only while that array lives unchanged.
// A temporary passed straight into a call, as in markFailed(), lasts until the full expression
// ends.
const quint8* bytesOf(const QByteArray& a)
{
    return reinterpret_cast<const quint8*>(a.constData());
}

// Sets only the three request fields; the rest keep the defaults of a new packet. The device
// number is stored as given, without a framing bit being added here.
M42DataPacket command(quint8 device, quint8 code, quint8 param)
{
    M42DataPacket p;
    p.deviceId = device;
    p.code = code;
    p.param = param;
    return p;
}

using WireFrames::wireOf;

} // namespace

class TestM42DataPacket : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with its table by name: checksum_data() runs first, then checksum()
    // once for each row. Renaming one without the other cuts the test off from its rows.
    void checksum_data();
    void checksum();
    void referenceFrames_data();
    void referenceFrames();
    void rejectsBadFrames_data();
    void rejectsBadFrames();
    void carriedBits_data();
    void carriedBits();
    void decodesFullBytesAndFramingBit();
    void encodingIsRepeatableAndMarksOneReply();
    void setValue_data();
    void setValue();
    void unencodableValueKeepsData();
    void value_data();
    void value();
    void rawValue();
    void markFailed();
    void dumpAndEquality();
    void travelsThroughVariant();
};

void TestM42DataPacket::checksum_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("crc");
    QTest::newRow("abc") << QByteArray("abc") << 0x39;
    QTest::newRow("eleven zeros") << QByteArray(11, '\0') << 0x00;
    // Eleven zeros give 0, so the 0x2A here comes wholly from the top bit of byte 0: the framing
    // bit is covered by the checksum.
    QTest::newRow("frame bit then zeros") << hexFrame("80 00 00 00 00 00 00 00 00 00 00") << 0x2A;
}

void TestM42DataPacket::checksum()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, crc);
    QCOMPARE(int(M42DataPacket::crc7(bytesOf(bytes), bytes.size())), crc);
}

void TestM42DataPacket::referenceFrames_data()
{
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("param");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QByteArray>("wire");
    // value < 0: no value set; -2: data0..data2 forced to 0xFF.
    QTest::newRow("net weight, doser 1") << 1 << int(ReadNetWeight) << int(NoParam) << -1.0 << 0
                                         << hexFrame("81 00 00 00 00 00 00 00 00 00 00 42");
    // 12.5 with one place travels as the whole number 125, 0x7D in data0, with the count of
    // places, 1, in data3. Address 2 becomes 0x82 with the framing bit.
    QTest::newRow("dose 12.5, doser 2") << 2 << int(SetDoseWeight) << int(DoseWeightParam) << 12.5 << 1
                                        << hexFrame("82 00 08 01 00 00 7D 00 00 01 00 76");
    // Each 0xFF goes out as 0x7F, and the three top bits taken off travel together in byte 10 as
    // 0x38.
    QTest::newRow("test mode, doser 3") << 3 << int(TestMode) << int(NoParam) << -2.0 << 0
                                        << hexFrame("83 00 27 00 00 00 7F 7F 7F 00 38 6F");
    QTest::newRow("dose count, doser 5") << 5 << int(ReadCounter) << int(DoseCount) << -1.0 << 0
                                         << hexFrame("85 00 18 10 00 00 00 00 00 00 00 76");
}

void TestM42DataPacket::referenceFrames()
{
    QFETCH(int, device);
    QFETCH(int, code);
    QFETCH(int, param);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QByteArray, wire);

    M42DataPacket p = command(quint8(device), quint8(code), quint8(param));
    if (value >= 0) {
        p.setValue(value, quint8(decimals));
        QVERIFY(p.valueValid);
    } else if (value == -2.0) {
        p.data0 = p.data1 = p.data2 = 0xFF;
    }
    const M42DataPacket sent = p;
    QCOMPARE(wireOf(p), wire);

    M42DataPacket back;
    QCOMPARE(back.fromWire(bytesOf(wire), wire.size()), 12);
    M42DataPacket expected = sent;
    // Decoding keeps the framing bit in the address: a packet sent to doser 2 comes back with
    // deviceId 0x82, so the expected copy needs the bit too.
    expected.deviceId |= 0x80;
    QCOMPARE(back, expected);
    QCOMPARE(back.mainbits, quint8(0));
}

void TestM42DataPacket::carriedBits_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("fields"); // source, code, param, status, errors, data0..data3
    for (const HandMadeFrame& f : carriedBitFrames)
        QTest::newRow(f.name) << hexFrame(f.wire) << hexFrame(f.fields);
}

void TestM42DataPacket::carriedBits()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, fields);

    M42DataPacket decoded;
    QCOMPARE(decoded.fromWire(bytesOf(wire), wire.size()), 12);
    // The order must follow the layout of the fields column, since the two are compared as one
    // string. Both are turned to hex so that a mismatch shows as readable bytes.
    const QByteArray got = QByteArray(1, char(decoded.source)) + char(decoded.code) + char(decoded.param)
                           + char(decoded.status) + char(decoded.errors) + char(decoded.data0)
                           + char(decoded.data1) + char(decoded.data2) + char(decoded.data3);
    QCOMPARE(got.toHex(' '), fields.toHex(' '));
    QCOMPARE(decoded.deviceId, quint8(0x80));

    // The same fields encode to the same image.
    M42DataPacket built;
    built.source = quint8(fields.at(0));
    built.code = quint8(fields.at(1));
    built.param = quint8(fields.at(2));
    built.status = quint8(fields.at(3));
    built.errors = quint8(fields.at(4));
    built.data0 = quint8(fields.at(5));
    built.data1 = quint8(fields.at(6));
    built.data2 = quint8(fields.at(7));
    built.data3 = quint8(fields.at(8));
    QCOMPARE(wireOf(built).toHex(' '), wire.toHex(' '));
}

void TestM42DataPacket::rejectsBadFrames_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("length");
    const QByteArray good = hexFrame("83 00 27 00 00 00 7F 7F 7F 00 38 6F");

    // The test tells accepted rows from refused ones by the name's prefix "good", so a row for a
    // bad frame must not start with that word.
    QTest::newRow("good frame is accepted") << good << 12;
    QTest::newRow("length 11") << good << 11;
    // The extra byte is really in the buffer, so the stated length never runs past the data.
    QTest::newRow("length 13") << good + QByteArray(1, '\0') << 13;
    QTest::newRow("length 0") << good << 0;
    QTest::newRow("length -1") << good << -1;
    // 65548 cut to 16 bits is 12, so this row fails if the length is narrowed before it is
    // checked.
    QTest::newRow("length 12 + 65536") << good << 12 + 65536;
    QByteArray noFrameBit = good;
    noFrameBit[0] = 0x03;
    // The checksum is made anew so that the missing framing bit is the only fault. With the old
    // one the frame would be refused for its checksum, and the framing check would go untested.
    noFrameBit[11] = char(M42DataPacket::crc7(bytesOf(noFrameBit), 11));
    QTest::newRow("byte 0 without framing bit") << noFrameBit << 12;
    for (int i = 1; i <= 10; ++i) {
        QByteArray stray = good;
        stray[i] = char(quint8(stray[i]) | 0x80);
        // Again a matching checksum, so that only the stray top bit can cause the refusal.
        stray[11] = char(M42DataPacket::crc7(bytesOf(stray), 11));
        QTest::addRow("top bit in byte %d", i) << stray << 12;
    }
    QByteArray badCrc = good;
    badCrc[11] = char(0x6E);
    QTest::newRow("wrong checksum") << badCrc << 12;
    QByteArray crcTopBit = good;
    // 0xEF is the right checksum 0x6F with its top bit set; a decoder that masked the byte before
    // comparing would accept it.
    crcTopBit[11] = char(0xEF);
    QTest::newRow("checksum with top bit") << crcTopBit << 12;
}

void TestM42DataPacket::rejectsBadFrames()
{
    QFETCH(QByteArray, wire);
    QFETCH(int, length);
    const bool accept = QByteArray(QTest::currentDataTag()).startsWith("good");

    // Filled with values unlike a new packet's, so that a refused frame which had overwritten some
    // fields before failing would show up in the comparison.
    M42DataPacket p = command(4, 7, 0x99);
    p.data3 = 0xAB;
    p.crc = 9;
    const M42DataPacket before = p;
    const int result = p.fromWire(bytesOf(wire), length);
    if (accept) {
        QCOMPARE(result, 12);
        // A successful decode leaves crc alone too: the field does not receive the checksum from
        // the wire.
        QCOMPARE(p.crc, quint8(9));
        return;
    }
    QCOMPARE(result, -1);
    QCOMPARE(p, before);
    QCOMPARE(p.crc, quint8(9));

    const M42DataPacket fromImage(bytesOf(wire));
    // The constructor takes no length. In the rows that are bad only by length the first twelve
    // bytes are still a good frame, so an empty packet is expected only where the image itself is
    // at fault.
    if (length == 12) {
        QCOMPARE(fromImage, M42DataPacket());
        QCOMPARE(fromImage.mainbits, quint8(0));
    }
    QCOMPARE(fromImage.crc, quint8(0));
}

void TestM42DataPacket::decodesFullBytesAndFramingBit()
{
    M42DataPacket reply;
    reply.deviceId = 0;
    reply.source = 4;
    reply.code = ReadCounter;
    reply.param = 0x90;
    reply.status = 0x81;
    reply.errors = 0xC0;
    reply.data0 = 0xFF;
    reply.data1 = 0x80;
    reply.data2 = 0x7F;
    reply.data3 = 0xFE;
    const QByteArray wire = wireOf(reply);
    // Starts at 1 because byte 0 is the one byte that must have its top bit set.
    for (int i = 1; i < 12; ++i)
        QVERIFY2(quint8(wire[i]) < 0x80, qPrintable(QString::number(i)));

    const M42DataPacket back(bytesOf(wire));
    QCOMPARE(back.deviceId, quint8(0x80));
    QCOMPARE(back.param, quint8(0x90));
    QCOMPARE(back.status, quint8(0x81));
    QCOMPARE(back.errors, quint8(0xC0));
    QCOMPARE(back.data0, quint8(0xFF));
    QCOMPARE(back.data1, quint8(0x80));
    QCOMPARE(back.data2, quint8(0x7F));
    QCOMPARE(back.data3, quint8(0xFE));
    QCOMPARE(back.crc, quint8(0));

    M42DataPacket nulled(nullptr);
    QCOMPARE(nulled, M42DataPacket());
    QCOMPARE(reply.toWire(nullptr), -1);
}

// The crc field is a mark, not the checksum: it is 0 until toWire() sets it to 1. The second
// encoding starts from 1 and still gives the same bytes, so the mark does not reach the wire.
void TestM42DataPacket::encodingIsRepeatableAndMarksOneReply()
{
    M42DataPacket p = command(2, SetDoseWeight, DoseWeightParam);
    p.setValue(12.5, 1);
    QCOMPARE(p.crc, quint8(0));
    QByteArray first(12, '\0');
    QByteArray second(12, '\0');
    QCOMPARE(p.toWire(reinterpret_cast<quint8*>(first.data())), 12);
    QCOMPARE(p.crc, quint8(1));
    QCOMPARE(p.toWire(reinterpret_cast<quint8*>(second.data())), 12);
    QCOMPARE(first, second);
}

void TestM42DataPacket::setValue_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("12.5, 1 place") << 12.5 << 1 << true << hexFrame("7D 00 00 01");
    QTest::newRow("0.004, 2 places") << 0.004 << 2 << true << hexFrame("00 00 00 02");
    QTest::newRow("top of range") << 16777215.4 << 0 << true << hexFrame("FF FF FF 00");
    // The limit applies after rounding: 16777215.4 becomes 16777215, FF FF FF, while this one
    // becomes 16777216 and no longer fits in three bytes.
    QTest::newRow("rounds past range") << 16777215.5 << 0 << false << hexFrame("00 00 00 00");
    QTest::newRow("-3") << -3.0 << 0 << false << hexFrame("00 00 00 00");
    QTest::newRow("-0.7 rounds to 0") << -0.7 << 0 << true << hexFrame("00 00 00 00");
    QTest::newRow("0.1 with 3 places") << 0.1 << 3 << true << hexFrame("64 00 00 03");
    // 1234567 is 0x12D687, stored with the lowest byte first.
    QTest::newRow("1234.567, 3 places") << 1234.567 << 3 << true << hexFrame("87 D6 12 03");
    QTest::newRow("not a number") << qQNaN() << 0 << false << hexFrame("00 00 00 00");
    // One place is asked for, yet data3 stays 0: a refused value does not leave its count of
    // places behind.
    QTest::newRow("infinity") << qInf() << 1 << false << hexFrame("00 00 00 00");
    QTest::newRow("huge") << 1e300 << 0 << false << hexFrame("00 00 00 00");
}

void TestM42DataPacket::setValue()
{
    QFETCH(double, x);
    QFETCH(int, decimals);
    QFETCH(bool, valid);
    QFETCH(QByteArray, data);

    M42DataPacket p;
    QByteArray trace;
    {
        StderrCapture capture;
        p.setValue(x, quint8(decimals));
        // Must be read while the capture is still in scope. A refused value writes the line "INT"
        // to stderr, an accepted one writes nothing.
        trace = capture.text();
    }
    QCOMPARE(p.valueValid, valid);
    const char got[] = {char(p.data0), char(p.data1), char(p.data2), char(p.data3)};
    QCOMPARE(QByteArray(got, 4), data);
    QCOMPARE(trace, valid ? QByteArray() : QByteArray("INT\n"));
}

// After a refusal the data bytes still hold the earlier 5.5, as 55 with one place, so valueValid
// is the only sign that the new value was not taken.
void TestM42DataPacket::unencodableValueKeepsData()
{
    M42DataPacket p;
    p.setValue(5.5, 1);
    QVERIFY(p.valueValid);
    StderrCapture capture;
    p.setValue(-3, 0);
    QVERIFY(!p.valueValid);
    QCOMPARE(p.data0, quint8(55));
    QCOMPARE(p.data3, quint8(1));
}

// value() reads data0 to data2 as a signed 24-bit number and data3 as the count of places: FF FF
// FF is -1, or -0.01 with two places. setValue() fills the same bytes up to 16777215, so a number
// above 8388607 does not read back as itself.
void TestM42DataPacket::value_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<double>("expected");
    QTest::newRow("FF FF FF, 0 places") << hexFrame("FF FF FF 00") << -1.0;
    QTest::newRow("FF FF FF, 2 places") << hexFrame("FF FF FF 02") << -0.01;
    QTest::newRow("125, 1 place") << hexFrame("7D 00 00 01") << 12.5;
    QTest::newRow("largest positive") << hexFrame("FF FF 7F 00") << 8388607.0;
    QTest::newRow("most negative") << hexFrame("00 00 80 00") << -8388608.0;
    QTest::newRow("zero") << hexFrame("00 00 00 05") << 0.0;
}

void TestM42DataPacket::value()
{
    QFETCH(QByteArray, data);
    QFETCH(double, expected);
    M42DataPacket p;
    p.data0 = quint8(data[0]);
    p.data1 = quint8(data[1]);
    p.data2 = quint8(data[2]);
    p.data3 = quint8(data[3]);
    QCOMPARE(double(p.value()), expected);
}

// Here data3 is the highest byte of a signed 32-bit number, not a count of places. FF FE FE FE
// from the top down is -65794.
void TestM42DataPacket::rawValue()
{
    M42DataPacket p;
    p.data0 = 0x78;
    p.data1 = 0x56;
    p.data2 = 0x34;
    p.data3 = 0x12;
    QCOMPARE(p.rawValue(), qint32(0x12345678));
    p.data3 = 0xFF;
    p.data2 = p.data1 = p.data0 = 0xFE;
    QCOMPARE(p.rawValue(), qint32(-65794));
}

// A failed request is turned into what looks like an alarm reply from the doser it was sent to.
// The decoded address 0x83 becomes source 3 without its framing bit, mainbits tells the kind of
// failure, and code, param and data0 stay as they were in the request.
void TestM42DataPacket::markFailed()
{
    M42DataPacket sent = command(3, ReadCounter, DoseCount);
    sent.data0 = 7;
    const M42DataPacket decoded(bytesOf(wireOf(sent)));

    for (quint8 kind : {quint8(M42DataPacket::DamagedReply), quint8(M42DataPacket::NoReply)}) {
        M42DataPacket p = decoded;
        p.markFailed(kind);
        QCOMPARE(p.deviceId, quint8(ConsoleAddress));
        QCOMPARE(p.source, quint8(3));
        QCOMPARE(p.status, quint8(Alarm));
        QCOMPARE(p.errors, quint8(0));
        QCOMPARE(p.mainbits, kind);
        QCOMPARE(p.code, quint8(ReadCounter));
        QCOMPARE(p.param, quint8(DoseCount));
        QCOMPARE(p.data0, quint8(7));
    }
}

void TestM42DataPacket::dumpAndEquality()
{
    M42DataPacket p = command(0x81, 5, 0xAB);
    p.data3 = 0x10;
    // Ten fields in hex, each padded with a space to two places, from deviceId to data3; crc and
    // mainbits are not printed.
    QCOMPARE(p.dump(), QStringLiteral("81  0  5 ab  0  0  0  0  0 10"));

    M42DataPacket q = p;
    q.mainbits = M42DataPacket::NoReply;
    q.crc = 1;
    QCOMPARE(p, q);
    q.data3 = 0x11;
    QVERIFY(p != q);
}

void TestM42DataPacket::travelsThroughVariant()
{
    QCOMPARE(QMetaType::fromType<M42DataPacket>().name(), "M42DataPacket");
    M42DataPacket p = command(2, 9, 1);
    p.setValue(3, 0);
    const QVariant v = QVariant::fromValue(p);
    QCOMPARE(v.value<M42DataPacket>(), p);
}

M42_TEST_MAIN(TestM42DataPacket)
#include "tst_m42datapacket.moc"
