/*
 * Checks the simulator's twelve-byte line frames in both directions: hand-made frames are decoded,
 * compared field by field and encoded again, while spoiled ones must be refused. A frame is the
 * address with its top bit set, nine field bytes cut to seven bits, one byte with the top bits cut
 * off, and a checksum. The checksum and the signed 24-bit data field are also tested on their own.
 */
#include "handmadeframes.h"
#include "testmain.h"
#include "wireframes.h"

#include "sim/simwire.h"

namespace {

using WireFrames::hexFrame;

// The nine fields in wire order. The address is left out, and the explicit length keeps zero bytes
// from ending the array early.
QByteArray fieldsOf(const M42DataPacket& p)
{
    const char bytes[] = { char(p.source), char(p.code), char(p.param), char(p.status), char(p.errors),
                           char(p.data0), char(p.data1), char(p.data2), char(p.data3) };
    return QByteArray(bytes, sizeof bytes);
}

} // namespace

// The simulator's own line format against frames made by hand.
class TestSimWire : public QObject
{
    Q_OBJECT

private slots:
    void carriedBits_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("fields");
        for (const HandMadeFrame& f : carriedBitFrames)
            QTest::newRow(f.name) << hexFrame(f.wire) << hexFrame(f.fields);
        // The command frames given with the frame description.
        QTest::newRow("net weight to doser 1") << hexFrame("81 00 00 00 00 00 00 00 00 00 00 42")
                                               << hexFrame("00 00 00 00 00 00 00 00 00");
        // 0x7D is 125, and the 01 in data3 makes it 12.5.
        QTest::newRow("dose 12.5 to doser 2") << hexFrame("82 00 08 01 00 00 7D 00 00 01 00 76")
                                              << hexFrame("00 08 01 00 00 7D 00 00 01");
        // The three 0xFF data bytes travel as 7F, and the three bits set in 0x38 restore their top
        // bits.
        QTest::newRow("test mode to doser 3") << hexFrame("83 00 27 00 00 00 7F 7F 7F 00 38 6F")
                                              << hexFrame("00 27 00 00 00 FF FF FF 00");
    }

    void carriedBits()
    {
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, fields);
        M42DataPacket decoded;
        QVERIFY(SimWire::decode(wire, decoded));
        QCOMPARE(fieldsOf(decoded).toHex(' '), fields.toHex(' '));
        // Encoding again also covers what fieldsOf() omits: the address, the carried bits and the
        // checksum.
        QCOMPARE(SimWire::encode(decoded).toHex(' '), wire.toHex(' '));
    }

    void checksumReferences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("crc");
        QTest::newRow("abc") << QByteArray("abc") << 0x39;
        // Zeros give a checksum of zero, so a line of twelve zero bytes would pass that check; the
        // framing bit has to rule it out.
        QTest::newRow("eleven zeros") << QByteArray(11, '\0') << 0x00;
        QTest::newRow("frame bit, ten zeros") << hexFrame("80 00 00 00 00 00 00 00 00 00 00") << 0x2A;
    }

    void checksumReferences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, crc);
        QCOMPARE(int(SimWire::checksum(bytes.constData(), bytes.size())), crc);
    }

    void rejectsBadFrames_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // A valid frame to start from; the rows change its length or a single byte.
        const QByteArray good = hexFrame("82 00 08 01 00 00 7D 00 00 01 00 76");
        QByteArray noFrameBit = good;
        noFrameBit[0] = 0x02;
        QByteArray topBitInside = good;
        topBitInside[5] = char(0x80);
        QByteArray badCrc = good;
        badCrc[11] = 0x77;
        QTest::newRow("eleven bytes") << good.left(11);
        QTest::newRow("thirteen bytes") << good + QByteArray(1, '\0');
        QTest::newRow("no framing bit") << noFrameBit;
        QTest::newRow("top bit inside") << topBitInside;
        QTest::newRow("wrong checksum") << badCrc;
    }

    void rejectsBadFrames()
    {
        QFETCH(QByteArray, frame);
        M42DataPacket packet;
        // A marker that differs from the frame's code 8: a refused frame must leave the caller's
        // packet as it was.
        packet.code = 99;
        QVERIFY(!SimWire::decode(frame, packet));
        QCOMPARE(packet.code, quint8(99));
    }

    void scaledFieldIsSigned_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("field");
        QTest::newRow("125") << hexFrame("7D 00 00") << 125;
        // The lowest byte comes first and bit 23 is the sign, so FF FF 7F is the largest value and
        // 00 00 80 the smallest.
        QTest::newRow("-1") << hexFrame("FF FF FF") << -1;
        QTest::newRow("largest") << hexFrame("FF FF 7F") << 8388607;
        QTest::newRow("smallest") << hexFrame("00 00 80") << -8388608;
    }

    void scaledFieldIsSigned()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, field);
        M42DataPacket p;
        p.data0 = quint8(data.at(0));
        p.data1 = quint8(data.at(1));
        p.data2 = quint8(data.at(2));
        QCOMPARE(SimWire::scaledField(p), field);
    }
};

M42_TEST_MAIN(TestSimWire)
#include "tst_simwire.moc"
