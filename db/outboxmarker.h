#pragma once

#include <QString>

#include <optional>

// What the console last handed to the broker from its data.db, kept beside
// the file and outside it: a data.db put back from a copy, or rolled back by
// a power cut, no longer agrees with it, and so is known not to be the file
// these seq numbers were sent from.
class OutboxMarker
{
public:
    struct Content
    {
        QString outbox;  // empty when the marker cannot be read
        qint64 seq = 0;  // the highest seq that may have been sent under it
    };

    static constexpr char Suffix[] = ".outbox";

    // dataFile: data.db's path; the marker is that path with Suffix.
    explicit OutboxMarker(const QString& dataFile);

    // nullopt when there is no marker.
    std::optional<Content> read() const;
    // Synced and put in place by one rename: the old marker or the new, whole.
    bool write(const Content& content) const;
    QString path() const { return file; }

private:
    QString file;
};
