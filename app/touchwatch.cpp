/*
 * Filters the events of the whole application and reports each mouse press, touch start and key
 * press to the session, without consuming the event.
 */
#include "touchwatch.h"

#include "line/signinsession.h"

#include <QCoreApplication>
#include <QEvent>

TouchWatch::TouchWatch(SignInSession& session)
    : people(session)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

TouchWatch::~TouchWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

bool TouchWatch::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::KeyPress:
        people.touch();
        break;
    default:
        break;
    }
    // The base filter returns false, so the press still reaches its receiver.
    return QObject::eventFilter(watched, event);
}
