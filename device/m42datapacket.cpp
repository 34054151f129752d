/*
 * Converts a packet between its fields and the bytes on the line, and packs weights into its data
 * bytes. Only the first wire byte has its top bit set, which marks the start of a frame; toWire()
 * moves the other top bits into mainbits and fromWire() puts them back after checking the image.
 * setValue() and value() share data0 to data2 as a number, lowest byte first, with data3 as its
 * count of decimals.
 */
#include "device/m42datapacket.h"

#include "core/trace.h"
#include "device/m42protocol.h"

#include <cmath>

namespace {

constexpr quint8 FrameBit = 0x80;
constexpr quint8 LowBits = 0x7F;
constexpr int MainbitsIndex = 10;
constexpr int CrcIndex = 11;
// Wire bytes whose top bit travels in mainbits, in mainbits bit order.
constexpr int CarriedBytes[] = {3, 4, 5, 6, 7, 8, 9};

long double powerOfTen(quint8 n)
{
    // Repeated multiplication, as the dosers compute it.
    long double p = 1.0L;
    for (quint8 i = 0; i < n; ++i)
        p *= 10.0L;
    return p;
}

} // namespace

// An image that fromWire() refuses is passed over without a sign: the fields keep their initial
// values.
M42DataPacket::M42DataPacket(const quint8* image)
{
    if (image)
        fromWire(image, Size);
    crc = 0;
}

M42DataPacket::M42DataPacket(const M42DataPacket& other)
{
    copyBytes(other);
}

M42DataPacket& M42DataPacket::operator=(const M42DataPacket& other)
{
    copyBytes(other);
    return *this;
}

void M42DataPacket::copyBytes(const M42DataPacket& other)
{
    deviceId = other.deviceId;
    source = other.source;
    code = other.code;
    param = other.param;
    status = other.status;
    errors = other.errors;
    data0 = other.data0;
    data1 = other.data1;
    data2 = other.data2;
    data3 = other.data3;
    mainbits = other.mainbits;
    crc = other.crc;
}

void M42DataPacket::clear()
{
    copyBytes(M42DataPacket());
}

// Takes each byte lowest bit first, with polynomial x^7 + x^3 + 1. The XOR leaves bit 7 set; the
// next shift or the final mask drops it. A single byte 0x01 gives 0x09.
quint8 M42DataPacket::crc7(const quint8* bytes, int count)
{
    quint8 r = 0;
    for (int i = 0; i < count; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            r = quint8((r << 1) | ((bytes[i] >> bit) & 1));
            if (r & 0x80)
                r ^= 0x09;
        }
    }
    return r & LowBits;
}

int M42DataPacket::toWire(quint8* out)
{
    if (!out)
        return -1;
    const quint8 fields[10] = {deviceId, source, code, param, status,
                               errors, data0, data1, data2, data3};
    out[0] = fields[0] | FrameBit;
    // The top bits of source and code are not carried in mainbits, so both must stay below 0x80.
    for (int i = 1; i < 10; ++i)
        out[i] = fields[i] & LowBits;
    quint8 top = 0;
    // A data0 of 0xC8 goes out as 0x48 with bit 3 of mainbits set.
    for (int bit = 0; bit < 7; ++bit) {
        if (fields[CarriedBytes[bit]] & FrameBit)
            top |= quint8(1 << bit);
    }
    out[MainbitsIndex] = top;
    // Computed last, as it covers all the bytes before it, mainbits included.
    out[CrcIndex] = crc7(out, CrcIndex);
    crc = 1;
    return Size;
}

// All checks come before the first field is set, so a refused image leaves the packet as it was.
int M42DataPacket::fromWire(const quint8* image, int length)
{
    if (!image || length != Size)
        return -1;
    if (!(image[0] & FrameBit))
        return -1;
    for (int i = 1; i <= MainbitsIndex; ++i) {
        if (image[i] & FrameBit)
            return -1;
    }
    if (image[CrcIndex] != crc7(image, CrcIndex))
        return -1;

    quint8 bytes[10];
    for (int i = 0; i < 10; ++i)
        bytes[i] = image[i];
    for (int bit = 0; bit < 7; ++bit) {
        if (image[MainbitsIndex] & (1 << bit))
            bytes[CarriedBytes[bit]] |= FrameBit;
    }
    // The frame bit stays in: address 5 is read back as 0x85.
    deviceId = bytes[0];
    source = bytes[1];
    code = bytes[2];
    param = bytes[3];
    status = bytes[4];
    errors = bytes[5];
    data0 = bytes[6];
    data1 = bytes[7];
    data2 = bytes[8];
    data3 = bytes[9];
    // The top bits are back in their bytes, and markFailed() uses this field for the kind of
    // failure.
    mainbits = 0;
    return Size;
}

void M42DataPacket::setValue(double x, quint8 decimals)
{
    long double scaled = x;
    for (quint8 i = 0; i < decimals; ++i)
        scaled *= 10.0L;
    const long double v = std::trunc(scaled + 0.5L);
    // Written so that NaN fails the range test too.
    if (!(v >= 0.0L && v <= static_cast<long double>(MaxEncodable))) {
        // The data bytes keep their former contents, so only valueValid tells that the number was
        // refused.
        valueValid = false;
        trace("INT\n");
        return;
    }
    // 12.5 with 2 decimals is 1250, 0x04E2: data0 0xE2, data1 0x04, data2 0, data3 2.
    const auto n = static_cast<quint32>(v);
    data0 = quint8(n & 0xFF);
    data1 = quint8((n >> 8) & 0xFF);
    data2 = quint8((n >> 16) & 0xFF);
    data3 = decimals;
    valueValid = true;
}

long double M42DataPacket::value() const
{
    const qint32 field = qint32(data0) | (qint32(data1) << 8) | (qint32(data2) << 16);
    // Bit 23 is the sign, in two's complement: FF FF FF with data3 1 is -1 / 10, or -0.1.
    const qint32 v = (data2 & 0x80) ? -(((~field) & MaxEncodable) + 1) : field;
    return static_cast<long double>(v) / powerOfTen(data3);
}

// Here data3 is the top byte of a signed 32-bit number, not a count of decimals.
qint32 M42DataPacket::rawValue() const
{
    const quint32 u = quint32(data0) | (quint32(data1) << 8) | (quint32(data2) << 16)
                      | (quint32(data3) << 24);
    return static_cast<qint32>(u);
}

// Turns a request into an alarm reply from the doser it was addressed to: the addresses swap,
// while code, param and data stay. The address is saved first because deviceId is overwritten
// next.
void M42DataPacket::markFailed(quint8 kind)
{
    const quint8 addressed = deviceId & M42Protocol::AddressMask;
    deviceId = source;
    source = addressed;
    status = M42Protocol::Alarm;
    errors = 0;
    mainbits = kind;
}

QString M42DataPacket::dump() const
{
    const auto hex = [](quint8 b) { return QString::number(b, 16).rightJustified(2, QLatin1Char(' ')); };
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
        .arg(hex(deviceId), hex(source), hex(code), hex(param), hex(status), hex(errors),
             hex(data0), hex(data1), hex(data2))
        .arg(hex(data3));
}

// Leaves out mainbits and crc, so a packet still equals its copy after toWire() has changed crc.
bool M42DataPacket::operator==(const M42DataPacket& other) const
{
    return deviceId == other.deviceId && source == other.source && code == other.code
           && param == other.param && status == other.status && errors == other.errors
           && data0 == other.data0 && data1 == other.data1 && data2 == other.data2
           && data3 == other.data3;
}
