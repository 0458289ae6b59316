#pragma once

#include <QObject>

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

} // namespace vellicor::engine
