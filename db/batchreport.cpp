/*
 * Reads one batch out of a console's database file into a report, lists the batches of a day with
 * totals and a tolerance verdict, and writes a report out as CSV. Files of several ages are read:
 * the code first counts the tables present, then picks either the query with the production record
 * or a plainer one yielding the same columns. Loading settles the batch's id first, since the
 * later queries are bound to it, then fills the doser rows, which the dose figures are added to.
 * The database object holds one result at a time, so the cells of a query are read before the next
 * one is run. A failed query leaves its text in the report and ends the loading; missing optional
 * tables only leave their fields empty.
 */
#include "db/batchreport.h"

#include "core/consolesettings.h"
#include "db/auditaction.h"
#include "db/auditstatements.h"
#include "db/csvtext.h"
#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/qualityfigures.h"
#include "db/weighttext.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The production tables are there together or not at all (an older console's
// file); a file with only some of them is read as an older one.
constexpr char selectProductionTables[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
    "AND name IN ('butchRecord', 'taskRecord', 'doseRecord', 'eventRecord')";
// Must equal the number of names in the IN list of selectProductionTables, or else complete files
// would be read as older ones.
constexpr int ProductionTables = 4;
// Made by later consoles than the other production tables.
constexpr char selectDurationTable[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'butchDuration'";

// Later consoles keep the audit trail; an older file has none.
constexpr char selectAuditTable[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('auditTrail', 'reportSignature')";
// The number of names in selectAuditTable; a file with just one of the two is read as having no
// audit trail.
constexpr int AuditTables = 2;
// Columns of AuditStatements::selectButchAudit.
enum AuditColumn {
    // Cells are fetched by position, so the order here has to follow the column order of the
    // query.
    AuditSeqColumn, AuditUtcColumn, AuditLocalColumn, AuditLoginColumn, AuditNameColumn, AuditAuthLoginColumn,
    AuditAuthNameColumn, AuditLineColumn, AuditActionColumn, AuditObjectColumn, AuditFieldColumn, AuditOldColumn,
    AuditNewColumn, AuditReasonColumn
};
// Columns of AuditStatements::selectSignatures.
enum SignatureColumn {
    // The order follows the query's columns, as cells are fetched by position.
    SignPositionColumn, SignLoginColumn, SignNameColumn, SignMeaningColumn, SignUtcColumn, SignLocalColumn
};

// ?1 idButch
constexpr char selectButch[] = "SELECT date, startTime, endTime, endDate FROM butch WHERE idButch = ?1";
// In the order of selectButch's columns.
enum ButchColumn { DateColumn, StartTimeColumn, EndTimeColumn, EndDateColumn };

// The trailing space matters: byId or byUuid is joined straight onto this text.
constexpr char butchRecordColumns[] =
    "SELECT idButch, uuid, line, startLocal, startUtc, endLocal, endUtc, endKind FROM butchRecord ";
// ?1 idButch
constexpr char byId[] = "WHERE idButch = ?1";
// ?1 uuid
constexpr char byUuid[] = "WHERE uuid = ?1";
// In the order of butchRecordColumns.
enum RecordColumn {
    RecordIdColumn, UuidColumn, LineColumn, StartLocalColumn, StartUtcColumn, EndLocalColumn, EndUtcColumn,
    EndKindColumn
};

// ?1 idButch, ?2 the code of a dose counted from the net weight
// The dose counts are read from doseRecord's key, a batch's doser at a time.
constexpr char selectProductionTasks[] =
    "SELECT task.deviceId, task.productName, task.weightScale, task.taskWeight, task.haveDoneWeight, "
    "taskRecord.deviceId IS NOT NULL, taskRecord.lot, taskRecord.unit, taskRecord.decimals, "
    "taskRecord.plusTolerance, taskRecord.minusTolerance, "
    "(SELECT count(*) FROM doseRecord WHERE doseRecord.idButch = task.idButch "
    "AND doseRecord.deviceId = task.deviceId), "
    "(SELECT count(*) FROM doseRecord WHERE doseRecord.idButch = task.idButch "
    "AND doseRecord.deviceId = task.deviceId AND doseRecord.counted = ?2) "
    "FROM task LEFT JOIN taskRecord ON taskRecord.idButch = task.idButch AND taskRecord.deviceId = task.deviceId "
    "WHERE task.idButch = ?1 ORDER BY task.deviceId";
// ?1 idButch; the same columns, those of the production record empty.
constexpr char selectDesignTasks[] =
    "SELECT deviceId, productName, weightScale, taskWeight, haveDoneWeight, 0, '', '', '', '', '', 0, 0 "
    "FROM task WHERE idButch = ?1 ORDER BY deviceId";
// Serves both selectProductionTasks and selectDesignTasks, so a column added to one query needs
// its counterpart in the other at the same place. RecordedColumn is 1 when the task has a
// taskRecord row and 0 when the LEFT JOIN found none.
enum TaskColumn {
    DoserColumn, ProductColumn, ScaleColumn, TaskColumn, DoneColumn, RecordedColumn, LotColumn, UnitColumn,
    DecimalsColumn, PlusColumn, MinusColumn, DosesColumn, RecoveredColumn
};

// ?1 idButch; in the order written, which a clock set back does not change.
constexpr char selectEvents[] =
    "SELECT local, utc, deviceId, kind, text FROM eventRecord WHERE idButch = ?1 ORDER BY idEvent";
enum EventColumn { EventLocalColumn, EventUtcColumn, EventDoserColumn, EventKindColumn, EventTextColumn };

// ?1 the day as dd.MM.yyyy, ?2 as the first consoles wrote it, dd.MM.yy
constexpr char selectProductionDay[] =
    "SELECT butch.idButch, butch.startTime, butch.endTime, task.productName, task.weightScale, task.taskWeight, "
    "task.haveDoneWeight, taskRecord.deviceId IS NOT NULL, taskRecord.unit, taskRecord.decimals, "
    "taskRecord.plusTolerance, taskRecord.minusTolerance, task.idButch IS NOT NULL "
    "FROM butch LEFT JOIN task ON task.idButch = butch.idButch "
    "LEFT JOIN taskRecord ON taskRecord.idButch = task.idButch AND taskRecord.deviceId = task.deviceId "
    "WHERE butch.date IN (?1, ?2) ORDER BY butch.idButch, task.deviceId";
// The same columns and parameters as selectProductionDay, so that batchesOf reads either result
// with one loop. The constants stand for the fields a taskRecord would give.
constexpr char selectDesignDay[] =
    "SELECT butch.idButch, butch.startTime, butch.endTime, task.productName, task.weightScale, task.taskWeight, "
    "task.haveDoneWeight, 0, '', '', '', '', task.idButch IS NOT NULL "
    "FROM butch LEFT JOIN task ON task.idButch = butch.idButch "
    "WHERE butch.date IN (?1, ?2) ORDER BY butch.idButch, task.deviceId";
// Positions in both day queries. DayHasTaskColumn is 0 for a batch without tasks: the LEFT JOIN
// still returns one row for it, with the task columns null.
enum DayColumn {
    DayIdColumn, DayStartColumn, DayEndColumn, DayProductColumn, DayScaleColumn, DayTaskColumn, DayDoneColumn,
    DayRecordedColumn, DayUnitColumn, DayDecimalsColumn, DayPlusColumn, DayMinusColumn, DayHasTaskColumn
};

// The spellings of butch.date a day is looked up by; the match is on text, so a date written any
// other way is not found.
const QString DesignDate = QStringLiteral("dd.MM.yyyy");
const QString FirstConsolesDate = QStringLiteral("dd.MM.yy");
// The form production times are parsed from; a text in another form is shown as it stands.
const QString RecordLocal = QStringLiteral("yyyy-MM-dd hh:mm:ss");
const QString ShownLocal = QStringLiteral("dd.MM.yyyy hh:mm:ss");
// A doser shows no more decimals than this; a longer text in the file is cut.
constexpr int MostDecimals = 6;
// Decimals of a doser's total deviation in percent, whatever decimals its weights have.
constexpr int PercentDecimals = 2;
constexpr double Hundred = 100.0;

// The SQL constants are kept as char arrays; this makes them the QString that exec is given.
QString text(const char* sql)
{
    return QString::fromUtf8(sql);
}

// Weights are text with '.' as in the task table; anything else counts 0.
double number(const QString& weight)
{
    return weight.trimmed().toDouble();
}

// The decimals a weight was written with, for a file without the doser's own.
int decimalsOf(const QString& weight)
{
    const int dot = int(weight.indexOf(QLatin1Char('.')));
    // For "12.50" the dot is at 2 and the size is 5, so 5 - 2 - 1 = 2 decimals; a text without a
    // dot has none.
    return dot < 0 ? 0 : std::min(MostDecimals, int(weight.trimmed().size()) - dot - 1);
}

// Decides whether a batch is looked up by number or by uuid. Only the ASCII digits count: an empty
// text, a sign or a digit of another script makes it a uuid.
bool isDigits(const QString& batch)
{
    return !batch.isEmpty() && std::all_of(batch.cbegin(), batch.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// The cast to quint8 needs decimals between 0 and 255; callers pass values held within
// MostDecimals, or PercentDecimals.
QString signedText(double value, int decimals)
{
    return WeightText::formatSigned(value, quint8(decimals));
}

// A text that does not parse is returned unchanged, so an unusual record is still seen. An empty
// one stays empty, which readButch relies on to tell that a batch has not ended.
QString shownLocal(const QString& recorded)
{
    const QDateTime moment = QDateTime::fromString(recorded, RecordLocal);
    return moment.isValid() ? moment.toString(ShownLocal) : recorded;
}

// The time decides: without it the moment is empty even when a date is given, so an unfinished
// batch does not show a bare date as its end.
QString designMoment(const QString& date, const QString& time)
{
    if (time.isEmpty())
        return QString();
    return date.isEmpty() ? time : date + QLatin1Char(' ') + time;
}

// A known code wins over the ended argument, which only matters for the rest: an unknown or empty
// code reads as unfinished while there is no end time, and is shown as stored once there is one.
QString endKindShown(const QString& code, bool ended)
{
    if (code == QLatin1String(ProductionRecords::EndDone))
        return QStringLiteral("завершена");
    if (code == QLatin1String(ProductionRecords::EndStopped))
        return QStringLiteral("остановлена");
    if (!ended)
        return QStringLiteral("не завершена");
    return code;
}

// A code this console does not know is shown as stored, so the event is not lost from the report.
QString eventKindShown(const QString& code)
{
    const std::optional<ProductionRecords::EventKind> kind = ProductionRecords::eventKindFromCode(code);
    return kind ? ProductionRecords::eventKindName(*kind) : code;
}

// The doser's recorded decimals are taken if they are a whole number from 0 to MostDecimals.
// Otherwise the longer of the two weights decides: with nothing recorded, a task of "12.5" and a
// done weight of "12.48" give 2.
int decimalsFrom(const QString& recorded, const QString& task, const QString& done)
{
    bool known = false;
    const int decimals = recorded.toInt(&known);
    if (known && decimals >= 0 && decimals <= MostDecimals)
        return decimals;
    return std::max(decimalsOf(task), decimalsOf(done));
}

// False also when the query fails, so callers check resultCode() right after, before another query
// replaces it; otherwise a locked file would pass for an older one.
bool hasProductionTables(DbConnection& file)
{
    return file.exec(text(selectProductionTables)) == 0 && file.cell(0, 0).toInt() == ProductionTables;
}

// Leading zero parts are dropped but inner ones are kept. For 3725 seconds: 3725 / 3600 = 1 hour,
// the remaining 125 / 60 = 2 minutes, and 3725 % 60 = 5 seconds; 3600 gives 1 hour, 0 minutes, 0
// seconds.
QString durationShown(qint64 seconds)
{
    constexpr qint64 SecondsPerMinute = 60;
    constexpr qint64 SecondsPerHour = 60 * SecondsPerMinute;
    const qint64 hours = seconds / SecondsPerHour;
    const qint64 minutes = seconds % SecondsPerHour / SecondsPerMinute;
    const qint64 rest = seconds % SecondsPerMinute;
    if (hours > 0)
        return QStringLiteral("%1 ч %2 мин %3 с").arg(hours).arg(minutes).arg(rest);
    if (minutes > 0)
        return QStringLiteral("%1 мин %2 с").arg(minutes).arg(rest);
    return QStringLiteral("%1 с").arg(rest);
}

// Just the file's name without its directories, for messages; a connection without a file name is
// called by the work database's name.
QString fileShown(const DbConnection& file)
{
    const QString name = QFileInfo(file.fileName()).fileName();
    return name.isEmpty() ? ConsoleSettings::workDatabase() : name;
}

QString readFailure(const DbConnection& file)
{
    return QStringLiteral("Не удаётся прочитать базу %1. Закройте другие программы, работающие с базой, "
                          "и попробуйте ещё раз.")
        .arg(fileShown(file));
}

// Weights of one unit added up, in the most decimals any of them had.
struct UnitTotal
{
    QString unit;
    double task = 0;
    double done = 0;
    // The widest of the weights added so far; a sum of 1.5 and 2.25 is shown with 2 decimals.
    int decimals = 0;
};

// Units are never converted into each other: a batch dosed in two units gets two sums joined by a
// plus sign. The member pointer chooses the task or the done sum; no totals give an empty text.
QString totalsText(const QList<UnitTotal>& totals, double UnitTotal::*which)
{
    QStringList parts;
    for (const UnitTotal& total : totals)
        parts << WeightText::format(total.*which, quint8(total.decimals)) + QLatin1Char(' ') + total.unit;
    return parts.join(QStringLiteral(" + "));
}

// Every line ends with a separator too, after its last field. Fields must come already quoted or
// formatted, as nothing is escaped here.
QString csvLine(const QStringList& fields)
{
    return fields.join(CsvText::Separator) + CsvText::Separator + QLatin1Char('\n');
}

// An empty value is written as the Missing mark, so that a gap in the record can be told from a
// lost field.
QString csvText(const QString& value)
{
    return CsvText::textField(BatchReport::shown(value));
}

// An empty number becomes the Missing mark as quoted text, since it is no number for numberField
// to write.
QString csvNumber(const QString& value)
{
    return value.isEmpty() ? CsvText::quoted(QString::fromUtf8(BatchReport::Missing)) : CsvText::numberField(value);
}

} // namespace

// The batch is a number or a uuid, with blanks around it ignored. A report is returned in any
// case; when something failed it carries the reason, and may already hold what was read before.
BatchReport BatchReport::load(DbConnection& file, const QString& batch)
{
    BatchReport report;
    const QString wanted = batch.trimmed();
    if (!file.isOpen()) {
        report.fail(QStringLiteral("Не удаётся открыть базу %1.").arg(fileShown(file)));
        return report;
    }
    if (wanted.isEmpty()) {
        report.fail(QStringLiteral("Не указан номер или идентификатор партии."));
        return report;
    }
    const bool production = hasProductionTables(file);
    if (file.resultCode() != 0) {
        report.failReading(file);
        return report;
    }
    // The order is needed: readButch sets the id that the other queries bind, and readDosers fills
    // the rows that readDoses goes through. The && chain stops at the first failure, so its
    // message is the one kept. The audit trail is read for files without production tables as
    // well, because readAudit checks for its own tables.
    if (report.readButch(file, wanted, production) && report.readDosers(file, production)
        && (!production || (report.readDuration(file) && report.readEvents(file) && report.readDoses(file))))
        report.readAudit(file);
    return report;
}

bool BatchReport::readDuration(DbConnection& file)
{
    if (file.exec(text(selectDurationTable)) != 0) {
        failReading(file);
        return false;
    }
    // A file can have the other production tables and not this one; that is no failure, the
    // duration just stays unset.
    if (file.cell(0, 0).toInt() == 0)
        return true;
    if (file.exec(QString::fromUtf8(ProductionStatements::selectButchDuration), {id}) != 0) {
        failReading(file);
        return false;
    }
    // No row means that no duration was recorded for this batch, which is accepted too.
    if (file.rows() > 0)
        durationText = durationShown(file.cell(0, 0).toLongLong());
    return true;
}

void BatchReport::failReading(const DbConnection& file)
{
    fail(readFailure(file));
}

// Looks for the batch in butchRecord, when the file has it, and then in butch; being in either is
// enough, and the production record takes precedence. A uuid is only held by butchRecord, so in an
// older file a batch can be found by its number alone.
bool BatchReport::readButch(DbConnection& file, const QString& batch, bool production)
{
    const bool byNumber = isDigits(batch);
    bool recorded = false;
    bool designed = false;
    if (byNumber) {
        bool fits = false;
        id = batch.toLongLong(&fits);
        // More digits than a qint64 can hold, above 9223372036854775807, cannot be the id of a
        // row, so the answer is the same as for an unknown batch.
        if (!fits) {
            fail(QStringLiteral("Партия %1 не найдена в базе %2.").arg(batch, fileShown(file)));
            return false;
        }
    }
    if (production) {
        if (file.exec(text(butchRecordColumns) + text(byNumber ? byId : byUuid), {byNumber ? DbValue(id) : DbValue(batch)})
            != 0) {
            failReading(file);
            return false;
        }
        recorded = file.rows() > 0;
        if (recorded) {
            // For a batch asked for by uuid this is where its number becomes known; the queries
            // that follow depend on it.
            id = file.cell(0, RecordIdColumn).toLongLong();
            uuidText = file.cell(0, UuidColumn);
            lineText = file.cell(0, LineColumn);
            startLocalText = shownLocal(file.cell(0, StartLocalColumn));
            startUtcText = file.cell(0, StartUtcColumn);
            endLocalText = shownLocal(file.cell(0, EndLocalColumn));
            endUtcText = file.cell(0, EndUtcColumn);
            // Has to come after endLocalText is set, since an empty end time is what marks the
            // batch as unfinished here.
            endKindText = endKindShown(file.cell(0, EndKindColumn), !endLocalText.isEmpty());
        }
    }
    // With a uuid that was not found there is no id to ask butch for, so the query is skipped and
    // the batch is reported as not found below.
    if (byNumber || recorded) {
        if (file.exec(text(selectButch), {id}) != 0) {
            failReading(file);
            return false;
        }
        designed = file.rows() > 0;
    }
    if (!designed && !recorded) {
        fail(QStringLiteral("Партия %1 не найдена в базе %2.").arg(batch, fileShown(file)));
        return false;
    }
    if (designed && !recorded) {
        // The current result is still that of selectButch, the last query run, so these cells come
        // from the butch row.
        const QString date = file.cell(0, DateColumn);
        startLocalText = designMoment(date, file.cell(0, StartTimeColumn));
        const QString endDate = file.cell(0, EndDateColumn);
        // Where no end date is stored, the start's date stands in for it.
        endLocalText = designMoment(endDate.isEmpty() ? date : endDate, file.cell(0, EndTimeColumn));
        // The butch row has no code for how a batch ended. Without an end time it is surely
        // unfinished; with one, the kind is left empty rather than assumed to be completed.
        if (endLocalText.isEmpty())
            endKindText = endKindShown(QString(), false);
    }
    return true;
}

// Makes one row per task of the batch, in doser order. Weights are parsed to numbers for the
// arithmetic and then formatted again with the doser's decimals, so that all figures of a row
// agree in precision.
bool BatchReport::readDosers(DbConnection& file, bool production)
{
    // The second parameter exists only in selectProductionTasks; selectDesignTasks has just ?1.
    QList<DbValue> params{id};
    if (production)
        params.append(ProductionRecords::doseCountingCode(ProductionRecords::DoseCounting::NetWeight));
    if (file.exec(text(production ? selectProductionTasks : selectDesignTasks), params) != 0) {
        failReading(file);
        return false;
    }
    for (int row = 0; row < file.rows(); ++row) {
        const auto cell = [&file, row](int column) { return file.cell(row, column); };
        Doser doser;
        doser.number = cell(DoserColumn).toInt();
        doser.product = cell(ProductColumn);
        // Decided row by row: even in a file with production tables a task may have no taskRecord.
        const bool recorded = cell(RecordedColumn).toInt() != 0;
        const QString task = cell(TaskColumn);
        const QString done = cell(DoneColumn);
        // The unit recorded at production time comes first; the task's own is used when there was
        // no record or its unit is empty.
        doser.unit = recorded && !cell(UnitColumn).isEmpty() ? cell(UnitColumn) : cell(ScaleColumn);
        doser.decimals = decimalsFrom(recorded ? cell(DecimalsColumn) : QString(), task, done);
        const double taskWeight = number(task);
        const double doneWeight = number(done);
        const auto weight = [&doser](double value) { return WeightText::format(value, quint8(doser.decimals)); };
        doser.task = weight(taskWeight);
        doser.dispensed = weight(doneWeight);
        // Positive when too much was dispensed. A task of 50.00 with 50.25 done deviates by 0.25,
        // and 0.25 / 50 * 100 = 0.5 percent.
        const double deviation = doneWeight - taskWeight;
        doser.deviation = signedText(deviation, doser.decimals);
        // A task of zero has no percentage; the field stays empty instead of dividing by zero.
        if (taskWeight != 0)
            doser.deviationPercent = signedText(deviation / taskWeight * Hundred, PercentDecimals);
        const int doses = cell(DosesColumn).toInt();
        // Tolerances are known only from the record, so an unrecorded doser gets no verdict rather
        // than one against zero tolerances.
        if (recorded) {
            doser.lot = cell(LotColumn);
            doser.plusTolerance = weight(number(cell(PlusColumn)));
            doser.minusTolerance = weight(number(cell(MinusColumn)));
            doser.flag = ToleranceCheck::flag(taskWeight, doneWeight, number(cell(PlusColumn)),
                                              number(cell(MinusColumn)), doser.decimals);
        }
        // Doses may be on file even when the taskRecord is not, and are then still shown. With
        // neither, the count stays empty: a 0 would claim that doses were recorded and none made.
        if (recorded || doses > 0) {
            doser.doses = QString::number(doses);
            // The doses whose counted code is that of NetWeight, the second parameter of the
            // query.
            doser.recovered = cell(RecoveredColumn);
        }
        doserRows.append(doser);
    }
    return true;
}

// Adds the single doses and their mean deviations to the rows readDosers made, one lookup for each
// doser, so it must run after it.
bool BatchReport::readDoses(DbConnection& file)
{
    for (Doser& doser : doserRows) {
        doser.countedDoses = DoseQuery::batchDoses(file, id, doser.number);
        if (!doser.countedDoses.ok) {
            failReading(file);
            return false;
        }
        // Without doses there is nothing to average, and the mean fields stay empty.
        if (doser.countedDoses.doses.isEmpty())
            continue;
        const std::optional<double> mean = ControlChart::summarise(doser.countedDoses.deviations()).mean;
        const std::optional<double> percent = ControlChart::summarise(doser.countedDoses.deviationPercents()).mean;
        // A mean is finer than the weights it comes from, so it gets FigureExtraDecimals more than
        // the doser shows.
        doser.meanDoseDeviation
            = QualityFigures::figure(mean, doser.decimals + QualityFigures::FigureExtraDecimals, true);
        doser.meanDoseDeviationPercent = QualityFigures::figure(percent, QualityFigures::PercentDecimals, true);
    }
    return true;
}

bool BatchReport::readEvents(DbConnection& file)
{
    if (file.exec(text(selectEvents), {id}) != 0) {
        failReading(file);
        return false;
    }
    for (int row = 0; row < file.rows(); ++row) {
        const QString doser = file.cell(row, EventDoserColumn);
        // An event that belongs to no doser has no positive deviceId; its doser is left empty
        // instead of showing a 0.
        eventRows.append({shownLocal(file.cell(row, EventLocalColumn)), file.cell(row, EventUtcColumn),
                          doser.toInt() > 0 ? doser : QString(), eventKindShown(file.cell(row, EventKindColumn)),
                          file.cell(row, EventTextColumn)});
    }
    return true;
}

// Sorts the batch's audit entries into two lists: what people did to the batch as a whole, and
// values changed while it ran. An entry that is neither, having no old value, is left out of the
// report.
bool BatchReport::readAudit(DbConnection& file)
{
    if (file.exec(text(selectAuditTable)) != 0) {
        failReading(file);
        return false;
    }
    // A file without the audit trail is no failure; the lists and signatures stay empty.
    if (file.cell(0, 0).toInt() != AuditTables)
        return true;
    if (file.exec(QString::fromUtf8(AuditStatements::selectButchAudit), {id}) != 0) {
        failReading(file);
        return false;
    }
    // The actions on the batch itself. They are compared by stored key, and tested first, so such
    // an entry goes to actRows even when it has an old value.
    const QStringList people{AuditActions::key(AuditAction::BatchStart), AuditActions::key(AuditAction::BatchStop),
                             AuditActions::key(AuditAction::BatchPause),
                             AuditActions::key(AuditAction::BatchContinue),
                             AuditActions::key(AuditAction::CloseUnfinished)};
    for (int row = 0; row < file.rows(); ++row) {
        const auto cell = [&file, row](int column) { return file.cell(row, column); };
        const QString action = cell(AuditActionColumn);
        const QString local = auditLocalShown(cell(AuditLocalColumn));
        const QString who = whoText(cell(AuditLoginColumn), cell(AuditNameColumn), cell(AuditAuthLoginColumn),
                                    cell(AuditAuthNameColumn));
        if (people.contains(action)) {
            actRows.append({local, AuditActions::titleOfKey(action), who, cell(AuditReasonColumn)});
        } else if (!cell(AuditOldColumn).isEmpty()) {
            changeRows.append({local, AuditActions::titleOfKey(action), cell(AuditObjectColumn),
                               cell(AuditFieldColumn), cell(AuditOldColumn), cell(AuditNewColumn), who,
                               cell(AuditReasonColumn)});
        }
    }
    // Only now, after the loop: the query for signatures replaces the result the loop was reading.
    return readSignatures(file);
}

bool BatchReport::readSignatures(DbConnection& file)
{
    if (file.exec(QString::fromUtf8(AuditStatements::selectSignatures), {id}) != 0) {
        failReading(file);
        return false;
    }
    for (int row = 0; row < file.rows(); ++row) {
        const auto cell = [&file, row](int column) { return file.cell(row, column); };
        signatureRows.append({cell(SignPositionColumn).toInt(), cell(SignLoginColumn), cell(SignNameColumn),
                              cell(SignMeaningColumn), auditLocalShown(cell(SignLocalColumn)),
                              cell(SignUtcColumn)});
    }
    return true;
}

// Name "A" with login "op1" gives "A (op1)"; with one of them missing the other stands alone, and
// with neither the Missing mark is shown. The second person is added only when authLogin is set;
// an authName by itself is ignored.
QString BatchReport::whoText(const QString& login, const QString& fullName, const QString& authLogin,
                             const QString& authName)
{
    const auto person = [](const QString& personLogin, const QString& name) {
        if (personLogin.isEmpty())
            return shown(name);
        return name.isEmpty() ? personLogin : QStringLiteral("%1 (%2)").arg(name, personLogin);
    };
    const QString who = person(login, fullName);
    if (authLogin.isEmpty())
        return who;
    return QStringLiteral("%1, разрешил %2").arg(who, person(authLogin, authName));
}

// Audit times are parsed as ISO 8601, unlike those of the production record, so shownLocal would
// not do. The shown form drops the milliseconds; a text that does not parse stays as stored.
QString BatchReport::auditLocalShown(const QString& stored)
{
    const QDateTime moment = QDateTime::fromString(stored, Qt::ISODateWithMs);
    return moment.isValid() ? moment.toString(ShownLocal) : stored;
}

QString BatchReport::noAuditText()
{
    return QStringLiteral("Журнал изменений: записей о партии нет.");
}

// Folds the joined rows, one per task, into one entry per batch. The failure text is optional and
// is cleared first, so an empty list with an empty failure means that the day has no batches.
QList<BatchReport::DayBatch> BatchReport::batchesOf(DbConnection& file, const QDate& day, QString* failure)
{
    QList<DayBatch> batches;
    // Clears what was collected, so that a failure never comes with a partial list.
    const auto failWith = [&](const QString& why) {
        batches.clear();
        if (failure)
            *failure = why;
        return batches;
    };
    if (failure)
        failure->clear();
    if (!file.isOpen())
        return failWith(QStringLiteral("Не удаётся открыть базу %1.").arg(fileShown(file)));
    // Not a failure: no batch can belong to an invalid day.
    if (!day.isValid())
        return batches;
    const bool production = hasProductionTables(file);
    if (file.resultCode() != 0)
        return failWith(readFailure(file));
    if (file.exec(text(production ? selectProductionDay : selectDesignDay),
                  {day.toString(DesignDate), day.toString(FirstConsolesDate)})
        != 0)
        return failWith(readFailure(file));

    // These three belong to the batch whose rows are being read; close() writes them into it and
    // resets them for the next.
    QList<UnitTotal> totals;
    bool anyOut = false;
    bool allKnown = true;
    // Finishes the last batch in the list; before the first one there is nothing to finish. One
    // doser out of tolerance is enough for a bad verdict, but a good one needs a record for every
    // task: one doser within and one unrecorded leave outOfTolerance unset, one out and one
    // unrecorded set it to true.
    const auto close = [&] {
        if (batches.isEmpty())
            return;
        DayBatch& batch = batches.last();
        batch.task = totalsText(totals, &UnitTotal::task);
        batch.dispensed = totalsText(totals, &UnitTotal::done);
        if (anyOut)
            batch.outOfTolerance = true;
        else if (allKnown && !totals.isEmpty())
            batch.outOfTolerance = false;
        totals.clear();
        anyOut = false;
        allKnown = true;
    };
    for (int row = 0; row < file.rows(); ++row) {
        const auto cell = [&file, row](int column) { return file.cell(row, column); };
        const qint64 id = cell(DayIdColumn).toLongLong();
        // Works because the query orders by idButch, which keeps a batch's rows together. close()
        // has to come before the append, as it writes to the last entry.
        if (batches.isEmpty() || batches.last().idButch != id) {
            close();
            DayBatch batch;
            batch.idButch = id;
            batch.start = cell(DayStartColumn);
            batch.end = cell(DayEndColumn);
            batches.append(batch);
        }
        // A batch without tasks is still listed, with empty totals and no verdict.
        if (cell(DayHasTaskColumn).toInt() == 0)
            continue;
        // Taken anew for each row, since appending a batch may move the list's storage and leave
        // an older reference dangling.
        DayBatch& batch = batches.last();
        const QString product = cell(DayProductColumn);
        if (!batch.products.contains(product))
            batch.products.append(product);
        const bool recorded = cell(DayRecordedColumn).toInt() != 0;
        const QString unit = recorded && !cell(DayUnitColumn).isEmpty() ? cell(DayUnitColumn) : cell(DayScaleColumn);
        const QString task = cell(DayTaskColumn);
        const QString done = cell(DayDoneColumn);
        const int decimals = decimalsFrom(recorded ? cell(DayDecimalsColumn) : QString(), task, done);
        auto total = std::find_if(totals.begin(), totals.end(), [&unit](const UnitTotal& t) { return t.unit == unit; });
        // insert returns an iterator to the new entry, which stays usable when the list had to
        // grow; the one from find_if would not.
        if (total == totals.end())
            total = totals.insert(totals.end(), UnitTotal{unit, 0, 0, 0});
        total->task += number(task);
        total->done += number(done);
        total->decimals = std::max(total->decimals, decimals);
        // Its weights are already in the totals; only the tolerance check is skipped, as there are
        // no tolerances to check against.
        if (!recorded) {
            allKnown = false;
            continue;
        }
        const ToleranceCheck::Flag flag = ToleranceCheck::flag(number(task), number(done), number(cell(DayPlusColumn)),
                                                               number(cell(DayMinusColumn)), decimals);
        anyOut = anyOut || flag != ToleranceCheck::Flag::Within;
    }
    // The last batch has no following row to close it.
    close();
    return batches;
}

// No flag means that the tolerances were not known, so it shows the Missing mark and not a verdict
// of being within them.
QString BatchReport::flagText(const std::optional<ToleranceCheck::Flag>& flag)
{
    if (!flag)
        return QString::fromUtf8(Missing);
    switch (*flag) {
    case ToleranceCheck::Flag::Over:
        return QStringLiteral("ВЫШЕ ДОПУСКА");
    case ToleranceCheck::Flag::Under:
        return QStringLiteral("НИЖЕ ДОПУСКА");
    case ToleranceCheck::Flag::Within:
        break;
    }
    return QStringLiteral("в допуске");
}

QString BatchReport::shown(const QString& text)
{
    return text.isEmpty() ? QString::fromUtf8(Missing) : text;
}

// Builds the whole text first and encodes it once at the end. The blocks are the batch's head, the
// dosers, the events and the audit part, with an empty line between them; a block without rows
// keeps its column titles.
QByteArray BatchReport::csv() const
{
    QString out = csvLine({QStringLiteral("Отчёт о партии")});
    out += csvLine({QStringLiteral("Партия"), CsvText::quoted(QString::number(id))});
    out += csvLine({QStringLiteral("Идентификатор"), csvText(uuidText)});
    out += csvLine({QStringLiteral("Линия"), csvText(lineText)});
    // Local time first, then UTC; the same holds for the end.
    out += csvLine({QStringLiteral("Начало"), csvText(startLocalText), csvText(startUtcText)});
    out += csvLine({QStringLiteral("Окончание"), csvText(endLocalText), csvText(endUtcText)});
    out += csvLine({QStringLiteral("Завершение"), csvText(endKindText)});
    out += csvLine({QStringLiteral("Длительность"), csvText(durationText)});
    out += QLatin1Char('\n');
    out += csvLine({QStringLiteral("Дозатор"), QStringLiteral("Продукт"), QStringLiteral("Лот"),
                    QStringLiteral("Ед."), QStringLiteral("Задание"), QStringLiteral("Выполнено"),
                    QStringLiteral("Отклонение"), QStringLiteral("Отклонение, %"), QStringLiteral("Допуск +"),
                    QStringLiteral("Допуск -"), QStringLiteral("Оценка"), QStringLiteral("Доз"),
                    QStringLiteral("Восстановлено")});
    // The fields must keep the order of the titles above, 13 in each line. Numbers go through
    // csvNumber and the rest through csvText, the doser's number being quoted as text.
    for (const Doser& d : doserRows) {
        out += csvLine({CsvText::quoted(QString::number(d.number)), csvText(d.product), csvText(d.lot),
                        csvText(d.unit), csvNumber(d.task), csvNumber(d.dispensed), csvNumber(d.deviation),
                        csvNumber(d.deviationPercent), csvNumber(d.plusTolerance), csvNumber(d.minusTolerance),
                        csvText(flagText(d.flag)), csvNumber(d.doses), csvNumber(d.recovered)});
    }
    out += QLatin1Char('\n');
    out += csvLine({QStringLiteral("Время"), QStringLiteral("UTC"), QStringLiteral("Дозатор"),
                    QStringLiteral("Событие"), QStringLiteral("Текст")});
    for (const Event& e : eventRows) {
        out += csvLine({csvText(e.local), csvText(e.utc), csvText(e.doser), csvText(e.kind), csvText(e.text)});
    }
    return CsvText::encoded(out + auditCsv());
}

// After the design's lines, which stay as they were.
QString BatchReport::auditCsv() const
{
    QString out = QStringLiteral("\n");
    // One sentence stands in for both tables when neither has a row, also for a file without an
    // audit trail. If only one is empty, both are written with their titles.
    if (actRows.isEmpty() && changeRows.isEmpty()) {
        out += csvLine({noAuditText()});
    } else {
        out += csvLine({QStringLiteral("Кто вёл партию")});
        out += csvLine({QStringLiteral("Время"), QStringLiteral("Действие"), QStringLiteral("Кто"),
                        QStringLiteral("Причина")});
        for (const Act& a : actRows)
            out += csvLine({csvText(a.local), csvText(a.action), csvText(a.who), csvText(a.reason)});
        out += QLatin1Char('\n');
        out += csvLine({QStringLiteral("Изменения во время партии")});
        out += csvLine({QStringLiteral("Время"), QStringLiteral("Действие"), QStringLiteral("Объект"),
                        QStringLiteral("Поле"), QStringLiteral("Было"), QStringLiteral("Стало"),
                        QStringLiteral("Кто"), QStringLiteral("Причина")});
        for (const Change& c : changeRows)
            out += csvLine({csvText(c.local), csvText(c.action), csvText(c.object), csvText(c.field),
                            csvText(c.oldValue), csvText(c.newValue), csvText(c.who), csvText(c.reason)});
    }
    out += QLatin1Char('\n');
    // Written in either case, so a report without signatures still shows the titles with no rows
    // under them.
    out += csvLine({QStringLiteral("Подписи")});
    out += csvLine({QStringLiteral("Подпись"), QStringLiteral("Кто"), QStringLiteral("Время"), QStringLiteral("UTC")});
    // The empty second person makes whoText name the signer alone.
    for (const Signature& s : signatureRows)
        out += csvLine({csvText(s.meaning), csvText(whoText(s.login, s.fullName, QString(), QString())),
                        csvText(s.local), csvText(s.utc)});
    return out;
}
