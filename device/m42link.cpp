#include "device/m42link.h"

#include "core/trace.h"
#include "device/m42protocol.h"

#include <QThread>

#include <cstring>

M42Link::M42Link(const QString& portName, QObject* parent)
    : SerialSchedule(portName, parent)
{
    working.clear();
    qRegisterMetaType<M42DataPacket>("M42DataPacket");
}

M42Link::~M42Link()
{
    trace("~M42Link()\n");
    closePort();
    stopWorker();
}

qint8 M42Link::sendCommandPacket(M42DataPacket packet)
{
    if (isSlaveMode())
        return qint8(LinkStatus::NotSent);
    packet.toWire(txImage.data());
    // Ok whatever submit() makes of it: a failure is in lastStatus() and the log.
    submit(M42DataPacket::Size, txImage.data(), M42DataPacket::Size, packet.crc);
    return qint8(LinkStatus::Ok);
}

bool M42Link::answers(const M42DataPacket& reply, const M42DataPacket& command)
{
    // A late reply to an earlier command (or another doser's) must not pass
    // for this one's.
    return reply.source == (command.deviceId & M42Protocol::AddressMask) && reply.code == command.code;
}

void M42Link::handleReply(const quint8* tx, quint16 txLength, const quint8* rx,
                          quint16 replyLength, int count, int expected)
{
    M42DataPacket command;
    command.fromWire(tx, txLength);
    if (count <= 0 || !rx) {
        working.fromWire(tx, txLength);
        working.markFailed(M42DataPacket::NoReply);
        log(QStringLiteral("Ошибка: неудалось принять ни одно сообщение"));
        handOver(working, 0, quint32(expected));
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int copied = qMin<int>(replyLength, int(rxCopy.size()));
        rxCopy.fill(0);
        std::memcpy(rxCopy.data(), rx + i * replyLength, size_t(copied));
        if (working.fromWire(rxCopy.data(), replyLength) != M42DataPacket::Size
            || !answers(working, command)) {
            working.fromWire(tx, txLength);
            working.markFailed(M42DataPacket::DamagedReply);
            log(QStringLiteral("Ошибка: получен пакет с ошибочными данными"));
        }
        handOver(working, quint32(i + 1), quint32(expected));
    }
}

void M42Link::handOver(const M42DataPacket& packet, quint32 index, quint32 expected)
{
    if (QThread::currentThread() == thread()) {
        emit replyPacketReceived(packet, index, expected);
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(handOverLock);
        handedOver.push_back({ packet, index, expected });
    }
    // One wake-up per reply, each taking the oldest: a slot that opens a
    // nested event loop still sees the replies, then exchangeEnded, in order.
    QMetaObject::invokeMethod(this, &M42Link::deliverHandedOver, Qt::QueuedConnection);
}

void M42Link::deliverHandedOver()
{
    Reply reply;
    {
        const std::lock_guard<std::mutex> hold(handOverLock);
        if (handedOver.empty())
            return;
        reply = handedOver.front();
        handedOver.pop_front();
    }
    emit replyPacketReceived(reply.packet, reply.index, reply.expected);
}
