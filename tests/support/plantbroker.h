#pragma once

#include <QString>
#include <QStringList>

class MosquittoServer;

// The plant's broker as docs/several-lines.md sets it up: a user for the collector and
// one per line, an ACL that lets a line write only its own line's topics and
// read only its own ack (only the collector writes acks), client ids tied to
// the users, and no payload larger than the collector takes. That page shows
// this very text; a test holds the two together.
class PlantBroker
{
public:
    static constexpr int MessageSizeLimit = 1024 * 1024;

    static QString collectorUser() { return QStringLiteral("collector"); }
    // The test's password for a user; never shown by anything under test.
    static QString passwordOf(const QString& user) { return QStringLiteral("Pw-%1-never-shown").arg(user); }

    static QString acl(const QString& site, const QStringList& lines);
    static QStringList globalSettings();
    static QStringList listenerSettings();

    // Users for the collector and each line, with the ACL and the settings above.
    static void setUp(MosquittoServer& broker, const QString& site, const QStringList& lines);
};
