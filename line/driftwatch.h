#pragma once

#include "core/controlchart.h"
#include "line/counteddose.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>

// Each doser's recent doses per product watched for drift while batches run:
// the rules of an individuals chart against the order itself (centre 0), so
// that a doser which has begun to fill off target is named before a batch
// ends out of tolerance. Each dose enters as its error in percent of its
// target (discharged − target): a learnt correction that brings the doses
// onto target quiets the watch. A rule broken is said once, in words the
// operator can act on, and stays until he has seen it.
class DriftWatch
{
public:
    // The recent doses the spread is taken from.
    static constexpr int RecentDoses = 20;
    // A weighing doser misses by this much of its dose at least, and by a
    // few of its display steps (its order is rounded to them, its weight read
    // in them), whatever its last doses show: below it an exact run would
    // make every small miss "far off", and a shift smaller than it is not
    // worth stopping for.
    static constexpr double SmallestSigmaPercent = 1.0;
    static constexpr int SmallestSigmaSteps = 2;

    // A notice standing for one doser and product.
    struct Notice
    {
        int doser = 0;
        QString product;
        QString text;
    };

    // The notice a dose has raised, if it raised one. Doses that were not
    // filled as ordered and reported by the doser itself (hopper, net,
    // stopped, continued) do not enter.
    std::optional<Notice> add(const CountedDose& dose);
    // The operator has seen the notices: each doser they named starts a fresh
    // run, and only doses from now on can raise a notice again.
    void acknowledge();

    QList<Notice> notices() const;
    QStringList texts() const;
    bool isEmpty() const;

    static QString signedPercent(double percent);

private:
    using Key = std::pair<int, QString>;
    struct History
    {
        QList<double> errors; // percent of the target, oldest first
        std::optional<QString> notice;
    };

    static std::optional<QString> judge(const CountedDose& dose, const QList<double>& errors);
    // The least spread a doser is taken to have, in percent of the dose.
    static double ordinaryMiss(const CountedDose& dose);
    static double meanOfLast(const QList<double>& errors, int count);
    static QString named(const CountedDose& dose);

    std::map<Key, History> histories;
};
