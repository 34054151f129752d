#pragma once

#include "line/doserwork.h"

#include <QString>

// Whether a typed or recipe weight may become a doser's task, dose or
// tolerance, checked against what the doser reported of itself. A refusal is
// said in the operator's words, with the allowed range; the doser's unit is
// escaped, since the boxes render rich text.
namespace TaskCheck {

bool capacityKnown(const DoserWork& work);
// "больше 0 и не больше 10000.0 кг".
QString limitText(const DoserWork& work);
// Empty when the weight typed on doser number's panel may become its task.
QString padRefusal(int number, const DoserWork& work, double weight);
// Empty when a recipe's weight may; lost: the doser does not answer.
QString recipeRefusal(int number, const DoserWork& work, double weight, bool lost);
// One dose is weighed at once: above the capacity the doser cannot control it.
bool takesDose(const DoserWork& work, const QString& text);
// A value the doser can take in its number format and echo back: a number,
// not negative, within the signed 24-bit field of its replies once scaled.
// Anything else would go out as 0 or come back negative.
bool fitsDoser(const QString& text, quint8 places);

} // namespace TaskCheck
