#pragma once

#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUuid>

#include <memory>

// A data.db of batches and their doses, written with the console's own
// statements, as this console writes it or as older ones left it: a batch at
// a time with its task and doses, or row by row where a test needs odd ones.
class DoseFile
{
public:
    enum class Form {
        Present,      // doses keep their target beside what was ordered
        NoTarget,     // an older console's doseRecord, without the target column
        NoDoseRecord, // a console before the production record: the design's tables only
    };
    using Counting = ProductionRecords::DoseCounting;

    struct Dose
    {
        double ordered = 0.0;
        double discharged = 0.0;
        Counting how = Counting::Reply;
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

    explicit DoseFile(const QString& name = QStringLiteral("data.db"), Form form = Form::Present)
        : fileForm(form)
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(name + QLatin1String(suffix));
        db = std::make_unique<DbConnection>(name);
        for (const char* sql : {Statements::createButch, Statements::createTask})
            run(sql);
        if (form == Form::Present && !ProductionRecords::createTables(*db))
            qFatal("production tables not created");
        if (form == Form::NoTarget) {
            for (const char* sql : {ProductionStatements::createButchRecord, ProductionStatements::createTaskRecord,
                                    ProductionStatements::createDoseRecord})
                run(sql);
        }
    }

    // startLocal "yyyy-MM-dd hh:mm:ss".
    qint64 addBatch(const QString& startLocal)
    {
        const QDateTime start = local(startLocal);
        run(Statements::insertButch, {start.toString(QStringLiteral("dd.MM.yyyy")),
                                      start.toString(QStringLiteral("hh:mm")), "", ""});
        const qint64 id = db->lastInsertId();
        if (fileForm != Form::NoDoseRecord)
            run(ProductionStatements::insertButchRecord,
                {id, QUuid::createUuid().toString(QUuid::WithoutBraces), "Линия 1", startLocal, utc(start)});
        return id;
    }

    void addTask(qint64 id, int doser, const QString& product, const QString& unit = QStringLiteral("кг"),
                 const QString& plus = QStringLiteral("0.20"), const QString& minus = QStringLiteral("0.20"),
                 int decimals = 2)
    {
        run(Statements::insertTask, {id, doser, "08:00", "", "0", "0", "0", product, unit, "", ""});
        if (fileForm != Form::NoDoseRecord)
            run(ProductionStatements::insertTaskRecord, {id, doser, "", "5.00", plus, minus, unit, decimals, "50"});
    }

    // Numbered on per batch and doser; ended a minute after it began at
    // endLocal. An empty target is the ordered weight (nothing corrected).
    int addDose(qint64 id, int doser, const QString& endLocal, const QString& ordered, const QString& discharged,
                Counting how = Counting::Reply, const QString& target = QString())
    {
        const int number = ++numbers[qMakePair(id, doser)];
        const QDateTime end = local(endLocal);
        const QDateTime start = end.addSecs(-60);
        const QList<DbValue> params{id,
                                    doser,
                                    number,
                                    ordered,
                                    discharged,
                                    ProductionRecords::doseCountingCode(how),
                                    start.toString(LocalFormat),
                                    utc(start),
                                    endLocal,
                                    utc(end)};
        if (fileForm == Form::Present)
            run(ProductionStatements::insertTargetedDoseRecord,
                QList<DbValue>(params) << DbValue(target.isEmpty() ? ordered : target));
        else
            run(ProductionStatements::insertDoseRecord, params);
        return number;
    }

    void begin() { run("BEGIN"); }
    void commit() { run("COMMIT"); }

    // One batch of one task, its doses a minute apart from start; the batch's id.
    qint64 addBatch(const Task& task, const QDateTime& start, const QList<Dose>& doses)
    {
        const qint64 id = addBatch(start.toString(QString::fromLatin1(LocalFormat)));
        const QString weight = text(doses.isEmpty() ? 0.0 : doses.first().ordered, task.decimals);
        addTask(id, task.doser, task.product, task.unit, text(task.plus, task.decimals),
                text(task.minus, task.decimals), task.decimals);
        for (int i = 0; i < doses.size(); ++i) {
            const Dose& d = doses.at(i);
            addDose(id, task.doser, start.addSecs(60 * (i + 1)).toString(QString::fromLatin1(LocalFormat)),
                    text(d.ordered, task.decimals), text(d.discharged, task.decimals), d.how,
                    d.target < 0.0 ? QString() : text(d.target, task.decimals));
        }
        return id;
    }

    DbConnection& connection() { return *db; }

    static constexpr char LocalFormat[] = "yyyy-MM-dd hh:mm:ss";

    // One batch for the report's dose figures, worked by hand:
    //   doser 1 "Мука", kg: 5.00 → 5.03, 4.98, 5.04 (net), the hopper's 1.00 and one not counted
    //     mean (0.03 − 0.02 + 0.04) / 3 = +0.017 kg; of each ordered +0.6, −0.4, +0.8 → +0.3 %
    //   doser 2 "Сахар": only the hopper's: no counted dose
    //   doser 3 "Соль", g: ordered 496 of a target of 500, 497 discharged: +1 g of what was ordered, +0.2 %
    qint64 addAccuracyBatch()
    {
        const qint64 id = addBatch("2026-03-10 08:00:00");
        addTask(id, 1, "Мука");
        addTask(id, 2, "Сахар", "кг", "0.2", "0.2", 1);
        addTask(id, 3, "Соль", "г", "5", "5", 0);
        addDose(id, 1, "2026-03-10 08:01:00", "5.00", "5.03");
        addDose(id, 1, "2026-03-10 08:02:00", "5.00", "4.98");
        addDose(id, 1, "2026-03-10 08:03:00", "5.00", "5.04", Counting::NetWeight);
        addDose(id, 1, "2026-03-10 08:04:00", "1.00", "1.00", Counting::Hopper);
        addDose(id, 1, "2026-03-10 08:05:00", "0.02", "0.00", Counting::NotCounted);
        addDose(id, 2, "2026-03-10 08:01:00", "0.8", "0.8", Counting::Hopper);
        addDose(id, 3, "2026-03-10 08:01:00", "496", "497", Counting::Reply, "500");
        return id;
    }

private:
    static QString text(double weight, int decimals) { return QString::number(weight, 'f', decimals); }

    static QDateTime local(const QString& text)
    {
        const QDateTime moment = QDateTime::fromString(text, QString::fromLatin1(LocalFormat));
        if (!moment.isValid())
            qFatal("not a local time: %s", qPrintable(text));
        return moment;
    }

    static QString utc(const QDateTime& moment)
    {
        return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddThh:mm:ssZ"));
    }

    void run(const char* sql, const QList<DbValue>& params = {})
    {
        if (db->exec(QString::fromUtf8(sql), params) != 0)
            qFatal("fixture statement failed: %s", sql);
    }

    Form fileForm;
    std::unique_ptr<DbConnection> db;
    QMap<QPair<qint64, int>, int> numbers;
};
