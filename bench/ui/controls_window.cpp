// A second anchor for the start figures: the least a window in the app's controls style costs, a
// Qt Quick Controls window (Fusion) with one label, on the same platform plugin. Says "First
// frame" on stderr when its first frame has been shown.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
import QtQuick.Controls
ApplicationWindow { width: 1100; height: 720; visible: true
  Label { anchors.centerIn: parent; text: "Hello" } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { std::fputs("First frame\n", stderr); },
        Qt::SingleShotConnection);
    return QGuiApplication::exec();
}
