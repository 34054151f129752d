// The collector catching up a backlog of 15 000 outbox entries (one batch with
// its tasks and doses in ten, the rest events), in a PostgreSQL of its own:
// first the store alone (parsed and stored in groups as m42collect does), then
// the whole way from a console's MqttClient through a broker and the built
// m42collect, acked. The second figure includes how fast one client publishes.
#include "../tests/collect/plantenvelopes.h"
#include "mosquittoserver.h"
#include "postgresserver.h"
#include "testworkdir.h"

#include "collect/collector.h"
#include "collect/plantstore.h"
#include "net/mqttclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>

using namespace PlantEnvelopes;

namespace {

constexpr int Entries = 15000;
constexpr int RoundTripEntries = 3000;
// Sequence numbers start at 1, so 10, 20, 30 and so on are batches: 1500 of the 15000 entries, 300
// of the 3000.
constexpr int BatchEvery = 10;
constexpr int WaitMs = 600000;
const QString Line = QStringLiteral("line-1");
const QString Outbox = QStringLiteral("bench-outbox");

// The batch name carries both outbox and seq, so the two runs, which share one database, never
// reuse a name.
Envelope entry(const QString& outbox, int seq)
{
    return seq % BatchEvery == 0 ? batchEnvelope(Line, outbox, seq, QStringLiteral("%1-batch-%2").arg(outbox).arg(seq))
                                 : eventEnvelope(Line, outbox, seq);
}

bool storeBacklog(const QString& conninfo)
{
    // The envelopes are built before the timer starts, so the store figure covers parsing and
    // storing but not making the test data.
    QList<Envelope> backlog;
    for (int seq = 1; seq <= Entries; ++seq)
        backlog.append(entry(QStringLiteral("store-outbox"), seq));
    PlantStore store(Site);
    if (!store.connect(conninfo))
        return false;
    QElapsedTimer timer;
    timer.start();
    qint64 acked = 0;
    for (int from = 0; from < Entries; from += Collector::GroupSize) {
        QList<PlantMessage> group;
        // qMin shortens the last group when Entries is not a multiple of GroupSize.
        for (int i = from; i < qMin(from + Collector::GroupSize, Entries); ++i)
            group.append(PlantMessage::parse(Site, backlog.at(i).topic, backlog.at(i).payload));
        const PlantStore::Result result = store.store(group);
        // The empty check must come before constFirst(), which needs a non-empty list.
        if (!result.committed || result.acks.isEmpty())
            return false;
        // All entries belong to one outbox, so the first ack is enough; after the last group it
        // has to reach 15000 for the run to count as passed.
        acked = result.acks.constFirst().seq;
    }
    std::printf("store: %d entries (%d batches) parsed and stored in groups of %d in %lld ms, acked up to %lld\n",
                Entries, Entries / BatchEvery, Collector::GroupSize, timer.elapsed(), acked);
    return acked == Entries;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TestWorkDir workDir;
    MosquittoServer broker;
    PostgresServer database;
    if (!broker.start() || !database.start()) {
        std::fprintf(stderr, "servers: %s %s\n", qPrintable(broker.problem()), qPrintable(database.problem()));
        return 1;
    }
    if (!storeBacklog(database.conninfo())) {
        std::fprintf(stderr, "store: failed\n");
        return 1;
    }

    QFile ini(QStringLiteral("m42collect.ini"));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    // The port fills %1 first; Site and conninfo then go into %2 and %3 in a single pass, so a
    // percent sign inside one of them is not taken for a placeholder.
    ini.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nsite=%2\n[postgresql]\nconninfo=%3\n")
                  .arg(broker.port()).arg(Site, database.conninfo()).toUtf8());
    // Closing flushes the settings to disk before the collector process reads them.
    ini.close();

    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = QStringLiteral("bench-console");
    MqttClient console(settings);
    const QString ackTopic = QStringLiteral("v1/%1/dosing/%2/ack").arg(Site, Line);
    console.subscribe(ackTopic, 1);
    // The spy exists before start(), so the signal cannot slip past before wait() looks for it.
    QSignalSpy connected(&console, &MqttClient::connected);
    console.start();
    if (!connected.wait(5000))
        return 1;

    // Declared after the servers and so destroyed before them; on an early return QProcess's
    // destructor kills a collector that is still running.
    QProcess collector;
    collector.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    collector.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../m42collect"),
                    { QStringLiteral("--config"), ini.fileName() });
    if (!collector.waitForStarted(5000))
        return 1;
    // waitForStarted() only tells that the process runs, not that it is ready for messages, hence
    // the extra pause, which stays outside the timing.
    QTest::qWait(2000);

    QElapsedTimer timer;
    timer.start();
    for (int seq = 1; seq <= RoundTripEntries; ++seq) {
        const Envelope envelope = entry(Outbox, seq);
        console.publish(envelope.topic, envelope.payload, 1, false);
    }
    const qint64 publishedMs = timer.elapsed();
    // Acks are compared byte for byte, and the one for seq 3000 stands for the whole backlog.
    const QByteArray last = compact({ { "outbox", Outbox }, { "seq", RoundTripEntries } });
    bool done = false;
    QObject::connect(&console, &MqttClient::messageArrived, [&](const QString&, const QByteArray& payload) {
        // Once set, done stays true even if a different ack arrives afterwards.
        done = done || payload == last;
    });
    // The limit counts from the first publish, not from the start of this loop.
    while (!done && timer.elapsed() < WaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (!done) {
        std::fprintf(stderr, "collector backlog: not all acked within %d s\n", WaitMs / 1000);
        return 1;
    }
    std::printf("console to collector: %d entries handed to MqttClient in %lld ms, all acked after %lld ms\n",
                RoundTripEntries, publishedMs, timer.elapsed());
    ::kill(pid_t(collector.processId()), SIGTERM);
    collector.waitForFinished(5000);
    return 0;
}
