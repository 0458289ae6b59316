#pragma once

#include <QObject>
#include <QTimer>
#include <QCoroTask>
#include <qcorosignal.h>

#include <chrono>
#include <memory>

namespace vellicor::engine {

// Something a coroutine waits on that several sources may end: a finished job, a cancellation.
// woken() is delivered from the event loop, so whoever wakes it is never re-entered.
class Wakeup : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void wake() {
        if (m_woken) return;
        m_woken = true;
        QMetaObject::invokeMethod(this, &Wakeup::woken, Qt::QueuedConnection);
    }
    [[nodiscard]] bool isWoken() const { return m_woken; }

Q_SIGNALS:
    void woken();

private:
    bool m_woken = false;
};

// Deletes a QObject from the event loop, so that one a coroutine owns can end while it is
// still emitting the signal that resumed the coroutine.
struct DeleteLater {
    void operator()(QObject* o) const {
        if (o) o->deleteLater();
    }
};

// Waits until sender emits signal, or timeout passes, or sender is destroyed; true only when the
// signal came first. Everything the wait connects lives in a Wakeup the wait owns, so a signal
// or a timeout that arrives after the wait is over reaches nothing: waiting on the sender's
// signal with a timer of its own would leave a queued call into a waiter that is already gone
// when both fire in one turn of the event loop.
template <typename Sender, typename Signal>
QCoro::Task<bool> waitForSignal(Sender* sender, Signal signal, std::chrono::milliseconds timeout) {
    std::unique_ptr<Wakeup, DeleteLater> wake(new Wakeup);
    Wakeup* w = wake.get();
    auto signalled = std::make_shared<bool>(false);
    QObject::connect(sender, signal, w, [w, signalled] {
        if (w->isWoken()) return;
        *signalled = true;
        w->wake();
    });
    QObject::connect(sender, &QObject::destroyed, w, &Wakeup::wake);
    auto* timer = new QTimer(w);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, w, &Wakeup::wake);
    timer->start(timeout);
    co_await qCoro(w, &Wakeup::woken);
    co_return *signalled;
}

} // namespace vellicor::engine
