#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

// One twelve-byte command or reply frame of the M42 protocol, in memory.
// On the wire byte 0 carries the framing bit, every other byte is 7-bit, the
// stripped top bits travel in `mainbits` and byte 11 is a CRC-7.
class M42DataPacket
{
public:
    static constexpr int Size = 12;
    static constexpr qint32 MaxEncodable = 0xFFFFFF;

    M42DataPacket() = default;
    // Decodes a wire image; a null or invalid image gives an all-zero record.
    explicit M42DataPacket(const quint8* image);
    // Copies carry the twelve bytes only, never the transient flag.
    M42DataPacket(const M42DataPacket& other);
    M42DataPacket& operator=(const M42DataPacket& other);

    void clear();

    // Returns 12, or -1 when out is null. Leaves crc = 1: one reply to await.
    int toWire(quint8* out);
    // Returns 12, or -1 with the record untouched when any check fails.
    int fromWire(const quint8* image, int length);

    void setValue(double x, quint8 decimals);
    long double value() const;
    qint32 rawValue() const;

    // What a substitute reply carries in mainbits, where a reply read from the
    // line has 0.
    enum Failure : quint8 { DamagedReply = 1, NoReply = 2 };

    // Turns a decoded copy of the command sent into the link's substitute reply:
    // an alarm from the doser addressed, to the console.
    void markFailed(quint8 kind);
    // True for the link's substitute: its value fields are the command's own.
    bool isSubstitute() const { return mainbits == DamagedReply || mainbits == NoReply; }

    QString dump() const;

    // Bytes 0 to 9 only: mainbits and crc are bookkeeping.
    bool operator==(const M42DataPacket& other) const;
    bool operator!=(const M42DataPacket& other) const { return !(*this == other); }

    // CRC-7 (x^7 + x^3 + 1), bit-serial, least significant bit first.
    static quint8 crc7(const quint8* bytes, int count);

    quint8 deviceId = 0;
    quint8 source = 0;
    quint8 code = 0;
    quint8 param = 0;
    quint8 status = 0;
    quint8 errors = 0;
    quint8 data0 = 0;
    quint8 data1 = 0;
    quint8 data2 = 0;
    quint8 data3 = 0;
    quint8 mainbits = 0;
    quint8 crc = 0;

    bool valueValid = false;

private:
    void copyBytes(const M42DataPacket& other);
};

Q_DECLARE_METATYPE(M42DataPacket)
