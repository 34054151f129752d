/*
 * Turns SIGINT and SIGTERM into queued work for the event loop. The static handler writes the
 * signal number as one byte into a pipe, the notifier sees the read end become readable, and
 * readSignal() empties the pipe and emits the signal.
 */
#include "core/signalwatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end for the handler; a handler can only reach plain globals.
volatile sig_atomic_t pipeWriteFd = -1;

} // namespace

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    int fds[2];
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the loop in readSignal()
    // stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    // Set before sigaction(), so the first signal already finds the pipe.
    pipeWriteFd = fds[1];

    struct sigaction action {};
    action.sa_handler = &SignalWatcher::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    notifier = std::make_unique<QSocketNotifier>(readEnd.get(), QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
}

SignalWatcher::~SignalWatcher()
{
    if (notifier) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        pipeWriteFd = -1;
    }
}

void SignalWatcher::handle(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (pipeWriteFd >= 0)
        [[maybe_unused]] const auto written = ::write(pipeWriteFd, &byte, 1);
}

void SignalWatcher::readSignal()
{
    unsigned char byte = 0;
    while (::read(readEnd.get(), &byte, 1) == 1)
        emit terminationRequested(byte);
}
