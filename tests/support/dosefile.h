#pragma once

#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>

#include <memory>

// A data.db of batches and their doses, written with the console's own
// statements: as the console keeps it now, or as an older one did, before
// a dose kept its target.
class DoseFile
{
public:
    enum class Form { Present, WithoutTarget };

    struct Dose
    {
        double ordered = 0.0;
        double discharged = 0.0;
        ProductionRecords::DoseCounting how = ProductionRecords::DoseCounting::Reply;
        double target = -1.0; // below 0: as ordered
    };

    struct Task
    {
        int doser = 1;
        QString product;
        QString unit = QStringLiteral("кг");
        int decimals = 2;
        double plus = 0.5;
        double minus = 0.5;
    };

    explicit DoseFile(const QString& path = QStringLiteral("data.db"), Form form = Form::Present)
        : form(form)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        db = std::make_unique<DbConnection>(path);
        for (const char* statement : {Statements::createButch, Statements::createTask})
            exec(statement);
        if (form == Form::Present) {
            ProductionRecords::createTables(*db);
            return;
        }
        for (const char* statement : {ProductionStatements::createButchRecord, ProductionStatements::createTaskRecord,
                                      ProductionStatements::createDoseRecord})
            exec(statement);
    }

    void begin() { exec("BEGIN"); }
    void commit() { exec("COMMIT"); }

    // One batch of one task, its doses a minute apart from start; the batch's id.
    qint64 addBatch(const Task& task, const QDateTime& start, const QList<Dose>& doses)
    {
        const QString date = start.date().toString(QStringLiteral("dd.MM.yyyy"));
        const QString time = start.time().toString(QStringLiteral("hh:mm"));
        exec(Statements::insertButch, {date, time, time, date});
        const qint64 id = db->lastInsertId();
        const QString local = start.toString(LocalFormat);
        exec(ProductionStatements::insertButchRecord,
             {id, QStringLiteral("uuid-%1").arg(id), QStringLiteral("Линия 1"), local, local});
        const QString weight = text(doses.isEmpty() ? 0.0 : doses.first().ordered, task.decimals);
        exec(Statements::insertTask, {id, task.doser, time, time, weight, weight, weight, task.product, task.unit, date, date});
        exec(ProductionStatements::insertTaskRecord, {id, task.doser, QString(), weight, text(task.plus, task.decimals),
                                                      text(task.minus, task.decimals), task.unit, task.decimals, "100"});
        for (int i = 0; i < doses.size(); ++i) {
            const Dose& d = doses.at(i);
            const QString at = start.addSecs(60 * (i + 1)).toString(LocalFormat);
            QList<DbValue> values{id, task.doser, i + 1, text(d.ordered, task.decimals), text(d.discharged, task.decimals),
                                  ProductionRecords::doseCountingCode(d.how), at, at, at, at};
            if (form == Form::Present)
                values.append(text(d.target < 0.0 ? d.ordered : d.target, task.decimals));
            exec(form == Form::Present ? ProductionStatements::insertTargetedDoseRecord
                                       : ProductionStatements::insertDoseRecord,
                 values);
        }
        return id;
    }

    DbConnection& connection() { return *db; }

    static constexpr char LocalFormat[] = "yyyy-MM-dd hh:mm:ss";

private:
    static QString text(double weight, int decimals) { return QString::number(weight, 'f', decimals); }

    void exec(const char* sql, const QList<DbValue>& values = {})
    {
        db->exec(QString::fromUtf8(sql), values);
        if (db->resultCode() != 0)
            qFatal("DoseFile: %s fails with %d", sql, db->resultCode());
    }

    Form form;
    std::unique_ptr<DbConnection> db;
};
