#pragma once

#include <QObject>
#include <QTimer>

namespace vellicor {

// Text cursors blink for a while after the last key press or click and then stay lit, as on
// other desktops: a cursor that blinks for as long as the window is open redraws it twice a
// second with nothing changing. Watches the application's input events.
class CursorBlinkTimeout : public QObject {
    Q_OBJECT

public:
    explicit CursorBlinkTimeout(int timeoutMs, QObject* parent = nullptr);
    ~CursorBlinkTimeout() override;

    [[nodiscard]] bool isBlinking() const { return m_blinking; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void wake();

    int m_flashTime; // the platform's blink period
    bool m_blinking = true;
    QTimer m_timeout;
};

} // namespace vellicor
