/*
 * Alternates short sleeps with event processing; handlers run by processEvents() can change held
 * or hide the owner, so both are tested again before each slice.
 */
#include "holdloop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

namespace HoldLoop {

bool goesOn(const bool& held, const QWidget* owner)
{
    return held && owner->isVisible();
}

void wait(unsigned int ms, const bool& held, const QWidget* owner)
{
    QElapsedTimer clock;
    clock.start();
    QCoreApplication::processEvents();
    while (goesOn(held, owner) && clock.elapsed() < qint64(ms)) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
}

} // namespace HoldLoop
