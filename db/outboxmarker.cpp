/*
 * Stores an outbox id and a seq as one line of JSON beside the data file. read() keeps a missing
 * marker (nullopt) apart from an unusable one (empty Content), because settleId() may keep the
 * file's id for the first but not for the second.
 */
#include "db/outboxmarker.h"

#include "core/filesync.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr char NewSuffix[] = ".new";
// Far more than the marker ever holds: a larger file is not one.
constexpr qint64 MaxBytes = 4096;

} // namespace

OutboxMarker::OutboxMarker(const QString& dataFile)
    : file(dataFile + QLatin1String(Suffix))
{
}

std::optional<OutboxMarker::Content> OutboxMarker::read() const
{
    QFile in(file);
    if (!in.exists())
        return std::nullopt;
    if (!in.open(QIODevice::ReadOnly))
        return Content{};
    // A longer file is cut here and no longer parses; like a missing seq, that yields -1 and so an
    // empty Content.
    const QJsonObject json = QJsonDocument::fromJson(in.read(MaxBytes)).object();
    const qint64 seq = json.value(QLatin1String("seq")).toInteger(-1);
    if (seq < 0)
        return Content{};
    return Content{json.value(QLatin1String("outbox")).toString(), seq};
}

bool OutboxMarker::write(const Content& content) const
{
    const QString part = file + QLatin1String(NewSuffix);
    {
        QFile out(part);
        const QJsonObject json{{QLatin1String("outbox"), content.outbox}, {QLatin1String("seq"), content.seq}};
        const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n';
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
            out.remove();
            return false;
        }
    }
    if (FileSync::replace(part, file))
        return true;
    QFile::remove(part);
    return false;
}
