/*
 * Picks the indices of the points worth drawing from a long series. The first and last are kept,
 * the points between are split into buckets, and each bucket gives the one that spans the largest
 * triangle with the previous choice and the next bucket's mean. Each choice depends on the one
 * before, so the buckets must be taken in order.
 */
#include "core/thinning.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int Ends = 2;

struct Mean
{
    double x = 0.0;
    double y = 0.0;
};

Mean meanOf(const QList<double>& x, const QList<double>& y, qsizetype begin, qsizetype end)
{
    Mean mean;
    for (qsizetype i = begin; i < end; ++i) {
        mean.x += x.at(i);
        mean.y += y.at(i);
    }
    const double count = double(end - begin);
    mean.x /= count;
    mean.y /= count;
    return mean;
}

} // namespace

QList<int> Thinning::largestTriangleThreeBuckets(const QList<double>& x, const QList<double>& y, int limit)
{
    const qsizetype n = std::min(x.size(), y.size());
    QList<int> kept;
    if (n <= std::max(limit, Ends)) {
        kept.resize(n);
        std::iota(kept.begin(), kept.end(), 0);
        return kept;
    }
    kept.reserve(std::max(limit, Ends));
    kept.append(0);
    const int buckets = std::max(limit - Ends, 0);
    // The points between the first and the last, shared out evenly.
    const double width = double(n - Ends) / std::max(buckets, 1);
    const auto bucketStart = [width, n](int bucket) {
        // Ten points and a limit of 5 give three buckets of width 2.67, starting at 1, 3 and 6 and
        // ending before 9, the last point. More points than the limit make the width exceed 1, so
        // no bucket is empty and meanOf never divides by zero.
        return std::min<qsizetype>(1 + qsizetype(std::floor(bucket * width)), n - 1);
    };
    qsizetype previous = 0;
    for (int bucket = 0; bucket < buckets; ++bucket) {
        const qsizetype begin = bucketStart(bucket);
        const qsizetype end = bucketStart(bucket + 1);
        // The next bucket's mean; the last point stands for the one after the last bucket.
        const Mean next = bucket + 1 < buckets ? meanOf(x, y, end, bucketStart(bucket + 2)) : Mean{x.at(n - 1), y.at(n - 1)};
        // Below any area, so points in a straight line, all with area 0, still yield the bucket's
        // first.
        double largest = -1.0;
        qsizetype chosen = begin;
        for (qsizetype i = begin; i < end; ++i) {
            // Twice the triangle's area; halving wouldn't change which is largest.
            const double area = std::abs((x.at(previous) - next.x) * (y.at(i) - y.at(previous))
                                         - (x.at(previous) - x.at(i)) * (next.y - y.at(previous)));
            if (area > largest) {
                largest = area;
                chosen = i;
            }
        }
        kept.append(int(chosen));
        previous = chosen;
    }
    kept.append(int(n - 1));
    return kept;
}
