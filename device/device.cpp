/*
 * Construction only passes the parent on; destruction leaves a trace line.
 */
#include "device/device.h"

#include "core/trace.h"

Device::Device(QObject* parent)
    : QObject(parent)
{
}

Device::~Device()
{
    trace("~Device()\n");
}
