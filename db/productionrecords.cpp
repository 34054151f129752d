/*
 * Ties the production record's enums to the codes kept in data.db and the words shown to the
 * operator, through two constant tables searched row by row. Going from enum to text, a value
 * without a row gives an empty string; going from code to enum, an unknown code gives nullopt. The
 * rest formats a moment as its local and UTC texts, creates the tables, and builds the statement
 * that journals an event, which is written only once something executes it.
 */
#include "db/productionrecords.h"

#include "db/dbconnection.h"
#include "db/productionstatements.h"

namespace ProductionRecords {

namespace {

const QString LocalFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
// T and Z are not Qt format letters, so they come out as written. The Z holds only because of()
// converts to UTC before formatting.
const QString UtcFormat = QStringLiteral("yyyy-MM-ddThh:mm:ssZ");

// code must stay plain ASCII, as it is compared through QLatin1String; name is UTF-8 and is read
// with fromUtf8.
struct KindText
{
    EventKind kind;
    const char* code;
    const char* name;
};

// The codes are stored: they never change once written.
const KindText Kinds[] = {
    {EventKind::Alarm, "alarm", "Авария"},
    {EventKind::LinkLost, "linkLost", "Нет связи"},
    {EventKind::LinkBack, "linkBack", "Связь восстановлена"},
    {EventKind::BatchStart, "batchStart", "Пуск"},
    {EventKind::BatchStop, "batchStop", "Останов"},
    {EventKind::BatchPause, "batchPause", "Пауза"},
    {EventKind::BatchContinue, "batchContinue", "Продолжение"},
    {EventKind::BatchRestore, "batchRestore", "Восстановление"},
    {EventKind::BatchEnd, "batchEnd", "Завершение"},
    {EventKind::RecipeLoaded, "recipeLoaded", "Рецепт загружен"},
    {EventKind::RecipeSaved, "recipeSaved", "Рецепт сохранён"},
    {EventKind::ToleranceChanged, "toleranceChanged", "Допуск"},
    {EventKind::TaskChanged, "taskChanged", "Задание"},
    {EventKind::PortChosen, "portChosen", "Порт"},
    {EventKind::PortLost, "portLost", "Порт недоступен"},
    {EventKind::PortBack, "portBack", "Порт снова доступен"},
    {EventKind::RecordFailed, "recordFailed", "Ошибка записи"},
    {EventKind::ClockStep, "clockStep", "Часы переведены"},
    {EventKind::DoseDrift, "doseDrift", "Отклонение доз"},
    {EventKind::CorrectionChanged, "doseCorrection", "Поправка дозы"},
};

struct CountingText
{
    DoseCounting how;
    const char* code;
    const char* name;
};

const CountingText Countings[] = {
    {DoseCounting::Reply, "reply", "ответ дозатора"},
    {DoseCounting::NetWeight, "net", "по весу нетто"},
    {DoseCounting::Hopper, "hopper", "содержимое бункера"},
    {DoseCounting::NotCounted, "none", "не учтена"},
};

// Compares kinds instead of indexing by enum value, because the table's order differs:
// RecordFailed stands before PortLost in the enum and after PortBack here. The pointer leads into
// the constant table, so nobody frees it.
const KindText* findKind(EventKind kind)
{
    for (const KindText& row : Kinds) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

const CountingText* findCounting(DoseCounting how)
{
    for (const CountingText& row : Countings) {
        if (row.how == how)
            return &row;
    }
    return nullptr;
}

} // namespace

// Both texts come from one moment, with fractions of a second dropped. At UTC+3, 01:30:00 on 1
// March 2026 gives "2026-03-01 01:30:00" and "2026-02-28T22:30:00Z".
RecordTime RecordTime::of(const QDateTime& moment)
{
    return {moment.toLocalTime().toString(LocalFormat), moment.toUTC().toString(UtcFormat)};
}

RecordTime RecordTime::now()
{
    return of(QDateTime::currentDateTime());
}

QList<EventKind> eventKinds()
{
    QList<EventKind> kinds;
    for (const KindText& row : Kinds)
        kinds.append(row.kind);
    return kinds;
}

QString eventKindCode(EventKind kind)
{
    const KindText* row = findKind(kind);
    return row ? QString::fromUtf8(row->code) : QString();
}

// The match is exact and case-sensitive: "alarm" gives EventKind::Alarm, "Alarm" gives nullopt.
std::optional<EventKind> eventKindFromCode(const QString& code)
{
    for (const KindText& row : Kinds) {
        if (code == QLatin1String(row.code))
            return row.kind;
    }
    return std::nullopt;
}

QString eventKindName(EventKind kind)
{
    const KindText* row = findKind(kind);
    return row ? QString::fromUtf8(row->name) : QString();
}

QString doseCountingCode(DoseCounting how)
{
    const CountingText* row = findCounting(how);
    return row ? QString::fromUtf8(row->code) : QString();
}

std::optional<DoseCounting> doseCountingFromCode(const QString& code)
{
    for (const CountingText& row : Countings) {
        if (code == QLatin1String(row.code))
            return row.how;
    }
    return std::nullopt;
}

QString doseCountingName(DoseCounting how)
{
    const CountingText* row = findCounting(how);
    return row ? QString::fromUtf8(row->name) : QString();
}

bool createTables(DbConnection& file)
{
    // Each table comes before its indexes, which need it to exist. The first failure ends the
    // loop; every statement says IF NOT EXISTS, so a later call can run the list again from the
    // top.
    for (const char* sql :
         {ProductionStatements::createButchRecord, ProductionStatements::createButchRecordStartIndex,
          ProductionStatements::createTaskRecord, ProductionStatements::createTaskRecordLotIndex,
          ProductionStatements::createDoseRecord, ProductionStatements::createEventRecord,
          ProductionStatements::createEventRecordLocalIndex, ProductionStatements::createEventRecordButchIndex,
          ProductionStatements::createButchDuration, ProductionStatements::createDoseCorrection}) {
        if (file.exec(QString::fromUtf8(sql)) != 0)
            return false;
    }
    // ALTER TABLE has no IF NOT EXISTS for a column, hence the check first. createDoseRecord does
    // not name target, so a new file gets the column here too.
    return hasDoseTarget(file) || file.exec(QString::fromUtf8(ProductionStatements::addDoseTarget)) == 0;
}

bool hasDoseTarget(DbConnection& file)
{
    if (file.exec(QString::fromUtf8(ProductionStatements::selectDoseTargetColumn)) != 0)
        return false;
    return file.rows() > 0;
}

// The values follow ?1 to ?6 of insertEventRecord, whose NULLIF turns a 0 batch or doser into
// NULL. RecordQueue replays a saved write only if its SQL equals a listed statement, so the text
// is passed on unaltered.
RecordQueue::Statement event(const RecordTime& when, qint64 idButch, int doser, EventKind kind, const QString& text)
{
    return {QString::fromUtf8(ProductionStatements::insertEventRecord),
            {when.local, when.utc, idButch, doser, eventKindCode(kind), text}};
}

} // namespace ProductionRecords
