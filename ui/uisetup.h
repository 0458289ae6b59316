#pragma once

class QQmlApplicationEngine;
class QQuickWindow;

namespace vellicor {

class ChatStore;

// What every program that shows the window does before it creates the application's objects:
// the icon theme and the controls' style.
void prepareWindowSystem();

// Loads the main window for store into engine and returns it (null when loading failed).
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, ChatStore* store);

} // namespace vellicor
