#pragma once

#include <QObject>
#include <QRect>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// Where the window was and how wide the sidebar was, kept between runs in window.ini beside
// the chat file. Nothing else is kept there.
class WindowSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QRect geometry READ geometry WRITE setGeometry NOTIFY changed FINAL)
    Q_PROPERTY(bool maximized READ maximized WRITE setMaximized NOTIFY changed FINAL)
    Q_PROPERTY(int sidebarWidth READ sidebarWidth WRITE setSidebarWidth NOTIFY changed FINAL)
    Q_PROPERTY(bool known READ known CONSTANT FINAL)

public:
    explicit WindowSettings(QObject* parent = nullptr);

    [[nodiscard]] QRect geometry() const { return m_geometry; }
    void setGeometry(const QRect& geometry);
    [[nodiscard]] bool maximized() const { return m_maximized; }
    void setMaximized(bool maximized);
    [[nodiscard]] int sidebarWidth() const { return m_sidebarWidth; }
    void setSidebarWidth(int width);
    // A window was remembered from an earlier run.
    [[nodiscard]] bool known() const { return m_geometry.isValid(); }

    // Writes what changed; the window calls it as it closes, and the setters after a pause.
    Q_INVOKABLE void save();

Q_SIGNALS:
    void changed();

private:
    QString m_file;
    QRect m_geometry;
    bool m_maximized = false;
    int m_sidebarWidth = 0;
};

} // namespace vellicor
