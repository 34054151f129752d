#pragma once

#include "device/m42datapacket.h"
#include "device/serialschedule.h"

#include <array>
#include <deque>
#include <mutex>

// The doser protocol on the serial line: one twelve-byte command, one
// twelve-byte reply. Every reply, or a substitute for a missing or damaged
// one, goes to all dosers through replyPacketReceived.
class M42Link : public SerialSchedule
{
    Q_OBJECT

public:
    // How long a doser has to answer a command: the read timeout to set once
    // the port is open.
    static constexpr int ReplyTimeoutMs = 150;

    explicit M42Link(const QString& portName = QString(), QObject* parent = nullptr);
    ~M42Link() override;

public slots:
    // LinkStatus::Ok, or NotSent in slave mode.
    qint8 sendCommandPacket(M42DataPacket packet);

signals:
    // index: 1-based among the replies read, 0 when none could be read.
    void replyPacketReceived(M42DataPacket packet, quint32 index, quint32 expected);

protected:
    void handleReply(const quint8* tx, quint16 txLength, const quint8* rx, quint16 replyLength,
                     int count, int expected) override;

private:
    struct Reply
    {
        M42DataPacket packet;
        quint32 index = 0;
        quint32 expected = 0;
    };

    // Replies cross from the worker to the link's own thread through this
    // queue under a lock of ours, with only a wake-up posted through Qt: the
    // frames never travel inside Qt's event, whose locking is out of a thread
    // checker's sight.
    void handOver(const M42DataPacket& packet, quint32 index, quint32 expected);
    void deliverHandedOver();

    static bool answers(const M42DataPacket& reply, const M42DataPacket& command);

    std::array<quint8, M42DataPacket::Size> txImage {};
    // Worker thread only.
    std::array<quint8, M42DataPacket::Size> rxCopy {};
    M42DataPacket working;

    std::mutex handOverLock;
    std::deque<Reply> handedOver;
};
