#pragma once

// Every statement issued on data.db. Values are bound as parameters ?1, ?2, ...
// in the order the callers pass them; nothing is ever spliced into the text.
namespace Statements {

inline constexpr char createAdmin[] = "CREATE TABLE IF NOT EXISTS admin (password TEXT);";
inline constexpr char createProduct[] =
    "CREATE TABLE IF NOT EXISTS product (idProduct INTEGER PRIMARY KEY, productName TEXT);";
inline constexpr char createButch[] =
    "CREATE TABLE IF NOT EXISTS butch (idButch INTEGER PRIMARY KEY, date TEXT, startTime TEXT, endTime TEXT, "
    "endDate TEXT);";
inline constexpr char createTask[] =
    "CREATE TABLE IF NOT EXISTS task (idButch INTEGER, deviceId INTEGER, startTime TEXT, endTime TEXT, "
    "taskWeight TEXT, haveDoneWeight TEXT, mustToBeDoneWeight TEXT, productName TEXT, weightScale TEXT, "
    "startDate TEXT, endDate TEXT);";

// Indexes, so that data.db stays fast as years of batches pile up: the cycle's
// statements find a batch's tasks without scanning the task table, and the
// statistics find a product's tasks of a range without a scan per product and
// unit. IF NOT EXISTS: older files get them at the next start.
inline constexpr char createTaskButchIndex[] =
    "CREATE INDEX IF NOT EXISTS taskByButch ON task (idButch, deviceId);";
// Product first, then batch: a product's tasks of a range lie side by side, and
// the weight rides along, so the statistics read this index and not the table.
inline constexpr char createTaskProductIndex[] =
    "CREATE INDEX IF NOT EXISTS taskByProductRange ON task (productName, idButch, weightScale, haveDoneWeight);";
// A doser's products and a doser's tasks of one product, each by a seek: the
// quality chart lists what a doser has dosed and reads its doses of one.
inline constexpr char createTaskDoserIndex[] =
    "CREATE INDEX IF NOT EXISTS taskByDoserProduct ON task (deviceId, productName, idButch);";
// The first form of that index, which the planner could still prefer: dropped.
inline constexpr char dropOldTaskProductIndex[] = "DROP INDEX IF EXISTS taskByProduct;";
inline constexpr char createButchDateIndex[] = "CREATE INDEX IF NOT EXISTS butchByDate ON butch (date, idButch);";
inline constexpr char createButchEndIndex[] = "CREATE INDEX IF NOT EXISTS butchByEnd ON butch (endTime);";

// A discharge ordered and not yet counted: written before the discharge goes
// out, removed in the transaction that counts its weight. An open intent after
// a lost reply or a restart is resolved from the doser's net weight.
inline constexpr char createDischargeIntent[] =
    "CREATE TABLE IF NOT EXISTS dischargeIntent (idButch INTEGER NOT NULL, deviceId INTEGER NOT NULL, "
    "netBefore TEXT NOT NULL, orderedDate TEXT NOT NULL, orderedTime TEXT NOT NULL, "
    "PRIMARY KEY (idButch, deviceId));";
// ?1 idButch, ?2 doser number, ?3 net weight before, ?4 date, ?5 time
inline constexpr char openIntent[] =
    "INSERT OR REPLACE INTO dischargeIntent (idButch, deviceId, netBefore, orderedDate, orderedTime) "
    "values (?1, ?2, ?3, ?4, ?5);";
// ?1 idButch, ?2 doser number
inline constexpr char closeIntent[] = "DELETE FROM dischargeIntent WHERE idButch = ?1 AND deviceId = ?2;";
// ?1 idButch
inline constexpr char selectIntents[] = "SELECT deviceId, netBefore FROM dischargeIntent WHERE idButch = ?1";
// A batch with a counted weight in the file is never deleted: the check is the
// delete's own condition, run in the transaction that closes the batch.
// ?1 idButch
inline constexpr char deleteEmptyButchTasks[] =
    "DELETE FROM task WHERE idButch = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM task WHERE idButch = ?1 AND haveDoneWeight != '')";
inline constexpr char deleteEmptyButch[] =
    "DELETE FROM butch WHERE idButch = ?1 AND NOT EXISTS (SELECT 1 FROM task WHERE idButch = ?1)";
inline constexpr char deleteButchIntents[] = "DELETE FROM dischargeIntent WHERE idButch = ?1";

inline constexpr char selectProductNames[] = "SELECT productName FROM product";
inline constexpr char selectUnfinishedButch[] = "SELECT idButch FROM butch WHERE endTime = ''";
// ?1 idButch
inline constexpr char selectDoneWeights[] =
    "SELECT haveDoneWeight FROM task WHERE idButch = ?1 AND haveDoneWeight != ''";
// ?1 end time, ?2 end date, ?3 idButch
inline constexpr char finishButch[] = "UPDATE butch SET endTime = ?1, endDate = ?2 WHERE idButch = ?3";
inline constexpr char finishButchTasks[] = "UPDATE task SET endTime = ?1, endDate = ?2 WHERE idButch = ?3";
// ?1 idButch
inline constexpr char deleteButchTasks[] = "DELETE FROM task WHERE idButch = ?1";
inline constexpr char deleteButch[] = "DELETE FROM butch WHERE idButch = ?1";
// ?1 date, ?2 start time, ?3 end time, ?4 end date
inline constexpr char insertButch[] =
    "INSERT INTO butch (date, startTime, endTime, endDate) values (?1, ?2, ?3, ?4);";
// ?1 idButch, ?2 doser number, ?3 start time, ?4 end time, ?5 taskWeight, ?6 haveDoneWeight,
// ?7 mustToBeDoneWeight, ?8 product name, ?9 weightScale, ?10 start date, ?11 end date
inline constexpr char insertTask[] =
    "INSERT INTO task (idButch, deviceId, startTime, endTime, taskWeight, haveDoneWeight, mustToBeDoneWeight, "
    "productName, weightScale, startDate, endDate) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);";
// ?1 idButch
inline constexpr char selectButchTasks[] = "SELECT * FROM task WHERE idButch = ?1";
// ?1 taskWeight, ?2 mustToBeDoneWeight, ?3 product name, ?4 idButch, ?5 doser number
inline constexpr char continueTask[] =
    "UPDATE task SET taskWeight = ?1, mustToBeDoneWeight = ?2, productName = ?3 WHERE idButch = ?4 AND deviceId = ?5";
// ?1 haveDoneWeight, ?2 mustToBeDoneWeight, ?3 idButch, ?4 doser number
inline constexpr char countUpload[] =
    "UPDATE task SET haveDoneWeight = ?1, mustToBeDoneWeight = ?2 WHERE idButch = ?3 AND deviceId = ?4";
// ?1 end time, ?2 taskWeight, ?3 haveDoneWeight, ?4 mustToBeDoneWeight, ?5 product name, ?6 weightScale,
// ?7 end date, ?8 idButch, ?9 doser number
inline constexpr char finishTask[] =
    "UPDATE task SET endTime = ?1, taskWeight = ?2, haveDoneWeight = ?3, mustToBeDoneWeight = ?4, "
    "productName = ?5, weightScale = ?6, endDate = ?7 WHERE idButch = ?8 AND deviceId = ?9";

// Statistics. A batch date is kept as dd.MM.yyyy text, which sorts by day
// first; dates are compared as yyyyMMdd instead. Batch ids follow the order
// batches were made in, not their dates (the clock may have been reset), so a
// range of dates is never taken for a range of ids.
// The distinct dates come from stepping through the date index from one date
// to the next: a few thousand steps instead of reading every batch.
#define M42_BATCH_DAYS                                                                                              \
    "WITH RECURSIVE day(d) AS ("                                                                                    \
    " SELECT min(date) FROM butch"                                                                                  \
    " UNION ALL"                                                                                                    \
    " SELECT (SELECT min(date) FROM butch WHERE date > day.d) FROM day WHERE day.d IS NOT NULL)"
#define M42_DAY_VALUE(text) "substr(" text ", 7) || substr(" text ", 4, 2) || substr(" text ", 1, 2)"

// The batch dates, earliest first.
inline constexpr char selectButchDates[] =
    M42_BATCH_DAYS " SELECT d FROM day WHERE d IS NOT NULL ORDER BY " M42_DAY_VALUE("d") ", d";
// ?1 first date, ?2 last date
// Product, unit and dispensed weight of every task of the batches made on
// these dates and on every date between them; none when ?1 is after ?2.
inline constexpr char selectDateRangeWeights[] =
    M42_BATCH_DAYS " SELECT task.productName, task.weightScale, task.haveDoneWeight"
    " FROM day JOIN butch ON butch.date = day.d JOIN task ON task.idButch = butch.idButch"
    " WHERE " M42_DAY_VALUE("day.d") " BETWEEN " M42_DAY_VALUE("?1") " AND " M42_DAY_VALUE("?2");

#undef M42_DAY_VALUE
#undef M42_BATCH_DAYS

// Batch-id ranges, the terms Stat::getSumWeight() is called in: the first
// batch of a date (?1), and a product's weights in one unit over a range.
inline constexpr char selectFirstButchOfDate[] = "SELECT MIN(idButch) FROM butch WHERE date = ?1 GROUP BY date";
// ?1 first idButch, ?2 last idButch, ?3 product name, ?4 unit
inline constexpr char selectRangeWeights[] =
    "SELECT haveDoneWeight FROM task WHERE (idButch >= ?1 AND idButch <= ?2) AND (productName = ?3) "
    "AND (weightScale = ?4)";

inline constexpr char selectProducts[] = "SELECT productName, idProduct FROM product;";
// ?1 idProduct
inline constexpr char deleteProduct[] = "DELETE FROM product WHERE idProduct = ?1;";
// ?1 product name
// The longest product name the product list takes and a recipe may carry:
// it titles a panel and heads the records.
inline constexpr int productNameMaxLength = 64;
inline constexpr char insertProduct[] = "INSERT INTO product (idProduct, productName) values (NULL, ?1);";

} // namespace Statements
