#pragma once

#include "sim/simdoser.h"

#include <QList>

// Doses filled and discharged by the simulator's doser model itself, with its
// own misses, for tests that judge what doses look like; time is stepped by
// hand, far enough for any profile's fill and discharge.
namespace SimFills {

inline QList<double> discharged(SimDoser& doser, double target, int count)
{
    constexpr qint64 StepUs = 100LL * 1000 * 1000;
    const quint8 decimals = doser.config().decimals;
    M42DataPacket fill;
    fill.deviceId = quint8(0x80 | doser.address());
    fill.code = 14;
    fill.setValue(target, decimals);
    M42DataPacket discharge;
    discharge.deviceId = fill.deviceId;
    discharge.code = 20;
    QList<double> weights;
    qint64 t = 0;
    for (int i = 0; i < count; ++i) {
        doser.handle(fill, t);
        t += StepUs;
        weights.append(double(doser.handle(discharge, t).value()));
        t += StepUs;
    }
    return weights;
}

} // namespace SimFills
