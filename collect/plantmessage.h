#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One dose of a task; weights and times are checked text ("" = none).
struct PlantDose
{
    int number = 0;
    QString ordered;
    // What the dose was meant to weigh, ordered less the correction; a
    // console from before the correction sends none: its target was ordered.
    QString target;
    QString discharged;
    QString counted;
    QString startUtc;
    QString startLocal;
    QString endUtc;
    QString endLocal;
};

struct PlantTask
{
    int doser = 0;
    QString product;
    QString unit;
    std::optional<int> decimals;   // none when the console had no task record
    QString lot;
    QString task;
    QString done;
    QString doseWeight;
    QString plusTolerance;
    QString minusTolerance;
    QString capacity;
    QList<PlantDose> doses;
};

struct PlantBatch
{
    QString uuid;
    int number = 0;
    QString lineName;
    QString startUtc;
    QString startLocal;
    QString endUtc;
    QString endLocal;
    QString endKind;
    QList<PlantTask> tasks;
};

struct PlantEvent
{
    QString utc;
    QString local;
    std::optional<QString> batch;
    std::optional<int> batchNumber;
    std::optional<int> doser;
    QString kind;
    QString text;
};

// One row of a console's audit trail, its texts exactly as data.db holds
// them: the hash covers them byte for byte, so nothing here is reshaped.
struct PlantAudit
{
    qint64 seq = 0;
    std::optional<QString> batch;
    QString utcTime;
    QString localTime;
    QString login;
    QString fullName;
    QString authLogin;
    QString authName;
    QString lineName;   // the row's own "line": the line's name in its records
    QString action;
    QString object;
    QString field;
    QString oldValue;
    QString newValue;
    QString reason;
    qint64 idButch = 0;
    QString prevHash;
    QString hash;
};

// A signature on a batch report, with the audit row it was written with.
struct PlantSignature
{
    std::optional<QString> batch;
    qint64 idButch = 0;
    int position = 0;
    QString login;
    QString fullName;
    QString meaning;
    QString utcTime;
    QString localTime;
    qint64 auditSeq = 0;
};

// A message from a console's outbox, parsed and checked. A message that fails
// a check is Rejected with the reason; it still carries its (line, outbox, seq)
// when those could be read, so that it counts for contiguity.
struct PlantMessage
{
    enum class Type { Batch, Event, Audit, Signature, Rejected };

    // The largest payload taken; a larger one is rejected unread.
    static constexpr int MaxPayload = 1024 * 1024;

    // topic: v1/<site>/dosing/<line>/batch/<uuid> or .../event|audit|signature/<seq>.
    static PlantMessage parse(const QString& site, const QString& topic, const QByteArray& payload);

    bool hasKey() const { return !line.isEmpty() && !outbox.isEmpty() && seq > 0; }

    Type type = Type::Rejected;
    QString topic;
    QByteArray payload;  // kept for the rejected table only
    QString why;         // why it was rejected, in plain words
    QString site;
    QString line;        // from the topic: the level the broker lets that console write
    QString outbox;
    qint64 seq = 0;
    qint64 first = 0;    // lowest seq still in the console's outbox; 0 = not sent
    // SHA-256 of the envelope's type and record in a canonical form: what
    // makes the entry, not how it was sent ("first" changes between resends).
    QByteArray digest;
    PlantBatch batch;
    PlantEvent event;
    PlantAudit audit;
    PlantSignature signature;
};
