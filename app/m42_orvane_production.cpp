// The production record beside the batch record: the batch's plant-wide id,
// each task's lot and settings, every discharge, and the event journal. Its
// rows go through the batch record's own path, in the same groups, so a
// fault that holds one holds the other.
#include "m42_orvane.h"

#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/outboxmarker.h"
#include "db/productionstatements.h"
#include "device/m42device.h"
#include "windows/lotdialog.h"
#include "windows/reportdialog.h"

#include <QFileInfo>

QString M42_Orvane::configuredLine()
{
    return ConsoleSettings().recordsLine();
}

bool M42_Orvane::lotsKept()
{
    return ConsoleSettings().lotsKept();
}

void M42_Orvane::createProductionTables()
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

qint64 M42_Orvane::journaledButch() const
{
    // An event outside a running, continued or unfinished batch gets 0, so it is not filed under
    // the id still held in currentIdButch.
    return isButchUnfinished() || workStarted || workContinued ? qint64(currentIdButch) : 0;
}

void M42_Orvane::journal(ProductionRecords::EventKind kind, int number, const QString& text)
{
    trace(QStringLiteral("\njournal: %1 %2 %3\n").arg(ProductionRecords::eventKindCode(kind)).arg(number).arg(text));
    record->exec(journalRows(ProductionRecords::RecordTime::now(), journaledButch(), number, kind, text));
    outboxWritten();
}

QList<ProductionLog::TaskStart> M42_Orvane::taskStarts() const
{
    QList<ProductionLog::TaskStart> tasks;
    for (int i = 0; i < deviceCount; ++i) {
        if (!isWorking(i))
            continue;
        const DoserWork& w = work[i];
        // The dose is the next one due from the remaining weight, not the whole task. Weights are
        // turned into text in the doser's own number format.
        tasks.append({i + 1, w.weightText(w.nextDose(w.mustToBeDoneWeight)), w.weightText(w.doseFaultPlus),
                      w.weightText(w.doseFaultMinus), w.weightScale, int(w.scale), w.weightText(w.npd)});
    }
    return tasks;
}

// In the start's transaction: a batch is begun with all its record or none.
bool M42_Orvane::insertProductionStart(DbConnection& file, qint64 id)
{
    // One moment serves the task rows and the start event, so their times agree.
    const ProductionRecords::RecordTime when = ProductionRecords::RecordTime::now();
    const QList<ProductionLog::TaskStart> tasks = taskStarts();
    RecordQueue::Group rows = production.start(id, tasks, when);
    QStringList parts;
    for (const ProductionLog::TaskStart& t : tasks) {
        const QString lot = production.lot(t.doser);
        // The last arg() fills its four places in one pass, so a product name containing "%4" is
        // not mistaken for a placeholder.
        parts.append(QStringLiteral("дозатор %1: %2, задание %3 %4%5")
                         .arg(t.doser)
                         .arg(devices[t.doser - 1]->productName(), work[t.doser - 1].weightText(work[t.doser - 1].taskWeight),
                              t.unit, lot.isEmpty() ? QString() : QStringLiteral(", партия сырья %1").arg(lot)));
    }
    // The id is passed in directly, because journaledButch depends on the run's state flags.
    rows.append(journalRows(when, id, 0, ProductionRecords::EventKind::BatchStart,
                                         QStringLiteral("Пуск партии %1 (%2)").arg(id).arg(parts.join(QStringLiteral("; ")))));
    for (const RecordQueue::Statement& s : rows) {
        // Stops at the first statement that fails; the false result tells the caller that the
        // start's record is incomplete.
        if (file.exec(s.sql, s.params) != 0)
            return false;
    }
    return true;
}

// A batch taken up again numbers its doses on from the last one recorded,
// and its duration goes on from the one recorded.
void M42_Orvane::resumeDoseNumbers()
{
    for (int i = 0; i < deviceCount; ++i) {
        const bool read = execQuery(ProductionStatements::selectLastDoseNumber, {currentIdButch, i + 1})
                          == RecordQueue::Outcome::Done;
        production.resume(i + 1, read && queryRows > 0 ? queryCell(0, 0).toInt() : 0);
    }
    const bool timed = execQuery(ProductionStatements::selectButchDuration, {currentIdButch})
                           == RecordQueue::Outcome::Done
                       && queryRows > 0;
    production.resumeDuration(qint64(currentIdButch),
                              timed ? std::optional<qint64>(queryCell(0, 0).toLongLong()) : std::nullopt);
}

void M42_Orvane::watchClock()
{
    connect(&clockWatch, &ClockWatch::stepped, this, [this](const QDateTime& expected, const QDateTime& read) {
        journal(ProductionRecords::EventKind::ClockStep, 0, ClockWatch::stepText(expected, read));
    });
    clockWatch.start();
}

void M42_Orvane::journalRecipe(ProductionRecords::EventKind kind, const QString& path)
{
    // Only the last suffix is dropped: "mix.v2.ini" is journaled as "mix.v2".
    const QString name = QFileInfo(path).completeBaseName();
    journal(kind, 0, kind == ProductionRecords::EventKind::RecipeLoaded
                         ? QStringLiteral("Рецепт «%1» загружен").arg(name)
                         : QStringLiteral("Рецепт «%1» сохранён").arg(name));
}

void M42_Orvane::showReport(qint64 idButch)
{
    ReportDialog dialog(ConsoleSettings::workDatabase(), idButch, this);
    dialog.setObjectName(QStringLiteral("reportDialog"));
    centreOnWindow(&dialog);
    dialog.exec();
}

// Returns false only when the operator cancels, and the lots held before then stay as they were.
bool M42_Orvane::askLots()
{
    if (!lotsKept())
        return true;
    QList<LotDialog::Doser> dosers;
    for (int i = 0; i < deviceCount; ++i) {
        if (isWorking(i))
            dosers.append({i + 1, devices[i]->productName(), production.lot(i + 1)});
    }
    if (!lotDialog) {
        lotDialog = new LotDialog(this);
        lotDialog->setObjectName(QStringLiteral("lotDialog"));
    }
    lotDialog->prepare(dosers);
    centreOnWindow(lotDialog);
    if (lotDialog->exec() != QDialog::Accepted)
        return false;
    const QList<QString> lots = lotDialog->lots();
    // Answers match the dosers by position, not by number: with dosers 1 and 3 working, lots[1]
    // belongs to doser 3. value() gives an empty lot if the list is shorter.
    for (int i = 0; i < dosers.size(); ++i)
        production.setLot(dosers.at(i).number, lots.value(i));
    return true;
}
