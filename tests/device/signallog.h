/*
 * Turns the signals of one M42Device into lines of text, so a test can compare a whole run with a
 * list of expected strings. The constructor makes the connections, and the slots append to the
 * shared list in the order they run. A log has to be built before the device does anything worth
 * recording, since earlier signals leave no entry.
 */
#pragma once

#include "device/m42device.h"

#include <QStringList>

// Every signal a doser raises, in order, as "name(id,argument)" or "name(id)".
class SignalLog : public QObject
{
public:
    // The device is not stored. Passing this as the context of the connections ends them when the
    // log is destroyed, so no slot appends to a dead list.
    explicit SignalLog(M42Device& device, QObject* parent = nullptr) : QObject(parent)
    {
        plain(device, &M42Device::workStoppedMustDownloadSignal, "download");
        plain(device, &M42Device::workStoppedMustUploadSignal, "upload");
        plain(device, &M42Device::hasConnectionErrorSignal, "connectionError");
        plain(device, &M42Device::needToStopTheWork, "stop");
        text(device, &M42Device::hasErrorSignal, "error");
        text(device, &M42Device::hasCurrentStateSignal, "state");
        text(device, &M42Device::hasSetDoseWeightSignal, "doseWeight");
        text(device, &M42Device::hasGetDoseUploadSignal, "doseUpload");
        text(device, &M42Device::hasGetSumWeightOfLastDownloadSignal, "sumOfLastDownload");
        text(device, &M42Device::hasGetDoseCountSignal, "doseCount");
        text(device, &M42Device::hasGetTotalWeightSignal, "totalWeight");
        text(device, &M42Device::hasGetTotalCommonDoseCountSignal, "totalCommonDoseCount");
        text(device, &M42Device::hasGetTotalCommonWeightSignal, "totalCommonWeight");
        text(device, &M42Device::hasGetDoseFaultPlusSignal, "faultPlus");
        text(device, &M42Device::hasGetDoseFaultMinusSignal, "faultMinus");
        text(device, &M42Device::hasGetWeightNETTOSignal, "netto");
        text(device, &M42Device::hasGetPOVersionSignal, "version");
        // The scale signal has two overloads. The text one is logged as "scale" and the quint8 one
        // below as "decimals", so a test can tell them apart.
        text(device, qOverload<int, const QString&>(&M42Device::hasGetScaleSignal), "scale");
        text(device, &M42Device::hasGetNPDSignal, "npd");
        text(device, &M42Device::hasGetWeightScaleSignal, "unit");
        text(device, &M42Device::hasGetTotalWeightScaleSignal, "totalUnit");
        connect(&device, qOverload<int, quint8>(&M42Device::hasGetScaleSignal), this,
                [this](int id, quint8 d) { entries.append(QStringLiteral("decimals(%1,%2)").arg(id).arg(d)); });
        connect(&device, &M42Device::dischargeReported, this, [this](int id, double weight, quint8 d) {
            entries.append(QStringLiteral("discharged(%1,%2,%3)").arg(id).arg(number(weight)).arg(d));
        });
        // A weight of 12.5 from doser 1 with one decimal, while working, becomes
        // "net(1,12.5,1,working)".
        connect(&device, &M42Device::netWeightReported, this, [this](int id, double weight, quint8 d, bool working) {
            entries.append(QStringLiteral("net(%1,%2,%3,%4)")
                               .arg(id)
                               .arg(number(weight))
                               .arg(d)
                               .arg(working ? QStringLiteral("working") : QStringLiteral("stopped")));
        });
    }

    QStringList entries;

private:
    // Shortest digits that read back to the same double: 12.5 stays "12.5" and 3.0 becomes "3", so
    // expected strings need no padding.
    static QString number(double x) { return QString::number(x, 'g', QLocale::FloatingPointShortest); }
    void plain(M42Device& device, void (M42Device::*signal)(int), const char* name)
    {
        const QString n = QString::fromLatin1(name);
        connect(&device, signal, this, [this, n](int id) { entries.append(QStringLiteral("%1(%2)").arg(n).arg(id)); });
    }
    void text(M42Device& device, void (M42Device::*signal)(int, const QString&), const char* name)
    {
        // Captured by value, because the slot runs long after this helper has returned.
        const QString n = QString::fromLatin1(name);
        connect(&device, signal, this, [this, n](int id, const QString& t) {
            // The signal's text goes in last, so a "%1" inside it is not taken for a placeholder.
            entries.append(QStringLiteral("%1(%2,%3)").arg(n).arg(id).arg(t));
        });
    }
};
