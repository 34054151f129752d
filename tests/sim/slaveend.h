#pragma once

#include "device/m42datapacket.h"
#include "core/uniquefd.h"
#include "wireframes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// Frames for tests, and the console's end of a simulated line.

inline M42DataPacket command(int address, quint8 code, quint8 param = 0)
{
    M42DataPacket packet;
    packet.deviceId = quint8(address);
    packet.code = code;
    packet.param = param;
    return packet;
}

inline M42DataPacket valueCommand(int address, quint8 code, double value)
{
    M42DataPacket packet = command(address, code);
    packet.setValue(value, 1);
    return packet;
}

// The console's end of the line: the slave, opened with plain open/termios.
class SlaveEnd
{
public:
    explicit SlaveEnd(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios attributes {};
        if (fd.isValid() && ::tcgetattr(fd.get(), &attributes) == 0) {
            ::cfmakeraw(&attributes);
            ::tcsetattr(fd.get(), TCSANOW, &attributes);
        }
    }

    bool isOpen() const { return fd.isValid(); }
    void close() { fd.reset(); }

    bool send(const QByteArray& bytes) const
    {
        return ::write(fd.get(), bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Whatever arrives within timeoutMs, up to count bytes.
    QByteArray receive(int count, int timeoutMs) const
    {
        QByteArray received;
        QElapsedTimer timer;
        timer.start();
        while (received.size() < count && timer.elapsed() < timeoutMs) {
            pollfd p = { fd.get(), POLLIN, 0 };
            if (::poll(&p, 1, int(timeoutMs - timer.elapsed())) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(fd.get(), buffer, size_t(qMin<qsizetype>(sizeof buffer, count - received.size())));
            if (n > 0)
                received.append(buffer, int(n));
        }
        return received;
    }

    // True when the far end went away: a hang-up, end of file or a read error.
    bool hungUp(int timeoutMs) const
    {
        pollfd p = { fd.get(), POLLIN, 0 };
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char byte = 0;
        return (p.revents & POLLHUP) || ::read(fd.get(), &byte, 1) <= 0;
    }

    // As the console does it: drop stale input, write, read one reply.
    QByteArray exchange(const M42DataPacket& packet, int timeoutMs = 1000) const
    {
        ::tcflush(fd.get(), TCIFLUSH);
        if (!send(WireFrames::wireOf(packet)))
            return QByteArray();
        return receive(M42DataPacket::Size, timeoutMs);
    }

private:
    UniqueFd fd;
};

inline bool decode(const QByteArray& bytes, M42DataPacket& packet)
{
    return packet.fromWire(reinterpret_cast<const quint8*>(bytes.constData()), int(bytes.size())) == M42DataPacket::Size;
}

