#pragma once

#include "device/m42datapacket.h"

#include <QByteArray>

// Frames as the bytes on the line; only for tests that link m42device.
namespace WireFrames {

// "81 00 03 ..." as bytes.
inline QByteArray hexFrame(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// The twelve bytes a packet goes out as.
inline QByteArray wireOf(M42DataPacket packet)
{
    QByteArray out(M42DataPacket::Size, '\0');
    packet.toWire(reinterpret_cast<quint8*>(out.data()));
    return out;
}

} // namespace WireFrames
