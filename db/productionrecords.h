#pragma once

#include "db/recordqueue.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class DbConnection;

// The production record's vocabulary: its tables, the kinds of events in the
// journal and how a dose's weight was learnt, each with the code stored in
// data.db and the words shown to the operator.
namespace ProductionRecords {

// Local "yyyy-MM-dd hh:mm:ss" and UTC "yyyy-MM-ddThh:mm:ssZ" of one moment.
struct RecordTime
{
    QString local;
    QString utc;

    static RecordTime of(const QDateTime& moment);
    static RecordTime now();
};

enum class EventKind {
    Alarm,          // a doser's error, in the error table's words
    LinkLost,       // a doser stopped answering
    LinkBack,       // and answers again
    BatchStart,
    BatchStop,
    BatchPause,
    BatchContinue,
    BatchRestore,   // an unfinished batch taken up again after a restart
    BatchEnd,
    RecipeLoaded,
    RecipeSaved,
    ToleranceChanged,
    TaskChanged,
    PortChosen,
    RecordFailed,   // data.db did not take a write of the record
    PortLost,       // the serial port itself went away (an adapter unplugged)
    PortBack,       // and opened again
    ClockStep,      // the wall clock was set: the times before and after it do not follow
    DoseDrift,      // a doser's recent doses of a product break a rule of the control chart
    CorrectionChanged, // the correction learnt for a doser and product moved: old and new value
};

// Every kind, in the order the journal's filter lists them.
QList<EventKind> eventKinds();
// The code stored in eventRecord.kind, e.g. "alarm".
QString eventKindCode(EventKind kind);
std::optional<EventKind> eventKindFromCode(const QString& code);
// The operator's word for it, e.g. "Авария".
QString eventKindName(EventKind kind);

enum class DoseCounting {
    Reply,       // the doser's discharge reply
    NetWeight,   // recovered from the net weight after a lost reply or a restart
    Hopper,      // what the hopper held at a Continue or a start
    NotCounted,  // too light or below zero: not added to the task
};

QString doseCountingCode(DoseCounting how);
std::optional<DoseCounting> doseCountingFromCode(const QString& code);
QString doseCountingName(DoseCounting how);

// endKind of butchRecord.
inline constexpr char EndDone[] = "done";
inline constexpr char EndStopped[] = "stopped";

// Creates the production tables and their indexes where missing; the
// design's tables are left as they are. False when the file refuses.
bool createTables(DbConnection& file);
// Whether doseRecord has its target column (a file of an older console has not).
bool hasDoseTarget(DbConnection& file);

// The statement that journals one event; idButch and doser 0 for none.
RecordQueue::Statement event(const RecordTime& when, qint64 idButch, int doser, EventKind kind, const QString& text);

} // namespace ProductionRecords
