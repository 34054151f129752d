/*
 * Flags a dispensed weight by its signed deviation from the task.
 */
#include "db/tolerancecheck.h"

#include <cmath>

namespace ToleranceCheck {

Flag flag(double task, double done, double plus, double minus, int decimals)
{
    const double deviation = done - task;
    // Two decimals give 0.005: with plus 0.10, a deviation of 0.104 is Within, 0.11 Over.
    const double halfStep = std::pow(10.0, -decimals) / 2.0;
    if (deviation > plus + halfStep)
        return Flag::Over;
    if (-deviation > minus + halfStep)
        return Flag::Under;
    return Flag::Within;
}

} // namespace ToleranceCheck
