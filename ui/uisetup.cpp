#include "ui/uisetup.h"

#include "core/chatstore.h"

#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace vellicor {

void prepareWindowSystem() {
    QIcon::setThemeName(QStringLiteral("breeze"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
}

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, ChatStore* store) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(store)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Vellicor/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

} // namespace vellicor
