#include "weighttext.h"

QString WeightText::format(double weight, quint8 scale)
{
    return QString::number(weight, 'f', scale);
}
