#include "batchrecord.h"

#include "core/trace.h"
#include "db/auditstatements.h"
#include "db/audittrail.h"
#include "db/backupkeeper.h"
#include "db/databasecheck.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/outboxmarker.h"
#include "db/statements.h"

#include <QDir>
#include <QTimer>

#include <algorithm>

QString BatchRecord::Rows::cell(int row, int column) const
{
    const int index = row * columns + column;
    if (row < 0 || column < 0 || column >= columns || index >= values.size())
        return QString();
    return QString::fromUtf8(values.at(index));
}

BatchRecord::BatchRecord(const QString& file, const QString& waitingFile, const QString& line,
                         const QString& backupDir, qint64 backupBudget, QObject* parent)
    : QObject(parent)
    , db(std::make_unique<DbConnection>(file))
    , log(line)
    , backupDirectory(backupDir)
{
    db->makeDurable();
    record = std::make_unique<RecordQueue>(*db, waitingFile);
    // Before anyone else hears of it: the hold counts from the first failure.
    connect(record.get(), &RecordQueue::writeFailed, this, [this] { recordWaitingSince.start(); });
    connect(record.get(), &RecordQueue::caughtUp, this, [this] { recordWaitingSince.invalidate(); });
    createTables();
    record->createTable();
    // What a killed console counted and could not write goes in before anything else is read.
    record->replaySaved();
    backups = std::make_unique<BackupKeeper>(*db, backupDirectory);
    backups->setBudgetBytes(backupBudget);
    connect(backups.get(), &BackupKeeper::backupFailed, this, &BatchRecord::backupFailed);
}

BatchRecord::~BatchRecord() = default;

void BatchRecord::createTables()
{
    for (const char* sql :
         {Statements::createAdmin, Statements::createProduct, Statements::createButch, Statements::createTask,
          Statements::createTaskButchIndex, Statements::dropOldTaskProductIndex, Statements::createTaskProductIndex,
          Statements::createTaskDoserIndex,
          Statements::createButchDateIndex, Statements::createButchEndIndex, Statements::createDischargeIntent})
        read(sql);
    createProductionTables();
    if (!AuditTrail::install(*db) || !AuditTrail::createTables(*db))
        trace(QStringLiteral("\naudit trail not ready in data.db: %1\n").arg(db->resultCode()));
}

void BatchRecord::createProductionTables()
{
    if (!ProductionRecords::createTables(*db))
        trace(QStringLiteral("\nproduction tables not created in data.db: %1\n").arg(db->resultCode()));
    // Always: writes waiting from a run that published are replayed into it.
    outboxReady = Outbox::createTables(*db);
    if (!outboxReady) {
        trace(QStringLiteral("\noutbox not created in data.db: %1\n").arg(db->resultCode()));
        return;
    }
    // Before any entry: a data.db put back from its backup must not hand out
    // again seq numbers the collector already holds.
    const Outbox::Start start = Outbox::settleId(*db, OutboxMarker(db->fileName()));
    trace(QStringLiteral("\noutbox id %1: %2\n").arg(Outbox::id(*db), Outbox::startText(start)));
    outboxReady = start != Outbox::Start::Failed;
}

// The check reads the whole file: on ten years of batches after a power cut
// that is half a minute, so it runs behind the work, and no batch starts
// until it has passed. The daily copy waits for it too: a damaged file copied
// would push a good copy out.
void BatchRecord::check()
{
    if (!db->isOpen()) {
        refuse(db->quickCheck());
        return;
    }
    trace("\nChecking data.db behind the window\n");
    workCheck = std::make_unique<DatabaseCheck>(db->fileName());
    connect(workCheck.get(), &DatabaseCheck::progressed, this, &BatchRecord::checkProgressed);
    connect(workCheck.get(), &DatabaseCheck::finished, this, &BatchRecord::checkFinished);
    workCheck->start();
}

bool BatchRecord::isChecking() const
{
    return workCheck && workCheck->isRunning();
}

int BatchRecord::checkPercent() const
{
    return workCheck ? workCheck->percent() : 0;
}

void BatchRecord::checkFinished(const QString& health)
{
    if (health != QLatin1String("ok")) {
        refuse(health);
        return;
    }
    trace("\ndata.db passed its check\n");
    emit checked(true);
    backups->start();
}

// A damaged data.db is named, with what to do, and no batch starts on it.
void BatchRecord::refuse(const QString& health)
{
    trace(QStringLiteral("\ndata.db fails its check: %1\n").arg(health));
    recordProblem = QStringLiteral("База data.db повреждена (%1).\nЗадания не начинаются, пока база не исправлена. "
                                   "Сообщите наладчику: закройте программу, сохраните повреждённый файл data.db и "
                                   "замените его последней копией из каталога %2.")
                        .arg(health, QDir::toNativeSeparators(QDir(backupDirectory).absolutePath()));
    emit checked(false);
}

BatchRecord::Rows BatchRecord::read(const char* sql, const QList<DbValue>& params, bool keep)
{
    Rows result;
    result.outcome = record->exec(QString::fromUtf8(sql), params, keep);
    if (result.outcome == RecordQueue::Outcome::Waiting)
        return result; // the result belongs to a waiting write made on the way
    result.columns = db->columns();
    result.rows = db->rows();
    result.values = db->values();
    return result;
}

RecordQueue::Outcome BatchRecord::write(const RecordQueue::Group& group)
{
    const RecordQueue::Outcome outcome = record->exec(withOutbox(group));
    emit outboxWritten();
    if (outcome == RecordQueue::Outcome::Waiting && mustHold())
        emit holdNeeded();
    return outcome;
}

RecordQueue::Group BatchRecord::withOutbox(const RecordQueue::Group& group) const
{
    if (!outboxOn)
        return group;
    const auto writes = [&group](const char* sql) {
        const QString text = QString::fromUtf8(sql);
        return std::any_of(group.cbegin(), group.cend(),
                           [&text](const RecordQueue::Statement& statement) { return statement.sql == text; });
    };
    // A signature's audit row is in its group: its entry goes first.
    const bool signs = writes(AuditStatements::insertSignature);
    RecordQueue::Group rows = group;
    if (signs || writes(AuditStatements::insertAudit))
        rows += Outbox::auditEntries();
    if (signs)
        rows += Outbox::signatureEntries();
    return rows;
}

void BatchRecord::copyToOutbox()
{
    outboxOn = outboxReady;
    if (outboxOn)
        catchUpTrail();
}

// A step per turn of the event loop: a long trail never sent holds the window
// no longer than one step.
void BatchRecord::catchUpTrail()
{
    if (write(Outbox::auditEntries() + Outbox::signatureEntries()) != RecordQueue::Outcome::Done)
        return; // what waits is made with the waiting group, the rest with the next row
    if (Outbox::trailBehind(*db).value_or(false))
        QTimer::singleShot(0, this, &BatchRecord::catchUpTrail);
}

RecordQueue::Outcome BatchRecord::audit(const AuditEntry& entry)
{
    trace(QStringLiteral("\naudit: %1 %2 %3\n").arg(entry.action, entry.object, entry.field));
    return write(AuditTrail::rows(entry));
}

RecordQueue::Outcome BatchRecord::transaction(const std::function<bool(DbConnection&)>& body)
{
    // The audit rows the body wrote (a start's) get their entries in its transaction too.
    const RecordQueue::Group entries = outboxOn ? Outbox::auditEntries() : RecordQueue::Group();
    const RecordQueue::Outcome outcome = record->transaction([&body, &entries](DbConnection& file) {
        if (!body(file))
            return false;
        return std::all_of(entries.cbegin(), entries.cend(), [&file](const RecordQueue::Statement& statement) {
            return file.exec(statement.sql, statement.params) == 0;
        });
    });
    if (outcome == RecordQueue::Outcome::Done)
        emit outboxWritten();
    return outcome;
}

void BatchRecord::journal(qint64 idButch, int number, ProductionRecords::EventKind kind, const QString& text)
{
    trace(QStringLiteral("\njournal: %1 %2 %3\n").arg(ProductionRecords::eventKindCode(kind)).arg(number).arg(text));
    record->exec(journalRows(ProductionRecords::RecordTime::now(), idButch, number, kind, text));
    emit outboxWritten();
}

RecordQueue::Group BatchRecord::journalRows(const ProductionRecords::RecordTime& when, qint64 idButch, int number,
                                            ProductionRecords::EventKind kind, const QString& text) const
{
    RecordQueue::Group rows{ProductionRecords::event(when, idButch, number, kind, text)};
    if (outboxOn)
        rows.append(Outbox::eventEntry());
    return rows;
}

void BatchRecord::appendBatchEntry(RecordQueue::Group& group, qint64 idButch) const
{
    if (outboxOn)
        group.append(Outbox::batchEntry(idButch));
}

QString BatchRecord::fileName() const
{
    return db->fileName();
}

int BatchRecord::resultCode() const
{
    return db->resultCode();
}

QList<QString> BatchRecord::productNames()
{
    const Rows names = read(Statements::selectProductNames);
    QList<QString> list;
    for (int row = 0; row < names.rows; ++row)
        list.append(names.cell(row, 0));
    return list;
}

bool BatchRecord::mustHold() const
{
    return !record->isDurable() || (recordWaitingSince.isValid() && recordWaitingSince.elapsed() >= RecordHoldMs);
}
