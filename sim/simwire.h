#pragma once

#include "device/m42datapacket.h"

#include <QByteArray>
#include <QtGlobal>

// The line format as a doser speaks it, written apart from the console's codec:
// the simulator is the console's far end, so a fault in the console's encoder
// must not be mirrored by the same fault here. M42DataPacket serves only as a
// record of twelve named bytes.
class SimWire
{
public:
    static constexpr int FrameLength = 12;

    // A frame as heard: false (and command untouched) unless it is a valid frame.
    static bool decode(const QByteArray& frame, M42DataPacket& command);
    // A reply as sent: framing bit on byte 0, carried top bits, checksum.
    static QByteArray encode(const M42DataPacket& reply);
    // CRC-7, polynomial x^7 + x^3 + 1, bits taken least significant first.
    static quint8 checksum(const char* bytes, int count);
    // The signed 24-bit value field (data0..data2), undivided.
    static qint32 scaledField(const M42DataPacket& packet);
};
