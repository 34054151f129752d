#pragma once

#include <QString>

// m42collect's INI file ([mqtt] and [postgresql]), read and checked.
struct CollectorSettings
{
    static constexpr int DefaultPort = 1883;

    // False with error naming the file or the key at fault; error never holds a password.
    static bool load(const QString& path, CollectorSettings& settings, QString& error);

    QString host;
    int port = DefaultPort;
    QString site;
    QString user;
    QString password;
    QString cafile;     // TLS when set
    QString clientId;   // fixed, so that the broker keeps the session
    QString conninfo;   // libpq connection string
};
