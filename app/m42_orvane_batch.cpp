// Batch control: the start, stop, pause, continue and prepare buttons, the
// batch states they move between, the controls enabled in each, closing an
// unfinished batch and restoring one after a restart or a lost connection.
#include "m42_orvane.h"

#include "app/doserpanel.h"
#include "core/trace.h"
#include "db/databasecheck.h"
#include "db/dbconnection.h"
#include "db/failuretext.h"
#include "db/statements.h"
#include "device/m42device.h"
#include "input/lineeditembedded.h"
#include "input/messageboxes.h"
#include "recipes/receiptbutton.h"
#include "windows/m42settings.h"
#include "ui_m42_orvane.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

bool M42_Orvane::ask(const QString& question, const QString& title)
{
    return MessageBoxes::ask(questionBox, title, question);
}

void M42_Orvane::tell(const QString& message, const QString& title)
{
    MessageBoxes::tell(infoBox, title, message);
}

QString M42_Orvane::messageTitle()
{
    return QStringLiteral("Сообщение");
}

QString M42_Orvane::doserTitle(int number)
{
    return QStringLiteral("Дозатор %1").arg(number);
}

bool M42_Orvane::hasUnfinishedPart(int index) const
{
    return isWorking(index) && !work[index].partDone;
}

// The fault-stop links: a doser's fault stops the running batch. Made at most
// once per doser, however many dose-count replies come.
void M42_Orvane::makeFaultStopLinks()
{
    for (const auto& device : devices)
        connect(device.get(), &M42Device::needToStopTheWork, this, &M42_Orvane::stopButtonActions,
                Qt::UniqueConnection);
}

void M42_Orvane::removeFaultStopLinks()
{
    for (const auto& device : devices)
        disconnect(device.get(), &M42Device::needToStopTheWork, this, &M42_Orvane::stopButtonActions);
}

void M42_Orvane::startButton()
{
    preparing = false;
    if (!canDoReceipt())
        return;
    for (int i = 0; i < deviceCount; ++i) {
        if (isWorking(i) && (work[i].taskWeight <= 0.0 || devices[i]->productName().isEmpty())) {
            tell(QStringLiteral("Вид продукта и вес партии должны быть заданы"), doserTitle(i + 1));
            return;
        }
    }
    if (!mayStartOnDosers())
        return;
    if (!findUnfinishedButch()) {
        tell(QStringLiteral("Не удаётся прочитать базу data.db: %1.\nЗадание не начато.")
                 .arg(FailureText::reason(db->resultCode())));
        return;
    }
    const bool unfinished = currentIdButch != 0;
    if (unfinished)
        trace("\nThere is present butch what can be finished");
    if (!ask(QStringLiteral("Начать новую партию?"), QStringLiteral("Пуск задания")))
        return;
    if (!askLots())
        return;
    if (unfinished)
        newButch();
    partsLeft = 0;
    startButtonActions();
}

// A batch starts only on dosers whose format and task are known and sane, and
// on a record that is sound.
bool M42_Orvane::mayStartOnDosers()
{
    if (!recordProblem.isEmpty()) {
        tell(recordProblem);
        return false;
    }
    // An unfinished batch may still be continued meanwhile: its rows are in
    // the file already, and its doses in the hoppers.
    if (workCheck && workCheck->isRunning()) {
        tell(QStringLiteral("Идёт проверка базы data.db: выполнено %1 %.\nНовое задание можно будет начать, когда "
                            "проверка закончится; подождите и нажмите «Пуск задания» снова.")
                 .arg(workCheck->percent()));
        return false;
    }
    for (int i = 0; i < deviceCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = work[i];
        if (!w.formatKnown()) {
            tell(QStringLiteral("Дозатор %1 ещё не сообщил единицу веса, число знаков или наибольшую дозу.\n"
                                "Подождите несколько секунд и нажмите «Пуск задания» снова; если не поможет, "
                                "проверьте связь с дозатором.")
                     .arg(i + 1),
                 doserTitle(i + 1));
            return false;
        }
        if (!w.acceptsTask(w.taskWeight)) {
            tell(QStringLiteral("Вес задания дозатора %1 должен быть числом %2.").arg(i + 1).arg(taskLimitText(i)),
                 doserTitle(i + 1));
            return false;
        }
    }
    return true;
}

void M42_Orvane::startButtonActions()
{
    holdNetWeightPoll();
    removeFaultStopLinks();
    workStarted = true;
    workStopped = false;
    workPaused = false;
    workContinued = false;
    disableControlElementsWhenButchStars();
    trace("Butch table is empty, or all butches has been already finished, just need to add a new record\n");
    for (int i = 0; i < deviceCount; ++i) {
        partResults[i] = PartResult();
        if (isWorking(i))
            work[i].startPart();
        // The new batch starts at 0, not at the last batch's totals.
        setDispensed(i + 1, 0.0);
    }
    // The batch and all its tasks are written at once, before any doser is
    // sent a command; a batch whose record cannot be begun is not run.
    if (record->transaction([this](DbConnection& file) { return insertButchRecord(file); })
        != RecordQueue::Outcome::Done) {
        for (DoserWork& w : work)
            w.closePart();
        refuseStart();
        return;
    }
    outboxWritten();
    for (int i = 0; i < deviceCount; ++i) {
        if (isWorking(i))
            prepareDevicesForStart(i);
    }
    if (!doseDownloadTimer.isActive())
        doseDownloadTimer.start(CyclePollMs);
    feedLine();
    showLineStatus();
}

// Rows addressed by the id SQLite gave the batch, never by a search for "the
// unfinished one", which an older unfinished batch would answer.
bool M42_Orvane::insertButchRecord(DbConnection& file)
{
    const Stamp now = stampNow();
    if (file.exec(QString::fromUtf8(Statements::insertButch), {now.date, now.time, QString(), QString()}) != 0)
        return false;
    const qint64 id = file.lastInsertId();
    for (int i = 0; i < deviceCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = work[i];
        trace("\nAdd new task");
        if (file.exec(QString::fromUtf8(Statements::insertTask),
                      {id, i + 1, now.time, QStringLiteral(" "), w.weightText(w.taskWeight), QString(),
                       w.weightText(w.mustToBeDoneWeight), devices[i]->productName(), w.weightScale, now.date,
                       QString()})
            != 0)
            return false;
    }
    if (!insertProductionStart(file, id))
        return false;
    currentIdButch = quint64(id);
    trace(QStringLiteral("\nCurrent idButch is %1").arg(currentIdButch));
    return true;
}

void M42_Orvane::refuseStart()
{
    workStarted = false;
    enableControlElementsWhenButchIsDone();
    restartNetWeightPoll();
    tell(QStringLiteral("Не удаётся записать задание в базу data.db: %1.\nЗадание не начато.")
             .arg(FailureText::reason(record->lastFailure())));
}

void M42_Orvane::prepareDevicesForStart(int i)
{
    partsLeft += 1;
    prepareDoserForWork(i + 1);
}

// The dosers are held before the question: they must not go on filling and
// discharging while the operator reads it. "Нет" goes on as "Продолжить" does.
void M42_Orvane::stopButton()
{
    preparing = false;
    if (!ui->stopButton->isEnabled())
        return;
    pauseButtonActions();
    holdUnfinishedParts();
    const bool stop = ask(QStringLiteral("ВНИМАНИЕ!!! При остановке работы ковши будут автоматически разгружены.\n"
                                         "Остановить выполнение текущего задания?"),
                          QStringLiteral("Останов"));
    // A fault may have stopped the batch while the question was shown.
    if (!workPaused && !workStopped)
        return;
    if (!stop) {
        if (workPaused)
            continueButton();
        return;
    }
    workPaused = false;
    workStopped = true;
    journal(ProductionRecords::EventKind::BatchStop, 0, QStringLiteral("Останов партии %1 оператором").arg(currentIdButch));
    dischargeHeldParts();
    showLineStatus();
}

void M42_Orvane::holdUnfinishedParts()
{
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i))
            devices[i]->stopWork();
    }
}

void M42_Orvane::dischargeHeldParts()
{
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i)) {
            // Weighed, recorded as an intent and counted like any discharge.
            work[i].uploadPending = true;
            doDownloadUploadCycle(i + 1);
        }
    }
}

void M42_Orvane::stopButtonActions()
{
    // A fault's stop; the operator's is journaled with the answer to its question.
    if ((workStarted || workContinued) && !restoring)
        journal(ProductionRecords::EventKind::BatchStop, 0, QStringLiteral("Партия %1 остановлена").arg(currentIdButch));
    haltButch(false);
}

// Stop and pause leave the batch alike; only the flag they set differs.
// Replies still on the line come in after, in their order, and find the
// batch halted: no fill is ordered, a discharge under way is counted.
void M42_Orvane::haltButch(bool paused)
{
    doseDownloadTimer.stop();
    enableControlElementsWhenStopAction();
    workStopped = !paused;
    workPaused = paused;
    workStarted = false;
    workContinued = false;
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i))
            work[i].dropOrders();
    }
    restartNetWeightPoll();
    showLineStatus();
}

void M42_Orvane::pauseButton()
{
    preparing = false;
    if (!ui->pauseButton->isEnabled())
        return;
    pauseButtonActions();
    holdUnfinishedParts();
    journal(ProductionRecords::EventKind::BatchPause, 0, QStringLiteral("Пауза партии %1").arg(currentIdButch));
}

void M42_Orvane::pauseButtonActions()
{
    haltButch(true);
}

void M42_Orvane::continueButton()
{
    preparing = false;
    if (!canDoReceipt())
        return;
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i) && !work[i].formatKnown()) {
            tell(QStringLiteral("Дозатор %1 ещё не сообщил единицу веса, число знаков или наибольшую дозу.\n"
                                "Подождите несколько секунд и нажмите «Продолжить» снова.")
                     .arg(i + 1),
                 doserTitle(i + 1));
            return;
        }
    }
    continueButtonActions();
}

void M42_Orvane::continueButtonActions()
{
    holdNetWeightPoll();
    removeFaultStopLinks();
    workContinued = true;
    workStarted = false;
    workStopped = false;
    workPaused = false;
    disableControlElementsWhenButchStars();
    partsLeft = 0;
    for (int i = 0; i < deviceCount; ++i) {
        if (!hasUnfinishedPart(i))
            continue;
        partsLeft += 1;
        DoserWork& w = work[i];
        w.resumePart();
        execQuery(Statements::continueTask, { w.weightText(w.taskWeight), w.weightText(w.mustToBeDoneWeight),
                                              devices[i]->productName(), currentIdButch, i + 1 });
    }
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i))
            prepareDoserForWork(i + 1);
    }
    if (!doseDownloadTimer.isActive())
        doseDownloadTimer.start(CyclePollMs);
    journal(ProductionRecords::EventKind::BatchContinue, 0, QStringLiteral("Продолжение партии %1").arg(currentIdButch));
    feedLine();
    showLineStatus();
}

void M42_Orvane::prepareButton()
{
    bool anyWorking = false;
    for (int i = 0; i < deviceCount; ++i)
        anyWorking = anyWorking || isWorking(i);
    if (!anyWorking)
        return;
    // Discharged uncounted, the hoppers' content would be missing from the batch.
    if (isButchUnfinished()) {
        tell(QStringLiteral("Задание не завершено: при подготовке ковши разгружаются без учёта веса.\n"
                            "Нажмите «Продолжить», чтобы закончить задание, или начните новое задание."));
        return;
    }
    if (!ask(QStringLiteral("ВНИМАНИЕ!!! Выполняется подготовка дозаторов.\nКовши будут разгружены.")))
        return;
    preparing = true;
    for (int i = 0; i < deviceCount; ++i) {
        if (isWorking(i))
            devices[i]->uploadDose();
    }
}

void M42_Orvane::newButch()
{
    closeCurrentButch();
}

// A batch closed while it runs (a working doser switched off) is over for every
// doser: the others must not go on counting into a finished or deleted batch.
void M42_Orvane::endCyclesOfClosedButch()
{
    doseDownloadTimer.stop();
    for (int i = 0; i < deviceCount; ++i) {
        if (hasUnfinishedPart(i))
            devices[i]->stopWork();
        work[i].closePart();
    }
    partsLeft = 0;
    workStarted = false;
    workContinued = false;
    workStopped = false;
    workPaused = false;
    enableControlElementsWhenButchIsDone();
    restartNetWeightPoll();
}

void M42_Orvane::restoreLastSession()
{
    // Another doser answering again while the question is open, or while the
    // batch is being taken up, is covered by that restore. Asked again, the
    // shared question box would refuse a nested exec at once, read as "Нет"
    // and close the running batch; anything open (the stop question, say) the
    // same.
    if (restoring || questionBox->isVisible()) {
        trace("\nrestore already being offered or a question is open\n");
        return;
    }
    // Offered when the port opens: taken up now it would switch on dosers
    // nobody can hear, and be asked again then.
    if (portGone) {
        trace("\nrestore waits for the serial port\n");
        return;
    }
    restoring = true;
    const auto done = qScopeGuard([this] { restoring = false; });
    // The batch the window still holds is taken up from memory: the file may
    // still lack writes that wait.
    const bool inMemory = currentIdButch != 0 && hasUnfinishedButchInMemory();
    if (!inMemory && (!findUnfinishedButch() || currentIdButch == 0))
        return;
    if (!ask(QStringLiteral("Последнее задание не завершено.\nВосстановить данные?"))) {
        newButch();
        if (inMemory)
            endCyclesOfClosedButch();
        return;
    }
    partsLeft = 0;
    if (inMemory) {
        for (int i = 0; i < deviceCount; ++i) {
            if (!work[i].partDone)
                partsLeft += 1;
        }
    } else {
        restoreFromRecord();
    }
    journal(ProductionRecords::EventKind::BatchRestore, 0, QStringLiteral("Партия %1 восстановлена").arg(currentIdButch));
    workStarted = true;
    stopButtonActions();
}

void M42_Orvane::restoreFromRecord()
{
    resumeDoseNumbers();
    execQuery(Statements::selectButchTasks, { currentIdButch });
    // Each row switches a doser on, which talks to the line and may run nested
    // event loops: work on a copy of the rows.
    const int rows = queryRows;
    const int columns = queryColumns;
    const QList<QByteArray> values = queryValues;
    execQuery(Statements::selectIntents, { currentIdButch });
    QMap<int, QString> intents;
    for (int row = 0; row < queryRows; ++row)
        intents.insert(queryCell(row, 0).toInt(), queryCell(row, 1));
    for (int row = 0; row < rows; ++row) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        queryColumns = columns;
        queryRows = rows;
        queryValues = values;
        const int n = restoreTask(row);
        if (n > 0 && intents.contains(n)) {
            // A discharge in flight when the console ended: resolved from the
            // doser's net weight once it answers.
            work[n - 1].reopenIntent(intents.value(n).toDouble());
            trace(QStringLiteral("device %1 discharge open since the last run: resolved by net weight\n").arg(n));
            doDownloadUploadCycle(n);
        }
    }
}

int M42_Orvane::restoreTask(int row)
{
    const auto cell = [this, row](int column) { return QString::fromUtf8(queryValues.value(row * queryColumns + column)); };
    const int n = cell(1).toInt();
    if (n < 1 || n > deviceCount)
        return 0;
    const int i = n - 1;
    partsLeft += 1;
    DoserWork& w = work[i];
    w.restorePart(cell(4).toDouble(), cell(5).toDouble(), cell(6).toDouble());
    // The part goes on in the unit and decimals it was recorded in.
    const QString task = cell(4);
    w.weightScale = cell(8);
    w.scale = quint8(task.contains(QLatin1Char('.')) ? task.size() - task.indexOf(QLatin1Char('.')) - 1 : 0);
    w.scaleKnown = true;
    putOnPanel(i, cell(7), cell(4), cell(5));
    return n;
}

bool M42_Orvane::hasUnfinishedButchInMemory() const
{
    for (int i = 0; i < deviceCount; ++i) {
        if (devices[i]->isDeviceActive() && !work[i].partDone)
            return true;
    }
    return false;
}

void M42_Orvane::setBatchControlsEnabled(bool enabled)
{
    ui->startButton->setEnabled(enabled);
    ui->stopButton->setEnabled(!enabled);
    ui->pauseButton->setEnabled(!enabled);
    ui->rs232SettingsButton->setEnabled(enabled);
    ui->prepareButton->setEnabled(enabled);
    ui->receiptButton->setEnabled(enabled);
    m42->disableProductType(!enabled);
    disableM42Containers(!enabled);
}

void M42_Orvane::disableControlElementsWhenButchStars()
{
    setBatchControlsEnabled(false);
    ui->continueButton->setEnabled(false);
}

void M42_Orvane::enableControlElementsWhenStopAction()
{
    setBatchControlsEnabled(true);
    if (workStarted || workContinued)
        ui->continueButton->setEnabled(true);
}

void M42_Orvane::enableControlElementsWhenButchIsDone()
{
    setBatchControlsEnabled(true);
    ui->continueButton->setEnabled(false);
    workStarted = false;
    workContinued = false;
    showLineStatus();
}

void M42_Orvane::disableM42Containers(bool disable)
{
    for (int i = 0; i < deviceCount; ++i) {
        if (QGroupBox* box = panelBox(i))
            box->setDisabled(disable);
    }
}
