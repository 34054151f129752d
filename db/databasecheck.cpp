#include "databasecheck.h"

#include "core/trace.h"
#include "db/dbconnection.h"

#include <QFile>
#include <QFileInfo>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

namespace {

constexpr int FullPercent = 100;
constexpr qint64 BytesPerMB = 1000 * 1000;
// quick_check reads each page of the file once for its tree walk, and then the
// tables' pages again as it goes through their rows (ten years: 0.8 of the
// file more). After a power cut the walk is nearly all the time: it reads a
// cold file out of order, the second pass finds it in memory.
constexpr double RereadPerFileByte = 0.8;
constexpr int WalkPercent = 95;

// How far the check has come after reading done bytes of a file of fileBytes.
int percentAfter(qint64 done, qint64 fileBytes)
{
    if (done <= fileBytes)
        return int(done * WalkPercent / fileBytes);
    const double reread = double(done - fileBytes) / (double(fileBytes) * RereadPerFileByte);
    return WalkPercent + int(std::min(1.0, reread) * (FullPercent - WalkPercent));
}

// Bytes the thread has asked read() for so far (rchar of proc(5)): SQLite
// reads the file with pread, a page at a time, in the one call that runs the
// whole check; nothing else tells how far it has come. -1 when unreadable.
qint64 bytesReadBy(qint64 threadId)
{
    QFile io(QStringLiteral("/proc/self/task/%1/io").arg(threadId));
    if (threadId <= 0 || !io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(int(qstrlen("rchar:"))).trimmed().toLongLong();
    }
    return -1;
}

qint64 sizeOf(const QString& fileName)
{
    return QFileInfo(fileName).size() + QFileInfo(fileName + QStringLiteral("-wal")).size();
}

} // namespace

// Shared by the object and its worker, which may outlive each other's
// destructor by a moment; the connection is reached only under the lock.
struct DatabaseCheck::Job
{
    std::mutex lock;
    const DbConnection* connection = nullptr;
    bool stop = false;
    std::atomic<qint64> threadId{0};
    std::atomic<qint64> readAtStart{0};
    qint64 fileBytes = 1;
    qint64 readInAll = 0;
    QString health;

    void interrupt()
    {
        const std::lock_guard<std::mutex> held(lock);
        stop = true;
        if (connection)
            connection->interrupt();
    }

    void run(const QString& fileName)
    {
        threadId = qint64(syscall(SYS_gettid));
        readAtStart = std::max<qint64>(0, bytesReadBy(threadId));
        DbConnection checked(fileName);
        // Another program holding the file (a backup tool, a sqlite3 shell)
        // only delays the check: it is no damage.
        checked.setBusyTimeout(std::numeric_limits<int>::max());
        {
            const std::lock_guard<std::mutex> held(lock);
            if (stop)
                return;
            connection = &checked;
        }
        const QString found = checked.quickCheck();
        readInAll = bytesReadBy(threadId) - readAtStart;
        const std::lock_guard<std::mutex> held(lock);
        connection = nullptr;
        health = found;
    }
};

DatabaseCheck::DatabaseCheck(const QString& fileName, QObject* parent)
    : QObject(parent)
    , file(fileName)
{
    progressTimer.setInterval(ProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &DatabaseCheck::tick);
}

DatabaseCheck::~DatabaseCheck()
{
    if (!worker)
        return;
    job->interrupt();
    worker->wait();
}

void DatabaseCheck::start()
{
    if (worker || isDone())
        return;
    job = std::make_shared<Job>();
    job->fileBytes = std::max<qint64>(1, sizeOf(file));
    const std::shared_ptr<Job> shared = job;
    const QString name = file;
    worker.reset(QThread::create([shared, name] { shared->run(name); }));
    connect(worker.get(), &QThread::finished, this, &DatabaseCheck::finish);
    worker->start(QThread::LowPriority);
    progressTimer.start();
}

int DatabaseCheck::percent() const
{
    if (isDone())
        return FullPercent;
    return lastPercent;
}

void DatabaseCheck::tick()
{
    if (!worker)
        return;
    const qint64 read = bytesReadBy(job->threadId);
    if (read < 0)
        return;
    const qint64 done = std::max<qint64>(0, read - job->readAtStart);
    const int estimate = std::min(MostPercentBeforeResult, percentAfter(done, job->fileBytes));
    lastPercent = std::max(lastPercent, estimate);
    emit progressed(lastPercent);
}

void DatabaseCheck::finish()
{
    worker->wait();
    worker.reset();
    progressTimer.stop();
    {
        const std::lock_guard<std::mutex> held(job->lock);
        health = job->health.isEmpty() ? QStringLiteral("the check did not run") : job->health;
    }
    trace(QStringLiteral("\ndata.db check read %1 MB of a %2 MB file: %3\n")
              .arg(job->readInAll / BytesPerMB)
              .arg(job->fileBytes / BytesPerMB)
              .arg(health));
    emit progressed(FullPercent);
    emit finished(health);
}
