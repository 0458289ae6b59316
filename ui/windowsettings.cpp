/*
 * Holds the window's geometry, maximized state and sidebar width in memory, fills them from
 * window.ini on construction and writes them back only in save(). The setters emit changed() on a
 * real change but leave the disk alone. Both ends depend on m_file: while it is empty, nothing is
 * loaded or written.
 */
#include "ui/windowsettings.h"

#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace vellicor {

WindowSettings::WindowSettings(QObject* parent)
    : QObject(parent) {
    const QString folder = paths::appFolder();
    if (folder.isEmpty()) return;
    m_file = folder + QStringLiteral("/window.ini");
    QSettings settings(m_file, QSettings::IniFormat);
    m_geometry = settings.value(QStringLiteral("window/geometry")).toRect();
    m_maximized = settings.value(QStringLiteral("window/maximized"), false).toBool();
    m_sidebarWidth = settings.value(QStringLiteral("window/sidebarWidth"), 0).toInt();
}

void WindowSettings::setGeometry(const QRect& geometry) {
    // A rectangle without positive width and height is dropped, so the last usable geometry stays.
    if (m_geometry == geometry || !geometry.isValid()) return;
    m_geometry = geometry;
    Q_EMIT changed();
}

void WindowSettings::setMaximized(bool maximized) {
    if (m_maximized == maximized) return;
    m_maximized = maximized;
    Q_EMIT changed();
}

void WindowSettings::setSidebarWidth(int width) {
    if (m_sidebarWidth == width || width <= 0) return;
    m_sidebarWidth = width;
    Q_EMIT changed();
}

void WindowSettings::save() {
    if (m_file.isEmpty()) return;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSettings settings(m_file, QSettings::IniFormat);
    if (m_geometry.isValid()) settings.setValue(QStringLiteral("window/geometry"), m_geometry);
    settings.setValue(QStringLiteral("window/maximized"), m_maximized);
    // Zero means no width is known, so a value already in the file is kept.
    if (m_sidebarWidth > 0) settings.setValue(QStringLiteral("window/sidebarWidth"), m_sidebarWidth);
}

} // namespace vellicor
