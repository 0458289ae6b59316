// Chats and messages as the user handles them in the window: rename, search, delete and undo,
// regenerate and edit, and what a screen reader finds.

#include "windowfixture.h"

#include <QAccessibleInterface>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlExtensionPlugin>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// Refers to the statically linked QML plugin by name, so that the linker keeps it and its types
// are registered before the engine loads the window.
Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using namespace vellicor::testing;

namespace {

// Returns the titles from top to bottom. The items are sorted by their y in the scene, since the
// order in which they are found need not be the order on screen.
QStringList shownTitles(const WindowFixture& f) {
    QList<QQuickItem*> titles = f.items(QStringLiteral("conversationTitle"), true);
    std::sort(titles.begin(), titles.end(), [](QQuickItem* a, QQuickItem* b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    QStringList out;
    for (QQuickItem* t : titles)
        out.append(t->property("text").toString());
    return out;
}

// Matches the whole title exactly and returns the first hit, or null when no row has it. Look a
// row up again after the list changes, as its item may have been replaced.
QQuickItem* rowTitled(const WindowFixture& f, const QString& title) {
    for (QQuickItem* t : f.items(QStringLiteral("conversationTitle"), true))
        if (t->property("text").toString() == title) return t;
    return nullptr;
}

// Sends the keys to the window, so they reach whatever item has the focus. Only Latin-1 characters
// work: toLatin1() turns others into 0.
void typeText(const WindowFixture& f, const QString& text) {
    for (QChar c : text)
        QTest::keyClick(f.window, c.toLatin1());
    f.settle();
}

// Every accessible object below the window, depth first.
QList<QAccessibleInterface*> accessibleTree(QWindow* window) {
    QList<QAccessibleInterface*> out;
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        // Both the window and a child index may yield no interface; such a branch is left out. The
        // interfaces belong to Qt's cache, so callers must not delete them.
        if (!node) return;
        out.append(node);
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return out;
}

// Compares the complete accessible name and returns the first match in depth-first order, or null.
// A name that is only partly right is not found, which lets the tests check the wording as well.
QAccessibleInterface* findAccessible(QWindow* window, const QString& name) {
    for (QAccessibleInterface* node : accessibleTree(window))
        if (node->text(QAccessible::Name) == name) return node;
    return nullptr;
}

// Drags the data in from elsewhere and drops it at a point of the window.
void dropAt(const WindowFixture& f, QPoint at, QMimeData* data) {
    // Enter and move have to come before the drop, because Qt Quick hands the drop to the item
    // that took the drag. sendEvent() delivers at once, so the data may live on the caller's
    // stack.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(f.window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(f.window, &move);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(f.window, &drop);
    f.settle();
}

// Drags text from elsewhere and drops it on the item, as a user drags a selection.
void dropText(const WindowFixture& f, QQuickItem* on, const QString& text) {
    QVERIFY(on);
    QMimeData data;
    data.setText(text);
    // Aims at the middle of the width but at most 20 pixels below the top: an item 300 high is hit
    // at y 20, one 30 high at y 15.
    dropAt(f, on->mapToScene({on->width() / 2, qMin(on->height() / 2, 20.0)}).toPoint(), &data);
}

// Puts text on the clipboard and pastes it into the editor the given way.
void pasteInto(const WindowFixture& f, const QString& way, const QString& text) {
    // The way is one of the names listed in pasteWays_data(). A name that is neither a drop nor
    // one of the two shortcuts takes the context menu, so a misspelt shortcut would test the menu
    // instead.
    QQuickItem* editor = f.item(QStringLiteral("messageEditor"));
    if (way.startsWith(QLatin1String("drop"))) {
        // A drop carries its own data and leaves the clipboard alone. Every drop other than the
        // one on the editor lands on the conversation area.
        dropText(f,
                 way == QLatin1String("drop on editor") ? editor : f.item(QStringLiteral("conversationArea")),
                 text);
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    editor->forceActiveFocus();
    if (way == QLatin1String("Ctrl+V")) {
        f.key(Qt::Key_V, Qt::ControlModifier);
    } else if (way == QLatin1String("Shift+Insert")) {
        f.key(Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        f.click(editor, Qt::RightButton);
        QQuickItem* paste = f.item(QStringLiteral("editorPaste"));
        // The menu may need a moment to open, and a click before its entry is visible would miss
        // it.
        QTRY_VERIFY(paste && paste->isVisible());
        f.click(paste);
    }
}

// Builds a text of exactly size characters: the first line, as many whole log lines as fit, then
// dots. With the default first line (22 characters with its break) and log lines of 63, size 100
// gives 22 + 63 = 85 and 15 dots. A size too small for the first line returns that line uncut, so
// the result is then longer than asked.
QString longText(qsizetype size, const QString& firstLine = QStringLiteral("First line of the log")) {
    QString out = firstLine + QLatin1Char('\n');
    const QString line = QStringLiteral("2026-12-18 10:00:00 INFO worker 7 finished job 123456 in 42 ms\n");
    while (out.size() + line.size() <= size)
        out += line;
    out += QString(size - out.size(), QLatin1Char('.'));
    return out;
}

} // namespace

// Each test opens a window of its own with the chats it needs and works it by keys and clicks, so
// no test depends on what another one left behind.
class ConversationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // F2 renames the selected chat in place; Escape keeps the old name; double-click works too.
    void renameInPlace() {
        WindowFixture f(
            {conversation(QStringLiteral("Trip"), {message(Role::User, QStringLiteral("Hi"))}, 10),
             conversation(QStringLiteral("Taxes"), {message(Role::User, QStringLiteral("Help"))}, 20)});
        // No click is needed first: the window starts with Trip selected, and F2 acts on the
        // selection.
        f.key(Qt::Key_F2);
        QQuickItem* field = nullptr;
        // Leaves the field null when no rename field is open, which the check below reports before
        // the pointer is used.
        for (QQuickItem* i : f.items(QStringLiteral("renameField"), true))
            field = i;
        QVERIFY(field && field->hasActiveFocus());
        // The old name is selected as a whole, so typing replaces it; otherwise the result would
        // be a mix of both names.
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("Trip"));
        typeText(f, QStringLiteral("Berlin"));
        f.key(Qt::Key_Return);
        QCOMPARE(f.window->title(), QStringLiteral("Berlin"));
        QCOMPARE(shownTitles(f), (QStringList{QStringLiteral("Berlin"), QStringLiteral("Taxes")}));
        // The flag tells a name the user gave from one the chat already had. The cancelled rename
        // further down must leave it unset.
        QVERIFY(f.store->conversations()[0].renamed);

        QTest::mouseDClick(f.window, Qt::LeftButton, Qt::NoModifier,
                           rowTitled(f, QStringLiteral("Taxes"))->mapToScene({5, 5}).toPoint());
        f.settle();
        // Something has to be typed before Escape, or there would be no change to throw away and
        // the test would prove nothing.
        typeText(f, QStringLiteral("x"));
        f.key(Qt::Key_Escape);
        QCOMPARE(shownTitles(f), (QStringList{QStringLiteral("Berlin"), QStringLiteral("Taxes")}));
        QVERIFY(!f.store->conversations()[1].renamed);
    }

    // Typing in the search field narrows the list to chats whose title or messages hold it.
    void searchAsOneTypes() {
        // One chat matches by its message, one not at all and one by its title, so a search that
        // looked at titles or messages alone would fail.
        WindowFixture f(
            {conversation(QStringLiteral("Trip"), {message(Role::User, QStringLiteral("Museums in Berlin"))},
                          10),
             conversation(QStringLiteral("Taxes"), {message(Role::User, QStringLiteral("Deadline"))}, 20),
             conversation(QStringLiteral("Berlin food"), {message(Role::User, QStringLiteral("Curry"))},
                          30)});
        f.key(Qt::Key_F, Qt::ControlModifier);
        QVERIFY(f.item(QStringLiteral("searchField"))->hasActiveFocus());
        // Lower case on purpose: "berl" has to find "Berlin", so the search ignores case.
        typeText(f, QStringLiteral("berl"));
        QCOMPARE(shownTitles(f), (QStringList{QStringLiteral("Trip"), QStringLiteral("Berlin food")}));
        // Goes on from the text already in the field, which makes it "berlinx" and leaves no
        // match.
        typeText(f, QStringLiteral("inx"));
        QCOMPARE(shownTitles(f), QStringList{});
        QVERIFY(f.shown(QStringLiteral("noMatches")));
        // Escape ends the search, so all three chats return and the hint about no matches goes.
        f.key(Qt::Key_Escape);
        QCOMPARE(shownTitles(f).size(), 3);
        QVERIFY(!f.shown(QStringLiteral("noMatches")));
    }

    // Delete Chat in the context menu removes it; Undo in the notice brings it back, selected.
    void deleteAndUndo() {
        WindowFixture f(
            {conversation(QStringLiteral("Keep"), {message(Role::User, QStringLiteral("a"))}, 10),
             conversation(QStringLiteral("Gone"), {message(Role::User, QStringLiteral("b"))}, 20)});
        // Selects the chat before deleting it, because Undo has to bring back the selection along
        // with the chat.
        f.click(rowTitled(f, QStringLiteral("Gone")));
        f.click(rowTitled(f, QStringLiteral("Gone")), Qt::RightButton);
        f.click(f.item(QStringLiteral("deleteChatItem")));
        QCOMPARE(shownTitles(f), QStringList{QStringLiteral("Keep")});
        QVERIFY(f.shown(QStringLiteral("notice")));
        QCOMPARE(f.text(QStringLiteral("noticeText")), QStringLiteral("Deleted “Gone”"));
        f.click(f.item(QStringLiteral("noticeAction")));
        // The chat returns to its old place below Keep, not just to the list.
        QCOMPARE(shownTitles(f), (QStringList{QStringLiteral("Keep"), QStringLiteral("Gone")}));
        QCOMPARE(f.window->title(), QStringLiteral("Gone"));
        QVERIFY(!f.shown(QStringLiteral("notice")));
    }

    // Export Chat… (Ctrl+E) offers the chat's title as the file name and writes the Markdown there.
    void exportFromTheMenu() {
        // The save dialog starts in the documents folder: here a temporary one.
        QTemporaryDir config;
        QTemporaryDir documents;
        QFile dirs(config.filePath(QStringLiteral("user-dirs.dirs")));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        // On Linux, Qt takes the documents folder from user-dirs.dirs in the configuration folder.
        // The file has to be complete and closed before the window asks for that folder.
        dirs.write("XDG_DOCUMENTS_DIR=\"" + documents.path().toUtf8() + "\"\n");
        dirs.close();
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Has to happen before the window is made. The old value is kept, since the tests that
        // follow run in the same process.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        {
            // The inner block destroys the window before the variable is put back, so the whole
            // life of the window sees the temporary configuration.
            WindowFixture f({conversation(QStringLiteral("Trip: Berlin"),
                                          {message(Role::User, QStringLiteral("Hi"))}, 10)});
            f.key(Qt::Key_E, Qt::ControlModifier);
            QObject* dialog =
                f.engine->rootObjects().first()->findChild<QObject*>(QStringLiteral("exportPicker"));
            QVERIFY(dialog);
            QTRY_VERIFY(dialog->property("visible").toBool());
            // The colon is dropped from the suggested file name, so "Trip: Berlin" becomes "Trip
            // Berlin.md". The heading inside the file keeps it, as the comparison of the contents
            // shows.
            QCOMPARE(dialog->property("selectedFile").toUrl(),
                     QUrl::fromLocalFile(documents.filePath(QStringLiteral("Trip Berlin.md"))));
            // Accepts the dialog directly, in place of a press on its save button.
            QMetaObject::invokeMethod(dialog, "accept");
            f.settle();
            QFile file(documents.filePath(QStringLiteral("Trip Berlin.md")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("# Trip: Berlin\n\n## You\n\nHi\n"));
            QCOMPARE(f.text(QStringLiteral("noticeText")), QStringLiteral("Exported to Trip Berlin.md"));
        }
        // A null value means the variable was not set at all. It is then removed again, as an
        // empty value would not be the same as none.
        if (oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // Regenerate under the last reply writes it again; Edit opens a user message for changes
    // and sends it, dropping what came after.
    void regenerateAndEdit() {
        WindowFixture f({conversation(
            QStringLiteral("Q"),
            {message(Role::User, QStringLiteral("First")), message(Role::Assistant, QStringLiteral("One")),
             message(Role::User, QStringLiteral("Second")), message(Role::Assistant, QStringLiteral("Two"))},
            10)});
        QList<QQuickItem*> regenerate = f.items(QStringLiteral("regenerateButton"), true);
        QCOMPARE(regenerate.size(), 1); // under the last reply only
        QCOMPARE(f.items(QStringLiteral("editMessageButton"), true).size(), 2);
        // The wait after the snapshot keeps the reply running long enough for the checks below to
        // see the store generating.
        f.model.script({Step::snapshot(QStringLiteral("Deux")), Step::wait(200)});
        f.click(regenerate.first());
        QVERIFY(f.store->isGenerating());
        // While a reply is being written the button may be gone or merely disabled; either keeps a
        // second run from being started.
        QVERIFY(f.items(QStringLiteral("regenerateButton"), true).isEmpty() ||
                !f.items(QStringLiteral("regenerateButton"), true).first()->isEnabled());
        QTRY_VERIFY(!f.store->isGenerating());
        const QList<ChatMessage>& shown = f.store->selectedConversationPtr()->messages;
        QCOMPARE(shown.last().text, QStringLiteral("Deux"));
        // Still four messages: the new reply takes the place of "Two" and is not added after it.
        QCOMPARE(shown.size(), 4);

        // Sorted by height on screen, so that the first button belongs to the first message,
        // whatever order the items are found in.
        QList<QQuickItem*> edits = f.items(QStringLiteral("editMessageButton"), true);
        std::sort(edits.begin(), edits.end(), [](QQuickItem* a, QQuickItem* b) {
            return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
        });
        f.click(edits.first());
        QList<QQuickItem*> fields = f.items(QStringLiteral("editMessageField"), true);
        QCOMPARE(fields.size(), 1);
        QQuickItem* field = fields.first();
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("text").toString(), QStringLiteral("First"));
        // A long text is not pasted here; the field says where it can go.
        QGuiApplication::clipboard()->setText(QString(PastedTexts::chipThreshold, QLatin1Char('x')));
        // The text is exactly as long as the chip threshold, the shortest that counts as too long.
        // It must leave the field as it was and must not turn into a chip of the composer either.
        f.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(field->property("text").toString(), QStringLiteral("First"));
        QCOMPARE(f.items(QStringLiteral("tooLongToPaste"), true).size(), 1);
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        // The cursor stands at the end of the old text, so this gives "First again".
        typeText(f, QStringLiteral(" again"));
        f.model.script({Step::snapshot(QStringLiteral("Once more"))});
        f.key(Qt::Key_Return);
        QTRY_VERIFY(!f.store->isGenerating());
        // Looked up again: the store's list may have moved since (a save shares it for a while).
        const QList<ChatMessage>& again = f.store->selectedConversationPtr()->messages;
        // Sending the edited first message drops the three after it, and one new reply follows: 4
        // - 3 + 1 = 2.
        QCOMPARE(again.size(), 2);
        QCOMPARE(again[0].text, QStringLiteral("First again"));
        QCOMPARE(again[1].text, QStringLiteral("Once more"));
    }
};

// Checks the names, roles and states that assistive software reads, not how the window looks.
class AccessibilityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Through Qt's accessibility interfaces: each message is named by its sender and plain text,
    // tool and token lines are there, the editor is named.
    void tree() {
        // The Markdown marks must not reach the accessible name: "**answer**" is to be read as
        // "answer" and "`42`" as "42".
        ChatMessage reply = message(Role::Assistant, QStringLiteral("The **answer** is `42`"));
        reply.toolEvents = QList<ToolEvent>{
            {QStringLiteral("c"), QStringLiteral("currentDate"), QStringLiteral("Completed")}};
        reply.inputTokens = 12;
        reply.outputTokens = 5;
        WindowFixture f({conversation(QStringLiteral("Q"),
                                      {message(Role::User, QStringLiteral("What *is* it?")), reply}, 10)});
        QVERIFY(findAccessible(f.window, QStringLiteral("You: What is it?")));
        QVERIFY(findAccessible(f.window, QStringLiteral("On-device model: The answer is 42")));
        QVERIFY(findAccessible(f.window, QStringLiteral("currentDate · Completed")));
        QVERIFY(findAccessible(f.window, QStringLiteral("12 input · 5 output tokens")));

        QAccessibleInterface* editor = findAccessible(f.window, QStringLiteral("Message"));
        QVERIFY(editor);
        QCOMPARE(editor->role(), QAccessible::EditableText);

        // Send is disabled while there is nothing to send, and says so.
        QAccessibleInterface* send = findAccessible(f.window, QStringLiteral("Send"));
        QVERIFY(send);
        QVERIFY(send->state().disabled);
        QVERIFY(!send->state().focusable);
        QVERIFY(!findAccessible(f.window, QStringLiteral("Attach Image"))->state().disabled);
        // A screen reader hears of the change when it happens.
        static QList<QObject*> disabledChanges;
        // The handler is a plain function pointer, so its lambda cannot capture, and the list has
        // to be static. It outlives the test for the same reason and is cleared before use.
        disabledChanges.clear();
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true); // as when a screen reader listens
        const QAccessible::UpdateHandler before =
            QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
                if (event->type() == QAccessible::StateChanged &&
                    static_cast<QAccessibleStateChangeEvent*>(event)->changedStates().disabled)
                    disabledChanges.append(event->object());
            });
        // A failing QVERIFY returns from the test early. The guard puts the old handler back and
        // turns accessibility off on that path too, so later tests are not affected.
        const auto restore = qScopeGuard([before, platform] {
            QAccessible::installUpdateHandler(before);
            platform->setActive(false);
        });
        f.type(QStringLiteral("hi"));
        // The interface found earlier is asked again: its state follows the button, now that the
        // draft holds text.
        QVERIFY(!send->state().disabled);
        QVERIFY(send->state().focusable);
        // The event has to come from the Send button itself; a change of another item would not
        // do.
        QVERIFY(disabledChanges.contains(send->object()));
    }
};

// Covers what can be added to a draft, images, documents and long texts, and the window's
// remembered geometry.
class AttachmentsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The pending image is shown by the name the user knows, however it came.
    void pasteAndPickedName() {
        WindowFixture f;
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(Qt::blue);
        QGuiApplication::clipboard()->setImage(pixels);
        f.type(QString());
        f.key(Qt::Key_V, Qt::ControlModifier);
        QVERIFY(f.store->pendingImageURL().isLocalFile());
        QCOMPARE(f.text(QStringLiteral("pendingImageName")), QStringLiteral("Pasted image"));
        // Pasting the image must leave the draft without text, or a path or placeholder would be
        // sent along with it.
        QVERIFY(f.store->draft().isEmpty());

        // Text on the clipboard pastes as text.
        QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
        // setText() has replaced the image on the clipboard, so the same key now has just text to
        // paste.
        f.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.store->draft(), QStringLiteral("hello"));

        const QString picked = f.folder.path() + QStringLiteral("/IMG_0001.JPG");
        QVERIFY(pixels.save(picked, "JPG"));
        QObject* composer = f.item(QStringLiteral("composer"));
        // Calls the composer's function directly with the file's address, so that no file dialog
        // has to be worked.
        QMetaObject::invokeMethod(composer, "attachImage", Q_ARG(QUrl, QUrl::fromLocalFile(picked)));
        f.settle();
        QCOMPARE(f.text(QStringLiteral("pendingImageName")), QStringLiteral("IMG_0001.JPG"));
        QVERIFY(
            !f.store->pendingImageURL().fileName().contains(QStringLiteral("IMG"))); // the copy's own name
    }

    // Dropping an image attaches it; dropping a document adds it to the library; others are left.
    void dropFiles() {
        WindowFixture f;
        QImage pixels(8, 8, QImage::Format_RGB32);
        pixels.fill(Qt::green);
        const QString image = f.folder.path() + QStringLiteral("/Photo.PNG");
        QVERIFY(pixels.save(image, "PNG"));
        const QString notes = f.folder.path() + QStringLiteral("/NOTES.TXT");
        // write() takes paths relative to the app folder, so ".." leads to the folder above it,
        // the same file that notes names. The upper-case ending checks that the kind of file is
        // told regardless of case.
        f.folder.write(QStringLiteral("../NOTES.TXT"), "Some notes about the trip.");
        const QString other = f.folder.path() + QStringLiteral("/archive.zip");
        f.folder.write(QStringLiteral("../archive.zip"), "PK");

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(image), QUrl::fromLocalFile(notes), QUrl::fromLocalFile(other)});
        dropAt(f, f.item(QStringLiteral("conversationArea"))->mapToScene({100, 100}).toPoint(), &data);
        QCOMPARE(f.text(QStringLiteral("pendingImageName")), QStringLiteral("Photo.PNG"));
        // The document may reach the library some time after the drop, hence the waiting
        // comparison. The one entry is for NOTES.TXT; the image went to the draft instead.
        QTRY_COMPARE(f.store->library()->count(), 1);
    }

    // Every way of pasting puts a long text in a chip and leaves a short one to the editor.
    void pasteWays_data() {
        // Qt Test calls this before pasteWays() and runs that once for each row: five ways, long
        // and short, make ten. Column names and types have to match the QFETCH lines there, and
        // the names of the ways have to match pasteInto().
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("isLong");
        for (const char* way : {"Ctrl+V", "Shift+Insert", "menu", "drop on editor", "drop on conversation"}) {
            QTest::addRow("%s, long", way) << QString::fromUtf8(way) << true;
            QTest::addRow("%s, short", way) << QString::fromUtf8(way) << false;
        }
    }

    void pasteWays() {
        QFETCH(QString, way);
        QFETCH(bool, isLong);
        WindowFixture f;
        // The long text has exactly chipThreshold characters, so this also pins the limit: a text
        // of that length already becomes a chip.
        const QString text = isLong ? longText(PastedTexts::chipThreshold) : QStringLiteral("hello");
        pasteInto(f, way, text);
        QQuickItem* editor = f.item(QStringLiteral("messageEditor"));
        QCOMPARE(f.store->pastedTexts()->count(), isLong ? 1 : 0);
        QCOMPARE(f.store->draft(), isLong ? QString() : text);
        QCOMPARE(f.shown(QStringLiteral("pastedTextChip")), isLong);
        // The editor has to hold the focus after every way, even after a drop on the conversation,
        // so that the user can go on typing.
        QVERIFY(editor->hasActiveFocus());
    }

    // A ten-megabyte paste stays out of the editor and goes whole with the typed words; its chip
    // shows the start of it and copies all of it.
    void longPasteIsSentWhole() {
        WindowFixture f;
        const QString huge = longText(10 * 1024 * 1024);
        f.type(QStringLiteral("Summarize this"));
        QGuiApplication::clipboard()->setText(huge);
        f.key(Qt::Key_V, Qt::ControlModifier);
        QQuickItem* editor = f.item(QStringLiteral("messageEditor"));
        // "Summarize this" has 14 characters; any more would mean that some of the paste got into
        // the editor.
        QCOMPARE(editor->property("length").toInt(), 14);
        QCOMPARE(f.text(QStringLiteral("pastedTextFirstLine")), QStringLiteral("First line of the log"));
        // The text is 10 × 1024 × 1024 = 10485760 ASCII characters, shown as 10.5 MB in units of a
        // million. It has 166441 line breaks and ends in dots without one, which makes 166442
        // lines.
        QCOMPARE(f.text(QStringLiteral("pastedTextSize")),
                 QStringLiteral("Pasted text · 10.5 MB · %L1 lines").arg(huge.count(QLatin1Char('\n')) + 1));

        f.click(f.item(QStringLiteral("pastedTextChip")));
        QTRY_VERIFY(f.shown(QStringLiteral("pastedTextPreview")));
        const QString preview = f.text(QStringLiteral("pastedTextPreview"));
        QVERIFY(preview.size() <= PastedTexts::previewLimit);
        // The preview has to be an unchanged beginning of the text, with no mark added at the cut.
        QVERIFY(huge.startsWith(preview));
        QCOMPARE(f.text(QStringLiteral("pastedTextCutNote")),
                 QStringLiteral("The first %L1 of %L2 characters are shown.")
                     .arg(preview.size())
                     .arg(huge.size()));
        // The clipboard still holds the text from the paste. Without clearing it, the comparison
        // below would pass even if the button copied nothing.
        QGuiApplication::clipboard()->clear();
        f.click(f.item(QStringLiteral("copyPastedTextButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), huge);
        f.click(f.item(QStringLiteral("closePastedTextButton")));
        QTRY_VERIFY(editor->hasActiveFocus());

        f.key(Qt::Key_Return);
        // The typed words come first, then a blank line, then the paste unchanged.
        const QString sent = QStringLiteral("Summarize this\n\n") + huge;
        QCOMPARE(f.store->selectedConversationPtr()->messages.first().text, sent);
        QVERIFY(f.store->selectedTitle().startsWith(QStringLiteral("Summarize this\n\nFirst line")));
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        QVERIFY(!f.shown(QStringLiteral("pastedTextChip")));
        QCOMPARE(editor->property("length").toInt(), 0);
        QTRY_VERIFY(!f.store->isGenerating());
        // Too long to open in an edit field: it offers no Edit.
        QVERIFY(f.items(QStringLiteral("editMessageButton"), true).isEmpty());
        // Saving may still be under way when the reply is done; reading the file before it ends
        // could find older contents.
        f.store->waitForSaves();
        const auto onDisk =
            chatfile::decode(f.folder.read(QStringLiteral("conversations.json")).toStdString());
        QVERIFY(onDisk && !onDisk->isEmpty());
        QCOMPARE(onDisk->first().messages.first().text, sent);
    }

    // A chip is part of the draft: typing goes on beside it, it can be removed, a new chat or
    // another chat drops it, and it can be sent alone, exactly as pasted.
    void pastedTextBelongsToTheDraft() {
        WindowFixture f(
            {conversation(QStringLiteral("Older"), {message(Role::User, QStringLiteral("Hi"))}, 100)});
        // The spaces in front and the extra line break at the end show whether the text gets
        // trimmed on its way; the last comparison expects every character of it.
        const QString text =
            QStringLiteral("  ") + longText(PastedTexts::chipThreshold + 10) + QStringLiteral("\n");
        QQuickItem* send = f.item(QStringLiteral("sendButton"));
        pasteInto(f, QStringLiteral("Ctrl+V"), text);
        // A chip alone is enough to send, even though the draft has no text.
        QVERIFY(send->isEnabled());
        f.type(QStringLiteral("abc"));
        QCOMPARE(f.store->draft(), QStringLiteral("abc"));
        f.click(f.item(QStringLiteral("removePastedTextButton")));
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        QCOMPARE(f.store->draft(), QStringLiteral("abc"));
        // With the chip removed and the draft emptied nothing is left to send, so the button has
        // to turn itself off.
        f.store->setDraft(QString());
        QVERIFY(!send->isEnabled());

        pasteInto(f, QStringLiteral("Ctrl+V"), text);
        f.key(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        pasteInto(f, QStringLiteral("Ctrl+V"), text);
        // Selects through the store instead of by a click, so the chip has to go whichever way the
        // chat is changed.
        f.store->selectConversation(f.store->conversations().last().id);
        f.settle();
        QCOMPARE(f.store->pastedTexts()->count(), 0);
        QVERIFY(!f.shown(QStringLiteral("pastedTextChip")));

        f.key(Qt::Key_N, Qt::ControlModifier);
        pasteInto(f, QStringLiteral("Ctrl+V"), text);
        f.key(Qt::Key_Return);
        QCOMPARE(f.store->selectedConversationPtr()->messages.first().text, text);
    }

    // On X11 the middle button pastes the selection: a long one becomes a chip too.
    void middleButtonPastesTheSelection() {
        // QSKIP returns from the test and reports it as skipped, so platforms without a selection
        // do not fail here.
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("This window system has no selection to paste.");
        WindowFixture f;
        // The selection is separate from the ordinary clipboard, and the mode has to be given each
        // time; without it the text would go to the clipboard that Ctrl+V reads.
        QGuiApplication::clipboard()->setText(longText(PastedTexts::chipThreshold), QClipboard::Selection);
        f.click(f.item(QStringLiteral("messageEditor")), Qt::MiddleButton);
        QCOMPARE(f.store->pastedTexts()->count(), 1);
        QCOMPARE(f.store->draft(), QString());
        QGuiApplication::clipboard()->setText(QStringLiteral("hello"), QClipboard::Selection);
        f.click(f.item(QStringLiteral("messageEditor")), Qt::MiddleButton);
        QCOMPARE(f.store->draft(), QStringLiteral("hello"));
    }

    // The window opens where and as large as it was left, and the sidebar as wide.
    void remembersGeometry() {
        // Opens the window without the fixture, since the settings file has to be in place before
        // the window is loaded.
        TempDataFolder folder;
        {
            // The settings are written out when the object is destroyed at the end of the block,
            // so the window finds them in the file.
            QSettings settings(folder.file(QStringLiteral("window.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("window/geometry"), QRect(5, 4, 790, 580));
            settings.setValue(QStringLiteral("window/sidebarWidth"), 310);
        }
        testing::ScriptedModel model;
        // Model and store are declared before the engine and so destroyed after it; the QML never
        // outlives the objects it uses.
        ChatStore store(&model, folder.appFolder());
        QQmlApplicationEngine engine;
        QQuickWindow* window = loadMainWindow(engine, &store);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(790, 580));
        QQuickItem* sidebar = nullptr;
        for (QQuickItem* i : WindowFixture::allItems(window->contentItem()))
            if (i->objectName() == QStringLiteral("sidebar")) sidebar = i;
        QTRY_COMPARE(sidebar->width(), 310.0);

        window->resize(1000, 700);
        // Gives the window system time to deliver the new size before closing, as the geometry is
        // stored from what the window has by then.
        QTest::qWait(50);
        QMetaObject::invokeMethod(window, "close");
        QSettings after(folder.file(QStringLiteral("window.ini")), QSettings::IniFormat);
        // Compares the size but not the position, which a window manager may choose for itself.
        QCOMPARE(after.value(QStringLiteral("window/geometry")).toRect().size(), QSize(1000, 700));
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // Needs the application object and has to come before the first window, a step that
    // VELLICOR_TEST_MAIN has no place for.
    prepareWindowSystem();
    return runTests<ConversationsTest, AccessibilityTest, AttachmentsTest>(argc, argv);
}

#include "tst_conversations.moc"
