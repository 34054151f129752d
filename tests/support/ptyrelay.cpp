// A USB-serial adapter played by a process: a new pseudo-terminal whose slave
// is reached through a fixed symbolic link (as /dev/serial/by-id/usb-… is),
// with every byte relayed both ways to a far end (the simulator's line).
//
//   ptyrelay LINK FAR_END
//
// Prints "ready" once LINK leads to the new terminal. SIGTERM unplugs it: the
// link is removed (as udev removes a by-id link) and the terminal closes, so
// whoever holds it open sees a hang-up. A new relay on the same LINK is the
// adapter plugged back: another terminal under the same name.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t ChunkBytes = 256;

const char* linkPath = nullptr;

void unplug(int)
{
    ::unlink(linkPath);
    ::_exit(0);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ptyrelay: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool makeRaw(int fd)
{
    termios t {};
    if (::tcgetattr(fd, &t) != 0)
        return false;
    ::cfmakeraw(&t);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// The link replaced at once: nobody sees the name missing or half made.
void pointLinkAt(const char* target)
{
    const std::string temporary = std::string(linkPath) + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(target, temporary.c_str()) != 0 || ::rename(temporary.c_str(), linkPath) != 0)
        fail("link");
}

// False once either side is gone for good.
bool pass(int from, int to)
{
    char chunk[ChunkBytes];
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    if (n == 0)
        return false;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, chunk + done, std::size_t(n - done));
        if (w < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (w <= 0)
            return false;
        done += w;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: ptyrelay LINK FAR_END\n");
        return 2;
    }
    linkPath = argv[1];
    struct sigaction action {};
    action.sa_handler = unplug;
    ::sigaction(SIGTERM, &action, nullptr);

    const int far = ::open(argv[2], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (far < 0 || !makeRaw(far))
        fail(argv[2]);
    // What the far end said to the adapter unplugged before is not this one's.
    ::tcflush(far, TCIFLUSH);

    int master = -1;
    int slave = -1; // kept open: the master reads no hang-up while the console is away
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0 || !makeRaw(slave))
        fail("openpty");
    pointLinkAt(name);
    std::printf("ready\n");
    std::fflush(stdout);

    pollfd fds[2] = {{master, POLLIN, 0}, {far, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if ((fds[0].revents & POLLIN) && !pass(master, far))
            break;
        if ((fds[1].revents & POLLIN) && !pass(far, master))
            break;
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR | POLLNVAL))
            break;
    }
    ::unlink(linkPath);
    return 0;
}
