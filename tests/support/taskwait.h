#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until the task has completed, or the watchdog fires. Returns whether the
// task completed; ticks, when given, counts the turns of a 10 ms timer meanwhile, to show that
// nothing blocked the loop.
inline bool waitForTask(QCoro::Task<> task, int* ticks = nullptr, int watchdogMs = 120'000) {
    QEventLoop loop;
    bool done = false;
    QCoro::connect(std::move(task), &loop, [&] {
        done = true;
        loop.quit();
    });
    QTimer tick;
    tick.setInterval(10);
    if (ticks) QObject::connect(&tick, &QTimer::timeout, &loop, [ticks] { ++*ticks; });
    tick.start();
    QTimer::singleShot(watchdogMs, &loop, &QEventLoop::quit);
    if (!done) loop.exec();
    return done;
}
