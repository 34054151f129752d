#include "device/device.h"

#include <cstdio>

Device::Device(QObject* parent)
    : QObject(parent)
{
}

Device::~Device()
{
    std::fputs("~Device()\n", stderr);
}
