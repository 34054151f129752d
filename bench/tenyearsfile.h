#pragma once

// A data.db of ten years of production for the benchmarks: about 180,000
// batches and 900,000 task rows (200 products over the three units, five
// dosers a batch, 69 batches a working day), written with the console's own
// statements in one transaction; and, when asked, the production record
// beside them (a batch row per batch, a task row per task, four doses per
// task, four events per batch), made by the file itself from those rows.

#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/statements.h"

#include <QDate>
#include <QList>
#include <QString>

namespace TenYearsFile {

constexpr int Years = 10;
constexpr int BatchesPerDay = 69;
constexpr int DosersPerBatch = 5;
constexpr int Products = 200;
constexpr int DosesPerTask = 4;
// A dose's minute is one digit of its times.
constexpr int MaxDosesPerTask = 9;
constexpr int EventsPerBatch = 4;
inline const QDate FirstDay(2016, 1, 11);
inline const char* const Units[] = { "г", "кг", "т" };

inline void exec(DbConnection& db, const char* sql, const QList<DbValue>& values = {})
{
    db.exec(QString::fromUtf8(sql), values);
}

// Working days of ten years, each with its batches and their tasks; returns
// the number of batches.
inline int build(DbConnection& db)
{
    exec(db, Statements::createProduct);
    exec(db, Statements::createButch);
    exec(db, Statements::createTask);
    exec(db, "BEGIN");
    int batches = 0;
    for (QDate day = FirstDay; day < FirstDay.addYears(Years); day = day.addDays(1)) {
        if (day.dayOfWeek() > 5)
            continue;
        const QString date = day.toString(QStringLiteral("dd.MM.yyyy"));
        for (int b = 0; b < BatchesPerDay; ++b) {
            exec(db, Statements::insertButch, { date, "08:00", "09:00", date });
            const qint64 id = ++batches;
            for (int d = 1; d <= DosersPerBatch; ++d) {
                const int product = int((id * 7 + d * 13) % Products);
                exec(db, Statements::insertTask,
                     { id, d, "08:00", "09:00", "25.0", "25.1", "-0.1", QStringLiteral("Продукт %1").arg(product),
                       QString::fromUtf8(Units[product % 3]), date, date });
            }
        }
    }
    exec(db, "COMMIT");
    return batches;
}

// Every row of the production record is derived from the batch and task rows
// already there, a table at a time, in key order. A tenth of the batches have
// a dose recovered from the net weight and a doser over its tolerance.
// dosesPerTask is 1 to MaxDosesPerTask.
inline bool addProductionRecord(DbConnection& db, int dosesPerTask = DosesPerTask)
{
    // Statements of minutes: the console's limit is for its own.
    constexpr int BuildLimitMs = 600000;
    db.setStatementLimitMs(BuildLimitMs);
    if (!ProductionRecords::createTables(db))
        return false;
#define M42_ISO_DAY(text) "substr(" text ", 7, 4) || '-' || substr(" text ", 4, 2) || '-' || substr(" text ", 1, 2)"
    const char* const statements[] = {
        "BEGIN",
        "INSERT INTO butchRecord (idButch, uuid, line, startLocal, startUtc, endLocal, endUtc, endKind) "
        "SELECT idButch, printf('%08x-0000-4000-8000-%012x', idButch, idButch), 'Линия 1', "
        M42_ISO_DAY("date") " || ' 08:00:00', " M42_ISO_DAY("date") " || 'T05:00:00Z', "
        M42_ISO_DAY("date") " || ' 09:00:00', " M42_ISO_DAY("date") " || 'T06:00:00Z', 'done' FROM butch "
        "ORDER BY idButch",
        "INSERT INTO taskRecord (idButch, deviceId, lot, doseWeight, plusTolerance, minusTolerance, unit, decimals, "
        "capacity) SELECT idButch, deviceId, 'L-' || idButch || '-' || deviceId, '6.3', "
        "CASE WHEN idButch % 10 = 0 AND deviceId = 1 THEN '0.0' ELSE '0.2' END, '0.2', weightScale, 1, '50' "
        "FROM task ORDER BY idButch, deviceId",
        "WITH RECURSIVE n(number) AS (SELECT 1 UNION ALL SELECT number + 1 FROM n WHERE number < @doses@) "
        "INSERT INTO doseRecord (idButch, deviceId, doseNumber, ordered, discharged, counted, startLocal, startUtc, "
        "endLocal, endUtc) "
        "SELECT task.idButch, task.deviceId, n.number, '6.3', '6.28', "
        "CASE WHEN n.number = @doses@ AND task.idButch % 10 = 0 THEN 'net' ELSE 'reply' END, "
        M42_ISO_DAY("task.startDate") " || ' 08:1' || n.number || ':00', "
        M42_ISO_DAY("task.startDate") " || 'T05:1' || n.number || ':00Z', "
        M42_ISO_DAY("task.startDate") " || ' 08:2' || n.number || ':00', "
        M42_ISO_DAY("task.startDate") " || 'T05:2' || n.number || ':00Z' "
        "FROM task, n ORDER BY task.idButch, task.deviceId, n.number",
        "INSERT INTO eventRecord (local, utc, idButch, deviceId, kind, text) "
        "SELECT " M42_ISO_DAY("butch.date") " || ' 08:0' || k.step || ':00', "
        M42_ISO_DAY("butch.date") " || 'T05:0' || k.step || ':00Z', butch.idButch, NULLIF(k.doser, 0), k.kind, k.text "
        "FROM butch, (SELECT 1 AS step, 0 AS doser, 'batchStart' AS kind, 'Пуск партии' AS text "
        "UNION ALL SELECT 2, 2, 'alarm', 'Перегрузка весов' "
        "UNION ALL SELECT 3, 3, 'linkLost', 'Дозатор 3 не отвечает' "
        "UNION ALL SELECT 4, 0, 'batchEnd', 'Партия завершена') AS k "
        "ORDER BY butch.idButch, k.step",
        "COMMIT",
    };
#undef M42_ISO_DAY
    for (const char* sql : statements) {
        if (db.exec(QString::fromUtf8(sql).replace(QLatin1String("@doses@"), QString::number(dosesPerTask))) != 0)
            return false;
    }
    db.setStatementLimitMs(DbConnection::StatementLimitMs);
    return true;
}

// The console's indexes, as it makes them at its start.
inline void addIndexes(DbConnection& db)
{
    exec(db, Statements::createTaskButchIndex);
    exec(db, Statements::createTaskProductIndex);
    exec(db, Statements::createTaskDoserIndex);
    exec(db, Statements::createButchDateIndex);
    exec(db, Statements::createButchEndIndex);
}

} // namespace TenYearsFile
