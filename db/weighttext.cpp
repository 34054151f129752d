/*
 * Formats through QString::number(), which ignores the locale and so always writes '.'.
 */
#include "weighttext.h"

namespace WeightText {

QString format(double weight, quint8 scale)
{
    return QString::number(weight, 'f', scale);
}

} // namespace WeightText
