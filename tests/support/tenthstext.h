#pragma once

#include <QString>
#include <QtGlobal>

// Weights as one-decimal texts, for comparing a doser's counts with data.db.
// The two differ on purpose: keep each where it is used.
namespace TenthsText {

// The weight printed with one decimal, the printing doing the rounding, as the
// console writes a one-decimal doser's weights (WeightText::format).
inline QString printedTenths(double weight)
{
    return QString::number(weight, 'f', 1);
}

// The weight rounded to a whole number of tenths first, then printed: float
// error in a sum or a difference of sums cannot show, so a hair below zero
// reads "0.0" and 0.15 computed as 0.1499... reads "0.2".
inline QString roundedTenths(double weight)
{
    return QString::number(qRound64(weight * 10) / 10.0, 'f', 1);
}

} // namespace TenthsText
