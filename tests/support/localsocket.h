#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A TCP socket of 127.0.0.1, closed with its owner; finds ports for the
// servers the tests start and sees whether they listen yet.
class LocalSocket
{
public:
    LocalSocket() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~LocalSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    // A port nothing is bound to right now (another process may still take
    // it before the server does); 0 when none.
    static int freePort()
    {
        const LocalSocket socket;
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (socket.fd < 0 || ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }

    // Whether something accepts TCP connections on 127.0.0.1:port.
    static bool accepts(int port)
    {
        const LocalSocket socket;
        const sockaddr_in address = loopback(port);
        return socket.fd >= 0
               && ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<quint16>(port));
        return address;
    }

    const int fd;
};
