#pragma once

#include <QSettings>
#include <QString>

// The [mqtt] section of m42console.ini in the working directory, as a plant's
// engineer writes it; port 0 takes the section away (publishing off).
struct PublishingIni
{
    QString site;
    QString line;
    QString user;
    QString password;
    QString cafile;

    void write(int port) const
    {
        QSettings ini(QStringLiteral("m42console.ini"), QSettings::IniFormat);
        ini.remove(QStringLiteral("mqtt"));
        if (port == 0)
            return;
        ini.setValue("mqtt/host", "127.0.0.1");
        ini.setValue("mqtt/port", port);
        ini.setValue("mqtt/site", site);
        ini.setValue("mqtt/line", line);
        ini.setValue("mqtt/user", user);
        ini.setValue("mqtt/password", password);
        ini.setValue("mqtt/cafile", cafile);
    }
};
