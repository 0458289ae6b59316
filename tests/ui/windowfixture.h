/*
 * Loads the main window over a store with a scripted model and gives a test ways to find its
 * items, act on them and read their text. The constructor writes the starting data first, then
 * makes the store, the engine and the window. Each lookup walks the tree of visual items anew, so
 * it sees rows made or dropped since the last one. Clicks and key presses go through the window
 * and then let the event loop run, so their result can be checked right after.
 */
#pragma once

#include "core/chatfile.h"
#include "core/chatstore.h"
#include "ui/uisetup.h"

#include "darkpalette.h"

#include "scriptedmodel.h"
#include "testrecords.h"
#include "testsupport.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace vellicor::testing {

// The real window over a store with a scripted model, in a fresh data folder.
struct WindowFixture {
    // Members are destroyed in reverse order, so the model and the data folder outlast the store
    // built on them.
    TempDataFolder folder;
    ScriptedModel model;
    std::unique_ptr<ChatStore> store;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;

    explicit WindowFixture(const QList<Conversation>& initial = {}, QSize size = {1100, 720},
                           const QByteArray& documentsJson = {},
                           const std::function<models::ModelSetup*(ChatStore*)>& makeModelSetup = {}) {
        // An empty list writes no file at all, so the store starts from a folder without
        // conversations.json.
        if (!initial.isEmpty())
            folder.write(QStringLiteral("conversations.json"),
                         QByteArray::fromStdString(chatfile::encode(initial)));
        if (!documentsJson.isEmpty()) folder.write(QStringLiteral("Documents/documents.json"), documentsJson);
        store = std::make_unique<ChatStore>(&model, folder.appFolder());
        engine = std::make_unique<QQmlApplicationEngine>();
        window = loadMainWindow(*engine, store.get(), makeModelSetup ? makeModelSetup(store.get()) : nullptr);
        // After a failed load window is null, and a test has to check it before any lookup.
        if (!window) return;
        window->resize(size);
        window->show();
        (void)QTest::qWaitForWindowExposed(window);
        settle();
    }

    ~WindowFixture() {
        engine.reset(); // the window goes before the store it shows
    }

    // Lets bindings, deferred calls and polishing run.
    void settle(int ms = 30) const {
        QTest::qWait(ms);
        if (window) (void)QTest::qWaitForWindowExposed(window);
    }

    // Goes depth first, an item before its children, and follows childItems(), the visual tree, so
    // hidden items are in the list too. A null root gives an empty list.
    [[nodiscard]] static QList<QQuickItem*> allItems(QQuickItem* root) {
        QList<QQuickItem*> out;
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            out.append(item);
            for (QQuickItem* child : item->childItems())
                walk(child);
        };
        if (root) walk(root);
        return out;
    }

    // The items of a name, top to bottom as the window shows them: a list builds its rows in
    // any order (from its end, when it opens there).
    [[nodiscard]] QList<QQuickItem*> items(const QString& objectName, bool visibleOnly = false) const {
        QList<QQuickItem*> out;
        // isVisible() is also false when an ancestor is hidden, but an item scrolled out of view
        // still counts as visible.
        for (QQuickItem* item : allItems(window->contentItem()))
            if (item->objectName() == objectName && (!visibleOnly || item->isVisible())) out.append(item);
        // Items at the same height keep their tree order: those side by side are not sorted by x.
        std::stable_sort(out.begin(), out.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene(QPointF(0, 0)).y() < b->mapToScene(QPointF(0, 0)).y();
        });
        return out;
    }

    [[nodiscard]] QQuickItem* item(const QString& objectName) const {
        const QList<QQuickItem*> found = items(objectName);
        return found.isEmpty() ? nullptr : found.first();
    }

    // A message's text items (objectName "messageText"), top to bottom: a long message is
    // drawn in several.
    [[nodiscard]] static QList<QQuickItem*> textItems(QQuickItem* body) {
        // The document's method is called by name, so the fixture needs no header of its class.
        // The list stays empty when body is null or has no such property.
        QList<QQuickItem*> out;
        if (QObject* doc = body ? body->property("document").value<QObject*>() : nullptr)
            QMetaObject::invokeMethod(doc, "chunkItems", Q_RETURN_ARG(QList<QQuickItem*>, out));
        return out;
    }

    // A message's text as drawn now, without its marks.
    [[nodiscard]] static QString shownText(QQuickItem* body) {
        QString out;
        if (QObject* doc = body ? body->property("document").value<QObject*>() : nullptr)
            QMetaObject::invokeMethod(doc, "shownText", Q_RETURN_ARG(QString, out));
        return out;
    }

    // False for a missing item as well as for a hidden one.
    [[nodiscard]] bool shown(const QString& objectName) const {
        QQuickItem* i = item(objectName);
        return i && i->isVisible();
    }

    // The item whose Accessible.name is name.
    [[nodiscard]] QQuickItem* named(const QString& name) const {
        for (QQuickItem* item : allItems(window->contentItem()))
            if (accessibleName(item) == name) return item;
        return nullptr;
    }

    [[nodiscard]] static QString accessibleName(QObject* object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    }

    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton) const {
        QVERIFY(item);
        // The click lands on whatever lies at this point of the window, so an item covered by
        // another does not get it.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, button, Qt::NoModifier, centre.toPoint());
        settle();
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QTest::keyClick(window, Qt::Key(key), modifiers);
        settle();
    }

    // Focuses the message editor and types text into it.
    void type(const QString& text) const {
        QQuickItem* editor = item(QStringLiteral("messageEditor"));
        QVERIFY(editor);
        editor->forceActiveFocus();
        // One key click for each character, through Latin-1, so text has to keep to characters
        // that Latin-1 holds.
        for (QChar c : text)
            QTest::keyClick(window, c.toLatin1());
        settle();
    }

    // The file names an open picker lists (folders left out), as its rows show them.
    [[nodiscard]] QStringList pickerEntries() const {
        QStringList out;
        for (QQuickItem* item : allItems(window->contentItem())) {
            // Rows are recognised by a part of their class name, so a picker whose delegates are
            // named otherwise gives an empty list.
            if (!QByteArray(item->metaObject()->className()).contains("FileDialogDelegate") ||
                !item->isVisible())
                continue;
            const QUrl file = item->property("file").toUrl();
            if (QFileInfo(file.toLocalFile()).isFile()) out.append(QFileInfo(file.toLocalFile()).fileName());
        }
        return out;
    }

    [[nodiscard]] QString text(const QString& objectName) const {
        QQuickItem* i = item(objectName);
        return i ? i->property("text").toString() : QString();
    }
};

// secondsAgo sets the age: 3600 puts updatedAt an hour before now, and 0 at now.
inline Conversation conversation(const QString& title, QList<ChatMessage> messages, qint64 secondsAgo = 0) {
    Conversation c;
    c.title = title;
    c.messages = std::move(messages);
    c.updatedAt = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
    return c;
}

} // namespace vellicor::testing
