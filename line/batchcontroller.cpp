#include "batchcontroller.h"

#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/audittrail.h"
#include "db/dbconnection.h"
#include "db/failuretext.h"
#include "db/productionstatements.h"
#include "db/statements.h"
#include "db/tolerancecheck.h"
#include "db/weighttext.h"
#include "device/m42device.h"
#include "line/operatorprompts.h"
#include "line/signinsession.h"
#include "line/recordstamp.h"
#include "line/taskcheck.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cmath>

BatchController::BatchController(LineSupervisor& supervisor, BatchRecord& batchRecord, SignInSession& session,
                                 OperatorPrompts& operatorPrompts, QObject* parent)
    : QObject(parent)
    , line(supervisor)
    , record(batchRecord)
    , people(session)
    , prompts(operatorPrompts)
    , dosing(supervisor, batchRecord, works, *this)
    , corrections(batchRecord)
{
    line.setWork(this);
    dosing.setCorrection(&corrections);
    connect(&dosing, &DoseCycle::doseCounted, this,
            [this](const CountedDose& dose) { corrections.learn(dose, qint64(currentIdButch)); });
    connect(&dosing, &DoseCycle::partEnded, this, &BatchController::endPart);
    connect(&dosing, &DoseCycle::recordHeld, this, &BatchController::holdForRecord);
    connect(&dosing, &DoseCycle::dischargeUnclear, this, &BatchController::dischargeUnclear);
    connect(&dosing, &DoseCycle::hopperRemembered, this, &BatchController::makeFaultStopLinks);
    connect(&dosing, &DoseCycle::dispensedChanged, this, &BatchController::dispensedChanged);
    connect(&dosing, &DoseCycle::netWeightShown, this, &BatchController::netWeightShown);
    connect(&dosing, &DoseCycle::doseCounted, this, &BatchController::watchDrift);
    using Text = void (M42Device::*)(int, const QString&);
    for (int i = 0; i < DoserCount; ++i) {
        M42Device* d = &device(i);
        connect(d, qOverload<int, quint8>(&M42Device::hasGetScaleSignal), this, &BatchController::hasGetScale);
        connect(d, &M42Device::hasGetNPDSignal, this, &BatchController::hasGetNPD);
        connect(d, &M42Device::hasGetWeightScaleSignal, this, &BatchController::hasGetWeightScale);
        connect(d, static_cast<Text>(&M42Device::hasGetDoseFaultPlusSignal), this, &BatchController::hasGetDoseFaultPlus);
        connect(d, static_cast<Text>(&M42Device::hasGetDoseFaultMinusSignal), this,
                &BatchController::hasGetDoseFaultMinus);
    }
    makeFaultStopLinks();

    connect(&line, &LineSupervisor::event, this, &BatchController::journal);
    connect(&line, &LineSupervisor::doserLost, this, &BatchController::doserLost);
    // As for a lost doser.
    connect(&line, &LineSupervisor::portLost, this, &BatchController::doserLost);
    connect(&line, &LineSupervisor::doserAnswering, this, &BatchController::resumeAfterLine);
    connect(&line, &LineSupervisor::portOpenAgain, this, &BatchController::resumeAfterPort);

    connect(&record.queue(), &RecordQueue::writeFailed, this, &BatchController::recordFailed);
    connect(&record.queue(), &RecordQueue::writeLost, this, &BatchController::recordLost);
    connect(&record.queue(), &RecordQueue::caughtUp, this, &BatchController::recordCaughtUp);
    connect(&record, &BatchRecord::holdNeeded, this, &BatchController::holdForRecord);
    connect(&record, &BatchRecord::backupFailed, this, [this](const QString& text) { prompts.notice(text); });
    connect(&record, &BatchRecord::checked, this, [this](bool sound) {
        if (!sound)
            QTimer::singleShot(0, this, [this] { prompts.notice(record.problem()); });
    });

    connect(&clockWatch, &ClockWatch::stepped, this, [this](const QDateTime& expected, const QDateTime& read) {
        journal(ProductionRecords::EventKind::ClockStep, 0, ClockWatch::stepText(expected, read));
    });
    clockWatch.start();
}

QString BatchController::messageTitle()
{
    return QStringLiteral("Сообщение");
}

QString BatchController::doserTitle(int number)
{
    return QStringLiteral("Дозатор %1").arg(number);
}

bool BatchController::ask(const QString& question, const QString& title)
{
    return prompts.ask(question, title);
}

void BatchController::tell(const QString& message, const QString& title)
{
    prompts.tell(message, title);
}

void BatchController::setState(BatchState next)
{
    // [dosing] as the file says now: a change counts from the next run.
    if (next == BatchState::Running && batch != BatchState::Running)
        corrections.setSettings(ConsoleSettings().dosing());
    batch = next;
}

// ---- Who may do what, and the audit row of what is done: the row goes into
// the group (one transaction) of the data.db change it records.

bool BatchController::allowed(AuditAction action)
{
    people.touch();
    return people.permits(action) || prompts.permit(action);
}

// With nobody to sign in the console asks as it always has: no reason.
std::optional<QString> BatchController::reasonFor(AuditAction action, const QString& what)
{
    if (!people.isRequired() || !AuditActions::needsReason(action, isButchUnfinished()))
        return QString();
    return prompts.reason(action, what);
}

AuditEntry BatchController::audit(AuditAction action, const QString& object, const QString& field,
                                  const QString& oldValue, const QString& newValue, const QString& reason) const
{
    return people.entry(action, object, field, oldValue, newValue, reason, journaledButch());
}

void BatchController::recordAudited(RecordQueue::Group group, const AuditEntry& row)
{
    AuditTrail::append(group, row);
    record.write(group);
    // A Мастер's authorisation is for one action: this one.
    people.endAuthorisation();
}

void BatchController::journalAudited(ProductionRecords::EventKind kind, int number, const QString& text,
                                     const AuditEntry& row)
{
    recordAudited(record.journalRows(ProductionRecords::RecordTime::now(), journaledButch(), number, kind, text), row);
}

QString BatchController::batchObject() const
{
    return QStringLiteral("Партия %1").arg(currentIdButch);
}

QString BatchController::stateText(BatchState state)
{
    switch (state) {
    case BatchState::Running:
        return QStringLiteral("идёт");
    case BatchState::Paused:
        return QStringLiteral("пауза");
    case BatchState::Stopped:
        return QStringLiteral("остановлена");
    case BatchState::Idle:
        break;
    }
    return QStringLiteral("не идёт");
}

void BatchController::acknowledgeFaults()
{
    // The same tap sees both; a drift notice alone asks no one's permission.
    const bool drifted = !drift.isEmpty();
    acknowledgeDrift();
    if (drifted && !line.faults().awaitsAcknowledge())
        return;
    if (!allowed(AuditAction::AcknowledgeAlarm))
        return;
    const QString seen = line.faults().summary(lineBatch());
    line.acknowledgeFaults();
    // Nothing in data.db changes: the row is the record.
    recordAudited({}, audit(AuditAction::AcknowledgeAlarm, QStringLiteral("Линия"), QStringLiteral("аварии"), seen,
                            QStringLiteral("квитированы")));
}

void BatchController::acknowledgeNotice(const QString& text)
{
    people.touch();
    people.record(audit(AuditAction::AcknowledgeNotice, messageTitle(), QStringLiteral("сообщение"), text,
                        QStringLiteral("прочитано")));
}

void BatchController::watchDrift(const CountedDose& dose)
{
    if (const auto notice = drift.add(dose)) {
        journal(ProductionRecords::EventKind::DoseDrift, notice->doser, notice->text);
        emit statusChanged();
    }
}

// Seen like a notice of the record: never refused, one row for each doser named.
void BatchController::acknowledgeDrift()
{
    const QList<DriftWatch::Notice> notices = drift.notices();
    if (notices.isEmpty())
        return;
    people.touch();
    for (const DriftWatch::Notice& notice : notices) {
        people.record(audit(AuditAction::AcknowledgeNotice, doserTitle(notice.doser), QStringLiteral("отклонение доз"),
                            notice.text, QStringLiteral("прочитано")));
    }
    drift.acknowledge();
    emit statusChanged();
}

bool BatchController::mayLoadRecipe()
{
    return allowed(AuditAction::LoadRecipe);
}

LineFaults::Batch BatchController::lineBatch() const
{
    if (batch == BatchState::Running)
        return LineFaults::Batch::Running;
    // A halt outlives its batch; a part still open says one is held.
    const bool open = std::any_of(works.begin(), works.end(), [](const DoserWork& w) { return !w.partDone; });
    if (batch == BatchState::Paused && open)
        return LineFaults::Batch::Paused;
    if (batch == BatchState::Stopped && open)
        return LineFaults::Batch::Stopped;
    return LineFaults::Batch::None;
}

bool BatchController::hasUnfinishedPart(int index) const
{
    return isWorking(index) && !works[index].partDone;
}

// At the dosers' pace a doser in the middle of a discharge is weighed by its
// own cycle; a second reading would only crowd the line.
bool BatchController::isNetReadable(int index) const
{
    return isWorking(index) && works[index].step == DoserWork::Step::Idle;
}

// ---- Batch control: start, stop, pause, continue, prepare; closing an
// unfinished batch and restoring one after a restart or a lost connection.

// The fault-stop links: a doser's fault stops the running batch. Made at most
// once per doser, however many dose-count replies come.
void BatchController::makeFaultStopLinks()
{
    for (int i = 0; i < DoserCount; ++i)
        connect(&device(i), &M42Device::needToStopTheWork, this, &BatchController::stopActions, Qt::UniqueConnection);
}

void BatchController::removeFaultStopLinks()
{
    for (int i = 0; i < DoserCount; ++i)
        disconnect(&device(i), &M42Device::needToStopTheWork, this, &BatchController::stopActions);
}

bool BatchController::lineReady()
{
    if (line.isPortGone()) {
        prompts.warnLine(line.portGoneText() + QStringLiteral("\nПодключите адаптер: программа откроет порт сама."),
                         messageTitle());
        return false;
    }
    int ready = 0;
    int lost = 0;
    for (int i = 0; i < DoserCount; ++i) {
        if (line.isWorking(i))
            ++ready;
        else if (line.isLost(i))
            ++lost;
    }
    if (ready > 0 && lost == 0)
        return true;
    return !prompts.warnLine(ready == 0 ? QStringLiteral("Отсутствует связь со всеми выбранными дозаторами, либо не "
                                                         "выбран ни один дозатор.")
                                        : QStringLiteral("Отсутствует связь с одним или несколькими дозаторами."),
                             messageTitle());
}

void BatchController::start()
{
    dosing.setPreparing(false);
    if (!allowed(AuditAction::BatchStart))
        return;
    if (!lineReady())
        return;
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i) && (works[i].taskWeight <= 0.0 || device(i).productName().isEmpty())) {
            tell(QStringLiteral("Вид продукта и вес партии должны быть заданы"), doserTitle(i + 1));
            return;
        }
    }
    if (!mayStartOnDosers())
        return;
    if (!findUnfinishedButch()) {
        tell(QStringLiteral("Не удаётся прочитать базу data.db: %1.\nЗадание не начато.")
                 .arg(FailureText::reason(record.resultCode())));
        return;
    }
    const bool unfinished = currentIdButch != 0;
    if (unfinished)
        trace("\nThere is present butch what can be finished");
    if (!ask(QStringLiteral("Начать новую партию?"), QStringLiteral("Пуск задания")))
        return;
    if (!askLots())
        return;
    if (unfinished && !closeUnfinished())
        return;
    leftParts = 0;
    startActions();
}

// A batch starts only on dosers whose format and task are known and sane, and
// on a record that is sound.
bool BatchController::mayStartOnDosers()
{
    if (!record.problem().isEmpty()) {
        tell(record.problem());
        return false;
    }
    // An unfinished batch may still be continued meanwhile: its rows are in
    // the file already, and its doses in the hoppers.
    if (record.isChecking()) {
        tell(QStringLiteral("Идёт проверка базы data.db: выполнено %1 %.\nНовое задание можно будет начать, когда "
                            "проверка закончится; подождите и нажмите «Пуск задания» снова.")
                 .arg(record.checkPercent()));
        return false;
    }
    for (int i = 0; i < DoserCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = works[i];
        if (!w.formatKnown()) {
            tell(QStringLiteral("Дозатор %1 ещё не сообщил единицу веса, число знаков или наибольшую дозу.\n"
                                "Подождите несколько секунд и нажмите «Пуск задания» снова; если не поможет, "
                                "проверьте связь с дозатором.")
                     .arg(i + 1),
                 doserTitle(i + 1));
            return false;
        }
        if (!w.acceptsTask(w.taskWeight)) {
            tell(QStringLiteral("Вес задания дозатора %1 должен быть числом %2.").arg(i + 1).arg(TaskCheck::limitText(w)),
                 doserTitle(i + 1));
            return false;
        }
    }
    return true;
}

// Asks each working doser's lot when the plant keeps lots; false when the
// operator cancels the start.
bool BatchController::askLots()
{
    if (!ConsoleSettings().lotsKept())
        return true;
    QList<OperatorPrompts::LotAsked> dosers;
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i))
            dosers.append({i + 1, device(i).productName(), record.production().lot(i + 1)});
    }
    const std::optional<QList<QString>> lots = prompts.lots(dosers);
    if (!lots)
        return false;
    lotRows.clear();
    for (int i = 0; i < dosers.size(); ++i) {
        const QString lot = lots->value(i);
        lotRows.append(audit(AuditAction::EnterLots, doserTitle(dosers.at(i).number), QStringLiteral("партия сырья"),
                             dosers.at(i).lot, lot));
        record.production().setLot(dosers.at(i).number, lot);
    }
    return true;
}

void BatchController::startActions()
{
    line.holdNetWeightPoll();
    removeFaultStopLinks();
    setState(BatchState::Running);
    emit controlsChanged(Controls::Running);
    trace("Butch table is empty, or all butches has been already finished, just need to add a new record\n");
    for (int i = 0; i < DoserCount; ++i) {
        partResults[i] = PartResult();
        if (isWorking(i))
            works[i].startPart();
        // The new batch starts at 0, not at the last batch's totals.
        emit dispensedChanged(i, 0.0);
    }
    // The batch and all its tasks are written at once, before any doser is
    // sent a command; a batch whose record cannot be begun is not run.
    const RecordQueue::Outcome begun = record.transaction([this](DbConnection& file) { return insertButchRecord(file); });
    lotRows.clear();
    people.endAuthorisation();
    if (begun != RecordQueue::Outcome::Done) {
        for (DoserWork& w : works)
            w.closePart();
        refuseStart();
        return;
    }
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i))
            prepareDevicesForStart(i);
    }
    line.startCycle();
    line.feedLine();
    emit statusChanged();
}

// Rows addressed by the id SQLite gave the batch, never by a search for "the
// unfinished one", which an older unfinished batch would answer.
bool BatchController::insertButchRecord(DbConnection& file)
{
    const RecordStamp now = RecordStamp::now();
    if (file.exec(QString::fromUtf8(Statements::insertButch), {now.date, now.time, QString(), QString()}) != 0)
        return false;
    const qint64 id = file.lastInsertId();
    for (int i = 0; i < DoserCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = works[i];
        trace("\nAdd new task");
        if (file.exec(QString::fromUtf8(Statements::insertTask),
                      {id, i + 1, now.time, QStringLiteral(" "), w.weightText(w.taskWeight), QString(),
                       w.weightText(w.mustToBeDoneWeight), device(i).productName(), w.weightScale, now.date,
                       QString()})
            != 0)
            return false;
    }
    if (!insertProductionStart(file, id))
        return false;
    currentIdButch = quint64(id);
    // Who started it, and the lots typed for it, with its rows or not at all.
    RecordQueue::Group rows;
    AuditTrail::append(rows, audit(AuditAction::BatchStart, batchObject(), QStringLiteral("состояние"),
                                   stateText(BatchState::Idle), stateText(BatchState::Running)));
    for (AuditEntry lot : std::as_const(lotRows)) {
        lot.idButch = id;
        AuditTrail::append(rows, lot);
    }
    for (const RecordQueue::Statement& s : rows) {
        if (file.exec(s.sql, s.params) != 0)
            return false;
    }
    trace(QStringLiteral("\nCurrent idButch is %1").arg(currentIdButch));
    return true;
}

QList<ProductionLog::TaskStart> BatchController::taskStarts() const
{
    QList<ProductionLog::TaskStart> tasks;
    for (int i = 0; i < DoserCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = works[i];
        tasks.append({i + 1, w.weightText(w.nextDose(w.mustToBeDoneWeight)), w.weightText(w.doseFaultPlus),
                      w.weightText(w.doseFaultMinus), w.weightScale, int(w.scale), w.weightText(w.npd)});
    }
    return tasks;
}

// In the start's transaction: a batch is begun with all its record or none.
bool BatchController::insertProductionStart(DbConnection& file, qint64 id)
{
    ProductionLog& production = record.production();
    const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
    const QList<ProductionLog::TaskStart> tasks = taskStarts();
    RecordQueue::Group rows = production.start(id, tasks, when);
    QStringList parts;
    for (const ProductionLog::TaskStart& t : tasks) {
        const QString lot = production.lot(t.doser);
        const DoserWork& w = works[t.doser - 1];
        parts.append(QStringLiteral("дозатор %1: %2, задание %3 %4%5")
                         .arg(t.doser)
                         .arg(device(t.doser - 1).productName(), w.weightText(w.taskWeight), t.unit,
                              lot.isEmpty() ? QString() : QStringLiteral(", партия сырья %1").arg(lot)));
    }
    rows.append(record.journalRows(when, id, 0, ProductionRecords::EventKind::BatchStart,
                                   QStringLiteral("Пуск партии %1 (%2)").arg(id).arg(parts.join(QStringLiteral("; ")))));
    for (const RecordQueue::Statement& s : rows) {
        if (file.exec(s.sql, s.params) != 0)
            return false;
    }
    return true;
}

void BatchController::butchDone()
{
    if (batch == BatchState::Running)
        setState(BatchState::Idle);
    emit controlsChanged(Controls::Done);
    emit statusChanged();
}

void BatchController::refuseStart()
{
    butchDone();
    line.restartNetWeightPoll();
    tell(QStringLiteral("Не удаётся записать задание в базу data.db: %1.\nЗадание не начато.")
             .arg(FailureText::reason(record.lastFailure())));
}

void BatchController::prepareDevicesForStart(int i)
{
    leftParts += 1;
    dosing.prepareDoserForWork(i + 1);
}

// The dosers are held before the question: they must not go on filling and
// discharging while the operator reads it. "Нет" goes on as "Продолжить" does.
void BatchController::stop()
{
    dosing.setPreparing(false);
    // A halt is never refused: whoever is at the panel when the line must stop
    // stops it; the row names who was signed in, or that nobody was.
    people.touch();
    const BatchState before = batch;
    pauseActions();
    holdUnfinishedParts();
    const bool stopping = ask(QStringLiteral("ВНИМАНИЕ!!! При остановке работы ковши будут автоматически разгружены.\n"
                                             "Остановить выполнение текущего задания?"),
                              QStringLiteral("Останов"));
    // A fault may have stopped the batch while the question was shown.
    if (batch != BatchState::Paused && batch != BatchState::Stopped)
        return;
    if (!stopping) {
        if (batch == BatchState::Paused)
            resume();
        return;
    }
    setState(BatchState::Stopped);
    journalAudited(ProductionRecords::EventKind::BatchStop, 0,
                   QStringLiteral("Останов партии %1 оператором").arg(currentIdButch),
                   audit(AuditAction::BatchStop, batchObject(), QStringLiteral("состояние"), stateText(before),
                         stateText(BatchState::Stopped)));
    dischargeHeldParts();
    emit statusChanged();
}

void BatchController::holdUnfinishedParts()
{
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i))
            device(i).stopWork();
    }
}

void BatchController::dischargeHeldParts()
{
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i)) {
            // Weighed, recorded as an intent and counted like any discharge.
            works[i].uploadPending = true;
            dosing.doDownloadUploadCycle(i + 1);
        }
    }
}

void BatchController::stopActions()
{
    // A fault's stop; the operator's is journaled with the answer to its question.
    if (isRunning() && !restoring)
        journal(ProductionRecords::EventKind::BatchStop, 0, QStringLiteral("Партия %1 остановлена").arg(currentIdButch));
    haltButch(false);
}

// Stop and pause leave the batch alike; only the state they set differs.
// Replies still on the line come in after, in their order, and find the
// batch halted: no fill is ordered, a discharge under way is counted.
void BatchController::haltButch(bool paused)
{
    line.stopCycle();
    emit controlsChanged(isRunning() ? Controls::HaltedResumable : Controls::Halted);
    // A doser lost or a fault with no batch under way halts nothing: nothing
    // is left unfinished, and later events belong to no batch.
    if (batch != BatchState::Idle)
        setState(paused ? BatchState::Paused : BatchState::Stopped);
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i))
            works[i].dropOrders();
    }
    line.restartNetWeightPoll();
    emit statusChanged();
}

void BatchController::pause()
{
    dosing.setPreparing(false);
    people.touch();
    const BatchState before = batch;
    pauseActions();
    holdUnfinishedParts();
    journalAudited(ProductionRecords::EventKind::BatchPause, 0, QStringLiteral("Пауза партии %1").arg(currentIdButch),
                   audit(AuditAction::BatchPause, batchObject(), QStringLiteral("состояние"), stateText(before),
                         stateText(BatchState::Paused)));
}

void BatchController::pauseActions()
{
    haltButch(true);
}

void BatchController::resume()
{
    dosing.setPreparing(false);
    if (!allowed(AuditAction::BatchContinue))
        return;
    if (!lineReady())
        return;
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i) && !works[i].formatKnown()) {
            tell(QStringLiteral("Дозатор %1 ещё не сообщил единицу веса, число знаков или наибольшую дозу.\n"
                                "Подождите несколько секунд и нажмите «Продолжить» снова.")
                     .arg(i + 1),
                 doserTitle(i + 1));
            return;
        }
    }
    continueActions();
}

void BatchController::continueActions()
{
    const BatchState before = batch;
    line.holdNetWeightPoll();
    removeFaultStopLinks();
    setState(BatchState::Running);
    emit controlsChanged(Controls::Running);
    leftParts = 0;
    // The tasks as they go on, the event and its row: one transaction.
    RecordQueue::Group tasks;
    for (int i = 0; i < DoserCount; ++i) {
        if (!hasUnfinishedPart(i))
            continue;
        leftParts += 1;
        DoserWork& w = works[i];
        w.resumePart();
        tasks.append({QString::fromUtf8(Statements::continueTask),
                      {w.weightText(w.taskWeight), w.weightText(w.mustToBeDoneWeight), device(i).productName(),
                       currentIdButch, i + 1}});
    }
    tasks.append(record.journalRows(ProductionRecords::RecordTime::now(), journaledButch(), 0,
                                    ProductionRecords::EventKind::BatchContinue,
                                    QStringLiteral("Продолжение партии %1").arg(currentIdButch)));
    recordAudited(tasks, audit(AuditAction::BatchContinue, batchObject(), QStringLiteral("состояние"),
                               stateText(before), stateText(BatchState::Running)));
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i))
            dosing.prepareDoserForWork(i + 1);
    }
    line.startCycle();
    line.feedLine();
    emit statusChanged();
}

void BatchController::prepare()
{
    bool anyWorking = false;
    for (int i = 0; i < DoserCount; ++i)
        anyWorking = anyWorking || isWorking(i);
    if (!anyWorking)
        return;
    // Discharged uncounted, the hoppers' content would be missing from the batch.
    if (isButchUnfinished()) {
        tell(QStringLiteral("Задание не завершено: при подготовке ковши разгружаются без учёта веса.\n"
                            "Нажмите «Продолжить», чтобы закончить задание, или начните новое задание."));
        return;
    }
    if (!allowed(AuditAction::PrepareDosers))
        return;
    if (!ask(QStringLiteral("ВНИМАНИЕ!!! Выполняется подготовка дозаторов.\nКовши будут разгружены.")))
        return;
    QStringList dosers;
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i))
            dosers.append(QString::number(i + 1));
    }
    // The hoppers are emptied uncounted: the row says whose they were.
    recordAudited({}, audit(AuditAction::PrepareDosers, QStringLiteral("Дозаторы %1").arg(dosers.join(QStringLiteral(", "))),
                            QStringLiteral("ковши"), QString(), QStringLiteral("разгружены без учёта")));
    dosing.setPreparing(true);
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i))
            device(i).uploadDose();
    }
}

bool BatchController::findUnfinishedButch()
{
    // A read that failed is not "no batch": the id in hand stays.
    const BatchRecord::Rows found = record.read(Statements::selectUnfinishedButch);
    if (!found.done()) {
        trace("\nunfinished butch not read from data.db");
        return false;
    }
    if (found.rows == 0) {
        trace("\nAll butches are finished");
        currentIdButch = 0;
        return true;
    }
    currentIdButch = found.cell(0, 0).toULongLong(nullptr, 10);
    trace(QStringLiteral("\nCurrent idButch is %1").arg(currentIdButch));
    return true;
}

bool BatchController::hasCountedWeight() const
{
    return std::any_of(works.begin(), works.end(), [](const DoserWork& w) { return w.haveDoneWeight != 0.0; });
}

// A batch with anything counted, in memory or in the file, is finished, never
// deleted; a failed read counts as "something counted".
bool BatchController::closeUnfinished()
{
    const DbValue id(currentIdButch);
    const BatchRecord::Rows done = record.read(Statements::selectDoneWeights, {id});
    const bool counted = !done.done() || done.rows > 0 || hasCountedWeight();
    trace(counted ? "\nNeed to finish tasks in butch" : "\nDeleteing empty butch");
    if (!allowed(AuditAction::CloseUnfinished)) {
        trace("\nclosing the unfinished batch refused: role");
        return false;
    }
    const std::optional<QString> why =
        reasonFor(AuditAction::CloseUnfinished, QStringLiteral("%1: закрыть незавершённой").arg(batchObject()));
    if (!why) {
        trace("\nclosing the unfinished batch cancelled: no reason");
        people.endAuthorisation();
        return false;
    }
    closeUnfinishedNow(counted, *why);
    return true;
}

void BatchController::closeUnfinishedNow(bool counted, const QString& reason)
{
    const DbValue id(currentIdButch);
    const RecordStamp now = RecordStamp::now();
    RecordQueue::Group close;
    if (!counted) {
        close.append({QString::fromUtf8(Statements::deleteEmptyButchTasks), {id}});
        close.append({QString::fromUtf8(Statements::deleteEmptyButch), {id}});
    }
    const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
    close.append(record.journalRows(when, qint64(currentIdButch), 0, ProductionRecords::EventKind::BatchEnd,
                                    QStringLiteral("Партия %1 закрыта незавершённой").arg(currentIdButch)));
    // An empty batch deleted above takes its production rows along.
    for (const char* sql : {ProductionStatements::deleteEmptyButchRecord, ProductionStatements::deleteEmptyTaskRecords,
                            ProductionStatements::deleteEmptyDoseRecords, ProductionStatements::detachEmptyButchEvents,
                            ProductionStatements::deleteEmptyButchDuration})
        close.append({QString::fromUtf8(sql), {id}});
    // Whatever the guard left is finished in the same transaction.
    close.append({QString::fromUtf8(Statements::finishButch), {now.time, now.date, id}});
    close.append({QString::fromUtf8(Statements::finishButchTasks), {now.time, now.date, id}});
    close.append({QString::fromUtf8(Statements::deleteButchIntents), {id}});
    close.append(record.production().finish(qint64(currentIdButch), ProductionRecords::EndStopped, when));
    record.appendBatchEntry(close, qint64(currentIdButch));
    AuditEntry row = people.entry(AuditAction::CloseUnfinished, batchObject(), QStringLiteral("состояние"),
                                  QStringLiteral("не завершена"),
                                  counted ? QStringLiteral("закрыта") : QStringLiteral("удалена (пустая)"), reason,
                                  qint64(currentIdButch));
    recordAudited(close, row);
}

// A batch closed while it runs (a working doser switched off) is over for every
// doser: the others must not go on counting into a finished or deleted batch.
void BatchController::endCyclesOfClosedButch()
{
    line.stopCycle();
    for (int i = 0; i < DoserCount; ++i) {
        if (hasUnfinishedPart(i))
            device(i).stopWork();
        works[i].closePart();
    }
    leftParts = 0;
    setState(BatchState::Idle);
    butchDone();
    line.restartNetWeightPoll();
}

void BatchController::restore()
{
    // Another doser answering again while the question is open, or while the
    // batch is being taken up, is covered by that restore. Asked again, the
    // shared question box would refuse a nested exec at once, read as "Нет"
    // and close the running batch; anything open (the stop question, say) the
    // same.
    if (restoring || prompts.questionOpen()) {
        trace("\nrestore already being offered or a question is open\n");
        return;
    }
    // Offered when the port opens: taken up now it would switch on dosers
    // nobody can hear, and be asked again then.
    if (line.isPortGone()) {
        trace("\nrestore waits for the serial port\n");
        return;
    }
    restoring = true;
    const auto done = qScopeGuard([this] { restoring = false; });
    // The batch held in memory is taken up from memory: the file may still
    // lack writes that wait.
    const bool inMemory = currentIdButch != 0 && hasUnfinishedButchInMemory();
    if (!inMemory && (!findUnfinishedButch() || currentIdButch == 0))
        return;
    if (!ask(QStringLiteral("Последнее задание не завершено.\nВосстановить данные?"))) {
        // Kept unfinished when the user may not close it: offered again later.
        if (closeUnfinished() && inMemory)
            endCyclesOfClosedButch();
        return;
    }
    leftParts = 0;
    if (inMemory) {
        for (const DoserWork& w : works) {
            if (!w.partDone)
                leftParts += 1;
        }
    } else {
        restoreFromRecord();
    }
    journal(ProductionRecords::EventKind::BatchRestore, 0, QStringLiteral("Партия %1 восстановлена").arg(currentIdButch));
    setState(BatchState::Running);
    stopActions();
}

void BatchController::restoreFromRecord()
{
    resumeDoseNumbers();
    // Each row switches a doser on, which talks to the line and may run nested
    // event loops: the rows are a copy.
    const BatchRecord::Rows tasks = record.read(Statements::selectButchTasks, {currentIdButch});
    const BatchRecord::Rows open = record.read(Statements::selectIntents, {currentIdButch});
    QMap<int, QString> intents;
    for (int row = 0; row < open.rows; ++row)
        intents.insert(open.cell(row, 0).toInt(), open.cell(row, 1));
    for (int row = 0; row < tasks.rows; ++row) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        const int n = restoreTask(tasks, row);
        if (n > 0 && intents.contains(n)) {
            // A discharge in flight when the console ended: resolved from the
            // doser's net weight once it answers.
            works[n - 1].reopenIntent(intents.value(n).toDouble());
            trace(QStringLiteral("device %1 discharge open since the last run: resolved by net weight\n").arg(n));
            dosing.doDownloadUploadCycle(n);
        }
    }
}

int BatchController::restoreTask(const BatchRecord::Rows& tasks, int row)
{
    const auto cell = [&tasks, row](int column) { return tasks.cell(row, column); };
    const int n = cell(1).toInt();
    if (n < 1 || n > DoserCount)
        return 0;
    const int i = n - 1;
    leftParts += 1;
    DoserWork& w = works[i];
    w.restorePart(cell(4).toDouble(), cell(5).toDouble(), cell(6).toDouble());
    // The part goes on in the unit and decimals it was recorded in.
    const QString task = cell(4);
    w.weightScale = cell(8);
    w.scale = quint8(task.contains(QLatin1Char('.')) ? task.size() - task.indexOf(QLatin1Char('.')) - 1 : 0);
    w.scaleKnown = true;
    device(i).setProductName(cell(7));
    emit restoredOnPanel(i, cell(7), cell(4), cell(5));
    switchDevice(i, true);
    return n;
}

// A batch taken up again numbers its doses on from the last one recorded,
// and its duration goes on from the one recorded.
void BatchController::resumeDoseNumbers()
{
    ProductionLog& production = record.production();
    for (int i = 0; i < DoserCount; ++i) {
        const BatchRecord::Rows last = record.read(ProductionStatements::selectLastDoseNumber, {currentIdButch, i + 1});
        production.resume(i + 1, last.done() && last.rows > 0 ? last.cell(0, 0).toInt() : 0);
    }
    const BatchRecord::Rows timed = record.read(ProductionStatements::selectButchDuration, {currentIdButch});
    production.resumeDuration(qint64(currentIdButch), timed.done() && timed.rows > 0
                                                          ? std::optional<qint64>(timed.cell(0, 0).toLongLong())
                                                          : std::nullopt);
}

bool BatchController::hasUnfinishedButchInMemory() const
{
    for (int i = 0; i < DoserCount; ++i) {
        if (line.isActive(i) && !works[i].partDone)
            return true;
    }
    return false;
}

bool BatchController::isButchUnfinished() const
{
    if (batch != BatchState::Idle)
        return true;
    return std::any_of(works.begin(), works.end(), [](const DoserWork& w) { return !w.partDone; });
}

bool BatchController::switchDoser(int index, bool on)
{
    const bool change = device(index).isDeviceActive() != on;
    const auto kept = [this, index, on] {
        if (on)
            emit keptOff(index);
        else
            emit keptOn(index);
        return false;
    };
    if (change && !allowed(AuditAction::SwitchDoser))
        return kept();
    if (!works[index].partDone && !on) {
        if (!ask(QStringLiteral(
                "ВНИМАНИЕ!!! При отключении дозатора текущий набор рецепта будет остановлен. Продолжить?")))
            return kept();
        if (!closeUnfinished())
            return kept();
        endCyclesOfClosedButch();
        for (int i = 0; i < DoserCount; ++i)
            emit dispensedChanged(i, 0.0);
    }
    if (change) {
        const QString off = QStringLiteral("выключен");
        const QString onText = QStringLiteral("включен");
        recordAudited({}, audit(AuditAction::SwitchDoser, doserTitle(index + 1), QStringLiteral("состояние"),
                                on ? off : onText, on ? onText : off));
    }
    switchDevice(index, on);
    return true;
}

void BatchController::switchDevice(int index, bool on)
{
    device(index).setDeviceActive(on);
    if (on) {
        line.deviceConnectionTest(index);
        return;
    }
    works[index].forget();
    emit switchedOff(index);
    emit dispensedChanged(index, 0.0);
    line.forgetFaults(index + 1);
}

// A hidden question reads as "Нет": the restore question stays, or a doser
// lost while it is open would close the batch the operator is asked to take
// up. Its "Да" leaves the batch stopped either way.
void BatchController::doserLost()
{
    if (!restoring)
        prompts.dropQuestion();
    stopActions();
}

// A discharge whose reply was lost with the line is settled first.
void BatchController::resumeAfterLine(int index)
{
    if (works[index].intentOpen()) {
        works[index].resolve();
        dosing.doDownloadUploadCycle(index + 1);
    }
    restore();
}

// Once the port opens, discharges left open are settled by the net weight and
// the batch is offered back.
void BatchController::resumeAfterPort()
{
    for (int i = 0; i < DoserCount; ++i) {
        if (isWorking(i) && works[i].intentOpen()) {
            works[i].resolve();
            dosing.doDownloadUploadCycle(i + 1);
        }
    }
    restore();
}

// Data only memory holds is asked about first; an unfinished batch is kept in
// data.db and offered back at the next start.
bool BatchController::mayClose()
{
    // Leaving now loses what only memory holds: one last try, then the operator decides.
    if (!record.retry()
        && !ask(QStringLiteral("Данные задания не записаны в базу data.db: %1.\n"
                               "При выходе они будут потеряны. Выйти?")
                    .arg(FailureText::reason(record.lastFailure()))))
        return false;
    return !isButchUnfinished()
        || ask(QStringLiteral("Задание не завершено. Выйти из программы?\nДозаторы будут остановлены, задание "
                              "можно будет продолжить после запуска программы."));
}

qint64 BatchController::journaledButch() const
{
    return isButchUnfinished() || isRunning() ? qint64(currentIdButch) : 0;
}

void BatchController::journal(ProductionRecords::EventKind kind, int number, const QString& text)
{
    record.journal(journaledButch(), number, kind, text);
}

void BatchController::journalRecipe(ProductionRecords::EventKind kind, const QString& path)
{
    const QString name = QFileInfo(path).completeBaseName();
    if (kind != ProductionRecords::EventKind::RecipeLoaded) {
        journal(kind, 0, QStringLiteral("Рецепт «%1» сохранён").arg(name));
        return;
    }
    journalAudited(kind, 0, QStringLiteral("Рецепт «%1» загружен").arg(name),
                   audit(AuditAction::LoadRecipe, name, QStringLiteral("рецепт"), QString(), QStringLiteral("загружен")));
}

// ---- Tasks and doses typed or loaded, checked against the doser's own
// capacity: recipe work waits for the dosers to report it.

// A refused weight is said with the allowed range; the old task stays, and so
// does the dispensed figure that belongs to it.
BatchController::TaskEntry BatchController::enterTask(int index, const QString& text)
{
    TaskEntry entry;
    DoserWork& w = works[index];
    const QString formatted = w.weightText(text.toDouble());
    const double v = formatted.toDouble();
    entry.refusal = TaskCheck::padRefusal(index + 1, w, v);
    if (!entry.refusal.isEmpty() || !w.takesTask(v))
        return entry;
    if (v != w.taskWeight) {
        const QString old = w.taskWeight > 0.0 ? w.weightText(w.taskWeight) : QString();
        const std::optional<QString> why = changeReason(AuditAction::TaskWeight, index, QStringLiteral("вес задания"),
                                                        old, formatted);
        if (!why) {
            entry.refused = true;
            entry.shown = old;
            return entry;
        }
        journalAudited(ProductionRecords::EventKind::TaskChanged, index + 1,
                       QStringLiteral("Дозатор %1: задание %2 %3").arg(index + 1).arg(formatted, w.weightScale).trimmed(),
                       audit(AuditAction::TaskWeight, doserTitle(index + 1), QStringLiteral("вес задания"), old,
                             formatted, *why));
    }
    entry.taken = true;
    entry.shown = formatted;
    entry.newPart = w.partDone;
    w.taskWeight = v;
    return entry;
}

BatchController::TaskEntry BatchController::recipeTask(int index, const QString& text)
{
    TaskEntry entry;
    DoserWork& w = works[index];
    const QString formatted = w.weightText(text.toDouble());
    const double v = formatted.toDouble();
    entry.refusal = TaskCheck::recipeRefusal(index + 1, w, v, line.isLost(index));
    entry.taken = entry.refusal.isEmpty();
    entry.shown = entry.taken ? formatted : QString();
    const double next = entry.taken ? v : 0.0;
    // Part of the recipe's load, which the user was allowed.
    if (next != w.taskWeight)
        people.record(audit(AuditAction::TaskWeight, doserTitle(index + 1), QStringLiteral("вес задания"),
                            w.taskWeight > 0.0 ? w.weightText(w.taskWeight) : QString(), entry.shown,
                            QStringLiteral("рецепт")));
    w.taskWeight = next;
    return entry;
}

// Replies come through the event loop; user input waits, as in the other
// waits of recipe work. A doser found silent is not waited for.
void BatchController::waitForCapacities(const QList<int>& indices)
{
    const auto waiting = [this, &indices] {
        for (const int index : indices) {
            if (isWorking(index) && !TaskCheck::capacityKnown(works[index]))
                return true;
        }
        return false;
    };
    QTimer wake;
    wake.start(CapacityWaitSliceMs);
    QElapsedTimer clock;
    clock.start();
    while (waiting() && clock.elapsed() < CapacityWaitMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

// A typo must not zero a physical doser's tolerance: what the doser cannot take
// is never sent, and the field keeps the doser's last echo.
void BatchController::sendTolerance(int index, const QString& text, bool plus)
{
    if (index < 0 || !TaskCheck::fitsDoser(text, works[index].scale) || !isWorking(index))
        return;
    const DoserWork& w = works[index];
    const QString old = w.weightText(plus ? w.doseFaultPlus : w.doseFaultMinus);
    const QString typed = w.weightText(text.toDouble());
    const QString field = plus ? QStringLiteral("допуск +") : QStringLiteral("допуск −");
    if (typed == old)
        return;
    const std::optional<QString> why = changeReason(AuditAction::Tolerance, index, field, old, typed);
    if (!why) {
        emit toleranceShown(index, plus, old);
        return;
    }
    const QString sign = plus ? QStringLiteral("+") : QStringLiteral("−");
    // The doser's value is outside data.db: its row is durable before it is sent.
    journalAudited(ProductionRecords::EventKind::ToleranceChanged, index + 1,
                   QStringLiteral("Дозатор %1: допуск %2%3 %4").arg(index + 1).arg(sign, text, w.weightScale).trimmed(),
                   audit(AuditAction::Tolerance, doserTitle(index + 1), field, old, typed, *why));
    if (plus)
        device(index).setDoseFaultPlus(text, works[index].scale);
    else
        device(index).setDoseFaultMinus(text, works[index].scale);
}

// A Технолог's change, with a reason while a batch is under way; nullopt when
// refused or cancelled.
std::optional<QString> BatchController::changeReason(AuditAction action, int index, const QString& field,
                                                     const QString& oldValue, const QString& newValue)
{
    if (!allowed(action))
        return std::nullopt;
    const std::optional<QString> why = reasonFor(
        action, QStringLiteral("%1, %2: %3 → %4").arg(doserTitle(index + 1), field, oldValue, newValue));
    if (!why)
        people.endAuthorisation();
    return why;
}

void BatchController::sendDoseWeight(int index, const QString& text)
{
    if (index < 0 || !TaskCheck::takesDose(works[index], text) || !isWorking(index))
        return;
    device(index).setDoseWeight(text, works[index].scale);
}

// ---- What the dosers report of themselves.

void BatchController::hasGetDoseFaultPlus(int number, const QString& text)
{
    const int index = line.indexOfDevice(number);
    works[index].doseFaultPlus = text.toDouble();
    emit toleranceShown(index, true, text);
}

void BatchController::hasGetDoseFaultMinus(int number, const QString& text)
{
    const int index = line.indexOfDevice(number);
    works[index].doseFaultMinus = text.toDouble();
    emit toleranceShown(index, false, text);
}

void BatchController::hasGetScale(int number, quint8 places)
{
    const int index = line.indexOfDevice(number);
    DoserWork& w = works[index];
    const QString before = QString::number(w.scale);
    const bool confirming = w.scaleHeld;
    switch (w.takeScale(places)) {
    case DoserWork::Report::Refused:
        formatRefused(number, QStringLiteral("число знаков после запятой"), before, QString::number(places));
        break;
    case DoserWork::Report::Held:
        // Read again at once, but only once: a line that garbles every reply
        // must not keep the doser asking.
        if (!confirming)
            line.forWorking(index, &M42Device::requestScale);
        break;
    case DoserWork::Report::Taken:
        emit formatTaken(index);
        break;
    }
}

void BatchController::hasGetNPD(int number, const QString& text)
{
    const int index = line.indexOfDevice(number);
    DoserWork& w = works[index];
    const double before = w.npd;
    if (w.takeCapacity(text.toDouble()) == DoserWork::Report::Refused && !w.partDone)
        formatRefused(number, QStringLiteral("наибольшая доза"), w.weightText(before), text);
}

void BatchController::hasGetWeightScale(int number, const QString& text)
{
    const int index = line.indexOfDevice(number);
    DoserWork& w = works[index];
    const QString before = w.weightScale;
    if (w.takeUnit(text) == DoserWork::Report::Refused) {
        formatRefused(number, QStringLiteral("единица веса"), before, text);
        return;
    }
    emit unitShown(index, text);
}

// ---- A part's end and the batch's.

void BatchController::endPart(int number)
{
    const int i = number - 1;
    const DoserWork& w = works[i];
    if (leftParts > 0)
        leftParts -= 1;
    const QString product = device(i).productName();
    partResults[i] = {true, product, w.weightScale, w.taskWeight, w.haveDoneWeight, w.doseFaultPlus, w.doseFaultMinus,
                      w.scale};
    const RecordStamp now = RecordStamp::now();
    RecordQueue::Group end = {
        {QString::fromUtf8(Statements::finishTask),
         {now.time, w.weightText(w.taskWeight), w.weightText(w.haveDoneWeight), w.weightText(w.mustToBeDoneWeight),
          product, w.weightScale, now.date, currentIdButch, number}}};
    // The batch's end goes with its last part's.
    if (leftParts == 0) {
        const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
        end.append({QString::fromUtf8(Statements::finishButch), {now.time, now.date, currentIdButch}});
        end.append(record.production().finish(qint64(currentIdButch), ProductionRecords::EndDone, when));
        record.appendBatchEntry(end, qint64(currentIdButch));
        end.append(record.journalRows(when, qint64(currentIdButch), 0, ProductionRecords::EventKind::BatchEnd,
                                      QStringLiteral("Партия %1 выполнена").arg(currentIdButch)));
    }
    record.write(end);
    trace(QStringLiteral("\ndevice %1 has finisheded his part the work, must to do %2 part(s)\n")
              .arg(number)
              .arg(leftParts));
    if (leftParts == 0)
        endButch();
}

// The figures go under the designed words, which stay as they are; the
// batch's report is one tap away.
void BatchController::endButch()
{
    trace("\nhas finisheded all parts\n");
    line.stopCycle();
    line.restartNetWeightPoll();
    prompts.dropQuestion();
    const OperatorPrompts::Ending ending = prompts.batchDone(partsSummary());
    if (ending != OperatorPrompts::Ending::Closed)
        butchDone();
    if (ending == OperatorPrompts::Ending::Report)
        emit reportAsked(qint64(currentIdButch));
    emit statusChanged();
}

// One line per doser of the batch: its task, what it dispensed and how far
// off that is, with a part outside its tolerances named so.
QString BatchController::partsSummary() const
{
    QList<QString> lines;
    for (int i = 0; i < DoserCount; ++i) {
        const PartResult& r = partResults[i];
        if (!r.ended)
            continue;
        const auto weight = [&r](double value) {
            return WeightText::format(value, r.scale) + (r.unit.isEmpty() ? QString() : QStringLiteral(" ") + r.unit);
        };
        const double deviation = r.done - r.task;
        const QString sign = deviation > 0.0 ? QStringLiteral("+") : (deviation < 0.0 ? QStringLiteral("−") : QString());
        QString text = QStringLiteral("Дозатор %1").arg(i + 1)
            + (r.product.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.product))
            + QStringLiteral(": задание %1, выполнено %2, отклонение %3%4")
                  .arg(weight(r.task), weight(r.done), sign, weight(std::abs(deviation)));
        switch (ToleranceCheck::flag(r.task, r.done, r.plus, r.minus, int(r.scale))) {
        case ToleranceCheck::Flag::Over:
            text += QStringLiteral(" — ВЫШЕ ДОПУСКА (+%1)").arg(weight(r.plus));
            break;
        case ToleranceCheck::Flag::Under:
            text += QStringLiteral(" — НИЖЕ ДОПУСКА (−%1)").arg(weight(r.minus));
            break;
        case ToleranceCheck::Flag::Within:
            break;
        }
        lines.append(text);
    }
    return lines.join(QLatin1Char('\n'));
}

// ---- The batch record when data.db refuses writes (a full disk, a read-only
// file or directory, another program holding it). The counting goes on in
// memory and every write waits to be made later; the operator is told at
// once, and again when the record is complete, since a console that quietly
// stops recording production would report a failure as success.

void BatchController::recordFailed(int code, const QString& message)
{
    trace(QStringLiteral("\nbatch record is not written to data.db: %1\n").arg(message));
    journalRecordFailure(QStringLiteral("Запись в базу data.db задержана: %1").arg(FailureText::reason(code)));
    prompts.notice(QStringLiteral("Данные задания не записываются в базу data.db: %1.\n"
                                  "Вес продолжает учитываться и будет записан, как только запись станет возможна. "
                                  "Не закрывайте программу.")
                       .arg(FailureText::reason(code)));
}

// Told by the record in the middle of a write: journaled once that write is
// settled, after it, and made when the file takes writes again.
void BatchController::journalRecordFailure(const QString& text)
{
    QTimer::singleShot(0, this, [this, text] { journal(ProductionRecords::EventKind::RecordFailed, 0, text); });
}

void BatchController::recordCaughtUp()
{
    trace("\nbatch record written to data.db again\n");
    prompts.notice(QStringLiteral("Запись в базу data.db восстановлена, все данные задания записаны."));
}

void BatchController::recordLost(int code, const QString& message)
{
    trace(QStringLiteral("\nbatch record write refused by data.db: %1\n").arg(message));
    journalRecordFailure(QStringLiteral("Запись в базу data.db не выполнена: %1").arg(FailureText::reason(code)));
    prompts.notice(QStringLiteral("Запись в базу data.db не выполнена: %1.\n"
                                  "Вес учтён на экране, но в базе его нет. Сообщите наладчику, "
                                  "не начинайте новое задание до проверки базы.")
                       .arg(FailureText::reason(code)));
}

void BatchController::holdForRecord()
{
    if (!isRunning())
        return;
    trace("\nbatch held: its record cannot be written\n");
    // The doses in the hoppers are finished and counted; no new one is begun.
    haltButch(true);
    prompts.notice(QStringLiteral("Данные задания долго не записываются в базу data.db: %1.\n"
                                  "Задание приостановлено, учтённый вес сохранён в памяти программы. "
                                  "Устраните причину (место на диске, доступ к файлу), затем нажмите «Продолжить». "
                                  "Не закрывайте программу.")
                       .arg(FailureText::reason(record.lastFailure())));
}

// A unit, number format or capacity the doser reports mid-part that differs
// from what the part started with: the record keeps the part's own, the
// batch stops.
void BatchController::formatRefused(int number, const QString& what, const QString& before, const QString& now)
{
    trace(QStringLiteral("device %1 format report refused during a batch: %2 %3, was %4\n")
              .arg(number)
              .arg(what, now, before));
    if (isRunning())
        stopActions();
    prompts.notice(QStringLiteral("Дозатор %1 сообщил другой формат веса, чем в начале задания (%2: %3, было %4).\n"
                                  "Задание остановлено, учтённый вес не изменён. Проверьте настройку дозатора "
                                  "и нажмите «Продолжить».")
                       .arg(number)
                       .arg(what, now, before));
}

// The net weight stays implausible: the discharge cannot be counted yet.
void BatchController::dischargeUnclear(int number)
{
    trace(QStringLiteral("device %1 net weight implausible: discharge not resolved\n").arg(number));
    if (isRunning())
        stopActions();
    prompts.notice(QStringLiteral("Дозатор %1 сообщает неправдоподобный вес, разгрузку не удаётся учесть.\n"
                                  "Задание остановлено. Проверьте дозатор и связь с ним, затем нажмите «Продолжить».")
                       .arg(number));
}
