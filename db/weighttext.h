#pragma once

#include <QString>
#include <QtGlobal>

// Weights travel as text with exactly the doser's number of decimals: '.' as the
// separator, no grouping, no unit ("12.50" for 12.5 at scale 2, "7" at scale 0).
namespace WeightText {

QString format(double weight, quint8 scale);
// A deviation: "+0.40", "-0.10"; one that rounds to nothing has no sign ("0.00").
QString formatSigned(double deviation, quint8 scale);

} // namespace WeightText
