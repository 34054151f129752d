// The plant link: each record the console writes is copied, in the same
// transaction, to the outbox that the publisher empties into the plant's
// broker; the dosers' states and weights go out live.
#include "m42_orvane.h"

#include "app/linestatusstrip.h"
#include "plant/plantlink.h"
#include "plant/plantsettings.h"
#include "core/consolesettings.h"
#include "core/trace.h"
#include "db/dbconnection.h"
#include "db/outbox.h"
#include "db/weighttext.h"

// Starts the plant link if the settings ask for it, and passes journal rows, batch entries and
// live figures on to it. Two separate conditions steer the rest: outboxOn adds outbox entries to
// the groups being written, while plantLink must exist for anything to be sent live. With faulty
// settings the first can hold without the second, so entries still collect.
void M42_Orvane::startPlantLink()
{
    const PlantSettings settings = PlantSettings::read(ConsoleSettings::fileName(), production.line());
    if (!settings.isOn()) {
        showPlantLinkState(PlantLink::offText(), false);
        return;
    }
    // createProductionTables must have run before this, as it sets outboxReady.
    outboxOn = outboxReady;
    const QString problem = settings.problem();
    if (!problem.isEmpty()) {
        trace(QStringLiteral("\nMQTT: %1\n").arg(problem));
        showPlantLinkState(PlantLink::settingsText(problem), true);
        return;
    }
    plantLink = std::make_unique<PlantLink>(settings, db->fileName());
    connect(plantLink.get(), &PlantLink::changed, this, &M42_Orvane::showPlantLinkState);
}

RecordQueue::Group M42_Orvane::journalRows(const ProductionRecords::RecordTime& when, qint64 idButch, int number,
                                           ProductionRecords::EventKind kind, const QString& text) const
{
    RecordQueue::Group rows{ProductionRecords::event(when, idButch, number, kind, text)};
    // The entry is given no event id, so it is kept directly behind the event's own row.
    if (outboxOn)
        rows.append(Outbox::eventEntry());
    return rows;
}

void M42_Orvane::appendBatchEntry(RecordQueue::Group& group, qint64 idButch) const
{
    if (outboxOn)
        group.append(Outbox::batchEntry(idButch));
}

// Called after the rows are handed over for writing, as journal does.
void M42_Orvane::outboxWritten()
{
    if (plantLink)
        plantLink->outboxChanged();
}

void M42_Orvane::publishDoserState(int index, const QString& state, const QString& alarm)
{
    // The plant counts dosers from 1: index 0 goes out as doser 1.
    if (plantLink)
        plantLink->doserState(index + 1, state, alarm);
}

void M42_Orvane::publishNetWeight(int index, double weight, quint8 decimals)
{
    if (plantLink)
        plantLink->doserWeight(index + 1, WeightText::format(weight, decimals), work[index].weightScale);
}
