#pragma once

// The production record beside the batch record: tables of their own, so the
// batch and task tables keep their form and an older console still reads the
// file. Every row is keyed by the batch's idButch. Times are kept twice: local
// as "yyyy-MM-dd hh:mm:ss" (sorts as it reads) and UTC as
// "yyyy-MM-ddThh:mm:ssZ". Weights are text in the doser's own decimals, as in
// the task table. Values are bound as parameters ?1, ?2, ... in the order the
// comments give; nothing is spliced into the text.
namespace ProductionStatements {

// One row per batch: an id unique across a plant and the line that made it.
// endKind: "done" (every part ended), "stopped" (stopped by the operator or a
// fault and closed), "" while open.
inline constexpr char createButchRecord[] =
    "CREATE TABLE IF NOT EXISTS butchRecord (idButch INTEGER PRIMARY KEY, uuid TEXT NOT NULL UNIQUE, "
    "line TEXT NOT NULL, startLocal TEXT NOT NULL, startUtc TEXT NOT NULL, endLocal TEXT NOT NULL DEFAULT '', "
    "endUtc TEXT NOT NULL DEFAULT '', endKind TEXT NOT NULL DEFAULT '');";
// The day's batches for the statistics' batch list.
inline constexpr char createButchRecordStartIndex[] =
    "CREATE INDEX IF NOT EXISTS butchRecordByStart ON butchRecord (startLocal);";
// ?1 idButch, ?2 uuid, ?3 line, ?4 start local, ?5 start UTC
inline constexpr char insertButchRecord[] =
    "INSERT INTO butchRecord (idButch, uuid, line, startLocal, startUtc) values (?1, ?2, ?3, ?4, ?5);";
// ?1 end local, ?2 end UTC, ?3 end kind, ?4 idButch
inline constexpr char finishButchRecord[] =
    "UPDATE butchRecord SET endLocal = ?1, endUtc = ?2, endKind = ?3 WHERE idButch = ?4;";

// How long a batch ran, in whole seconds, timed on the monotonic clock: its
// start and end are the wall clock as read, which may have been set in
// between. A batch taken up after a restart adds the spans of every run; the
// time the console was down is not counted. Rewritten with each dose, so a
// kill loses at most the time since the last one.
inline constexpr char createButchDuration[] =
    "CREATE TABLE IF NOT EXISTS butchDuration (idButch INTEGER PRIMARY KEY, seconds INTEGER NOT NULL);";
// ?1 idButch, ?2 seconds. Nothing for a batch whose record is gone (deleted empty).
inline constexpr char setButchDuration[] =
    "INSERT OR REPLACE INTO butchDuration (idButch, seconds) SELECT ?1, ?2 "
    "WHERE EXISTS (SELECT 1 FROM butchRecord WHERE idButch = ?1);";
// ?1 idButch
inline constexpr char selectButchDuration[] = "SELECT seconds FROM butchDuration WHERE idButch = ?1;";

// Per task, what the batch used of its doser: the lot of the product, the
// first dose ordered, the tolerances, unit, decimals and capacity.
inline constexpr char createTaskRecord[] =
    "CREATE TABLE IF NOT EXISTS taskRecord (idButch INTEGER NOT NULL, deviceId INTEGER NOT NULL, "
    "lot TEXT NOT NULL DEFAULT '', doseWeight TEXT NOT NULL, plusTolerance TEXT NOT NULL, "
    "minusTolerance TEXT NOT NULL, unit TEXT NOT NULL, decimals INTEGER NOT NULL, capacity TEXT NOT NULL, "
    "PRIMARY KEY (idButch, deviceId));";
// "Where did lot X go".
inline constexpr char createTaskRecordLotIndex[] = "CREATE INDEX IF NOT EXISTS taskRecordByLot ON taskRecord (lot);";
// ?1 idButch, ?2 doser number, ?3 lot, ?4 dose weight, ?5 plus tolerance, ?6 minus tolerance, ?7 unit,
// ?8 decimals, ?9 capacity
inline constexpr char insertTaskRecord[] =
    "INSERT OR REPLACE INTO taskRecord (idButch, deviceId, lot, doseWeight, plusTolerance, minusTolerance, unit, "
    "decimals, capacity) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9);";

// One row per discharge of a batch, numbered per doser from 1. counted: how
// the weight was learnt (DoseCounting in db/productionrecords.h). A discharge
// that was not counted (too light, below zero) has its row too, marked so;
// the counted rows of a task add up to its haveDoneWeight.
inline constexpr char createDoseRecord[] =
    "CREATE TABLE IF NOT EXISTS doseRecord (idButch INTEGER NOT NULL, deviceId INTEGER NOT NULL, "
    "doseNumber INTEGER NOT NULL, ordered TEXT NOT NULL, discharged TEXT NOT NULL, counted TEXT NOT NULL, "
    "startLocal TEXT NOT NULL, startUtc TEXT NOT NULL, endLocal TEXT NOT NULL, endUtc TEXT NOT NULL, "
    "PRIMARY KEY (idButch, deviceId, doseNumber));";
// ?1 idButch, ?2 doser number, ?3 dose number, ?4 ordered, ?5 discharged, ?6 counted, ?7 start local,
// ?8 start UTC, ?9 end local, ?10 end UTC
// OR REPLACE: a write replayed after a failure sets the same row again.
inline constexpr char insertDoseRecord[] =
    "INSERT OR REPLACE INTO doseRecord (idButch, deviceId, doseNumber, ordered, discharged, counted, startLocal, "
    "startUtc, endLocal, endUtc) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10);";

// What the dose was meant to weigh before any correction: ordered is what the
// doser was told (the target less the correction learnt). Added to files of
// older consoles at the start; their rows have none, their target was what
// they ordered, as DoseTarget reads it.
inline constexpr char addDoseTarget[] = "ALTER TABLE doseRecord ADD COLUMN target TEXT;";
inline constexpr char selectDoseTargetColumn[] =
    "SELECT 1 FROM pragma_table_info('doseRecord') WHERE name = 'target';";
inline constexpr char DoseTarget[] = "coalesce(doseRecord.target, doseRecord.ordered)";
// ?1 .. ?10 as insertDoseRecord, ?11 target
inline constexpr char insertTargetedDoseRecord[] =
    "INSERT OR REPLACE INTO doseRecord (idButch, deviceId, doseNumber, ordered, discharged, counted, startLocal, "
    "startUtc, endLocal, endUtc, target) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";

// The correction learnt per doser and product ([dosing] correction=on), so a
// product taken up again, or a restart, starts from its last value: what is
// taken off each dose's target, at a dose of doseWeight (a smaller dose gets
// its share), both in the doser's unit and decimals.
inline constexpr char createDoseCorrection[] =
    "CREATE TABLE IF NOT EXISTS doseCorrection (deviceId INTEGER NOT NULL, productName TEXT NOT NULL, "
    "correction TEXT NOT NULL, doseWeight TEXT NOT NULL, unit TEXT NOT NULL, decimals INTEGER NOT NULL, "
    "changedLocal TEXT NOT NULL, changedUtc TEXT NOT NULL, PRIMARY KEY (deviceId, productName));";
// ?1 doser number, ?2 product, ?3 correction, ?4 dose weight, ?5 unit, ?6 decimals, ?7 local, ?8 UTC
inline constexpr char setDoseCorrection[] =
    "INSERT OR REPLACE INTO doseCorrection (deviceId, productName, correction, doseWeight, unit, decimals, "
    "changedLocal, changedUtc) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);";
inline constexpr char selectDoseCorrections[] =
    "SELECT deviceId, productName, correction, doseWeight, unit, decimals FROM doseCorrection;";

// ?1 idButch, ?2 doser number: the last dose numbered, so a batch taken up
// after a restart numbers on.
inline constexpr char selectLastDoseNumber[] =
    "SELECT max(doseNumber) FROM doseRecord WHERE idButch = ?1 AND deviceId = ?2;";

// A batch closed with nothing counted is deleted from the batch record; its
// production rows go with it, and its events keep no id SQLite may give the
// next batch. Each runs after the design's deletes, in their transaction.
// ?1 idButch
inline constexpr char deleteEmptyButchRecord[] =
    "DELETE FROM butchRecord WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";
inline constexpr char deleteEmptyTaskRecords[] =
    "DELETE FROM taskRecord WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";
inline constexpr char deleteEmptyDoseRecords[] =
    "DELETE FROM doseRecord WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";
inline constexpr char deleteEmptyButchDuration[] =
    "DELETE FROM butchDuration WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";
inline constexpr char detachEmptyButchEvents[] =
    "UPDATE eventRecord SET idButch = NULL WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM butch WHERE idButch = ?1);";

// The event journal. idButch and deviceId are NULL when the event belongs to
// no batch or no doser; kind is a code of EventKind (db/productionrecords.h).
inline constexpr char createEventRecord[] =
    "CREATE TABLE IF NOT EXISTS eventRecord (idEvent INTEGER PRIMARY KEY, local TEXT NOT NULL, utc TEXT NOT NULL, "
    "idButch INTEGER, deviceId INTEGER, kind TEXT NOT NULL, text TEXT NOT NULL);";
inline constexpr char createEventRecordLocalIndex[] =
    "CREATE INDEX IF NOT EXISTS eventRecordByLocal ON eventRecord (local);";
inline constexpr char createEventRecordButchIndex[] =
    "CREATE INDEX IF NOT EXISTS eventRecordByButch ON eventRecord (idButch);";
// ?1 local, ?2 UTC, ?3 idButch (0: none), ?4 doser number (0: none), ?5 kind, ?6 text
inline constexpr char insertEventRecord[] =
    "INSERT INTO eventRecord (local, utc, idButch, deviceId, kind, text) "
    "values (?1, ?2, NULLIF(?3, 0), NULLIF(?4, 0), ?5, ?6);";

} // namespace ProductionStatements
