#pragma once

#include "db/dosequery.h"
#include "db/tolerancecheck.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class DbConnection;

// One batch as data.db knows it, for the batch report: the design's batch and
// task rows, and the production record beside them where the file has one (a
// file of an older console has not). Texts are as they are to be shown, and
// empty where the file does not know them: shown() puts Missing in their
// place. Read only: nothing is written.
class BatchReport
{
public:
    static constexpr char Missing[] = "—";

    struct Doser
    {
        int number = 0;
        QString product;
        QString lot;
        QString unit;
        int decimals = 0;
        QString task;
        QString dispensed;
        QString deviation;        // signed, in the unit
        QString deviationPercent; // signed, of the task
        QString plusTolerance;
        QString minusTolerance;
        std::optional<ToleranceCheck::Flag> flag; // none without tolerances
        QString doses;
        QString recovered; // doses counted from the net weight
        // The batch's counted doses of the doser, as its chart draws them, and
        // their mean deviation (discharged − ordered); empty without any.
        DoseQuery::Result countedDoses;
        QString meanDoseDeviation;        // signed, in the unit
        QString meanDoseDeviationPercent; // signed, of what each dose was ordered
    };

    struct Event
    {
        QString local;
        QString utc;
        QString doser; // empty when the event is the line's
        QString kind;
        QString text;
    };

    // Who started, paused, continued, stopped or closed the batch.
    struct Act
    {
        QString local;
        QString action; // its title: "Пуск задания", ...
        QString who;    // with the authorising Мастер's name
        QString reason;
    };

    // A value changed while the batch was under way.
    struct Change
    {
        QString local;
        QString action;
        QString object;
        QString field;
        QString oldValue;
        QString newValue;
        QString who;
        QString reason;
    };

    // An electronic signature on the report, in the order signed.
    struct Signature
    {
        int position = 0;
        QString login;
        QString fullName;
        QString meaning; // AuditActions::signatureMeanings
        QString local;
        QString utc;
    };

    // One batch of a day for the statistics' list.
    struct DayBatch
    {
        qint64 idButch = 0;
        QString start;
        QString end;
        QStringList products;
        QString task;      // per unit, e.g. "25.0 кг + 300 г"
        QString dispensed;
        std::optional<bool> outOfTolerance; // none without tolerances
    };

    // The batch with this idButch (digits) or uuid (any other text). Check
    // failure() first: empty when the batch was read.
    static BatchReport load(DbConnection& file, const QString& batch);
    // The batches dated on this day, in the order they were made; empty, with
    // the reason in failure when failure is given, if the file cannot be read.
    static QList<DayBatch> batchesOf(DbConnection& file, const QDate& day, QString* failure = nullptr);

    const QString& failure() const { return failureText; }

    qint64 idButch() const { return id; }
    const QString& uuid() const { return uuidText; }
    const QString& line() const { return lineText; }
    const QString& startLocal() const { return startLocalText; }
    const QString& startUtc() const { return startUtcText; } // empty in an older file
    const QString& endLocal() const { return endLocalText; }
    const QString& endUtc() const { return endUtcText; }
    const QString& endKind() const { return endKindText; }
    // How long it ran by the monotonic clock, e.g. "1 ч 10 мин 25 с"; empty
    // for a batch timed by no console (an older file) or still without a row.
    const QString& duration() const { return durationText; }
    const QList<Doser>& dosers() const { return doserRows; }
    const QList<Event>& events() const { return eventRows; }
    // From the audit trail; empty in a file without one.
    const QList<Act>& acts() const { return actRows; }
    const QList<Change>& changes() const { return changeRows; }
    const QList<Signature>& signatures() const { return signatureRows; }
    // Ended, however: only such a batch is signed.
    bool isClosed() const { return !endLocalText.isEmpty(); }

    // "Иванов И. И. (ivanov)", and ", разрешил ..." with the authorising Мастер.
    static QString whoText(const QString& login, const QString& fullName, const QString& authLogin,
                           const QString& authName);
    // A stored local time with its offset ("2027-01-03T22:50:00.000+03:00") as
    // shown: "03.01.2027 22:50:00" on the clock it was written by.
    static QString auditLocalShown(const QString& stored);
    // The one line said when the trail has nothing of the batch.
    static QString noAuditText();

    // "в допуске", "ВЫШЕ ДОПУСКА", "НИЖЕ ДОПУСКА"; Missing for none.
    static QString flagText(const std::optional<ToleranceCheck::Flag>& flag);
    // The text, or Missing when it is empty.
    static QString shown(const QString& text);

    // The report as the console's CSV, in its bytes (Windows-1251).
    QByteArray csv() const;

private:
    bool readButch(DbConnection& file, const QString& batch, bool production);
    bool readDosers(DbConnection& file, bool production);
    bool readEvents(DbConnection& file);
    bool readDoses(DbConnection& file);
    bool readDuration(DbConnection& file);
    bool readAudit(DbConnection& file);
    bool readSignatures(DbConnection& file);
    QString auditCsv() const;
    void fail(const QString& text) { failureText = text; }
    void failReading(const DbConnection& file);

    QString failureText;
    qint64 id = 0;
    QString uuidText;
    QString lineText;
    QString startLocalText;
    QString startUtcText;
    QString endLocalText;
    QString endUtcText;
    QString endKindText;
    QString durationText;
    QList<Doser> doserRows;
    QList<Event> eventRows;
    QList<Act> actRows;
    QList<Change> changeRows;
    QList<Signature> signatureRows;
};
