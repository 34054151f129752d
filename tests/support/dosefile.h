#pragma once

#include "db/dbconnection.h"
#include "db/productionrecords.h"
#include "db/productionstatements.h"
#include "db/statements.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUuid>

#include <memory>

// A data.db of batches and their doses, written with the console's own
// statements, as this console writes it or as older ones left it.
class DoseFile
{
public:
    enum class Form {
        Present,      // doses keep their target beside what was ordered
        NoTarget,     // an older console's doseRecord, without the target column
        NoDoseRecord, // a console before the production record: the design's tables only
    };
    using Counting = ProductionRecords::DoseCounting;

    explicit DoseFile(const QString& name = QStringLiteral("data.db"), Form form = Form::Present)
        : fileForm(form)
    {
        QFile::remove(name);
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

    DbConnection& connection() { return *db; }

private:
    static constexpr char LocalFormat[] = "yyyy-MM-dd hh:mm:ss";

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
