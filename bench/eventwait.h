#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

// Waiting in a benchmark without blocking the console: the event loop runs
// meanwhile, so replies, timers and paints go on as they would for an operator.
class EventWait
{
public:
    static void runFor(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // True once done() holds, false when timeoutMs passed first.
    static bool until(const std::function<bool()>& done, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            runFor(10);
        }
        return true;
    }
};
