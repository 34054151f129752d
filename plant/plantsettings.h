#pragma once

#include "net/mqttsettings.h"

#include <QString>

// The [mqtt] section of the console's settings file: where this line publishes its
// records. Publishing is off without a host.
struct PlantSettings
{
    MqttSettings mqtt;
    QString site;
    QString line;

    // Reads file; line defaults to fallbackLine (the records' line name).
    static PlantSettings read(const QString& file, const QString& fallbackLine);

    bool isOn() const { return !mqtt.host.isEmpty(); }
    // Empty when usable; else what is wrong, in the operator's words.
    QString problem() const;
    // "v1/<site>/dosing/<line>/"
    QString prefix() const;
    QString collectorStatusTopic() const;
};
