// The window from the keyboard: where focus goes, Tab order, shortcuts and the menu.

#include "windowfixture.h"

#include <QGuiApplication>

#include <QQmlExtensionPlugin>
#include <cmath>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using namespace vellicor::testing;

namespace {

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QQuickItem* rowTitled(const WindowFixture& f, const QString& title) {
    for (QQuickItem* t : f.items(QStringLiteral("conversationTitle")))
        if (t->property("text").toString() == title) return t;
    return nullptr;
}

bool editorFocused(const WindowFixture& f) {
    QQuickItem* editor = f.item(QStringLiteral("messageEditor"));
    return editor && editor->hasActiveFocus();
}

} // namespace

class FocusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Typing goes into the message at start, after New chat, after sending and after a switch.
    void editorTakesTheKeyboard() {
        WindowFixture f({conversation(QStringLiteral("Old"), {message(Role::User, QStringLiteral("Hi"))})});
        QVERIFY(editorFocused(f));
        for (QChar c : QStringLiteral("ab"))
            QTest::keyClick(f.window, c.toLatin1());
        QCOMPARE(f.store->draft(), QStringLiteral("ab"));

        f.click(f.item(QStringLiteral("sendButton")));
        QCOMPARE(f.store->messageModel()->rowCount(), 3);
        QVERIFY(editorFocused(f));

        f.click(f.item(QStringLiteral("newChatButton")));
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));
        QVERIFY(editorFocused(f));

        f.click(rowTitled(f, QStringLiteral("Old")));
        QCOMPARE(f.window->title(), QStringLiteral("Old"));
        QVERIFY(editorFocused(f));

        f.item(QStringLiteral("attachButton"))->forceActiveFocus();
        f.key(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(editorFocused(f));
    }

    // Tab and Shift+Tab walk the controls; no tab character lands in the message.
    void tabMovesBetweenControls() {
        WindowFixture f;
        f.type(QStringLiteral("hi"));
        QQuickItem* attach = f.item(QStringLiteral("attachButton"));
        QQuickItem* send = f.item(QStringLiteral("sendButton"));
        f.key(Qt::Key_Tab);
        QVERIFY(attach->hasActiveFocus());
        f.key(Qt::Key_Tab);
        QVERIFY(send->hasActiveFocus());
        // A focus ring shows where the keyboard is.
        QCOMPARE(f.item(QStringLiteral("sendBackground"))
                     ->property("border")
                     .value<QObject*>()
                     ->property("width")
                     .toInt(),
                 2);
        f.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(attach->hasActiveFocus());
        f.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(editorFocused(f));
        f.key(Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(editorFocused(f));
        QCOMPARE(f.store->draft(), QStringLiteral("hi"));
        // Shift+Tab backwards out of the editor reaches the reply style before it.
        f.key(Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(!editorFocused(f));
        QCOMPARE(f.store->draft(), QStringLiteral("hi"));
    }

    // The editor draws a frame, stronger while it has focus, and shows what it is for.
    void editorFrameAndPlaceholder() {
        WindowFixture f;
        QQuickItem* editor = f.item(QStringLiteral("messageEditor"));
        QCOMPARE(editor->property("placeholderText").toString(), QStringLiteral("Message"));
        QObject* frame = f.item(QStringLiteral("editorFrame"))->property("background").value<QObject*>();
        QVERIFY(frame);
        const auto borderWidth = [&] {
            return frame->property("border").value<QObject*>()->property("width").toInt();
        };
        QCOMPARE(borderWidth(), 2);
        f.item(QStringLiteral("attachButton"))->forceActiveFocus();
        f.settle();
        QCOMPARE(borderWidth(), 1);
    }

    void escapeStopsAReply() {
        WindowFixture f;
        f.model.script({Step::snapshot(QStringLiteral("Part")), Step::wait(10'000)});
        f.type(QStringLiteral("Hello"));
        f.key(Qt::Key_Return);
        QVERIFY(f.store->isGenerating());
        f.item(QStringLiteral("conversationList"))->forceActiveFocus();
        f.key(Qt::Key_Escape);
        QVERIFY(!f.store->isGenerating());
        // Without a reply Esc changes nothing.
        f.type(QStringLiteral("x"));
        f.key(Qt::Key_Escape);
        QCOMPARE(f.store->draft(), QStringLiteral("x"));
    }

    // Each command of the menu shows its shortcut.
    void menuShowsShortcuts() {
        WindowFixture f;
        QObject* root = f.engine->rootObjects().first();
        QMap<QString, QString> shortcuts;
        for (QObject* action : root->findChildren<QObject*>()) {
            if (!action->inherits("QQuickAction") || action->objectName().isEmpty()) continue;
            shortcuts.insert(action->property("text").toString().remove(u'&'),
                             action->property("shortcut").toString());
        }
        QCOMPARE(shortcuts.value(QStringLiteral("New Chat")), QStringLiteral("Ctrl+N"));
        QCOMPARE(shortcuts.value(QStringLiteral("Quit")), QStringLiteral("Ctrl+Q"));
        // The menu entries draw them.
        QObject* fileMenu = root->findChild<QObject*>(QStringLiteral("fileMenu"));
        QVERIFY(fileMenu);
        QMetaObject::invokeMethod(fileMenu, "open");
        f.settle(100);
        QStringList drawn;
        for (QQuickItem* item : f.items(QStringLiteral("menuShortcut"), true))
            drawn.append(item->property("text").toString());
        QVERIFY2(drawn.contains(QStringLiteral("Ctrl+N")), qPrintable(drawn.join(u',')));
        QVERIFY(drawn.contains(QStringLiteral("Ctrl+Q")));
    }
};

// How the window looks: the states a glance must tell apart.
class LooksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Send is filled with the accent colour, faded while disabled.
    void sendIsFilledWithTheAccent() {
        WindowFixture f;
        QQuickItem* background = f.item(QStringLiteral("sendBackground"));
        const QColor accent = f.item(QStringLiteral("sendBackground"))->property("color").value<QColor>();
        QVERIFY(accent.alphaF() < 0.9); // nothing to send
        f.type(QStringLiteral("hi"));
        const QColor filled = background->property("color").value<QColor>();
        QCOMPARE(filled.alphaF(), 1.0);
        QCOMPARE(filled.rgb(), QColor("#2a6fdb").rgb());
    }

    // The chosen reply style is filled, the other one is not, in light and dark alike.
    void chosenReplyStyleStandsOut() {
        const QPalette before = QGuiApplication::palette();
        for (bool dark : {false, true}) {
            if (dark) QGuiApplication::setPalette(darkPalette());
            WindowFixture f;
            QQuickItem* chat = f.named(QStringLiteral("Chat"));
            QQuickItem* structured = f.named(QStringLiteral("Structured"));
            const auto fill = [](QQuickItem* segment) {
                return segment->property("background")
                    .value<QQuickItem*>()
                    ->property("color")
                    .value<QColor>();
            };
            const auto text = [](QQuickItem* segment) {
                return segment->property("contentItem")
                    .value<QQuickItem*>()
                    ->property("color")
                    .value<QColor>();
            };
            // The two segments differ plainly, and each one's title reads well on its fill.
            QVERIFY(contrast(fill(chat), fill(structured)) > 3.0);
            QVERIFY(contrast(fill(chat), text(chat)) >= 4.5);
            QVERIFY(contrast(fill(structured), text(structured)) >= 4.5);
            f.click(structured);
            QVERIFY(contrast(fill(chat), fill(structured)) > 3.0);
            QVERIFY(contrast(fill(structured), text(structured)) >= 4.5);
        }
        QGuiApplication::setPalette(before);
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    prepareWindowSystem();
    return runTests<FocusTest, LooksTest>(argc, argv);
}

#include "tst_keyboard.moc"
