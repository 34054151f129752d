// The link's reply handling on whatever the line delivers: noise, frames split
// over two exchanges, frames glued together, replies of other dosers.
//
// The input is a run of exchanges. Each one: a doser (1 to 5) sends one of its
// real commands through M42Link (the port is closed, so nothing is written),
// then up to 255 bytes "arrive". They are collected as SerialSchedule's reader
// does (the expected replies' worth, into a zeroed buffer of exactly that size;
// the rest is what the next exchange's purge discards) and handed to
// M42Link::handleReply as the worker thread would, complete replies only, or
// none. Every reply the link delivers then reaches all five M42Devices.
//
//   exchange := doser-byte command-byte count-byte line-bytes[count]
#include "device/m42datapacket.h"
#include "device/m42device.h"
#include "device/m42link.h"
#include "devicetexts.h"

#include <QCoreApplication>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

class LineLink : public M42Link
{
public:
    using M42Link::handleReply;
};

using Command = std::function<void(M42Device&)>;

const std::vector<Command>& commands()
{
    static const std::vector<Command> all = {
        [](M42Device& d) { d.requestWeightNETTO(); },
        [](M42Device& d) { d.requestPOVersion(); },
        [](M42Device& d) { d.resetErrorFlag(); },
        [](M42Device& d) { d.setDoseWeight(QStringLiteral("12.5"), 1); },
        [](M42Device& d) { d.requestDoseFaultPlus(); },
        [](M42Device& d) { d.setDoseFaultPlus(QStringLiteral("0.05"), 2); },
        [](M42Device& d) { d.requestDoseFaultMinus(); },
        [](M42Device& d) { d.setDoseFaultMinus(QStringLiteral("0.1"), 1); },
        [](M42Device& d) { d.downloadDose(QStringLiteral("7"), 0); },
        [](M42Device& d) { d.downloadDose(); },
        [](M42Device& d) { d.continueDownload(); },
        [](M42Device& d) { d.uploadDose(); },
        [](M42Device& d) { d.doFullCycle(); },
        [](M42Device& d) { d.requestSumWeightOfLastDownload(); },
        [](M42Device& d) { d.requestDoseCount(); },
        [](M42Device& d) { d.requestTotalWeight(); },
        [](M42Device& d) { d.requestTotalCommonDoseCount(); },
        [](M42Device& d) { d.requestTotalCommonWeight(); },
        [](M42Device& d) { d.stopWork(); },
        [](M42Device& d) { d.startTestMode(); },
        [](M42Device& d) { d.stopTestMode(); },
        [](M42Device& d) { d.requestNPD(); },
        [](M42Device& d) { d.requestScale(); },
        [](M42Device& d) { d.requestWeightScale(); },
        [](M42Device& d) { d.requestTotalWeightScale(); },
    };
    return all;
}

struct Delivery
{
    M42DataPacket packet;
    quint32 index;
};

struct Line
{
    std::unique_ptr<LineLink> link;
    std::array<std::unique_ptr<M42Device>, 5> dosers;
    M42DataPacket sent;
    std::vector<Delivery> delivered;
    std::size_t texts = 0;
};

Line* line = nullptr;

void listen(M42Device* device)
{
    const auto text = [](int, const QString& t) { line->texts += std::size_t(t.size()); };
    connectDeviceTexts(device, text);
}

// What SerialSchedule::receiveReplies leaves in its buffer, handed over as
// SerialSchedule::exchange does.
void deliver(const quint8* tx, const quint8* bytes, int arrived, int expected)
{
    const int wanted = M42DataPacket::Size * expected;
    const int got = std::min(arrived, wanted);
    std::vector<quint8> rx(std::size_t(wanted), 0);
    if (got > 0)
        std::memcpy(rx.data(), bytes, std::size_t(got));
    const int complete = got / M42DataPacket::Size;
    if (complete > 0)
        line->link->handleReply(tx, M42DataPacket::Size, rx.data(), M42DataPacket::Size, complete, expected);
    else
        line->link->handleReply(tx, M42DataPacket::Size, nullptr, 0, 0, expected);
}

// Whatever came over the line, a doser only ever hears about its own command:
// the reply itself, or the link's substitute built from the command.
void checkDeliveries(int doser, int complete)
{
    const auto& got = line->delivered;
    if (got.size() != std::size_t(std::max(complete, 1)))
        std::abort();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const M42DataPacket& p = got[i].packet;
        if (p.source != doser || p.code != line->sent.code)
            std::abort();
        if (got[i].index != (complete > 0 ? quint32(i + 1) : 0u))
            std::abort();
        if (complete == 0 && p.mainbits != M42DataPacket::NoReply)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    static Line instance;
    line = &instance;
    line->link = std::make_unique<LineLink>();
    QObject::connect(line->link.get(), &M42Link::replyPacketReceived,
                     [](M42DataPacket p, quint32 index, quint32) { line->delivered.push_back({ p, index }); });
    for (int i = 0; i < 5; ++i) {
        auto& d = line->dosers[std::size_t(i)];
        d = std::make_unique<M42Device>(line->link.get());
        d->setDeviceID(i + 1);
        listen(d.get());
        QObject::connect(d.get(), &M42Device::requestSignal, [](M42DataPacket p) { line->sent = p; });
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    while (size - at >= 3) {
        const quint8 doserByte = data[at];
        const quint8 commandByte = data[at + 1];
        const int count = std::min<int>(data[at + 2], int(size - at - 3));
        at += 3;

        const int doser = doserByte % 5 + 1;
        // The link asks one reply per command; more are handled alike.
        const int expected = (doserByte & 0x80) ? 1 + (doserByte >> 5) % 3 : 1;
        commands()[commandByte % commands().size()](*line->dosers[std::size_t(doser - 1)]);
        std::array<quint8, M42DataPacket::Size> tx {};
        M42DataPacket command = line->sent;
        command.toWire(tx.data());

        line->delivered.clear();
        deliver(tx.data(), data + at, count, expected);
        checkDeliveries(doser, std::min(count, M42DataPacket::Size * expected) / M42DataPacket::Size);
        at += std::size_t(count);
    }
    return 0;
}
