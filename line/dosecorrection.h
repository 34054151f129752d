#pragma once

#include "core/consolesettings.h"
#include "line/counteddose.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

class BatchRecord;

// The correction each doser is taught per product ([dosing] correction=on),
// the way a batch controller learns the material still in flight when its
// gate closes: after each plain dose it moves by gain × the mean error of the
// recent doses from their targets, so the doses come onto target; the next
// dose is ordered as its target less it. Every move is a row of
// doseCorrection and a journal event in one group, so a product taken up
// again, or a restart, goes on from its last value. Off, nothing is learnt,
// nothing is taken off and nothing is written.
class DoseCorrection
{
public:
    using Settings = ConsoleSettings::Dosing;

    // What a counted dose did to the correction.
    enum class Lesson {
        Off,
        NotTaught, // hopper, net-recovered, stopped, continued, restored or not counted
        Outlier,   // outside 3σ of the recent doses
        Kept,      // the recent doses are on target within the dead band
        Moved,
    };

    // A dose this far from the recent doses' centre, in their σ, teaches nothing.
    static constexpr double OutlierSigmas = 3.0;
    // Teaching doses before any is called an outlier: a σ of fewer says little.
    static constexpr int OutlierSample = 5;
    // Outliers in a row on one side are the doser's new level, not outliers.
    static constexpr int NewLevelRun = 3;

    explicit DoseCorrection(BatchRecord& record);

    // Taken at each start: the learnt values are read from data.db when it is switched on.
    void setSettings(const Settings& settings);
    const Settings& settings() const { return taken; }

    // What is taken off a dose of this target for the doser's product: the
    // learnt value, or its share for a dose smaller than those it was learnt
    // on (a part's last); 0 when off, never learnt, or learnt in another unit.
    double correctionFor(int doser, const QString& product, const QString& unit, double target) const;
    // The learnt value itself.
    double learnt(int doser, const QString& product) const;

    Lesson learn(const CountedDose& dose, qint64 idButch);

private:
    struct Taught
    {
        double target = 0.0;
        double deviation = 0.0; // discharged − ordered: what the doser added itself
    };
    struct Learning
    {
        double correction = 0.0;
        double doseWeight = 0.0; // the mean target it was learnt on
        QString unit;
        quint8 decimals = 0;
        QList<Taught> recent;
        QList<Taught> outliers;
        int outlierSide = 0; // theirs: above (1) or below (−1) the centre
    };
    using Key = QPair<int, QString>;

    void load();
    Learning& learning(const CountedDose& dose);
    static double share(const Learning& l, double target);
    // Above (1) or below (−1) the recent doses beyond 3σ; 0 within.
    int outlierSide(const Learning& l, double deviation) const;
    // Into the recent doses; false while it is held as an outlier.
    bool teach(Learning& l, const Taught& dose) const;
    // The move the recent doses ask for, on the doser's grid; 0 inside the dead band.
    double move(const Learning& l, const CountedDose& dose) const;
    void store(const Learning& l, double before, const CountedDose& dose, qint64 idButch);

    BatchRecord& record;
    Settings taken;
    bool loaded = false;
    QHash<Key, Learning> learnings;
};
