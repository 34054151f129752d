/*
 * Turns one MQTT topic and its payload into a PlantMessage, or into a Rejected one that says in
 * plain words what was wrong. parse() checks the topic and the size first, then hands the JSON
 * object to readEnvelope(), which picks a reader by the topic's kind level; a batch is read
 * through its tasks down to their doses. The readers share one error string by reference through
 * Fields: the first failure fills it and later ones leave it alone. Reading goes on with default
 * values after a failure, so values count only if error is still empty at the end.
 */
#include "collect/plantmessage.h"

#include "net/mqttsettings.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <limits>

namespace {

constexpr int TopicLevels = 6;       // v1/<site>/dosing/<line>/<kind>/<id>
constexpr int MaxIdLength = 64;      // of an outbox or batch id
constexpr int MaxShownValue = 40;    // of a bad value quoted in a reason
constexpr int SchemaVersion = 1;
constexpr int MaxDoser = 127;
constexpr int MaxDecimals = 9;
constexpr int MaxInt = std::numeric_limits<int>::max();
// Integers beyond this are not exact in a JSON number.
constexpr qint64 MaxSeq = qint64(1) << 53;
// The topic's kind level: what the outbox sends.
const QStringList Kinds { QStringLiteral("batch"), QStringLiteral("event"), QStringLiteral("audit"),
                          QStringLiteral("signature") };

// Quotes a bad value for a reason and bounds its length, so that a huge field cannot swell the
// reason kept with the message. A value of 50 characters comes out as its first 40, an ellipsis
// and the two quotes.
QString shown(const QString& value)
{
    const QString cut = value.size() > MaxShownValue ? value.left(MaxShownValue) + QStringLiteral("…") : value;
    return QLatin1Char('"') + cut + QLatin1Char('"');
}

// An id holds 1 to MaxIdLength characters, no control character and no slash. The slash matters
// beyond the topic: the store joins line and outbox with one to form a lookup key, which stays
// unambiguous only while neither part contains it.
bool isUsableId(const QString& id)
{
    if (id.isEmpty() || id.size() > MaxIdLength)
        return false;
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || c == QLatin1Char('/'))
            return false;
    }
    return true;
}

// The shape must capture year, month, day, hour, minute and second as groups 1 to 6, in that
// order. The pattern alone lets impossible times through: "2023-02-30T10:00:00Z" fits it, and
// QDate::isValid refuses the day. Year 0000 is refused as well.
bool isDateTime(const QString& text, const QRegularExpression& shape)
{
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return false;
    const auto number = [&match](int group) { return match.captured(group).toInt(); };
    return number(1) >= 1 && QDate::isValid(number(1), number(2), number(3))
        && QTime::isValid(number(4), number(5), number(6));
}

// Reads the fields of one JSON object; the first failure is kept as the
// reason, named by its path in the message.
class Fields
{
public:
    // Keeps its own copy of the object, so a temporary may be passed in, but only a reference to
    // error, which must outlive the reader. path is a ready prefix with its dot, such as
    // "record.tasks[0].", or empty for the envelope.
    Fields(const QJsonObject& object, const QString& path, QString& error)
        : object(object), path(path), error(error)
    {
    }

    // True after a failure in any reader that shares this error string, not just in this object.
    // Callers test it before a further check on a value, because after a failure that value may be
    // a mere default.
    bool failed() const { return !error.isEmpty(); }

    // A required text: a missing key, null or another JSON type fails, while "" passes.
    QString text(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            fail(key, value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not a text"));
            return {};
        }
        // PostgreSQL text cannot hold a NUL, so one is turned down here with the field named
        // instead of reaching the database. The text is still returned; it is the error that stops
        // it from being used.
        const QString result = value.toString();
        if (result.contains(QChar(0)))
            fail(key, QStringLiteral("holds a NUL character"));
        return result;
    }

    // A missing key and null both mean none. A value that is there must still be a text, so a
    // number under the key is a failure and not none; an empty text comes back as "", which is not
    // none either.
    std::optional<QString> optionalText(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        return text(key);
    }

    // The comparison is exact, case included. A failure in text() is left as it is, so a missing
    // key is reported as missing and not as a value outside the list.
    QString oneOf(const char* key, const QStringList& allowed)
    {
        const QString result = text(key);
        if (!failed() && !allowed.contains(result))
            fail(key, QStringLiteral("%1 is not one of %2").arg(shown(result), allowed.join(QLatin1String(", "))));
        return result;
    }

    // Exact decimal text ("25.30", "-0.1"); "" or null for none.
    QString weight(const char* key)
    {
        // An optional minus, 1 to 18 digits and, after a point, 1 to 9 decimals: "25.30" fits,
        // while "25.", ".5" and "1e3" do not. The weight stays text from here to the bound
        // parameter, so no binary rounding touches it and the trailing zero survives.
        static const QRegularExpression decimal(QStringLiteral("^-?[0-9]{1,18}(\\.[0-9]{1,9})?$"));
        // Null gives "", but a missing key is not null to QJsonValue: it goes on to text() and
        // fails as missing. Only a key sent as null or "" stands for no weight.
        if (object.value(QLatin1String(key)).isNull())
            return {};
        const QString result = text(key);
        if (!failed() && !result.isEmpty() && !decimal.match(result).hasMatch())
            fail(key, QStringLiteral("%1 is not a decimal weight").arg(shown(result)));
        return result;
    }

    // "yyyy-MM-ddThh:mm:ssZ"; "" or null only where allowed.
    QString utc(const char* key, bool mayBeEmpty = false)
    {
        static const QRegularExpression shape(
            QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})Z$"));
        return dateTime(key, mayBeEmpty, shape, "yyyy-MM-ddThh:mm:ssZ");
    }

    // "yyyy-MM-dd hh:mm:ss", the line's wall clock.
    QString local(const char* key, bool mayBeEmpty = false)
    {
        static const QRegularExpression shape(
            QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})$"));
        return dateTime(key, mayBeEmpty, shape, "yyyy-MM-dd hh:mm:ss");
    }

    // Both bounds are included. They must be exactly representable as double, as int values and
    // MaxSeq are, or the comparison below would shift the limit.
    qint64 integer(const char* key, qint64 lowest, qint64 highest)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble()) {
            fail(key, value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not a number"));
            return 0;
        }
        const double number = value.toDouble();
        // JSON numbers arrive as double, so 3.0 passes and 3.5 does not. The range is tested
        // before the cast at the end, since converting a double that does not fit the integer type
        // is undefined behaviour.
        if (std::floor(number) != number || number < double(lowest) || number > double(highest)) {
            fail(key, QStringLiteral("%1 is not a whole number from %2 to %3").arg(number).arg(lowest).arg(highest));
            return 0;
        }
        return qint64(number);
    }

    // Missing and null give none; anything else goes through integer() and can fail. Both bounds
    // are int, so the narrowing loses nothing.
    std::optional<int> optionalInteger(const char* key, int lowest, int highest)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        return int(integer(key, lowest, highest));
    }

    // After a failure the result is an empty object, so a caller can read on without a crash; the
    // fields then missing do not replace the first reason.
    QJsonObject child(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isObject())
            fail(key, value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not an object"));
        return value.toObject();
    }

    // A value that is not a list fails and gives an empty array, so the callers' loops simply do
    // not run. An empty list itself is accepted.
    QJsonArray list(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isArray())
            fail(key, value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not a list"));
        return value.toArray();
    }

    QString pathOf(const char* key) const { return path + QLatin1String(key); }

    // Keeps the first failure and drops later ones, which are often just its consequences. The
    // order in which a reader asks for its fields therefore decides which fault is reported.
    void fail(const char* key, const QString& what)
    {
        if (error.isEmpty())
            error = QStringLiteral("%1: %2").arg(pathOf(key), what);
    }

private:
    // Shared by utc() and local(), which differ in the shape and in the form quoted to the reader.
    // Null is let through only with mayBeEmpty; otherwise text() reports it as not a text. A
    // missing key fails in both cases.
    QString dateTime(const char* key, bool mayBeEmpty, const QRegularExpression& shape, const char* form)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (mayBeEmpty && value.isNull())
            return {};
        const QString result = text(key);
        if (failed() || (mayBeEmpty && result.isEmpty()))
            return result;
        if (!isDateTime(result, shape))
            fail(key, QStringLiteral("%1 is not a time \"%2\"").arg(shown(result), QLatin1String(form)));
        return result;
    }

    const QJsonObject object;
    const QString path;
    QString& error;
};

// Each element of a list as an object, or the failure named by its index.
QJsonObject element(const QJsonArray& list, int index, const QString& path, QString& error)
{
    const QJsonValue value = list.at(index);
    if (!value.isObject() && error.isEmpty())
        error = QStringLiteral("%1[%2]: not an object").arg(path).arg(index);
    return value.toObject();
}

// path ends in a dot, for example "record.tasks[0].doses[2].", so a bad weight is reported as
// "record.tasks[0].doses[2].ordered". The start and end times may be empty; number and counted may
// not.
PlantDose readDose(const QJsonObject& object, const QString& path, QString& error)
{
    Fields fields(object, path, error);
    PlantDose dose;
    dose.number = int(fields.integer("number", 1, MaxInt));
    dose.ordered = fields.weight("ordered");
    dose.discharged = fields.weight("discharged");
    // Only a missing key falls back to ordered. A target sent as null or "" stays "", that is
    // none, and a malformed one fails like any other weight.
    dose.target = object.contains(QLatin1String("target")) ? fields.weight("target") : dose.ordered;
    dose.counted = fields.oneOf("counted", { QStringLiteral("reply"), QStringLiteral("net"),
                                             QStringLiteral("hopper"), QStringLiteral("none") });
    dose.startUtc = fields.utc("startUtc", true);
    dose.startLocal = fields.local("startLocal", true);
    dose.endUtc = fields.utc("endUtc", true);
    dose.endLocal = fields.local("endLocal", true);
    return dose;
}

// Reads one task with its doses. A weight may be "" but its key must be there, while decimals may
// be missing altogether.
PlantTask readTask(const QJsonObject& object, const QString& path, QString& error)
{
    Fields fields(object, path, error);
    PlantTask task;
    task.doser = int(fields.integer("doser", 1, MaxDoser));
    task.product = fields.text("product");
    task.unit = fields.text("unit");
    task.decimals = fields.optionalInteger("decimals", 0, MaxDecimals);
    task.lot = fields.text("lot");
    task.task = fields.weight("task");
    task.done = fields.weight("done");
    task.doseWeight = fields.weight("doseWeight");
    task.plusTolerance = fields.weight("plusTolerance");
    task.minusTolerance = fields.weight("minusTolerance");
    task.capacity = fields.weight("capacity");
    const QJsonArray doses = fields.list("doses");
    const QString dosesPath = fields.pathOf("doses");
    // Stops at the first failure, so a long broken list is not read to its end for reasons that
    // would be dropped anyway.
    for (int i = 0; i < doses.size() && !fields.failed(); ++i) {
        const QString at = QStringLiteral("%1[%2]").arg(dosesPath).arg(i);
        const PlantDose dose = readDose(element(doses, i, dosesPath, error), at + QLatin1Char('.'), error);
        // A dose number may occur once within its task, whatever its place in the list; numbers
        // need not be consecutive or in order. The store inserts doses under line, batch, doser
        // and number, so a repeat is named here by its index, as in
        // "record.tasks[0].doses[1].number".
        for (const PlantDose& earlier : std::as_const(task.doses)) {
            if (earlier.number == dose.number && !fields.failed())
                error = QStringLiteral("%1.number: dose %2 is there twice").arg(at).arg(dose.number);
        }
        task.doses.append(dose);
    }
    return task;
}

// Reads a finished batch. Start and end times are required here, unlike those of a dose, and the
// number may be 0. A batch with an empty task list is accepted.
PlantBatch readBatch(const QJsonObject& object, QString& error)
{
    Fields fields(object, QStringLiteral("record."), error);
    PlantBatch batch;
    batch.uuid = fields.text("uuid");
    // The check on the id runs only if the text could be read, so a missing uuid is reported as
    // missing and not as a bad id.
    if (!fields.failed() && !isUsableId(batch.uuid))
        fields.fail("uuid", QStringLiteral("%1 is not a batch id").arg(shown(batch.uuid)));
    batch.number = int(fields.integer("number", 0, MaxInt));
    // The line's name in its own records: the topic level is the key, this
    // is what the line's reports call it (it may hold what a topic cannot).
    batch.lineName = fields.text("line");
    batch.startUtc = fields.utc("startUtc");
    batch.startLocal = fields.local("startLocal");
    batch.endUtc = fields.utc("endUtc");
    batch.endLocal = fields.local("endLocal");
    batch.endKind = fields.oneOf("endKind", { QStringLiteral("done"), QStringLiteral("stopped") });
    const QJsonArray tasks = fields.list("tasks");
    const QString tasksPath = fields.pathOf("tasks");
    for (int i = 0; i < tasks.size() && !fields.failed(); ++i) {
        const QString at = QStringLiteral("%1[%2]").arg(tasksPath).arg(i);
        const PlantTask task = readTask(element(tasks, i, tasksPath, error), at + QLatin1Char('.'), error);
        // A doser may have one task in a batch. The store files tasks and their doses under line,
        // batch and doser, so two tasks for one doser would run into each other there.
        for (const PlantTask& earlier : std::as_const(batch.tasks)) {
            if (earlier.doser == task.doser && !fields.failed())
                error = QStringLiteral("%1.doser: doser %2 is there twice").arg(at).arg(task.doser);
        }
        batch.tasks.append(task);
    }
    return batch;
}

// The batch, its number and the doser are optional and independent of one another; each is none
// when missing or null. The two times are required and checked for form.
PlantEvent readEvent(const QJsonObject& object, QString& error)
{
    Fields fields(object, QStringLiteral("record."), error);
    PlantEvent event;
    event.utc = fields.utc("utc");
    event.local = fields.local("local");
    event.batch = fields.optionalText("batch");
    event.batchNumber = fields.optionalInteger("batchNumber", 0, MaxInt);
    event.doser = fields.optionalInteger("doser", 1, MaxDoser);
    event.kind = fields.text("kind");
    event.text = fields.text("text");
    return event;
}

// The times are read with text() and not with utc() or local(): the row's hash is recomputed from
// these very texts, so a form that looks odd must come through unchanged. The store, not this
// reader, checks the chain.
PlantAudit readAudit(const QJsonObject& object, QString& error)
{
    Fields fields(object, QStringLiteral("record."), error);
    PlantAudit audit;
    audit.seq = fields.integer("seq", 1, MaxSeq);
    audit.batch = fields.optionalText("batch");
    audit.utcTime = fields.text("utcTime");
    audit.localTime = fields.text("localTime");
    audit.login = fields.text("login");
    audit.fullName = fields.text("fullName");
    audit.authLogin = fields.text("authLogin");
    audit.authName = fields.text("authName");
    audit.lineName = fields.text("line");
    audit.action = fields.text("action");
    audit.object = fields.text("object");
    audit.field = fields.text("field");
    audit.oldValue = fields.text("oldValue");
    audit.newValue = fields.text("newValue");
    audit.reason = fields.text("reason");
    audit.idButch = fields.integer("idButch", 0, MaxSeq);
    audit.prevHash = fields.text("prevHash");
    audit.hash = fields.text("hash");
    return audit;
}

// auditSeq names the audit row of the signing; the store looks that row up and compares idButch,
// login, meaning and utcTime with it. The times are plain texts here too, because utcTime has to
// equal the audit row's text exactly.
PlantSignature readSignature(const QJsonObject& object, QString& error)
{
    Fields fields(object, QStringLiteral("record."), error);
    PlantSignature signature;
    signature.batch = fields.optionalText("batch");
    signature.idButch = fields.integer("idButch", 0, MaxSeq);
    signature.position = int(fields.integer("position", 1, MaxInt));
    signature.login = fields.text("login");
    signature.fullName = fields.text("fullName");
    signature.meaning = fields.text("meaning");
    signature.utcTime = fields.text("utcTime");
    signature.localTime = fields.text("localTime");
    signature.auditSeq = fields.integer("auditSeq", 1, MaxSeq);
    return signature;
}

// Outbox, seq and first first, so that a message failing a later check still
// counts for its outbox.
void readKey(const QJsonObject& envelope, PlantMessage& message, QString& error)
{
    Fields fields(envelope, QString(), error);
    const QString outbox = fields.text("outbox");
    if (!fields.failed() && !isUsableId(outbox))
        fields.fail("outbox", QStringLiteral("%1 is not an outbox id").arg(shown(outbox)));
    // Nothing is written to message until both outbox and seq are good, so hasKey() never sees
    // half a key.
    if (fields.failed())
        return;
    const qint64 seq = fields.integer("seq", 1, MaxSeq);
    if (fields.failed())
        return;
    message.outbox = outbox;
    message.seq = seq;
    // first may not exceed the message's own seq, since this entry is itself still in the outbox.
    // When the key is missing, message.first stays 0.
    if (envelope.contains(QLatin1String("first")))
        message.first = fields.integer("first", 1, seq);
}

// QJsonObject keeps its keys sorted, so the same type and record always give
// the same text, whatever order and spacing the console wrote.
QByteArray digestOf(const QJsonObject& envelope)
{
    // Outbox, seq and first are left out, so the same record sent under another seq has the same
    // digest. The store relies on this to recognise a batch that was written twice.
    const QJsonObject identity { { QStringLiteral("type"), envelope.value(QLatin1String("type")) },
                                 { QStringLiteral("record"), envelope.value(QLatin1String("record")) } };
    return QCryptographicHash::hash(QJsonDocument(identity).toJson(QJsonDocument::Compact),
                                    QCryptographicHash::Sha256);
}

// Checks the envelope against the topic, then reads the record by kind. id is the topic's last
// level: the uuid for a batch, the seq for the other kinds.
void readEnvelope(const QJsonObject& envelope, const QString& kind, const QString& id, PlantMessage& message,
                  QString& error)
{
    readKey(envelope, message, error);
    // Made before the checks that can end this function, so a message rejected further down still
    // has the digest by which the store tells a repeat from other contents.
    message.digest = digestOf(envelope);
    Fields fields(envelope, QString(), error);
    // Lowest and highest are the same, so exactly SchemaVersion is accepted; the value itself is
    // not needed.
    fields.integer("schema", SchemaVersion, SchemaVersion);
    const QString site = fields.text("site");
    if (!fields.failed() && site != message.site)
        fields.fail("site", QStringLiteral("%1 is not the topic's site %2").arg(shown(site), shown(message.site)));
    const QString line = fields.text("line");
    if (!fields.failed() && line != message.line)
        fields.fail("line", QStringLiteral("%1 is not the topic's line %2").arg(shown(line), shown(message.line)));
    const QString type = fields.text("type");
    if (!fields.failed() && type != kind)
        fields.fail("type", QStringLiteral("%1 came on a %2 topic").arg(shown(type), kind));
    const QJsonObject record = fields.child("record");
    if (fields.failed())
        return;
    if (kind == QLatin1String("batch")) {
        message.batch = readBatch(record, error);
        if (error.isEmpty() && message.batch.uuid != id)
            error = QStringLiteral("record.uuid: %1 is not the topic's %2").arg(shown(message.batch.uuid), shown(id));
        message.type = PlantMessage::Type::Batch;
        return;
    }
    // Compared as text, so a topic ending in "007" does not match seq 7. error is known to be
    // empty at this point, which is why it may be set directly.
    if (id != QString::number(message.seq))
        error = QStringLiteral("seq: %1 is not the topic's %2").arg(message.seq).arg(shown(id));
    if (kind == QLatin1String("audit")) {
        message.audit = readAudit(record, error);
        message.type = PlantMessage::Type::Audit;
    } else if (kind == QLatin1String("signature")) {
        message.signature = readSignature(record, error);
        message.type = PlantMessage::Type::Signature;
    } else {
        message.event = readEvent(record, error);
        message.type = PlantMessage::Type::Event;
    }
}

} // namespace

// Never fails outright: each path returns a message, and one that was refused is of type Rejected
// with why filled in. The type starts as Rejected, so the early returns need to set only the
// reason.
PlantMessage PlantMessage::parse(const QString& site, const QString& topic, const QByteArray& payload)
{
    PlantMessage message;
    message.site = site;
    message.topic = topic;
    // Cut to MaxPayload, so an oversized message leaves at most that much in the rejected table.
    // The size check further down uses the full payload.
    message.payload = payload.left(MaxPayload);
    const QStringList levels = topic.split(QLatin1Char('/'));
    // The number of levels is tested first; the && and the || below keep at() from reaching past
    // the end of a shorter list.
    const bool shaped = levels.size() == TopicLevels && levels.at(0) == QLatin1String("v1") && levels.at(1) == site
        && levels.at(2) == QLatin1String("dosing")
        && Kinds.contains(levels.at(4));
    if (!shaped || !MqttSettings::isTopicLevel(levels.at(3))) {
        message.why = QStringLiteral("topic is not v1/%1/dosing/<line>/batch|event|audit|signature/<id>").arg(site);
        return message;
    }
    // Set before the size and JSON checks, so a message refused by either still counts against its
    // own line's quota for rejected messages.
    message.line = levels.at(3);
    if (payload.size() > MaxPayload) {
        message.why = QStringLiteral("payload of %1 bytes is larger than 1 MB").arg(payload.size());
        return message;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    // An array is valid JSON but no object; then parseError holds no error and the second wording
    // is used.
    if (!document.isObject()) {
        message.why = parseError.error != QJsonParseError::NoError
            ? QStringLiteral("not JSON: %1 at byte %2").arg(parseError.errorString()).arg(parseError.offset)
            : QStringLiteral("not a JSON object");
        return message;
    }

    QString error;
    readEnvelope(document.object(), levels.at(4), levels.at(5), message, error);
    // Overrides the type that readEnvelope() may already have set. The record may be partly
    // filled, but the key and digest stay usable.
    if (!error.isEmpty()) {
        message.type = Type::Rejected;
        message.why = error;
    }
    return message;
}
