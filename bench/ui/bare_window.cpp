// The anchor for the start figures: a bare Qt Quick window with one line of text, linked against
// Qt Quick alone, on the same platform plugin as the app. Says "First frame" on stderr when its
// first frame has been shown.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(R"(import QtQuick
Window { width: 1100; height: 720; visible: true
  Rectangle { anchors.fill: parent; color: "white"
    Text { anchors.centerIn: parent; text: "Hello" } } })");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [] { std::fputs("First frame\n", stderr); },
        Qt::SingleShotConnection);
    return QGuiApplication::exec();
}
