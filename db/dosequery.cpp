#include "db/dosequery.h"

#include "db/dbconnection.h"

#include <QByteArray>

namespace {

// Columns of a dose read: idButch, doseNumber, startLocal, endLocal, target,
// ordered, discharged, counted, unit, plus, minus, decimals.
constexpr int DoseColumns = 12;

#define M42_DOSE_COLUMNS(target)                                                                                   \
    "SELECT d.idButch, d.doseNumber, d.startLocal, d.endLocal, " target ", d.ordered, d.discharged, d.counted, "   \
    "coalesce(r.unit, t.weightScale, ''), coalesce(r.plusTolerance, ''), coalesce(r.minusTolerance, ''), "         \
    "coalesce(r.decimals, '') "

// The doser's task index leads by doser, product and batch: a product's
// tasks of a doser lie side by side; the period bounds the batches first by their start (the
// last batch begun before it may still dose inside it), then each dose by its
// own discharge.
#define M42_PRODUCT_DOSES(target)                                                                                  \
    M42_DOSE_COLUMNS(target)                                                                                       \
    "FROM task t JOIN doseRecord d ON d.idButch = t.idButch AND d.deviceId = t.deviceId "                         \
    "LEFT JOIN taskRecord r ON r.idButch = t.idButch AND r.deviceId = t.deviceId "                                 \
    "WHERE t.deviceId = ?2 AND t.productName = ?1 "                                                                \
    "AND t.idButch >= coalesce((SELECT idButch FROM butchRecord WHERE ?3 <> '' AND startLocal < ?3 "               \
    "ORDER BY startLocal DESC LIMIT 1), 0) "                                                                       \
    "AND (?3 = '' OR d.endLocal >= ?3) AND (?4 = '' OR d.endLocal < ?4) "                                          \
    "ORDER BY d.idButch, d.doseNumber;"

#define M42_BATCH_DOSES(target)                                                                                    \
    M42_DOSE_COLUMNS(target)                                                                                       \
    "FROM doseRecord d LEFT JOIN task t ON t.idButch = d.idButch AND t.deviceId = d.deviceId "                    \
    "LEFT JOIN taskRecord r ON r.idButch = d.idButch AND r.deviceId = d.deviceId "                                 \
    "WHERE d.idButch = ?1 AND d.deviceId = ?2 ORDER BY d.doseNumber;"

// A file of an older console has no target: what it ordered was its target.
const char* const productDoses[] = {M42_PRODUCT_DOSES("d.ordered"), M42_PRODUCT_DOSES("coalesce(d.target, d.ordered)")};
const char* const batchDosesSql[] = {M42_BATCH_DOSES("d.ordered"), M42_BATCH_DOSES("coalesce(d.target, d.ordered)")};

#undef M42_PRODUCT_DOSES
#undef M42_BATCH_DOSES
#undef M42_DOSE_COLUMNS

// Each product name once, by a seek per name on the doser's task index.
constexpr char doserProducts[] =
    "WITH RECURSIVE p(name) AS (SELECT (SELECT min(productName) FROM task WHERE deviceId = ?1) "
    "UNION ALL SELECT (SELECT min(productName) FROM task WHERE deviceId = ?1 AND productName > p.name) FROM p "
    "WHERE p.name IS NOT NULL) "
    "SELECT name FROM p WHERE name IS NOT NULL AND name <> '';";
// A file this console has not opened yet lacks that index: a seek per
// product on the product index, then a look for the doser among its tasks.
constexpr char doserProductsUnindexed[] =
    "WITH RECURSIVE p(name) AS (SELECT min(productName) FROM task "
    "UNION ALL SELECT (SELECT min(productName) FROM task WHERE productName > p.name) FROM p WHERE p.name IS NOT NULL) "
    "SELECT name FROM p WHERE name IS NOT NULL AND name <> '' "
    "AND EXISTS (SELECT 1 FROM task WHERE productName = p.name AND deviceId = ?1);";
constexpr char hasDoserIndex[] = "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'taskByDoserProduct';";

constexpr char hasDoseRecord[] = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'doseRecord';";

// Reads the cells of one dose at a time as they come.
class DoseReader
{
public:
    explicit DoseReader(DoseQuery::Result& into) : result(into) {}

    void take(QByteArrayView cell)
    {
        cells[column++] = cell.toByteArray();
        if (column < DoseColumns)
            return;
        column = 0;
        add();
    }

private:
    void add()
    {
        using Counting = ProductionRecords::DoseCounting;
        const Counting how = ProductionRecords::doseCountingFromCode(QString::fromUtf8(cells[7])).value_or(Counting::NotCounted);
        result.unit = QString::fromUtf8(cells[8]);
        bool decimalsKnown = false;
        const int decimals = cells[11].toInt(&decimalsKnown);
        if (decimalsKnown)
            result.decimals = decimals;
        if (how != Counting::Reply && how != Counting::NetWeight) {
            ++result.leftOut;
            return;
        }
        DoseQuery::Dose d;
        d.idButch = cells[0].toLongLong();
        d.number = cells[1].toInt();
        d.startLocal = QString::fromUtf8(cells[2]);
        d.endLocal = QString::fromUtf8(cells[3]);
        d.target = cells[4].toDouble();
        d.ordered = cells[5].toDouble();
        d.discharged = cells[6].toDouble();
        d.how = how;
        d.band = {cells[9].toDouble(), cells[10].toDouble()};
        result.doses.append(d);
    }

    DoseQuery::Result& result;
    QByteArray cells[DoseColumns];
    int column = 0;
};

bool hasTable(DbConnection& file)
{
    return file.exec(QString::fromUtf8(hasDoseRecord)) == 0 && file.rows() > 0;
}

DoseQuery::Result read(DbConnection& file, const char* const (&sql)[2], const QList<DbValue>& params)
{
    DoseQuery::Result result;
    if (!hasTable(file)) {
        result.ok = file.resultCode() == 0;
        return result;
    }
    DoseReader reader(result);
    const char* statement = sql[ProductionRecords::hasDoseTarget(file) ? 1 : 0];
    result.ok = file.exec(QString::fromUtf8(statement), params, [&reader](QByteArrayView cell) { reader.take(cell); })
                == 0;
    return result;
}

} // namespace

QList<double> DoseQuery::Result::deviations() const
{
    QList<double> values;
    values.reserve(doses.size());
    for (const Dose& d : doses)
        values.append(d.deviation());
    return values;
}

QList<double> DoseQuery::Result::deviationPercents() const
{
    QList<double> values;
    values.reserve(doses.size());
    for (const Dose& d : doses)
        values.append(d.deviationPercent());
    return values;
}

QList<ControlChart::Band> DoseQuery::Result::bands() const
{
    QList<ControlChart::Band> values;
    values.reserve(doses.size());
    for (const Dose& d : doses)
        values.append(d.band);
    return values;
}

DoseQuery::Result DoseQuery::doses(DbConnection& file, const Filter& filter)
{
    return read(file, productDoses, {filter.product, filter.doser, filter.fromLocal, filter.toLocal});
}

DoseQuery::Result DoseQuery::batchDoses(DbConnection& file, qint64 idButch, int doser)
{
    return read(file, batchDosesSql, {idButch, doser});
}

QStringList DoseQuery::products(DbConnection& file, int doser)
{
    QStringList names;
    const bool indexed = file.exec(QString::fromUtf8(hasDoserIndex)) == 0 && file.rows() > 0;
    if (file.exec(QString::fromUtf8(indexed ? doserProducts : doserProductsUnindexed), {doser}) != 0)
        return names;
    for (int row = 0; row < file.rows(); ++row)
        names.append(file.cell(row, 0));
    return names;
}
