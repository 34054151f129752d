/*
 * Converts between twelve wire bytes and a packet record. Bit 7 is set on byte 0 alone, so the
 * others travel with seven bits: encode() gathers the top bits of bytes 3 to 9 into byte 10 and
 * decode() puts them back. Byte 11 is the checksum of the eleven before it.
 */
#include "sim/simwire.h"

namespace {

// Wire byte 10: which field lost its top bit on the way.
enum CarriedBit : quint8 {
    ParamTop = 0x01,
    StatusTop = 0x02,
    ErrorsTop = 0x04,
    Data0Top = 0x08,
    Data1Top = 0x10,
    Data2Top = 0x20,
    Data3Top = 0x40,
};

quint8 low7(quint8 byte)
{
    return byte & 0x7F;
}

quint8 topBit(quint8 byte, CarriedBit flag)
{
    return (byte & 0x80) ? flag : 0;
}

// Undoes low7() and topBit(): 0x90 travels as 0x10 plus its flag in byte 10 and comes back as
// 0x90.
quint8 restored(char wireByte, quint8 mainbits, CarriedBit flag)
{
    return static_cast<quint8>(wireByte) | ((mainbits & flag) ? 0x80 : 0x00);
}

} // namespace

quint8 SimWire::checksum(const char* bytes, int count)
{
    // A seven-bit register: the bit shifted out at the top decides the feedback.
    quint8 r = 0;
    for (int i = 0; i < count; ++i) {
        const auto byte = static_cast<quint8>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = (r & 0x40) != 0;
            // The mask drops the x^7 term, and 0x09 below is the x^3 + 1 that remains. The result
            // stays under 0x80, so it can never look like the start of a frame.
            r = static_cast<quint8>(((r << 1) & 0x7F) | ((byte >> bit) & 0x01));
            if (feedback)
                r ^= 0x09;
        }
    }
    return r;
}

bool SimWire::decode(const QByteArray& frame, M42DataPacket& command)
{
    if (frame.size() != FrameLength)
        return false;
    if (!(static_cast<quint8>(frame.at(0)) & 0x80))
        return false;
    for (int i = 1; i < FrameLength; ++i) {
        if (static_cast<quint8>(frame.at(i)) & 0x80)
            return false;
    }
    if (checksum(frame.constData(), FrameLength - 1) != static_cast<quint8>(frame.at(11)))
        return false;

    const auto mainbits = static_cast<quint8>(frame.at(10));
    // Keeps the framing bit: address 3 is read as 0x83.
    command.deviceId = static_cast<quint8>(frame.at(0));
    command.source = static_cast<quint8>(frame.at(1));
    command.code = static_cast<quint8>(frame.at(2));
    command.param = restored(frame.at(3), mainbits, ParamTop);
    command.status = restored(frame.at(4), mainbits, StatusTop);
    command.errors = restored(frame.at(5), mainbits, ErrorsTop);
    command.data0 = restored(frame.at(6), mainbits, Data0Top);
    command.data1 = restored(frame.at(7), mainbits, Data1Top);
    command.data2 = restored(frame.at(8), mainbits, Data2Top);
    command.data3 = restored(frame.at(9), mainbits, Data3Top);
    command.mainbits = 0;
    return true;
}

// Source and code have no carried bit, so only values below 128 survive the trip.
QByteArray SimWire::encode(const M42DataPacket& reply)
{
    const quint8 mainbits = topBit(reply.param, ParamTop) | topBit(reply.status, StatusTop)
                            | topBit(reply.errors, ErrorsTop) | topBit(reply.data0, Data0Top)
                            | topBit(reply.data1, Data1Top) | topBit(reply.data2, Data2Top)
                            | topBit(reply.data3, Data3Top);
    const quint8 bytes[FrameLength - 1] = {
        static_cast<quint8>(reply.deviceId | 0x80),
        low7(reply.source), low7(reply.code), low7(reply.param), low7(reply.status), low7(reply.errors),
        low7(reply.data0), low7(reply.data1), low7(reply.data2), low7(reply.data3),
        mainbits,
    };
    QByteArray frame(reinterpret_cast<const char*>(bytes), FrameLength - 1);
    frame.append(static_cast<char>(checksum(frame.constData(), frame.size())));
    return frame;
}

// Extends the sign from bit 23: 0xFFFFCE is 16777166, less 16777216 gives -50. Scaling by data3 is
// left to the caller.
qint32 SimWire::scaledField(const M42DataPacket& packet)
{
    const qint32 field = packet.data0 | (packet.data1 << 8) | (packet.data2 << 16);
    return (field & 0x800000) ? field - 0x1000000 : field;
}
