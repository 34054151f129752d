#include "backupkeeper.h"

#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>

namespace {

const char* const DayFormat = "yyyy-MM-dd";
const char* const NamePattern = R"(^data-(\d{4}-\d{2}-\d{2})\.db$)";

} // namespace

// Shared by the keeper and its worker: the worker may outlive neither, but
// owning it jointly keeps the stop flag valid whichever lets go first.
struct BackupKeeper::Job
{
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
    job->stop = true;
    worker->wait();
}

QString BackupKeeper::configuredDirectory(const QString& settingsFile)
{
    const QSettings settings(settingsFile, QSettings::IniFormat);
    const QString named = settings.value(QLatin1String(DirectoryKey)).toString().trimmed();
    return named.isEmpty() ? QString::fromLatin1(DefaultDirectory) : named;
}

QString BackupKeeper::fileNameFor(const QDate& day)
{
    return QStringLiteral("data-%1.db").arg(day.toString(QLatin1String(DayFormat)));
}

QDate BackupKeeper::dayOf(const QString& fileName)
{
    static const QRegularExpression pattern(QString::fromLatin1(NamePattern));
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? QDate::fromString(match.captured(1), QLatin1String(DayFormat)) : QDate();
}

void BackupKeeper::start()
{
    check();
    checkTimer.start();
}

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
    if (!QDir().mkpath(dir)) {
        fail(target, QStringLiteral("не удаётся создать каталог %1").arg(QDir::toNativeSeparators(dir)));
        return false;
    }
    launch(source, target);
    return true;
}

void BackupKeeper::launch(const QString& source, const QString& target)
{
    job = std::make_shared<Job>();
    const std::shared_ptr<Job> shared = job;
    worker.reset(QThread::create([shared, source, target] {
        const DbConnection copyFrom(source);
        shared->code = copyFrom.isOpen() ? copyFrom.backupTo(target, [&shared] { return !shared->stop; })
                                         : SQLITE_CANTOPEN;
        // Put back one day, the copy must not pass for the file it was made from.
        if (shared->code == SQLITE_OK && !Outbox::markCopy(target))
            trace(QStringLiteral("\nThe backup %1 is not marked as a copy\n").arg(target));
    }));
    connect(worker.get(), &QThread::finished, this, [this, target] { finish(*job, target); });
    worker->start(QThread::LowPriority);
}

void BackupKeeper::finish(const Job& done, const QString& target)
{
    worker->wait();
    worker.reset();
    if (done.code != SQLITE_OK) {
        fail(target, QString::fromUtf8(sqlite3_errstr(done.code)));
        return;
    }
    trace(QStringLiteral("\nBackup of data.db written to %1\n").arg(target));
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
// anything else on a USB drive. A partial copy left by a power cut goes too.
void BackupKeeper::prune() const
{
    QDir folder(dir);
    QStringList copies;
    for (const QString& name : folder.entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(DbConnection::PartSuffix))
            && dayOf(name.chopped(int(qstrlen(DbConnection::PartSuffix)))).isValid()) {
            folder.remove(name);
        } else if (dayOf(name).isValid()) {
            copies.append(name);
        }
    }
    std::sort(copies.begin(), copies.end(),
              [](const QString& a, const QString& b) { return dayOf(a) > dayOf(b); });
    for (int i = KeptCopies; i < copies.size(); ++i) {
        if (!folder.remove(copies.at(i)))
            trace(QStringLiteral("\nCannot remove the old backup %1\n").arg(folder.filePath(copies.at(i))));
    }
}
