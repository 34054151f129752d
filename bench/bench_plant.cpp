// A plant of 30 dosing lines: 30 data.db files, each with its console's
// PlantLink (30 MQTT connections), one broker, the built m42collect and one
// PostgreSQL. Measures how long a record takes from its commit in data.db
// (the outbox entry's madeUtc) to its row in PostgreSQL (stored_utc), at the
// plant's rate and at ten times it, and how fast an hour's backlog of every
// line is caught up after a collector outage. Both clocks are this machine's.
#include "plantlinefile.h"

#include "mosquittoserver.h"
#include "postgresserver.h"
#include "testworkdir.h"

#include "plant/plantlink.h"
#include "plant/plantsettings.h"
#include "net/mqttclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// At these figures an hour is 50 batches and 500 events per line, so the backlog written by
// writeHourBacklog() is 30 × 550 = 16500 writes.
constexpr int Lines = 30;
constexpr int BatchesPerHour = 50;
constexpr int EventsPerBatch = 10;
constexpr qint64 HourMs = 3600 * 1000;
// Longer than one batch period at speed 1 (72 s), so each line writes at least one batch in the
// phase, and a second one if its offset is below 48 s.
constexpr int PlantRunS = 120;
constexpr int HeadroomRunS = 60;
constexpr int HeadroomSpeed = 10;
// Rows one batch entry stands for across the tables: the batch itself, its tasks and the doses of
// each task. Only the rows/s figure uses it; checkCounts() works out the tables separately.
constexpr int RowsPerBatch = 1 + PlantLineFile::Tasks + PlantLineFile::Tasks * PlantLineFile::DosesPerTask;
constexpr int DrainWaitMs = 300000;
constexpr int CheckEveryMs = 50;
constexpr int CollectorWaitMs = 15000;
constexpr int StopWaitMs = 10000;
constexpr int ConnectSettleMs = 1000;
// A fixed seed gives the same line offsets on each run, so the results of two runs compare the
// same schedule.
constexpr quint32 Seed = 42;
const QString Site = QStringLiteral("plant-a");
const QString Online = QStringLiteral("online");

// One planned write. atMs counts from the start of the phase and matters only to runInRealTime();
// writeHourBacklog() passes 0 because write() never reads it.
struct Write
{
    qint64 atMs = 0;
    int line = 0;
    bool batch = false;
};

// Running totals for the whole run, not for one phase: the tables are not emptied between phases,
// so the stored counts are cumulative too.
struct Expected
{
    qint64 batches = 0;
    qint64 events = 0;
};

// An entry as the line's file reported it, kept with its line index so that reportLatency() can
// find the matching row later.
struct DoneEntry
{
    int line = 0;
    PlantLineFile::Made made;
};

// Index 0 gives "line-01" and index 29 "line-30". The same name goes to the line's file, its MQTT
// settings and the lookup key in reportLatency(), so all three must keep using this function.
QString lineName(int index)
{
    return QStringLiteral("line-%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

PlantSettings plantSettings(int port, const QString& line)
{
    PlantSettings s;
    s.mqtt.host = QStringLiteral("127.0.0.1");
    s.mqtt.port = port;
    s.site = Site;
    s.line = line;
    // The id must differ per line: an MQTT broker drops the older connection when a second client
    // arrives with the same id.
    s.mqtt.clientId = QStringLiteral("m42console-%1-%2").arg(Site, line);
    s.mqtt.cleanSession = true;
    // Built after site and line are set, because prefix() is read from this same object. The
    // broker publishes the will if the connection is lost without a proper disconnect.
    s.mqtt.willTopic = s.prefix() + QStringLiteral("status");
    s.mqtt.willPayload = QByteArrayLiteral("offline");
    return s;
}

// Every line's writes over durationS at speed times the plant's rate: a batch
// every batch period and an event every tenth of it, each line from a random offset.
std::vector<Write> schedule(int durationS, int speed, QRandomGenerator& random)
{
    // At speed 1 this is 3600000 / 50 = 72000 ms, with an event every 7200 ms; at speed 10 it is
    // 7200 ms and 720 ms. The speed must leave an event period of at least 1 ms, or the event loop
    // below would never advance.
    const qint64 batchPeriodMs = HourMs / (BatchesPerHour * speed);
    const qint64 eventPeriodMs = batchPeriodMs / EventsPerBatch;
    const qint64 endMs = qint64(durationS) * 1000;
    std::vector<Write> writes;
    for (int line = 0; line < Lines; ++line) {
        // The offset lies below one period, so the lines do not all write at once. Over 60 s at
        // speed 10 a line gets 8 or 9 batches and 83 or 84 events, depending on its offsets.
        for (qint64 t = qint64(random.bounded(int(batchPeriodMs))); t < endMs; t += batchPeriodMs)
            writes.push_back({t, line, true});
        for (qint64 t = qint64(random.bounded(int(eventPeriodMs))); t < endMs; t += eventPeriodMs)
            writes.push_back({t, line, false});
    }
    // runInRealTime() walks the list once and needs it in time order, while the loops above
    // produce it line by line. Writes due in the same millisecond may come in either order.
    std::sort(writes.begin(), writes.end(), [](const Write& a, const Write& b) { return a.atMs < b.atMs; });
    return writes;
}

qint64 percentile(const std::vector<qint64>& sorted, double fraction)
{
    const auto rank = size_t(fraction * double(sorted.size()) + 0.999999);
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

class Plant
{
public:
    Plant(const QString& dir, MosquittoServer& broker, PostgresServer& database)
        : broker(broker), database(database), iniPath(QDir(dir).filePath(QStringLiteral("m42collect.ini"))),
          collectorPath(QDir(dir).filePath(QStringLiteral("m42collect")))
    {
        // A copy: a rebuild of m42collect during the run must not change the program between its starts.
        QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/../m42collect"), collectorPath);
        for (int i = 0; i < Lines; ++i)
            files.push_back(std::make_unique<PlantLineFile>(QDir(dir).filePath(lineName(i)), lineName(i)));
        // Needs the finished files, since each link takes its line name and database path from
        // one. Links and files share the same index, which write() relies on.
        for (const auto& file : files)
            links.push_back(std::make_unique<PlantLink>(plantSettings(broker.port(), file->line()), file->fileName()));
        MqttSettings watch;
        watch.host = QStringLiteral("127.0.0.1");
        watch.port = broker.port();
        watch.clientId = QStringLiteral("bench-plant-watch");
        watcher = std::make_unique<MqttClient>(watch);
        watcher->subscribe(QStringLiteral("v1/%1/collector/status").arg(Site), 1);
        // Connected before start() so that no status message is missed. The payload only reaches
        // collectorStatus while events are processed, which waitFor() does.
        QObject::connect(watcher.get(), &MqttClient::messageArrived,
                         [this](const QString&, const QByteArray& payload) { collectorStatus = QString::fromUtf8(payload); });
        watcher->start();
    }

    ~Plant()
    {
        // The links go first, while the files they were given still exist. The collector is then
        // stopped by signal, because destroying a running QProcess would kill it outright.
        links.clear();
        stopCollector();
    }

    bool isReady() const
    {
        return std::all_of(files.begin(), files.end(), [](const auto& file) { return file->isReady(); });
    }

    bool writeIni()
    {
        QFile ini(iniPath);
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        // The port fills %1 first; the two-argument arg() then fills %2 and %3 in one pass, so a
        // percent sign inside conninfo is not taken for a placeholder.
        ini.write(QStringLiteral("[mqtt]\nhost=127.0.0.1\nport=%1\nsite=%2\n[postgresql]\nconninfo=%3\n")
                      .arg(broker.port())
                      .arg(Site, database.conninfo())
                      .toUtf8());
        return true;
    }

    // Replaces the previous QProcess, so an earlier collector must be stopped first. Success means
    // only that the program was launched; whether it has reached the broker is for
    // waitCollectorOnline() to tell.
    bool startCollector()
    {
        collector = std::make_unique<QProcess>();
        collector->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        collector->start(collectorPath, {QStringLiteral("--config"), iniPath});
        return collector->waitForStarted(CollectorWaitMs);
    }

    bool waitCollectorOnline()
    {
        return waitFor([this] { return collectorStatus == Online; }, CollectorWaitMs);
    }

    void stopCollector()
    {
        // Makes the call harmless when nothing was started or the process has already ended, as
        // the destructor may find it.
        if (!collector || collector->state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(collector->processId()), SIGTERM);
        collector->waitForFinished(StopWaitMs);
    }

    // Writes at their moments, in real time, from now on.
    bool runInRealTime(const std::vector<Write>& writes)
    {
        QElapsedTimer clock;
        clock.start();
        for (const Write& w : writes) {
            // Measured against the phase clock and not the previous write, so delays do not add
            // up: a write due at 5000 ms sleeps 200 ms if the clock shows 4800, and goes out at
            // once if it shows 5100. Late writes are never skipped.
            const qint64 wait = w.atMs - clock.elapsed();
            if (wait > 0)
                QThread::msleep(quint64(wait));
            if (!write(w))
                return false;
        }
        return true;
    }

    // One hour's records of every line, as fast as data.db takes them.
    bool writeHourBacklog()
    {
        for (int line = 0; line < Lines; ++line) {
            for (int batch = 0; batch < BatchesPerHour; ++batch) {
                if (!write({0, line, true}))
                    return false;
                for (int event = 0; event < EventsPerBatch; ++event) {
                    if (!write({0, line, false}))
                        return false;
                }
            }
        }
        return true;
    }

    // Every outbox emptied by acks and PostgreSQL holding what was written.
    bool waitAllStored(int timeoutMs)
    {
        // The local queues are asked first, so PostgreSQL is not queried over and over while
        // entries are still on their way. The time limit applies to each of the two waits
        // separately.
        if (!waitFor([this] { return allQueuesEmpty(); }, timeoutMs))
            return false;
        return waitFor([this] { return countsMatch(); }, timeoutMs);
    }

    qint64 queuedTotal()
    {
        qint64 total = 0;
        for (const auto& file : files)
            total += file->queued();
        return total;
    }

    // Prints the counts and whether they are exactly what was written.
    bool checkCounts(const char* phase)
    {
        const QList<qint64> counts = storedCounts();
        const QList<qint64> want = expectedCounts();
        const bool exact = counts == want;
        std::printf("%s counts: batches %lld/%lld, tasks %lld/%lld, doses %lld/%lld, events %lld/%lld, rejected %lld/0 "
                    "(stored/expected): %s\n",
                    phase, counts.value(0), want.value(0), counts.value(1), want.value(1), counts.value(2),
                    want.value(2), counts.value(3), want.value(3), counts.value(4), exact ? "exact" : "MISMATCH");
        return exact;
    }

    // Latency of every entry written since from, and the rate PostgreSQL took them.
    bool reportLatency(const char* phase, qsizetype from, qint64 phaseStartMs)
    {
        QString rows;
        if (!database.runSql(QStringLiteral("SELECT line, 'event', seq::text, (extract(epoch FROM stored_utc) * 1000)::bigint "
                                            "FROM m42_event UNION ALL SELECT line, 'batch', uuid, "
                                            "(extract(epoch FROM stored_utc) * 1000)::bigint FROM m42_batch"),
                             &rows))
            return false;
        // Keyed by line, kind and id, for example "line-03/event/17". The line keeps equal
        // sequence numbers of different lines apart, and the kind must match the literals in the
        // query above. Rows of earlier phases are loaded too but not looked up.
        QHash<QString, qint64> stored;
        for (const QString& row : rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QStringList f = row.split(QLatin1Char('|'));
            if (f.size() == 4)
                stored.insert(f[0] + QLatin1Char('/') + f[1] + QLatin1Char('/') + f[2], f[3].toLongLong());
        }
        std::vector<qint64> latencies;
        qint64 lastStored = phaseStartMs;
        qint64 batches = 0;
        qint64 missing = 0;
        for (qsizetype i = from; i < done.size(); ++i) {
            const PlantLineFile::Made& m = done[i].made;
            const QString key = m.kind == QLatin1String("batch") ? m.key : QString::number(m.seq);
            const auto it = stored.constFind(lineName(done[i].line) + QLatin1Char('/') + m.kind + QLatin1Char('/') + key);
            // An entry without a row has no latency; it is left out of the percentiles and makes
            // the result false at the end.
            if (it == stored.constEnd()) {
                ++missing;
                continue;
            }
            latencies.push_back(*it - m.madeMs);
            lastStored = std::max(lastStored, *it);
            batches += m.kind == QLatin1String("batch") ? 1 : 0;
        }
        // percentile(), front() and back() below need at least one value.
        if (latencies.empty())
            return false;
        std::sort(latencies.begin(), latencies.end());
        const qint64 entries = qint64(latencies.size());
        // Runs from the start of the phase to the last row stored, so in a paced phase the rate
        // mostly reflects the schedule and not the fastest the collector could go.
        const double seconds = double(lastStored - phaseStartMs) / 1000.0;
        // A batch entry counts as RowsPerBatch rows and an event entry as one.
        const qint64 rowCount = batches * RowsPerBatch + (entries - batches);
        std::printf("%s: %lld entries (%lld batches, %lld events) stored over %.1f s: %.1f entries/s, %.1f rows/s\n",
                    phase, entries, batches, entries - batches, seconds, double(entries) / seconds,
                    double(rowCount) / seconds);
        std::printf("%s latency data.db commit -> PostgreSQL row: median %lld ms, p99 %lld ms, max %lld ms, "
                    "min %lld ms (target p99 < 1000 ms)\n",
                    phase, percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.back(),
                    latencies.front());
        if (missing > 0)
            std::printf("%s: %lld entries written have no row in PostgreSQL\n", phase, missing);
        return missing == 0;
    }

    qsizetype writtenEntries() const { return done.size(); }

private:
    // The one path by which records enter a data.db file here. It logs the entries the file
    // reports, adds them to the expected totals and then tells the line's link that its outbox has
    // changed. Totals follow what was reported as made, not the number of calls, so entries
    // reported by a failed write count as well.
    bool write(const Write& w)
    {
        PlantLineFile& file = *files[size_t(w.line)];
        QList<PlantLineFile::Made> made;
        const bool ok = w.batch ? file.writeBatch(made) : file.writeEvent(int(expected.events), made);
        for (const PlantLineFile::Made& m : made)
            done.append({w.line, m});
        (w.batch ? expected.batches : expected.events) += made.size();
        links[size_t(w.line)]->outboxChanged();
        return ok;
    }

    // Polls the condition, testing it once before any waiting, so one that already holds returns
    // at once. Results can be noticed a polling interval late, which the catch-up time includes.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            // Delivers the watcher's messages to this thread; without it collectorStatus would
            // never change. The call returns as soon as no events are pending, so the sleep after
            // it is what paces the loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, CheckEveryMs);
            QThread::msleep(CheckEveryMs);
        }
        return true;
    }

    bool allQueuesEmpty()
    {
        return std::all_of(files.begin(), files.end(), [](const auto& file) { return file->queued() == 0; });
    }

    QList<qint64> storedCounts() const
    {
        QString out;
        // One statement, so all five counts come from the same snapshot. Their order must match
        // expectedCounts().
        database.runSql(QStringLiteral("SELECT (SELECT count(*) FROM m42_batch), (SELECT count(*) FROM m42_task), "
                                       "(SELECT count(*) FROM m42_dose), (SELECT count(*) FROM m42_event), "
                                       "(SELECT count(*) FROM m42_rejected)"),
                        &out);
        QList<qint64> counts;
        // Empty output splits into a single empty field and gives the list {0}, which can never
        // equal the five expected values, so a query without a result reads as a mismatch.
        for (const QString& field : out.trimmed().split(QLatin1Char('|')))
            counts.append(field.toLongLong());
        return counts;
    }

    QList<qint64> expectedCounts() const
    {
        const qint64 tasks = expected.batches * PlantLineFile::Tasks;
        return {expected.batches, tasks, tasks * PlantLineFile::DosesPerTask, expected.events, 0};
    }

    bool countsMatch() const { return storedCounts() == expectedCounts(); }

    MosquittoServer& broker;
    PostgresServer& database;
    QString iniPath;
    QString collectorPath;
    std::vector<std::unique_ptr<PlantLineFile>> files;
    std::vector<std::unique_ptr<PlantLink>> links;
    std::unique_ptr<MqttClient> watcher;
    QString collectorStatus;
    std::unique_ptr<QProcess> collector;
    // Grows over the whole run. A phase remembers writtenEntries() at its start and reports from
    // that index on.
    QList<DoneEntry> done;
    Expected expected;
};

// Real time at speed times the plant's rate; prints rate, latency and counts.
bool realTimePhase(Plant& plant, const char* name, int durationS, int speed, QRandomGenerator& random)
{
    const std::vector<Write> writes = schedule(durationS, speed, random);
    const qsizetype from = plant.writtenEntries();
    // Wall-clock time, because it is compared with PostgreSQL's stored_utc; an elapsed timer has
    // no common origin with it.
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    if (!plant.runInRealTime(writes)) {
        std::printf("%s: data.db refused a write\n", name);
        return false;
    }
    if (!plant.waitAllStored(DrainWaitMs)) {
        std::printf("%s: not everything stored within %d s after the last write; %lld entries still queued\n", name,
                    DrainWaitMs / 1000, plant.queuedTotal());
        plant.checkCounts(name);
        return false;
    }
    const bool arrived = plant.reportLatency(name, from, startMs);
    // checkCounts() stands first so that the counts are printed even when entries were missing.
    return plant.checkCounts(name) && arrived;
}

// Stops the collector, writes the backlog, then times the restart until everything is stored.
// Latencies are not reported, since they would mostly measure how long the collector was down.
bool catchUpPhase(Plant& plant)
{
    const char* name = "catch-up after 1 h outage";
    plant.stopCollector();
    const qsizetype from = plant.writtenEntries();
    QElapsedTimer clock;
    clock.start();
    if (!plant.writeHourBacklog()) {
        std::printf("%s: data.db refused a write\n", name);
        return false;
    }
    const qint64 entries = plant.writtenEntries() - from;
    std::printf("%s: %lld entries written into %d data.db files in %.1f s while the collector was stopped\n", name,
                entries, Lines, double(clock.elapsed()) / 1000.0);
    // Restarted before the launch, so the collector's start-up and connection count towards the
    // catch-up time. If each write makes one entry, the 60 s target means at least 16500 / 60 =
    // 275 entries/s.
    clock.restart();
    if (!plant.startCollector()) {
        std::printf("%s: m42collect did not start\n", name);
        return false;
    }
    if (!plant.waitAllStored(DrainWaitMs)) {
        std::printf("%s: not caught up within %d s; %lld entries still queued\n", name, DrainWaitMs / 1000,
                    plant.queuedTotal());
        plant.checkCounts(name);
        return false;
    }
    const double seconds = double(clock.elapsed()) / 1000.0;
    std::printf("%s: %lld entries, every outbox empty and stored %.1f s after m42collect started: %.0f entries/s "
                "(target < 60 s)\n",
                name, entries, seconds, double(entries) / seconds);
    return plant.checkCounts(name);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Figures appear as each phase ends, also when written to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Declared before the servers and the plant, so it is destroyed after them, once they no
    // longer use the directory. The plant likewise comes after the servers it holds references to.
    TestWorkDir workDir;
    MosquittoServer broker;
    // The broker is never restarted here, and the test broker's save after every
    // change (57 MB with an hour's queue) would be measured instead of the plant's,
    // which saves once a minute.
    broker.setPersistent(false);
    PostgresServer database;
    if (!broker.start() || !database.start()) {
        std::fprintf(stderr, "servers: %s %s\n", qPrintable(broker.problem()), qPrintable(database.problem()));
        return 1;
    }
    Plant plant(workDir.path(), broker, database);
    // The order matters: the collector is started with the ini file, and only a started collector
    // can report itself online. The first step that fails ends the chain.
    if (!plant.isReady() || !plant.writeIni() || !plant.startCollector() || !plant.waitCollectorOnline()) {
        std::fprintf(stderr, "plant: data.db files or m42collect not ready\n");
        return 1;
    }
    // The consoles' connections settle before the clock runs.
    QThread::msleep(ConnectSettleMs);
    // Both paced phases draw from this one generator, so an extra draw in the first changes the
    // offsets of the second.
    QRandomGenerator random(Seed);
    bool exact = realTimePhase(plant, "plant rate (50 batches/h/line)", PlantRunS, 1, random);
    // The phase stands left of && so that it runs and prints its figures even after an earlier one
    // failed.
    exact = realTimePhase(plant, "10x plant rate", HeadroomRunS, HeadroomSpeed, random) && exact;
    exact = catchUpPhase(plant) && exact;
    std::printf("%s\n", exact ? "every phase: nothing lost, nothing doubled" : "FAULT: counts differ (see above)");
    return exact ? 0 : 1;
}
