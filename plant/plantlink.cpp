/*
 * Keeps a PlantPublisher on a thread of its own and stands between it and the owner. Calls go in
 * as queued events, so they return without waiting for the publisher; its link news comes back
 * through one connection, is turned into an indicator line and an attention flag, and leaves as
 * changed().
 */
#include "plant/plantlink.h"

#include <QDeadlineTimer>
#include <QMetaObject>

PlantLink::PlantLink(const PlantSettings& settings, const QString& dataFile, QObject* parent)
    : QObject(parent), publisher(new PlantPublisher(settings, dataFile))
{
    thread.setObjectName(QStringLiteral("plant link"));
    // The publisher is made without a parent because Qt will not move a child object to another
    // thread; the finished signal deletes it instead.
    publisher->moveToThread(&thread);
    connect(&thread, &QThread::started, publisher, &PlantPublisher::start);
    connect(&thread, &QThread::finished, publisher, &QObject::deleteLater);
    // With this as context, the lambda runs on PlantLink's own thread.
    connect(publisher, &PlantPublisher::linkChanged, this,
            [this](PlantPublisher::Link link, qint64 queued, const QString& problem, const QString& outboxProblem) {
                // The outbox's own trouble outweighs the link's news: records wait until it is gone.
                if (!outboxProblem.isEmpty())
                    emit changed(settingsText(outboxProblem), true);
                else
                    emit changed(indicatorText(link, queued, problem), needsAttention(link));
            });
    thread.start();
}

PlantLink::~PlantLink()
{
    // quit() takes effect only after the handler now running returns; StopWaitMs bounds the wait
    // for that.
    thread.quit();
    thread.wait(QDeadlineTimer(StopWaitMs));
}

void PlantLink::outboxChanged()
{
    QMetaObject::invokeMethod(publisher, &PlantPublisher::outboxChanged, Qt::QueuedConnection);
}

void PlantLink::doserState(int doser, const QString& state, const QString& alarm)
{
    // The strings are captured by value: the caller's may be gone when the publisher's thread runs
    // this.
    QMetaObject::invokeMethod(publisher, [p = publisher, doser, state, alarm] { p->doserState(doser, state, alarm); },
                              Qt::QueuedConnection);
}

void PlantLink::doserWeight(int doser, const QString& net, const QString& unit)
{
    QMetaObject::invokeMethod(publisher, [p = publisher, doser, net, unit] { p->doserWeight(doser, net, unit); },
                              Qt::QueuedConnection);
}

QString PlantLink::indicatorText(PlantPublisher::Link link, qint64 queued, const QString& problem)
{
    switch (link) {
    case PlantPublisher::Link::Off:
        return offText();
    case PlantPublisher::Link::Connected:
        return queued > 0 ? QStringLiteral("Передача: связь есть, в очереди %1").arg(queued)
                          : QStringLiteral("Передача: связь есть");
    case PlantPublisher::Link::Refused:
        return QStringLiteral("Передача: %1").arg(problem);
    // Goes on to the last return, which shows the count even at 0, where Connected drops it.
    case PlantPublisher::Link::Connecting:
        break;
    }
    return QStringLiteral("Передача: нет связи, в очереди %1").arg(queued);
}

bool PlantLink::needsAttention(PlantPublisher::Link link)
{
    return link == PlantPublisher::Link::Refused;
}

QString PlantLink::offText()
{
    return QStringLiteral("Передача: выкл");
}

QString PlantLink::settingsText(const QString& problem)
{
    return QStringLiteral("Передача: %1").arg(problem);
}
