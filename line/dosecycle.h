#pragma once

#include "db/productionrecords.h"
#include "line/counteddose.h"
#include "line/doserwork.h"
#include "line/linesupervisor.h"

#include <QObject>
#include <QString>

#include <array>

class BatchRecord;
class DoseCorrection;

// The dosing cycle of a running batch: the working dosers are asked for their
// total-weight counters in turn; a changed counter means a dose is ready and
// is discharged; each discharge reported is counted and written to data.db
// before the doser's next dose is ordered. It decides a doser's next order;
// what a part's end or a record that cannot be written means for the batch,
// the batch decides.
class DoseCycle : public QObject
{
    Q_OBJECT

public:
    static constexpr int DoserCount = LineSupervisor::DoserCount;
    using Works = std::array<DoserWork, DoserCount>;
    // A discharge's net weight asked again while the doser still moves.
    static constexpr int NetAgainMs = 100;

    // What the cycle needs to know of the batch it doses for.
    class Batch
    {
    public:
        virtual ~Batch() = default;
        virtual bool isRunning() const = 0;
        virtual quint64 butchId() const = 0;
    };

    DoseCycle(LineSupervisor& line, BatchRecord& record, Works& works, const Batch& batch, QObject* parent = nullptr);

    // Where each fill's correction comes from; none: nothing is taken off.
    void setCorrection(const DoseCorrection* learnt) { corrections = learnt; }

    // While the dosers are prepared, their discharges count nothing.
    void setPreparing(bool on) { preparing = on; }

    // A doser's hopper is emptied first, its content weighed and recorded
    // like any discharge; a discharge left open is resolved before it.
    void prepareDoserForWork(int number);
    void doDownloadUploadCycle(int number);
    bool checkTheEndOfTheParty(int number);
    qreal calculateDoseWeight(int number, qreal remaining);
    void downloadDose(int index, qreal weight, quint8 decimals);
    void uploadDose(int index);

    // The dosers' replies.
    void hasGetDoseCount(int number, const QString& count);
    void hasGetTotalCommonWeight(int number, const QString& total);
    void netWeightReported(int number, double weight, quint8 decimals, bool working);
    void dischargeReported(int number, double weight, quint8 decimals);
    void hasGetDoseUploadSignal(int number, const QString& weight);

signals:
    // The doser's part has reached its end (number).
    void partEnded(int number);
    // A discharge could not be recorded: no new one may begin.
    void recordHeld();
    // The net weight stays implausible: the discharge cannot be counted yet.
    void dischargeUnclear(int number);
    // A doser that has dosed before keeps its hopper: its faults stop the batch again.
    void hopperRemembered(int number);
    void dispensedChanged(int index, double value);
    // A discharge is recorded (counted or not): after its transaction.
    void doseCounted(const CountedDose& dose);
    void netWeightShown(int index, double weight, quint8 decimals);

private:
    void orderDischarge(int number);
    void countDischarge(int number, DoserWork::Discharge how, ProductionRecords::DoseCounting source);
    void followCountedDischarge(int number);
    void recordUpload(int number, double weight, ProductionRecords::DoseCounting how);
    bool isRunning() const { return batch.isRunning(); }
    M42Device& device(int index) const { return line.device(index); }

    // The fill ordered last per doser, until its discharge is recorded.
    struct OrderedFill
    {
        bool open = false;
        double target = 0.0;
        double ordered = 0.0;
    };
    CountedDose countedDose(int number, double weight, ProductionRecords::DoseCounting how) const;

    LineSupervisor& line;
    BatchRecord& record;
    Works& works;
    std::array<OrderedFill, DoserCount> fills{};
    const Batch& batch;
    const DoseCorrection* corrections = nullptr;
    bool preparing = false;
};
