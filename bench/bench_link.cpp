// Link round-trip benchmark.
//
// Drives M42Link against a responder that answers every command at once on a
// pseudo-terminal, and prints exchanges per second, the median and 99th
// percentile time from sendCommandPacket() to the delivered
// replyPacketReceived(), and that time as a share of the wire time of one
// exchange (24 bytes of 10 bits) at 38400 and 115200 baud. A pseudo-terminal
// moves bytes at once whatever the rate, so the time measured is the
// software's own cost per exchange.
//
//   cmake -S . -B build && cmake --build build -j2 --target bench_link
//   build/bench/bench_link [exchanges per rate, default 5000]

#include "device/m42link.h"
#include "device/m42protocol.h"

#include "ptypair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Answers every twelve-byte command with a reply from the addressed doser.
class InstantResponder
{
public:
    explicit InstantResponder(const PtyPair& pty) : pty(pty), thread([this] { serve(); }) {}
    ~InstantResponder()
    {
        stopping = true;
        thread.join();
    }

private:
    void serve()
    {
        QByteArray pending;
        while (!stopping) {
            if (!pty.waitReadable(20))
                continue;
            pending += pty.readMaster(M42DataPacket::Size - int(pending.size()), 0);
            if (pending.size() < M42DataPacket::Size)
                continue;
            const M42DataPacket cmd(reinterpret_cast<const quint8*>(pending.constData()));
            pending.clear();
            M42DataPacket reply;
            reply.source = cmd.deviceId & M42Protocol::AddressMask;
            reply.code = cmd.code;
            reply.param = cmd.param;
            reply.status = 0x01;
            reply.setValue(12.5, 1);
            QByteArray wire(M42DataPacket::Size, '\0');
            reply.toWire(reinterpret_cast<quint8*>(wire.data()));
            pty.writeMaster(wire);
        }
    }

    const PtyPair& pty;
    std::atomic<bool> stopping {false};
    std::thread thread;
};

struct Figures
{
    double perSecond = 0;
    double medianMs = 0;
    double p99Ms = 0;
    int substitutes = 0;
};

Figures measure(M42Link& link, int exchanges)
{
    std::vector<qint64> nanos;
    nanos.reserve(size_t(exchanges));
    QElapsedTimer total;
    QElapsedTimer one;
    int substitutes = 0;
    QEventLoop loop;
    M42DataPacket cmd;

    auto sendNext = [&] {
        cmd.clear();
        cmd.deviceId = quint8(1 + nanos.size() % 5);
        one.start();
        link.sendCommandPacket(cmd);
    };
    const auto connection = QObject::connect(
        &link, &M42Link::replyPacketReceived, &loop, [&](M42DataPacket p, quint32 index, quint32) {
            nanos.push_back(one.nsecsElapsed());
            if (index == 0 || p.mainbits != 0)
                ++substitutes;
            if (int(nanos.size()) < exchanges)
                sendNext();
            else
                loop.quit();
        });
    total.start();
    sendNext();
    loop.exec();
    const double seconds = double(total.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);

    std::sort(nanos.begin(), nanos.end());
    Figures f;
    f.perSecond = double(exchanges) / seconds;
    f.medianMs = double(nanos[nanos.size() / 2]) / 1e6;
    f.p99Ms = double(nanos[std::min(nanos.size() - 1, nanos.size() * 99 / 100)]) / 1e6;
    f.substitutes = substitutes;
    return f;
}

double wireTimeMs(int baud)
{
    return 24.0 * 10.0 * 1000.0 / double(baud);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int exchanges = argc > 1 ? qMax(100, QByteArray(argv[1]).toInt()) : 5000;
    QTextStream out(stdout);

    PtyPair pty;
    if (!pty.isValid()) {
        out << "no pseudo-terminal\n";
        return 1;
    }
    InstantResponder responder(pty);
    M42Link link;
    if (link.openPort(pty.slavePath()) != 1) {
        out << "cannot open " << pty.slavePath() << "\n";
        return 1;
    }
    link.setReadTimeout(M42Link::ReplyTimeoutMs);
    measure(link, 200); // warm-up

    out << "exchanges per rate: " << exchanges << "\n";
    for (const int baud : {38400, 115200}) {
        link.setBaudRate(baud);
        const Figures f = measure(link, exchanges);
        const double wire = wireTimeMs(baud);
        out << QString::asprintf(
            "%6d baud: %8.0f exchanges/s, median %.3f ms, p99 %.3f ms, wire time %.3f ms, "
            "median/wire %.1f %%, p99/wire %.1f %%, substitutes %d\n",
            baud, f.perSecond, f.medianMs, f.p99Ms, wire, 100.0 * f.medianMs / wire,
            100.0 * f.p99Ms / wire, f.substitutes);
    }
    out.flush();
    return 0;
}
