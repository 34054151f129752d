// The cost of one counted discharge under each journal and sync choice.
//
// Builds a data.db with the console's tables and indexes (1000 batches, 5000
// task rows), then runs the statement each counted discharge runs, in its own
// transaction as the console does, under: a rollback journal with FULL sync
// (SQLite's default, the console before makeDurable), a rollback journal with
// EXTRA, a write-ahead log with FULL (makeDurable) and with NORMAL; then the
// console's whole record of a discharge (intent, then count with the intent
// closed) on the old and the new journal. Prints the time per discharge
// (median, p99) and the fsync/fdatasync calls per discharge.
//
// The sync calls are counted by interposing fsync and fdatasync in this
// program: SQLite is a shared library, so its calls land here first and go on
// to the C library. That needs no tracer (strace is not on every panel PC, and
// ptrace slows the calls it counts) and counts exactly the timed updates.
//
// The times are the disk's: run it on the card a panel PC writes to.
//   cmake --build build --target bench_durability
//   build/bench/bench_durability [updates] [directory] 2>/dev/null

#include "db/dbconnection.h"
#include "db/statements.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<long> fileSyncs{0};
std::atomic<long> directorySyncs{0};

void countSync(int fd)
{
    struct stat status {};
    const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    ++(directory ? directorySyncs : fileSyncs);
}

using SyncCall = int (*)(int);

SyncCall next(const char* name)
{
    return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    static const SyncCall real = next("fsync");
    countSync(fd);
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    static const SyncCall real = next("fdatasync");
    countSync(fd);
    return real(fd);
}

namespace {

constexpr int DefaultUpdates = 500;
constexpr int WarmUpdates = 20;
constexpr int Batches = 1000;
constexpr int DosersPerBatch = 5;
constexpr double NsPerMs = 1e6;
constexpr double P99 = 0.99;

void exec(DbConnection& db, const char* sql, const QList<DbValue>& values = {})
{
    db.exec(QString::fromUtf8(sql), values);
}

void buildRecord(const QString& path)
{
    DbConnection db(path);
    for (const char* create : {Statements::createAdmin, Statements::createProduct, Statements::createButch,
                               Statements::createTask, Statements::createTaskButchIndex,
                               Statements::createTaskProductIndex, Statements::createButchDateIndex,
                               Statements::createButchEndIndex, Statements::createDischargeIntent})
        exec(db, create);
    exec(db, "BEGIN");
    for (qint64 id = 1; id <= Batches; ++id) {
        exec(db, Statements::insertButch, {"01.02.2024", "08:00:00", "09:00:00", "01.02.2024"});
        for (int d = 1; d <= DosersPerBatch; ++d) {
            exec(db, Statements::insertTask,
                 {id, d, "08:00:00", "09:00:00", "250.00", "250.10", "-0.10", QStringLiteral("Продукт %1").arg(d),
                  "кг", "01.02.2024", "01.02.2024"});
        }
    }
    exec(db, "COMMIT");
}

using Write = void (*)(DbConnection&, int);

struct Choice
{
    const char* name;
    std::function<void(DbConnection&)> setUp;
    Write write;
};

struct Figures
{
    double medianMs = 0;
    double p99Ms = 0;
    double fileSyncsPerUpdate = 0;
    double directorySyncsPerUpdate = 0;
};

// One discharge after another on the last batch, as a running batch writes.
void discharge(DbConnection& db, int n)
{
    const double done = 0.25 * n;
    exec(db, Statements::countUpload,
         {QString::number(done, 'f', 2), QString::number(250.0 - done, 'f', 2), qint64(Batches), n % DosersPerBatch + 1});
}

// A counted discharge as the console writes it now: the intent before the
// discharge is ordered, then the count with the intent closed, in one
// transaction.
void dischargeWithIntent(DbConnection& db, int n)
{
    const int doser = n % DosersPerBatch + 1;
    exec(db, Statements::openIntent, {qint64(Batches), doser, QStringLiteral("7.1"), "01.02.2024", "08:00"});
    exec(db, "BEGIN IMMEDIATE");
    discharge(db, n);
    exec(db, Statements::closeIntent, {qint64(Batches), doser});
    exec(db, "COMMIT");
}

Figures measure(const QString& path, const Choice& choice, int updates)
{
    DbConnection db(path);
    choice.setUp(db);
    for (int n = 0; n < WarmUpdates; ++n)
        choice.write(db, n);
    std::vector<qint64> times;
    times.reserve(size_t(updates));
    fileSyncs = 0;
    directorySyncs = 0;
    QElapsedTimer clock;
    for (int n = 0; n < updates; ++n) {
        clock.start();
        choice.write(db, WarmUpdates + n);
        times.push_back(clock.nsecsElapsed());
    }
    Figures figures;
    figures.fileSyncsPerUpdate = double(fileSyncs) / updates;
    figures.directorySyncsPerUpdate = double(directorySyncs) / updates;
    std::sort(times.begin(), times.end());
    figures.medianMs = double(times[times.size() / 2]) / NsPerMs;
    const auto p99 = size_t(std::ceil(P99 * double(times.size()))) - 1;
    figures.p99Ms = double(times[std::min(p99, times.size() - 1)]) / NsPerMs;
    return figures;
}

std::function<void(DbConnection&)> pragmas(const char* journal, const char* sync)
{
    return [journal, sync](DbConnection& db) {
        exec(db, journal);
        exec(db, sync);
    };
}

} // namespace

int main(int argc, char* argv[])
{
    const int updates = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : DefaultUpdates;
    const QString where = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    QTextStream out(stdout);
    QTemporaryDir work(QDir(where).filePath(QStringLiteral("bench-durability-XXXXXX")));
    if (!work.isValid()) {
        out << "Cannot make a directory in " << where << "\n";
        return 1;
    }
    const QString record = work.filePath(QStringLiteral("record.db"));
    buildRecord(record);

    const Choice choices[] = {
        {"DELETE + FULL, update only", pragmas("PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"), discharge},
        {"DELETE + EXTRA", pragmas("PRAGMA journal_mode=DELETE", "PRAGMA synchronous=EXTRA"), discharge},
        {"WAL + FULL", [](DbConnection& db) { db.makeDurable(); }, discharge},
        {"WAL + NORMAL", pragmas("PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"), discharge},
        {"DELETE + FULL, with intent", pragmas("PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"),
         dischargeWithIntent},
        {"WAL + FULL, with intent", [](DbConnection& db) { db.makeDurable(); }, dischargeWithIntent},
    };
    out << "One counted discharge: the update alone in its own transaction (before), or the intent and then the "
           "update with the intent closed in one transaction (the console now), " << updates << " discharges on "
        << Batches * DosersPerBatch << " task rows, in " << where << "\n";
    out << QStringLiteral("%1 %2 %3 %4\n")
               .arg(QStringLiteral("journal + sync"), -28)
               .arg(QStringLiteral("median ms"), 10)
               .arg(QStringLiteral("p99 ms"), 10)
               .arg(QStringLiteral("syncs/discharge (file + directory)"), 33);
    int index = 0;
    for (const Choice& choice : choices) {
        const QString copy = work.filePath(QStringLiteral("data-%1.db").arg(++index));
        QFile::copy(record, copy);
        const Figures f = measure(copy, choice, updates);
        out << QStringLiteral("%1 %2 %3 %4 (%5 + %6)\n")
                   .arg(QString::fromLatin1(choice.name), -28)
                   .arg(f.medianMs, 10, 'f', 3)
                   .arg(f.p99Ms, 10, 'f', 3)
                   .arg(f.fileSyncsPerUpdate + f.directorySyncsPerUpdate, 18, 'f', 2)
                   .arg(f.fileSyncsPerUpdate, 0, 'f', 2)
                   .arg(f.directorySyncsPerUpdate, 0, 'f', 2);
        out.flush();
    }
    return 0;
}
