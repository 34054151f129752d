#pragma once

#include <QList>

// Fewer points for drawing a long series that still looks like it: the
// figures drawn from them are always over every point, never over these.
class Thinning
{
public:
    // Sveinn Steinarsson's largest-triangle-three-buckets: the first and the
    // last point, and from each bucket between them the point that makes the
    // largest triangle with the point kept before and the mean of the next
    // bucket (so a spike survives). Indices kept, in rising order; every
    // index when there are no more points than limit. A limit below 3 keeps
    // the first and the last.
    static QList<int> largestTriangleThreeBuckets(const QList<double>& x, const QList<double>& y, int limit);
};
