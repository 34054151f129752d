#pragma once

// Whether a task's dispensed weight lies within its tolerances. Compared on
// the doser's grid of decimals, where its weights are exact: a weight half a
// step beyond the tolerance is out of it, a rounding error is not.
namespace ToleranceCheck {

enum class Flag { Within, Over, Under };

Flag flag(double task, double done, double plus, double minus, int decimals);

} // namespace ToleranceCheck
