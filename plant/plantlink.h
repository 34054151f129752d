#pragma once

#include "plant/plantpublisher.h"
#include "plant/plantsettings.h"

#include <QObject>
#include <QThread>

// The console's side of the plant link: the publisher runs in its own thread
// and is only ever told things through queued calls, so a slow or absent
// network never holds the GUI thread. What the operator sees is one line of
// text and whether it needs attention.
class PlantLink : public QObject
{
    Q_OBJECT

public:
    // At exit the publisher says goodbye; a network that does not take it
    // within this is left to the last will.
    static constexpr int StopWaitMs = 3000;

    PlantLink(const PlantSettings& settings, const QString& dataFile, QObject* parent = nullptr);
    ~PlantLink() override;

    void outboxChanged();
    void doserState(int doser, const QString& state, const QString& alarm);
    void doserWeight(int doser, const QString& net, const QString& unit);

    // The indicator's text for a state; an empty problem for none.
    static QString indicatorText(PlantPublisher::Link link, qint64 queued, const QString& problem);
    static bool needsAttention(PlantPublisher::Link link);
    // What the indicator says when publishing is not set up or set up wrong,
    // and (settingsText) when the outbox holds its records back.
    static QString offText();
    static QString settingsText(const QString& problem);

signals:
    void changed(const QString& text, bool attention);

private:
    QThread thread;
    PlantPublisher* publisher = nullptr;  // owned by the thread: deleted there when it finishes
};
