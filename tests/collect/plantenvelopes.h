/*
 * Builds the messages a console would publish, so tests can send or parse them without one. A
 * record object (batch, event, audit row or signature) is wrapped in an envelope object, printed
 * as compact JSON and paired with its topic. The functions returning Envelope pass the same line
 * to topic and envelope, and pair the topic's kind with the same type, so the two agree unless a
 * test alters one. Apart from the arguments the contents are fixed text, which lets tests compare
 * stored columns with literal strings. Audit rows are linked by their hashes, so a trail has to be
 * built from its first row upwards.
 */
#pragma once

#include "db/audittrail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// Envelopes as a console sends them, for the collector's tests.
namespace PlantEnvelopes {

inline const QString Site = QStringLiteral("plant-a");

struct Envelope
{
    // Topic and payload stay apart because tests also pair a topic with a payload that contradicts
    // it.
    QString topic;
    QByteArray payload;
};

// target: none is a dose from a console before the correction.
inline QJsonObject dose(int number, const QString& discharged, const QString& target = QString())
{
    // Weights travel as strings, not JSON numbers, so "10.10" keeps its last zero and can be
    // compared digit by digit after storing.
    QJsonObject d { { "number", number }, { "ordered", "10.00" }, { "discharged", discharged }, { "counted", "reply" },
                    { "startUtc", "2026-12-14T08:01:00Z" }, { "startLocal", "2026-12-14 09:01:00" },
                    { "endUtc", "2026-12-14T08:02:00Z" }, { "endLocal", "2026-12-14 09:02:00" } };
    // A null string leaves the key out altogether; an empty but non-null one would be sent as
    // "target": "".
    if (!target.isNull())
        d.insert(QStringLiteral("target"), target);
    return d;
}

inline QJsonObject task(int doser, const QString& lot, const QJsonArray& doses)
{
    // The empty minusTolerance stands for a tolerance that is not set; the store test expects NULL
    // in its column.
    return { { "doser", doser }, { "product", "Соль" }, { "unit", "кг" }, { "decimals", 2 }, { "lot", lot },
             { "task", "25.00" }, { "done", "25.30" }, { "doseWeight", "10.00" }, { "plusTolerance", "0.20" },
             { "minusTolerance", "" }, { "capacity", "50.00" }, { "doses", doses } };
}

inline QJsonObject batchRecord(const QString& line, const QString& uuid, int number)
{
    // Two tasks with three doses between them: the counts that tests look for in m42_task and
    // m42_dose. Just the first dose carries a target.
    const QJsonArray tasks { task(1, "L-1", { dose(1, "10.10", "10.30"), dose(2, "15.20") }), task(3, "L-7", { dose(1, "0.005") }) };
    // The line's own name for itself need not be its topic level.
    return { { "uuid", uuid }, { "number", number }, { "line", QStringLiteral("Линия %1").arg(line) },
             { "startUtc", "2026-12-14T08:00:00Z" },
             { "startLocal", "2026-12-14 09:00:00" }, { "endUtc", "2026-12-14T08:10:00Z" },
             { "endLocal", "2026-12-14 09:10:00" }, { "endKind", "done" }, { "tasks", tasks } };
}

inline QJsonObject eventRecord(const QString& text)
{
    // batch and batchNumber are present as JSON nulls, which is not the same as leaving the keys
    // out.
    return { { "utc", "2026-12-14T08:12:04Z" }, { "local", "2026-12-14 09:12:04" }, { "batch", QJsonValue::Null },
             { "batchNumber", QJsonValue::Null }, { "doser", 3 }, { "kind", "alarm" }, { "text", text } };
}

inline QJsonObject envelope(const QString& line, const QString& outbox, qint64 seq, qint64 first, const QString& type,
                            const QJsonObject& record)
{
    return { { "schema", 1 }, { "site", Site }, { "line", line }, { "outbox", outbox }, { "seq", seq },
             { "first", first }, { "type", type }, { "record", record } };
}

inline QByteArray compact(const QJsonObject& object)
{
    // QJsonObject keeps its keys sorted, so equal contents give equal bytes however the object was
    // put together. The collector tests rely on this to compare acks as plain byte arrays.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QString topic(const QString& line, const QString& kind, const QString& id)
{
    // For line "line-1", kind "event" and id "3" this gives v1/plant-a/dosing/line-1/event/3.
    return QStringLiteral("v1/%1/dosing/%2/%3/%4").arg(Site, line, kind, id);
}

inline Envelope eventEnvelope(const QString& line, const QString& outbox, qint64 seq, qint64 first = 1,
                      const QString& text = QStringLiteral("Дозатор 3: авария"))
{
    return { topic(line, QStringLiteral("event"), QString::number(seq)),
             compact(envelope(line, outbox, seq, first, QStringLiteral("event"), eventRecord(text))) };
}

inline Envelope batchEnvelope(const QString& line, const QString& outbox, qint64 seq, const QString& uuid, qint64 first = 1)
{
    // The seq doubles as the batch's number, so the same uuid sent under another seq is a record
    // with other contents, not a repeat.
    return { topic(line, QStringLiteral("batch"), uuid),
             compact(envelope(line, outbox, seq, first, QStringLiteral("batch"), batchRecord(line, uuid, int(seq)))) };
}

// An audit row as a console's data.db has it, its hash made over prevHash
// and its fields the way the console makes it.
inline QJsonObject auditRecord(qint64 seq, const QString& prevHash, const QString& newValue,
                               const QString& action = QStringLiteral("taskWeight"), qint64 idButch = 7)
{
    QJsonObject row { { "seq", seq }, { "batch", "b-7" }, { "utcTime", "2026-12-14T08:12:04.125Z" },
                      { "localTime", "2026-12-14T09:12:04.125+01:00" }, { "login", "ivanova" },
                      { "fullName", "Иванова А. П." }, { "authLogin", "" }, { "authName", "" },
                      { "line", "Линия 2" }, { "action", action }, { "object", "Дозатор 1" },
                      { "field", "Задание" }, { "oldValue", "25.0" }, { "newValue", newValue },
                      { "reason", "ошибка ввода" }, { "idButch", idButch }, { "prevHash", prevHash } };
    // The order of this list is part of the hash: seq first, the texts in the order below, idButch
    // last. The "batch" value is not among them, so changing it leaves the hash valid.
    QList<QByteArray> fields { QByteArray::number(seq) };
    for (const char* key : { "utcTime", "localTime", "login", "fullName", "authLogin", "authName", "line", "action",
                             "object", "field", "oldValue", "newValue", "reason" })
        fields.append(row.value(QLatin1String(key)).toString().toUtf8());
    fields.append(QByteArray::number(idButch));
    // Added last, from the finished fields. A test that edits the row afterwards keeps the old
    // hash, which is how it makes a row that no longer verifies.
    row.insert("hash", QString::fromLatin1(AuditTrail::rowHash(prevHash.toUtf8(), fields)));
    return row;
}

// Rows 1..count of a sound trail, their new values "v1", "v2", ...
inline QList<QJsonObject> auditChain(int count)
{
    QList<QJsonObject> rows;
    // Still empty for row 1, which has no row before it.
    QString previous;
    for (int seq = 1; seq <= count; ++seq) {
        rows.append(auditRecord(seq, previous, QStringLiteral("v%1").arg(seq)));
        // Row 2 carries the hash of row 1 as its prevHash, row 3 that of row 2, and so on.
        previous = rows.last().value(QLatin1String("hash")).toString();
    }
    return rows;
}

inline Envelope auditEnvelope(const QString& line, const QString& outbox, qint64 seq, const QJsonObject& record)
{
    // Here seq is the place in the outbox, while the record has a seq of its own in the audit
    // trail; the two may differ.
    return { topic(line, QStringLiteral("audit"), QString::number(seq)),
             compact(envelope(line, outbox, seq, 1, QStringLiteral("audit"), record)) };
}

inline QJsonObject signatureRecord(qint64 auditSeq, const QString& meaning)
{
    // auditSeq names the signing's row by its number in the audit trail, not by its outbox seq.
    return { { "batch", "b-7" }, { "idButch", 7 }, { "position", 1 }, { "login", "ivanova" },
             { "fullName", "Иванова А. П." }, { "meaning", meaning }, { "utcTime", "2026-12-14T08:12:04.125Z" },
             { "localTime", "2026-12-14T09:12:04.125+01:00" }, { "auditSeq", auditSeq } };
}

inline Envelope signatureEnvelope(const QString& line, const QString& outbox, qint64 seq, const QJsonObject& record)
{
    return { topic(line, QStringLiteral("signature"), QString::number(seq)),
             compact(envelope(line, outbox, seq, 1, QStringLiteral("signature"), record)) };
}

} // namespace PlantEnvelopes
