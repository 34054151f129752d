/*
 * Makes one copy of the database a day in a single directory and keeps the older ones within a
 * number and a byte budget. start() and then a timer call check(), which does nothing while a copy
 * runs or today's file exists; otherwise it makes room and launches a worker thread, whose end
 * leads to finish(), pruning and backupMade. The dates in the file names are the only record of
 * which copies were made, which is oldest and which may go. Failures are told through
 * backupFailed, and a later tick tries again.
 */
#include "backupkeeper.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

const char* const DayFormat = "yyyy-MM-dd";
// Anchored at both ends, so a name with anything added, such as a temporary suffix, is not taken
// for a finished copy.
const char* const NamePattern = R"(^data-(\d{4}-\d{2}-\d{2})\.db$)";
constexpr qint64 BytesPerMB = ConsoleSettings::BytesPerMB;

struct Room
{
    bool known = false;
    qint64 freeBytes = 0;
    qint64 totalBytes = 0;
};

Room roomOn(const QString& directory)
{
    struct statvfs fs {};
    if (statvfs(QFile::encodeName(directory).constData(), &fs) != 0)
        return {};
    // f_bavail is the space an ordinary process may use, without the blocks reserved for root. The
    // casts come before the products so that they are computed in 64 bits.
    return {true, qint64(fs.f_bavail) * qint64(fs.f_frsize), qint64(fs.f_blocks) * qint64(fs.f_frsize)};
}

// What a copy of the file will take: its pages, those still in the log included.
qint64 copyBytesOf(const QString& source)
{
    // A missing -wal file counts as 0. The log may hold newer versions of pages already in the
    // file, so the sum can exceed the real copy.
    return QFileInfo(source).size() + QFileInfo(source + QStringLiteral("-wal")).size();
}

QString megabytes(qint64 bytes)
{
    // Rounds up, so a single byte shows as 1 and not as 0.
    return QString::number((bytes + BytesPerMB - 1) / BytesPerMB);
}

} // namespace

// Shared by the keeper and its worker: the worker may outlive neither, but
// owning it jointly keeps the stop flag valid whichever lets go first.
struct BackupKeeper::Job
{
    // Set by the keeper's thread while the worker reads it, hence atomic. code needs no such care:
    // the keeper reads it only after the worker has finished.
    std::atomic<bool> stop{false};
    int code = SQLITE_OK;
};

BackupKeeper::BackupKeeper(const DbConnection& connection, const QString& directory, QObject* parent)
    : QObject(parent)
    , db(connection)
    , dir(QDir(directory).absolutePath())
{
    checkTimer.setInterval(CheckIntervalMs);
    connect(&checkTimer, &QTimer::timeout, this, &BackupKeeper::check);
}

BackupKeeper::~BackupKeeper()
{
    if (!worker)
        return;
    // The flag must be set before the wait, or the wait would last for the whole copy. The wait
    // itself is needed because a QThread must not be destroyed while it runs.
    job->stop = true;
    worker->wait();
}

QString BackupKeeper::configuredDirectory(const QString& settingsFile)
{
    return ConsoleSettings(settingsFile).backupDirectory();
}

qint64 BackupKeeper::configuredBudgetBytes(const QString& settingsFile)
{
    return ConsoleSettings(settingsFile).backupBudgetBytes();
}

QString BackupKeeper::fileNameFor(const QDate& day)
{
    return QStringLiteral("data-%1.db").arg(day.toString(QLatin1String(DayFormat)));
}

QDate BackupKeeper::dayOf(const QString& fileName)
{
    static const QRegularExpression pattern(QString::fromLatin1(NamePattern));
    const QRegularExpressionMatch match = pattern.match(fileName);
    // Anything else gives an invalid date, including "data-2027-13-40.db", which fits the pattern
    // but names no real day.
    return match.hasMatch() ? QDate::fromString(match.captured(1), QLatin1String(DayFormat)) : QDate();
}

void BackupKeeper::start()
{
    // Must come before check(): once a worker is writing, its own temporary file would be among
    // those removed.
    removeParts();
    check();
    checkTimer.start();
}

// Returns true only when a copy was launched. A failed attempt leaves no file for today, so the
// next tick starts over.
bool BackupKeeper::check()
{
    if (isRunning())
        return false;
    const QString target = QDir(dir).filePath(fileNameFor(QDate::currentDate()));
    if (QFileInfo::exists(target))
        return false;
    const QString source = db.fileName();
    if (source.isEmpty()) {
        fail(target, QStringLiteral("база данных не открыта"));
        return false;
    }
    // Has to precede makeRoom(), since the free space can only be asked of a directory that
    // exists. mkpath() also succeeds when it is already there.
    if (!QDir().mkpath(dir)) {
        fail(target, QStringLiteral("не удаётся создать каталог %1").arg(QDir::toNativeSeparators(dir)));
        return false;
    }
    // makeRoom() has already reported the reason, so there is no fail() here.
    if (!makeRoom(copyBytesOf(source), target))
        return false;
    launch(source, target);
    return true;
}

void BackupKeeper::launch(const QString& source, const QString& target)
{
    job = std::make_shared<Job>();
    // The thread captures this pointer and the paths by value and never the keeper itself.
    const std::shared_ptr<Job> shared = job;
    worker.reset(QThread::create([shared, source, target] {
        // The worker opens a connection of its own, so the keeper's is not used from a second
        // thread.
        const DbConnection copyFrom(source);
        shared->code = copyFrom.isOpen() ? copyFrom.backupTo(target, [&shared] { return !shared->stop; })
                                         : SQLITE_CANTOPEN;
        // Put back one day, the copy must not pass for the file it was made from.
        if (shared->code == SQLITE_OK && !Outbox::markCopy(target))
            trace(QStringLiteral("\nThe backup %1 is not marked as a copy\n").arg(target));
    }));
    // With the keeper as context, finish() runs in the keeper's thread and not in the worker's.
    // job still belongs to this copy then, because check() launches no other while one is running.
    connect(worker.get(), &QThread::finished, this, [this, target] { finish(*job, target); });
    worker->start(QThread::LowPriority);
}

void BackupKeeper::finish(const Job& done, const QString& target)
{
    // finished is emitted just before the thread really ends, so the wait must come before the
    // object is deleted.
    worker->wait();
    worker.reset();
    // Returning here skips prune(), so a failed copy costs no older one beyond those makeRoom()
    // already removed.
    if (done.code != SQLITE_OK) {
        fail(target, QString::fromUtf8(sqlite3_errstr(done.code)));
        return;
    }
    trace(QStringLiteral("\nBackup of data.db written to %1\n").arg(target));
    // The copy is complete, synced and under its final name.
    prune();
    emit backupMade(target);
}

void BackupKeeper::fail(const QString& target, const QString& why)
{
    trace(QStringLiteral("\nCannot back up data.db to %1: %2\n").arg(target, why));
    emit backupFailed(QStringLiteral("Резервная копия базы data.db не сделана (%1: %2). "
                                     "Проверьте, что диск для копий подключён, доступен для записи "
                                     "и на нём есть место; следующая попытка будет через час.")
                          .arg(QDir::toNativeSeparators(target), why));
}

// Only names this keeper makes are touched: the directory may be shared with
// anything else on a USB drive.
BackupKeeper::Copies BackupKeeper::copies() const
{
    // Taken once, so that all files are measured against the same day. With today the 3rd, a file
    // of the 5th, left from when the clock was ahead, goes to ahead.
    const QDate today = QDate::currentDate();
    Copies found;
    for (const QFileInfo& file : QDir(dir).entryInfoList(QDir::Files)) {
        const QDate day = dayOf(file.fileName());
        if (day.isValid())
            (day > today ? found.ahead : found.made).append({file.fileName(), file.size()});
    }
    // Newest first: makeRoom() and prune() both take index 0 for the copy to keep.
    std::sort(found.made.begin(), found.made.end(),
              [](const Copy& a, const Copy& b) { return dayOf(a.name) > dayOf(b.name); });
    return found;
}

qint64 BackupKeeper::budgetFor(const QString& directory) const
{
    if (budgetBytes > 0)
        return budgetBytes;
    const Room room = roomOn(directory);
    // With no budget set, a share of the whole disk applies, not of its free part. If the size is
    // unknown, the budget sets no limit.
    return room.known ? qint64(double(room.totalBytes) * DefaultDiskShare) : std::numeric_limits<qint64>::max();
}

// Those named ahead go first, then the oldest; the newest copy made stays
// whatever comes of the new one. Nothing goes unless the new copy then fits.
bool BackupKeeper::makeRoom(qint64 copyBytes, const QString& target)
{
    const Room room = roomOn(dir);
    if (!room.known) {
        fail(target, QStringLiteral("не удаётся узнать, сколько места на диске для копий"));
        return false;
    }
    const qint64 budget = budgetFor(dir);
    const Copies all = copies();
    QList<Copy> mayGo = all.ahead;
    // Runs from the oldest down to index 1, so index 0 is never offered. Of three copies, 2 is
    // offered first and then 1.
    for (qsizetype i = all.made.size() - 1; i > 0; --i)
        mayGo.append(all.made.at(i));
    qint64 taken = 0;
    for (const Copy& copy : all.made + all.ahead)
        taken += copy.bytes;
    qint64 freed = 0;
    qsizetype going = 0;
    // Both the disk and the budget must have room. With a budget of 100, 90 taken and a new copy
    // of 30, 20 must be freed: 90 - 20 + 30 = 100.
    const auto fits = [&] {
        return room.freeBytes + freed >= copyBytes + FreeMarginBytes && taken - freed + copyBytes <= budget;
    };
    // Only counts what would go and stops at the first fit; the files are deleted further down,
    // once the plan is known to work.
    while (!fits() && going < mayGo.size())
        freed += mayGo.at(going++).bytes;
    if (!fits()) {
        trace(QStringLiteral("\nNo room for a backup of %1 bytes in %2: %3 bytes free, copies kept within %4 bytes\n")
                  .arg(copyBytes).arg(dir).arg(room.freeBytes).arg(budget));
        emit backupFailed(QStringLiteral("Резервная копия базы data.db не сделана: в каталоге %1 нет места для неё "
                                         "(копия займёт %2 МБ, на диске свободно %3 МБ, под копии отведено %4 МБ). "
                                         "Прежние копии сохранены. Освободите место на диске для копий или "
                                         "подключите диск больше; следующая попытка будет через час.")
                              .arg(QDir::toNativeSeparators(dir), megabytes(copyBytes), megabytes(room.freeBytes),
                                   megabytes(budget)));
        return false;
    }
    for (qsizetype i = 0; i < going; ++i)
        remove(mayGo.at(i).name);
    return true;
}

// A copy killed on its way (a power cut, a kill) leaves its temporary file.
void BackupKeeper::removeParts() const
{
    const QString suffix = QLatin1String(DbConnection::PartSuffix);
    for (const QString& name : QDir(dir).entryList(QDir::Files)) {
        // What is left without the suffix must be a valid copy name, so temporary files of other
        // programs stay.
        if (name.endsWith(suffix) && dayOf(name.chopped(suffix.size())).isValid())
            remove(name);
    }
}

// After today's copy: the newest KeptCopies within the budget, today's always.
void BackupKeeper::prune() const
{
    removeParts();
    const Copies all = copies();
    for (const Copy& copy : all.ahead)
        remove(copy.name);
    const qint64 budget = budgetFor(dir);
    qint64 taken = 0;
    bool full = false;
    for (qsizetype i = 0; i < all.made.size(); ++i) {
        const Copy& copy = all.made.at(i);
        // Once full, it stays full. With a budget of 100 and copies of 40, 30, 50 and 20, the
        // first two stay, 50 would make 120 and goes, and 20 goes too, although 90 would fit.
        // Index 0 is exempt from both limits.
        full = full || (i > 0 && (i >= KeptCopies || taken + copy.bytes > budget));
        if (full)
            remove(copy.name);
        else
            taken += copy.bytes;
    }
}

void BackupKeeper::remove(const QString& name) const
{
    QDir folder(dir);
    // A file that cannot be deleted is only traced and does not stop the caller; it is found again
    // at the next pass.
    if (!folder.remove(name))
        trace(QStringLiteral("\nCannot remove the old backup %1\n").arg(folder.filePath(name)));
}
