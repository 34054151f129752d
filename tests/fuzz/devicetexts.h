/*
 * Wires one callable to the text signals of an M42Device, for the fuzz targets to call once per
 * device at start-up; a second call would add a second set of connections and deliver each text
 * twice.
 */
#pragma once

#include "device/m42device.h"

#include <QObject>

// Every text a doser model reports goes to text(number, text), so a fuzz run
// walks each reply path to the end.
template <typename Text>
void connectDeviceTexts(M42Device* device, Text text)
{
    // Each connection keeps its own copy of text, so totals belong outside the callable. With no
    // context object, it runs directly in the emitting thread until the device is destroyed.
    QObject::connect(device, &M42Device::hasErrorSignal, text);
    QObject::connect(device, &M42Device::hasCurrentStateSignal, text);
    QObject::connect(device, &M42Device::hasSetDoseWeightSignal, text);
    QObject::connect(device, &M42Device::hasGetDoseUploadSignal, text);
    QObject::connect(device, &M42Device::hasGetSumWeightOfLastDownloadSignal, text);
    QObject::connect(device, &M42Device::hasGetDoseCountSignal, text);
    QObject::connect(device, &M42Device::hasGetTotalWeightSignal, text);
    QObject::connect(device, &M42Device::hasGetTotalCommonDoseCountSignal, text);
    QObject::connect(device, &M42Device::hasGetTotalCommonWeightSignal, text);
    QObject::connect(device, &M42Device::hasGetDoseFaultPlusSignal, text);
    QObject::connect(device, &M42Device::hasGetDoseFaultMinusSignal, text);
    QObject::connect(device, &M42Device::hasGetWeightNETTOSignal, text);
    QObject::connect(device, &M42Device::hasGetPOVersionSignal, text);
    // This signal is overloaded, so its address alone is ambiguous; the (int, quint8) form carries
    // decimals, not text, and is left to the caller.
    QObject::connect(device, qOverload<int, const QString&>(&M42Device::hasGetScaleSignal), text);
    QObject::connect(device, &M42Device::hasGetNPDSignal, text);
    QObject::connect(device, &M42Device::hasGetWeightScaleSignal, text);
    QObject::connect(device, &M42Device::hasGetTotalWeightScaleSignal, text);
}
