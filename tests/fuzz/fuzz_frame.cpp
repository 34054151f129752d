// The frame decoder and a doser's reply decoding on arbitrary bytes.
//
// The whole input goes to fromWire as is (any length), then it is cut into
// twelve-byte frames (the last one short, with its own length). Every frame that
// decodes must re-encode to the same twelve bytes, and goes to an M42Device
// addressed as its sender, as a delivered reply and as a link's substitute for
// a missing one, so every signal of the reply path is raised.
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "devicetexts.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The texts the signals carry are built whether or not anyone listens; a
// listener that reads them makes a bad text show at its use as well.
struct Sink
{
    std::size_t total = 0;
    void take(const QString& text) { total += std::size_t(text.size()); }
};

Sink sink;
std::unique_ptr<M42Device> doser;

void listen(M42Device* device)
{
    const auto text = [](int, const QString& t) { sink.take(t); };
    connectDeviceTexts(device, text);
    QObject::connect(device, qOverload<int, quint8>(&M42Device::hasGetScaleSignal),
                     [](int, quint8 decimals) { sink.total += decimals; });
}

void decodeFrame(const quint8* bytes, int length)
{
    // An exact-size copy, so a read past the frame's own length is caught.
    std::vector<quint8> image(bytes, bytes + length);
    M42DataPacket packet;
    packet.deviceId = 0x5A;
    if (packet.fromWire(image.data(), length) != M42DataPacket::Size) {
        // A rejected image leaves the record untouched.
        if (packet.deviceId != 0x5A || packet.source != 0 || packet.data3 != 0)
            std::abort();
        return;
    }
    if (length == M42DataPacket::Size && M42DataPacket(image.data()) != packet)
        std::abort();

    quint8 again[M42DataPacket::Size];
    M42DataPacket copy = packet;
    if (copy.toWire(again) != M42DataPacket::Size || std::memcmp(again, image.data(), sizeof again) != 0)
        std::abort();

    sink.take(packet.dump());
    sink.total += std::size_t(packet.rawValue()) + std::size_t(packet.value() != 0);

    doser->setDeviceID(packet.source);
    doser->replyPacketReceived(packet, 1, 1);
    doser->replyPacketReceived(packet, 0, 1);
    M42DataPacket failed = packet;
    failed.markFailed(M42DataPacket::DamagedReply);
    doser->replyPacketReceived(failed, 1, 1);
    // Another doser's reply is no business of this one.
    doser->setDeviceID(packet.source + 1);
    doser->replyPacketReceived(packet, 1, 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    doser = std::make_unique<M42Device>();
    listen(doser.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int length = int(std::min<std::size_t>(size, 1 << 20));
    M42DataPacket whole;
    if (whole.fromWire(data, length) == M42DataPacket::Size && length != M42DataPacket::Size)
        std::abort();
    if (whole.fromWire(nullptr, M42DataPacket::Size) != -1 || M42DataPacket(nullptr) != M42DataPacket())
        std::abort();

    for (int offset = 0; offset < length; offset += M42DataPacket::Size)
        decodeFrame(data + offset, std::min(M42DataPacket::Size, length - offset));
    return 0;
}
