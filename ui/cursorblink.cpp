/*
 * Stops text cursors from blinking once a single-shot timer runs out, by setting the
 * application-wide flash time to 0. An event filter on the application sees input for every
 * object, and each key, click, touch or focus change restores the saved flash time and restarts
 * the timer.
 */
#include "ui/cursorblink.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace vellicor {

CursorBlinkTimeout::CursorBlinkTimeout(int timeoutMs, QObject* parent)
    : QObject(parent)
    , m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        m_blinking = false;
        QGuiApplication::styleHints()->setCursorFlashTime(0); // a steady cursor
    });
    QCoreApplication::instance()->installEventFilter(this);
    m_timeout.start();
}

CursorBlinkTimeout::~CursorBlinkTimeout() {
    // The flash time is shared by the whole application, so it must not stay at 0 after this
    // object is gone.
    if (!m_blinking) QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CursorBlinkTimeout::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::FocusIn:
        wake();
        break;
    default:
        break;
    }
    // Events are only observed here, and still reach their receivers.
    return QObject::eventFilter(watched, event);
}

void CursorBlinkTimeout::wake() {
    if (!m_blinking) {
        m_blinking = true;
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
    }
    m_timeout.start();
}

} // namespace vellicor
