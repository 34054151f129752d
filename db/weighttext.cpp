/*
 * Formats the magnitude first and picks the sign afterwards, so that -0.004 at scale 2 gives
 * "0.00" without a minus.
 */
#include "weighttext.h"

#include <cmath>

namespace WeightText {

QString format(double weight, quint8 scale)
{
    return QString::number(weight, 'f', scale);
}

QString formatSigned(double deviation, quint8 scale)
{
    const QString magnitude = format(std::abs(deviation), scale);
    if (magnitude.toDouble() == 0.0)
        return magnitude;
    return (deviation < 0 ? QLatin1Char('-') : QLatin1Char('+')) + magnitude;
}

} // namespace WeightText
