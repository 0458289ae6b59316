#pragma once

#include <QStringList>

#include <functional>

class QQmlApplicationEngine;
class QQuickWindow;

namespace vellicor {

class ChatStore;
class EngineControl;
namespace models {
class ModelSetup;
}

// What every program that shows the window does once the application object exists and before
// it loads the window: the controls' style, the icon theme that suits the desktop's light or
// dark colour scheme, and disabled controls reported as such to assistive technology.
void prepareWindowSystem();

// The QML modules with plugins of their own that the window imports at start, directly or
// through the controls' style, for PluginPreload.
[[nodiscard]] QStringList windowPluginModules();

// True when the application's palette is a dark one.
[[nodiscard]] bool prefersDarkColours();

// Ties the model setup to the store and the engine: a file that came into the Models folder has
// the store check the model again at once, and choosing another model stops the reply in flight
// and has the engine run it. engine may be null.
void connectModelSetup(ChatStore* store, models::ModelSetup* setup, EngineControl* engine = nullptr);

// Starts loading the main window's files into engine on the engine's loading thread, so that
// the program can set up its store meanwhile. Optional: loadMainWindow does it when not done.
void beginLoadingMainWindow(QQmlApplicationEngine& engine);

// The engine's loading thread stops at each QML plugin it imports until this thread has set the
// plugin up for the engine, which it does only when it takes the engine's events. A program that
// does other work between beginLoadingMainWindow and loadMainWindow calls this now and then.
void answerWindowLoading();
// Answers the loading until done() is true, for a program that waits on other work meanwhile.
void answerWindowLoadingUntil(const std::function<bool()>& done);

// Lets the loading begun by beginLoadingMainWindow run to its end, answering it, for a program
// that ends without the window: the engine cannot be taken down while its loading thread waits
// for an answer.
void finishWindowLoading(QQmlApplicationEngine& engine);

// Loads the main window for store into engine and returns it (null when loading failed). With a
// model setup, the window also offers getting and choosing models; with an engine control, the
// engine's settings.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine, ChatStore* store,
                             models::ModelSetup* setup = nullptr, EngineControl* engineControl = nullptr);

} // namespace vellicor
