#pragma once

#include <QByteArray>
#include <QStringList>

// M42_PORTS, the ports offered before the system's own, for the lifetime of the object.
class PortsVariable
{
public:
    explicit PortsVariable(const QStringList& ports) { qputenv("M42_PORTS", ports.join(QLatin1Char(':')).toLocal8Bit()); }
    ~PortsVariable() { qunsetenv("M42_PORTS"); }
    PortsVariable(const PortsVariable&) = delete;
    PortsVariable& operator=(const PortsVariable&) = delete;
};
