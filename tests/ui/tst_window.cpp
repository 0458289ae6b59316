// The window as a user meets it: the real QML over a chat store with a scripted model.

#include "windowfixture.h"

#include "platform/storage/filestore.h"

#include "model/structuredanswer.h"
#include "ui/cursorblink.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlExtensionPlugin>
#include <QQuickTextDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTextDocument>
#include <QWheelEvent>

#include <unicode/timezone.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using namespace vellicor::testing;
using namespace std::chrono_literals;

namespace {

QList<ChatMessage> exchange(int pairs, const QString& prefix = QStringLiteral("Question")) {
    QList<ChatMessage> out;
    for (int i = 0; i < pairs; ++i) {
        out.append(message(Role::User, QStringLiteral("%1 %2").arg(prefix).arg(i)));
        out.append(
            message(Role::Assistant, QStringLiteral("Answer %1\nwith a second line\nand a third").arg(i)));
    }
    return out;
}

QList<QQuickItem*> highlightedRows(const WindowFixture& f) {
    QList<QQuickItem*> out;
    for (QQuickItem* row : f.items(QStringLiteral("rowBackground")))
        if (row->property("color").value<QColor>().alpha() > 0 &&
            row->parentItem()->property("isSelected").toBool())
            out.append(row->parentItem());
    return out;
}

QQuickItem* rowTitled(const WindowFixture& f, const QString& title) {
    for (QQuickItem* t : f.items(QStringLiteral("conversationTitle")))
        if (t->property("text").toString() == title) return t;
    return nullptr;
}

// Drags the split handle so that the sidebar becomes width wide.
void dragSidebarTo(const WindowFixture& f, int width) {
    QQuickItem* sidebar = f.item(QStringLiteral("sidebar"));
    QVERIFY(sidebar);
    const int y = f.window->height() / 2;
    const int from = int(sidebar->width()) + 1;
    QTest::mousePress(f.window, Qt::LeftButton, Qt::NoModifier, QPoint(from, y));
    for (int x = from; x <= width; x += 20)
        QTest::mouseMove(f.window, QPoint(x, y));
    QTest::mouseMove(f.window, QPoint(width, y));
    QTest::mouseRelease(f.window, Qt::LeftButton, Qt::NoModifier, QPoint(width, y));
    f.settle(60);
}

// The visible item of the window (menus and dialogs included) of this class with this text.
QQuickItem* itemWithText(const WindowFixture& f, const char* className, const QString& text) {
    for (QQuickItem* i : WindowFixture::allItems(f.window->contentItem()))
        if (i->inherits(className) && i->isVisible() && i->property("text").toString() == text) return i;
    return nullptr;
}

// Picks a file in the open file dialog as a user would: its folder, the file, then Open.
void choose(const WindowFixture& f, const QString& path) {
    QObject* dialog = nullptr;
    for (QObject* o : f.window->findChildren<QObject*>())
        if (o->inherits("QQuickFileDialogImpl") && o->property("visible").toBool()) dialog = o;
    QVERIFY(dialog);
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
    f.settle();
    f.click(itemWithText(f, "QQuickAbstractButton", QStringLiteral("Open")));
}

QString writeImage(const WindowFixture& f, const QString& name) {
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    const QString path = f.folder.path() + QLatin1Char('/') + name;
    return pixels.save(path) ? path : QString();
}

} // namespace

// The shell, the sidebar and the banners.
class ShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStart() {
        WindowFixture f;
        QVERIFY(f.window);
        // The minimum is that of the content, below the menu bar.
        f.window->resize(f.window->minimumSize());
        f.settle();
        QCOMPARE(f.item(QStringLiteral("chatView"))->size(), QSizeF(760, 520));
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));
        QVERIFY(f.shown(QStringLiteral("placeholder")));
        QVERIFY(!f.item(QStringLiteral("messageList")));
        QVERIFY(!f.shown(QStringLiteral("availabilityBanner")));
        QVERIFY(!f.shown(QStringLiteral("errorBanner")));
        QCOMPARE(f.text(QStringLiteral("statusText")), QStringLiteral("On-device model ready"));
        QCOMPARE(f.item(QStringLiteral("statusDot"))->property("color").value<QColor>(), QColor("#2ea043"));
        QCOMPARE(f.text(QStringLiteral("placeholderTitle")), QStringLiteral("Explore your on-device model"));
        QVERIFY(f.text(QStringLiteral("placeholderText"))
                    .endsWith(QStringLiteral("Your chats stay on this computer.")));
        QCOMPARE(f.items(QStringLiteral("documentRow")).size(), 0);
        QVERIFY(f.shown(QStringLiteral("documentsEmptyHint")));
        QVERIFY(!f.shown(QStringLiteral("documentsError")));
    }

    // A dark desktop scheme turns the window dark, text light; the light scheme is the usual one.
    void followsTheColourScheme() {
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(darkPalette());
        {
            WindowFixture f({conversation(QStringLiteral("Trip"), exchange(1))});
            QCOMPARE(f.item(QStringLiteral("statusDot"))->property("color").value<QColor>(),
                     QColor("#3fb950"));
            QVERIFY(f.item(QStringLiteral("statusText"))->property("color").value<QColor>().lightness() >
                    160);
            const QImage shot = f.window->grabWindow();
            // The conversation's background, right of the column and below the messages.
            QVERIFY(shot.pixelColor(shot.width() - 20, shot.height() / 2).lightness() < 60);
        }
        QGuiApplication::setPalette(before);
        WindowFixture f;
        const QImage shot = f.window->grabWindow();
        QVERIFY(shot.pixelColor(shot.width() - 20, shot.height() / 2).lightness() > 240);
    }

    // The names a screen reader hears, and that each belongs to a control that is there.
    void accessibleNames() {
        WindowFixture f({conversation(QStringLiteral("Trip"), exchange(1))});
        for (const char* name : {"New chat", "Chats", "Messages", "Response mode", "Chat", "Structured",
                                 "Message", "Attach Image", "Send", "Add Document", "On-device model ready"})
            QVERIFY2(f.named(QString::fromUtf8(name)), name);
        QVERIFY(f.named(QStringLiteral("Context 0 / 4096 tokens")));
    }

    void newChatShortcut() {
        WindowFixture f({conversation(QStringLiteral("Old"), exchange(2))});
        QCOMPARE(f.store->conversations().size(), 1);
        f.model.script({Step::snapshot(QStringLiteral("Part")), Step::wait(10'000)});
        f.type(QStringLiteral("Hello"));
        f.key(Qt::Key_Return);
        QVERIFY(f.store->isGenerating());

        // Ctrl+N during a reply stops it and shows an empty conversation.
        f.key(Qt::Key_N, Qt::ControlModifier);
        QVERIFY(!f.store->isGenerating());
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));
        QVERIFY(f.shown(QStringLiteral("placeholder")));

        // The empty conversation at the front is chosen again instead of adding another.
        f.click(rowTitled(f, QStringLiteral("Old")));
        QCOMPARE(f.window->title(), QStringLiteral("Old"));
        f.key(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));

        // The sidebar button does the same.
        f.click(rowTitled(f, QStringLiteral("Old")));
        f.click(f.item(QStringLiteral("newChatButton")));
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));
    }

    // The File menu offers New Chat with Ctrl+N, and choosing it starts a new chat.
    void newChatFromTheMenu() {
        WindowFixture f({conversation(QStringLiteral("Old"), exchange(1))});
        f.click(itemWithText(f, "QQuickMenuBarItem", QStringLiteral("&File")));
        QQuickItem* entry = itemWithText(f, "QQuickMenuItem", QStringLiteral("New Chat"));
        QVERIFY(entry);
        QObject* action = entry->property("action").value<QObject*>();
        QVERIFY(action);
        QCOMPARE(action->property("shortcut").toString(), QStringLiteral("Ctrl+N"));
        f.click(entry);
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(f.window->title(), QStringLiteral("New Chat"));
        QVERIFY(f.shown(QStringLiteral("placeholder")));
    }

    void selectionAndHighlight() {
        const QString longTitle = QStringLiteral(
            "A very long conversation title that cannot possibly fit into one line of the sidebar");
        WindowFixture f({conversation(QStringLiteral("First"), exchange(1), 10),
                         conversation(QStringLiteral("Second"), exchange(1), 20),
                         conversation(longTitle, exchange(1), 30)});
        QCOMPARE(f.window->title(), QStringLiteral("First"));
        QCOMPARE(highlightedRows(f).size(), 1);
        QCOMPARE(highlightedRows(f).first()->property("title").toString(), QStringLiteral("First"));

        // A long title is cut in its row and whole in the window title.
        QQuickItem* longRow = rowTitled(f, longTitle);
        QVERIFY(longRow->property("truncated").toBool());
        QCOMPARE(longRow->property("lineCount").toInt(), 1);
        f.click(longRow);
        QCOMPARE(f.window->title(), longTitle);
        QCOMPARE(highlightedRows(f).first()->property("title").toString(), longTitle);

        // Clicking the highlighted row changes nothing.
        QSignalSpy selections(f.store.get(), &ChatStore::selectedIDChanged);
        f.click(rowTitled(f, longTitle));
        QCOMPARE(selections.size(), 0);

        // Deleting another row keeps the highlight; deleting the selected one moves it to the first.
        auto deleteRow = [&](const QString& title) {
            f.click(rowTitled(f, title), Qt::RightButton);
            QQuickItem* item = nullptr;
            for (QQuickItem* i : WindowFixture::allItems(f.window->contentItem()))
                if (i->objectName() == QLatin1String("deleteChatItem") && i->isVisible()) item = i;
            QVERIFY(item);
            QCOMPARE(WindowFixture::accessibleName(item), QStringLiteral("Delete Chat"));
            f.click(item);
        };
        deleteRow(QStringLiteral("Second"));
        QCOMPARE(f.store->conversations().size(), 2);
        QCOMPARE(highlightedRows(f).first()->property("title").toString(), longTitle);
        deleteRow(longTitle);
        QCOMPARE(f.store->conversations().size(), 1);
        QCOMPARE(highlightedRows(f).first()->property("title").toString(), QStringLiteral("First"));
        QCOMPARE(f.window->title(), QStringLiteral("First"));
    }

    void keyboardSelection() {
        WindowFixture f({conversation(QStringLiteral("First"), exchange(1), 10),
                         conversation(QStringLiteral("Second"), exchange(1), 20)});
        QQuickItem* list = f.item(QStringLiteral("conversationList"));
        list->forceActiveFocus();
        f.key(Qt::Key_Down);
        f.key(Qt::Key_Return);
        QCOMPARE(f.window->title(), QStringLiteral("Second"));
        // Return opens the chat for typing; Space only shows it and keeps browsing.
        QVERIFY(f.item(QStringLiteral("messageEditor"))->hasActiveFocus());
        list->forceActiveFocus();
        f.key(Qt::Key_Up);
        f.key(Qt::Key_Space);
        QCOMPARE(f.window->title(), QStringLiteral("First"));
        QVERIFY(list->hasActiveFocus());
    }

    void banners_data() {
        QTest::addColumn<int>("availability");
        QTest::addColumn<bool>("spinner");
        QTest::addColumn<QString>("message");
        QTest::newRow("not ready")
            << int(ModelAvailability::ModelNotReady) << true
            << QStringLiteral("The on-device engine reports that the model is not ready. It may be "
                              "loading or waiting for system conditions.");
        QTest::newRow("no engine")
            << int(ModelAvailability::DeviceNotEligible) << false
            << QStringLiteral("This computer has no on-device model engine. The on-device model needs "
                              "llama.cpp's llama-server.");
        QTest::newRow("no model file")
            << int(ModelAvailability::ModelNotEnabled) << false
            << QStringLiteral("Put a GGUF model file in {models} to use the on-device model.");
        QTest::newRow("other") << int(ModelAvailability::Unavailable) << false
                               << QStringLiteral("The on-device model is unavailable right now.");
    }

    void banners() {
        QFETCH(int, availability);
        QFETCH(bool, spinner);
        QFETCH(QString, message);
        WindowFixture f;
        message.replace(QStringLiteral("{models}"), f.folder.appFolder() + QStringLiteral("/Models"));
        f.model.setAvailability(ModelAvailability(availability));
        f.settle();
        QVERIFY(f.shown(QStringLiteral("availabilityBanner")));
        QCOMPARE(f.text(QStringLiteral("availabilityText")), message);
        QCOMPARE(f.shown(QStringLiteral("readinessSpinner")), spinner);
        QCOMPARE(f.shown(QStringLiteral("unavailableIcon")), !spinner);
        QCOMPARE(f.shown(QStringLiteral("notReadyLine")), spinner);
        if (spinner) {
            QCOMPARE(WindowFixture::accessibleName(f.item(QStringLiteral("readinessSpinner"))),
                     QStringLiteral("Checking model readiness"));
            QCOMPARE(f.text(QStringLiteral("notReadyLine")),
                     QStringLiteral("The engine does not report loading progress to this app."));
        }
        QVERIFY(f.text(QStringLiteral("checkedAtText")).startsWith(QStringLiteral("Checked at ")));
        QVERIFY(
            f.text(QStringLiteral("checkedAtText")).endsWith(QStringLiteral(" · Checking every 10 seconds")));
        QCOMPARE(f.text(QStringLiteral("statusText")), QStringLiteral("Model unavailable"));
        QCOMPARE(f.item(QStringLiteral("statusDot"))->property("color").value<QColor>(), QColor("#f08a00"));

        // An error shows below the availability banner.
        f.store->attachImage(f.folder.path() + QStringLiteral("/missing.png"));
        f.settle();
        QVERIFY(f.shown(QStringLiteral("errorBanner")));
        QVERIFY(f.text(QStringLiteral("errorText")).startsWith(QStringLiteral("Could not attach image: ")));
        // Laid out at the next polish, which a loaded machine may deliver late.
        QTRY_VERIFY(f.item(QStringLiteral("errorBanner"))->y() >
                    f.item(QStringLiteral("availabilityBanner"))->y());

        // The model turns usable: nothing changes until the next check, which "Check Now" makes.
        f.model.availabilityValue = ModelAvailability::Available;
        f.settle();
        QVERIFY(f.shown(QStringLiteral("availabilityBanner")));
        f.click(f.named(QStringLiteral("Check Now")));
        QVERIFY(!f.shown(QStringLiteral("availabilityBanner")));
        QCOMPARE(f.text(QStringLiteral("statusText")), QStringLiteral("On-device model ready"));
        QVERIFY(f.shown(QStringLiteral("errorBanner"))); // errors stay until an operation clears them
    }

    // "Checked at" gives the time of day of the last check as the user's locale writes it, with
    // seconds, in the user's time zone (one 5:45 hours from UTC, so no offset goes unnoticed).
    void checkedAtTime_data() {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("format"); // the same time in Qt's format letters
        QTest::newRow("en_US") << QByteArray("en_US.UTF-8") << QStringLiteral("h:mm:ss AP");
        QTest::newRow("de_DE") << QByteArray("de_DE.UTF-8") << QStringLiteral("HH:mm:ss");
    }

    void checkedAtTime() {
        QFETCH(QByteArray, locale);
        QFETCH(QString, format);
        const QByteArray oldLocale = qgetenv("LC_ALL");
        const QByteArray oldZone = qgetenv("TZ");
        std::unique_ptr<icu::TimeZone> oldIcuZone(icu::TimeZone::createDefault());
        const auto restore = qScopeGuard([&] {
            oldLocale.isNull() ? qunsetenv("LC_ALL") : qputenv("LC_ALL", oldLocale);
            oldZone.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldZone);
            ::tzset();
            icu::TimeZone::setDefault(*oldIcuZone);
        });
        qputenv("LC_ALL", locale);
        qputenv("TZ", "Asia/Kathmandu");
        ::tzset();
        std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Asia/Kathmandu"));
        icu::TimeZone::setDefault(*zone);

        WindowFixture f;
        f.model.setAvailability(ModelAvailability::Unavailable);
        f.settle();
        const QDateTime checked = f.store->lastAvailabilityCheck();
        QCOMPARE(checked.toLocalTime().offsetFromUtc(), 5 * 3600 + 45 * 60);
        QString shown = f.text(QStringLiteral("checkedAtText"));
        shown.replace(QChar(0x202F), u' ').replace(QChar(0x00A0), u' '); // ICU's narrow spaces
        QCOMPARE(shown, QStringLiteral("Checked at %1 · Checking every 10 seconds")
                            .arg(checked.toLocalTime().toString(format)));
    }

    void availabilityTimer() {
        WindowFixture f;
        QObject* timer =
            f.engine->rootObjects().first()->findChild<QObject*>(QStringLiteral("availabilityTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->property("interval").toInt(), 10000);
        QVERIFY(timer->property("repeat").toBool());
        QVERIFY(timer->property("running").toBool());
        const int reads = f.model.availabilityReads;
        QMetaObject::invokeMethod(timer, "triggered");
        QCOMPARE(f.model.availabilityReads, reads + 1);
    }

    void documentRows() {
        const QByteArray documents =
            R"([{"id":"6B1A3C1E-0D3B-4B8E-9B43-9A1D6F3E2A11","name":"notes.md","filename":"6B1A3C1E-0D3B-4B8E-9B43-9A1D6F3E2A11.md","addedAt":700000000},)"
            R"({"id":"0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70","name":"notes.md","filename":"0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70.md","addedAt":700000100},)"
            R"({"id":"1D2C3B4A-5E6F-4A1B-9C8D-7E6F5A4B3C2D","name":"A remarkably long document name that will never fit in the sidebar.pdf","filename":"1D2C3B4A-5E6F-4A1B-9C8D-7E6F5A4B3C2D.pdf","addedAt":700000200}])";
        WindowFixture f({}, {1100, 720}, documents);
        QCOMPARE(f.store->library()->count(), 3);
        const QList<QQuickItem*> rows = f.items(QStringLiteral("documentRow"));
        QCOMPARE(rows.size(), 3);
        QVERIFY(!f.shown(QStringLiteral("documentsEmptyHint")));
        // Same names give two rows, each with its own document.
        QCOMPARE(rows[0]->property("name").toString(), QStringLiteral("notes.md"));
        QCOMPARE(rows[1]->property("name").toString(), QStringLiteral("notes.md"));
        QVERIFY(rows[0]->property("documentID") != rows[1]->property("documentID"));
        // A long name is cut to one line and its remove button stays inside the panel.
        QQuickItem* panel = f.item(QStringLiteral("documentPanel"));
        QQuickItem* longName = f.items(QStringLiteral("documentName"))[2];
        QVERIFY(longName->property("truncated").toBool());
        QQuickItem* remove = f.items(QStringLiteral("removeDocumentButton"))[2];
        QCOMPARE(
            WindowFixture::accessibleName(remove),
            QStringLiteral("Remove A remarkably long document name that will never fit in the sidebar.pdf"));
        QVERIFY(remove->mapToItem(panel, QPointF(remove->width(), 0)).x() <= panel->width());
        QVERIFY(remove->isVisible());

        // A remove button takes away its own document only, even beside one of the same name.
        // Each click waits for the list to have dropped the removed row, which a loaded machine
        // may do after the click's short settling.
        const QVariant kept = rows[0]->property("documentID");
        f.click(f.items(QStringLiteral("removeDocumentButton"))[1]);
        QCOMPARE(f.store->library()->count(), 2);
        QTRY_COMPARE(f.items(QStringLiteral("documentRow")).size(), 2);
        QCOMPARE(f.items(QStringLiteral("documentRow"))[0]->property("documentID"), kept);
        f.click(f.items(QStringLiteral("removeDocumentButton"))[0]);
        QCOMPARE(f.store->library()->count(), 1);
        QTRY_COMPARE(f.items(QStringLiteral("documentRow")).size(), 1);
        f.click(f.items(QStringLiteral("removeDocumentButton"))[0]);
        QCOMPARE(f.store->library()->count(), 0);
        QTRY_VERIFY(f.shown(QStringLiteral("documentsEmptyHint")));

        // A failed import shows its message in red below the hint.
        const QString binary = f.folder.path() + QStringLiteral("/binary.txt");
        QFile file(binary);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xff\xfe\x00\x01");
        file.close();
        f.store->library()->add(QUrl::fromLocalFile(binary));
        QTRY_VERIFY(f.shown(QStringLiteral("documentsError")));
        QVERIFY(f.text(QStringLiteral("documentsError"))
                    .startsWith(QStringLiteral("Could not import document: ")));
        QCOMPARE(f.item(QStringLiteral("documentsError"))->property("color").value<QColor>(),
                 QColor("#d93636"));
        // Laid out at the next polish, which a loaded machine may deliver late.
        QTRY_VERIFY(f.item(QStringLiteral("documentsError"))->y() >
                    f.item(QStringLiteral("documentsEmptyHint"))->y());
    }

    // Ten thousand documents at the minimum size: the chats keep the room they have without any,
    // less the few rows the document list shows; rows are made only as they come into view, and
    // the list scrolls to the last one.
    void manyDocumentsAtTheMinimumSize() {
        auto chatListHeight = [](const QByteArray& documents) {
            WindowFixture f({}, {1100, 720}, documents);
            f.window->resize(f.window->minimumSize());
            f.settle();
            return f.item(QStringLiteral("conversationList"))->height();
        };
        const qreal withNone = chatListHeight({});

        QByteArray documents = "[";
        for (int i = 0; i < 10'000; ++i) {
            const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
            documents += QByteArray(i ? "," : "") + "{\"id\":\"" + id + "\",\"name\":\"document " +
                         QByteArray::number(i) + ".md\",\"filename\":\"" + id +
                         ".md\",\"addedAt\":700000000}";
        }
        documents += "]";
        WindowFixture f({}, {1100, 720}, documents);
        f.window->resize(f.window->minimumSize());
        f.settle();
        QCOMPARE(f.store->library()->count(), 10'000);
        const qreal withMany = f.item(QStringLiteral("conversationList"))->height();
        QVERIFY2(withMany >= withNone - 6 * 22 && withMany > 100, qPrintable(QString::number(withMany)));
        QVERIFY2(f.items(QStringLiteral("documentRow")).size() < 30,
                 qPrintable(QString::number(f.items(QStringLiteral("documentRow")).size())));

        QQuickItem* list = f.item(QStringLiteral("documentList"));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        f.settle();
        QStringList names;
        for (QQuickItem* row : f.items(QStringLiteral("documentRow"), true))
            names << row->property("name").toString();
        QVERIFY2(names.contains(QStringLiteral("document 9999.md")), qPrintable(names.join(u',')));
    }

    // What the real pickers list for a folder of mixed-case files: any case of a known
    // extension, nothing else.
    void pickersOfferAnyCase_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("images") << QStringLiteral("attachButton") << QStringLiteral("imagePicker")
                                << QStringList{QStringLiteral("IMG_0001.JPG"), QStringLiteral("photo.Png"),
                                               QStringLiteral("shot.png")};
        QTest::newRow("documents") << QStringLiteral("addDocumentButton") << QStringLiteral("documentPicker")
                                   << QStringList{QStringLiteral("NOTES.TXT"), QStringLiteral("Readme.Md"),
                                                  QStringLiteral("Report.PDF"), QStringLiteral("plain.txt")};
    }
    void pickersOfferAnyCase() {
        QFETCH(QString, button);
        QFETCH(QString, picker);
        QFETCH(QStringList, offered);
        WindowFixture f;
        QTemporaryDir folder;
        for (const char* name : {"IMG_0001.JPG", "photo.Png", "shot.png", "NOTES.TXT", "Readme.Md",
                                 "Report.PDF", "plain.txt", "archive.ZIP", "notes.txt.bak"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        // The picker is made by its first opening.
        QVERIFY(!f.engine->rootObjects().first()->findChild<QObject*>(picker));
        f.click(f.item(button));
        QObject* dialog = f.engine->rootObjects().first()->findChild<QObject*>(picker);
        QVERIFY(dialog);
        QVERIFY(dialog->property("visible").toBool());
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder.path()));
        f.settle(300);
        QStringList listed;
        QTRY_VERIFY_WITH_TIMEOUT((listed = f.pickerEntries()).size() >= offered.size(), 3000);
        listed.sort();
        QCOMPARE(listed, offered);
        QMetaObject::invokeMethod(dialog, "close");
    }

    // The attach and add buttons open their pickers; a choice is attached or imported, and either
    // way out of the picker, chosen or cancelled, ends the picking. Cancelling changes nothing.
    void pickersOpenAndClose() {
        WindowFixture f;
        QObject* root = f.engine->rootObjects().first();
        QQuickItem* view = f.item(QStringLiteral("chatView"));
        QVERIFY(view);

        // The image picker: cancelled, then a choice.
        f.click(f.item(QStringLiteral("attachButton")));
        QVERIFY(view->property("selectingImage").toBool());
        QObject* images = root->findChild<QObject*>(QStringLiteral("imagePicker"));
        QVERIFY(images && images->property("visible").toBool());
        QMetaObject::invokeMethod(images, "reject");
        f.settle();
        QVERIFY(!view->property("selectingImage").toBool());
        QVERIFY(!f.store->pendingImagePath());

        const QString picked = writeImage(f, QStringLiteral("photo.png"));
        f.click(f.item(QStringLiteral("attachButton")));
        QVERIFY(view->property("selectingImage").toBool());
        choose(f, picked);
        f.settle();
        QVERIFY(!view->property("selectingImage").toBool());
        QVERIFY(f.store->pendingImagePath());
        QVERIFY(f.shown(QStringLiteral("pendingImageLine")));

        // The document picker: cancelled, then a choice that is imported.
        f.click(f.item(QStringLiteral("addDocumentButton")));
        QVERIFY(view->property("selectingDocument").toBool());
        QObject* documents = root->findChild<QObject*>(QStringLiteral("documentPicker"));
        QVERIFY(documents && documents->property("visible").toBool());
        QMetaObject::invokeMethod(documents, "reject");
        f.settle();
        QVERIFY(!view->property("selectingDocument").toBool());

        const QString notes = f.folder.path() + QStringLiteral("/Notes.md");
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Notes\nBring the tickets.");
        file.close();
        f.click(f.item(QStringLiteral("addDocumentButton")));
        QVERIFY(view->property("selectingDocument").toBool());
        choose(f, notes);
        f.settle();
        QVERIFY(!view->property("selectingDocument").toBool());
        QTRY_COMPARE(f.store->library()->count(), 1);
        QCOMPARE(f.store->library()->documents().first().name, QStringLiteral("Notes.md"));
        QVERIFY(f.store->errorMessage().isEmpty());
    }
    // Quitting while chats could not be saved asks first: Cancel keeps the window open, Quit
    // Anyway closes it.
    void quittingWithUnsavedChatsAsks() {
        WindowFixture f({conversation(QStringLiteral("Kept"), {message(Role::User, QStringLiteral("Hi"))})});
        filestore::testing::failWritesWith(ENOSPC);
        f.store->newConversation();
        f.store->waitForSaves();
        filestore::testing::failWritesWith(0);
        QVERIFY(f.store->hasUnsavedChats());

        f.window->close();
        f.settle();
        QVERIFY(f.window->isVisible());
        QTRY_VERIFY(f.shown(QStringLiteral("quitAnywayButton")));
        f.click(itemWithText(f, "QQuickAbstractButton", QStringLiteral("Cancel")));
        f.settle(300);
        QVERIFY(!f.shown(QStringLiteral("quitAnywayButton")));
        QVERIFY(f.window->isVisible());

        f.window->close();
        f.settle();
        QTRY_VERIFY(f.shown(QStringLiteral("quitAnywayButton")));
        f.click(f.item(QStringLiteral("quitAnywayButton")));
        QTRY_VERIFY(!f.window->isVisible());
    }
};

// The message list and its rows.
class MessageListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rows() {
        ChatMessage plain = message(Role::User, QStringLiteral("**Bold** and `code`\n# A heading"));
        ChatMessage carded = message(Role::Assistant, QString());
        carded.card = AnswerCard{QStringLiteral("Plan"), QStringLiteral("Short summary"), {}, {}};
        carded.toolEvents = QList<ToolEvent>{
            {QStringLiteral("a"), QStringLiteral("currentDate"), QStringLiteral("Completed")},
            {QStringLiteral("b"), QStringLiteral("searchDocuments"), QStringLiteral("Running")},
            {QStringLiteral("c"), QStringLiteral("readBarcodes"), QStringLiteral("Failed")}};
        carded.inputTokens = 120;
        carded.outputTokens = 45;
        ChatMessage full = message(Role::Assistant, QStringLiteral("Text and card"));
        full.card = AnswerCard{QStringLiteral("Steps"),
                               QStringLiteral("S"),
                               {QStringLiteral("Same"), QStringLiteral("Same")},
                               {QStringLiteral("Go")}};
        full.inputTokens = 5; // no output count: no token line
        ChatMessage pictured = message(Role::User, QStringLiteral("See"));
        pictured.imageFilename = QStringLiteral("gone.png");
        // Names that would leave the Images folder show the same line as a missing file.
        ChatMessage escaping = message(Role::User, QStringLiteral("Up"));
        escaping.imageFilename = QStringLiteral("../../../etc/hostname");
        ChatMessage nested = message(Role::User, QStringLiteral("Down"));
        nested.imageFilename = QStringLiteral("sub/x.png");
        WindowFixture f(
            {conversation(QStringLiteral("Rows"), {plain, carded, full, pictured, escaping, nested})},
            {1100, 2000});

        QList<QQuickItem*> senders = f.items(QStringLiteral("senderLine"));
        QCOMPARE(senders.size(), 6);
        QCOMPARE(senders[0]->property("text").toString(), QStringLiteral("You"));
        QCOMPARE(senders[1]->property("text").toString(), QStringLiteral("On-device model"));

        const QList<QQuickItem*> bodies = f.items(QStringLiteral("messageBody"));
        const QString html = WindowFixture::textItems(bodies[0]).first()->property("text").toString();
        QVERIFY(html.contains(QStringLiteral("<b>")) || html.contains(QStringLiteral("font-weight:700")));
        // Block Markdown: the heading line is a heading of its own, without its hash sign.
        QCOMPARE(WindowFixture::shownText(bodies[0]), QStringLiteral("Bold and code\nA heading"));
        QVERIFY(!bodies[1]->isVisible()); // a card without text has no body
        QVERIFY(bodies[2]->isVisible());

        // No spinner where there is text or a card.
        QCOMPARE(f.items(QStringLiteral("replySpinner"), true).size(), 0);

        // A card without points or steps shows title and summary only; equal points are two lines.
        const QList<QQuickItem*> titles = f.items(QStringLiteral("cardTitle"));
        QCOMPARE(titles.size(), 2);
        QCOMPARE(f.items(QStringLiteral("cardLine")).size(), 3);
        QQuickItem* firstCard = titles[0]->parentItem();
        int visibleTexts = 0;
        for (QQuickItem* child : firstCard->childItems())
            visibleTexts +=
                child->isVisible() && QByteArray(child->metaObject()->className()).startsWith("QQuickText")
                    ? 1
                    : 0;
        QCOMPARE(visibleTexts, 2);

        // Tool events: Completed shows the check mark, anything else the gear.
        const QList<QQuickItem*> events = f.items(QStringLiteral("toolEventText"));
        QCOMPARE(events.size(), 3);
        QCOMPARE(events[0]->property("text").toString(), QStringLiteral("currentDate · Completed"));
        const QList<QQuickItem*> completed = f.items(QStringLiteral("completedIcon"));
        const QList<QQuickItem*> running = f.items(QStringLiteral("runningIcon"));
        QCOMPARE(completed.size(), 1);
        QCOMPARE(running.size(), 2);
        QCOMPARE(completed[0]->property("name").toString(), QStringLiteral("dialog-ok-apply"));
        QCOMPARE(running[1]->property("name").toString(), QStringLiteral("configure"));

        // Token lines only where both counts are there.
        const QList<QQuickItem*> tokens = f.items(QStringLiteral("tokenLine"), true);
        QCOMPARE(tokens.size(), 1);
        QCOMPARE(tokens[0]->property("text").toString(), QStringLiteral("120 input · 45 output tokens"));

        // A deleted image file and the unsafe names show the unavailable line, with its icon.
        const QList<QQuickItem*> unavailable = f.items(QStringLiteral("imageUnavailable"), true);
        QCOMPARE(unavailable.size(), 3);
        QCOMPARE(unavailable[0]->childItems().value(0)->property("name").toString(),
                 QStringLiteral("image-missing"));

        // A reply that has produced nothing yet shows its sender and a spinner, then its text.
        f.model.script({Step::wait(150), Step::snapshot(QStringLiteral("Now *text*")), Step::wait(10'000)});
        f.type(QStringLiteral("Next"));
        f.key(Qt::Key_Return);
        QCOMPARE(f.items(QStringLiteral("senderLine")).size(), 8);
        QCOMPARE(f.items(QStringLiteral("replySpinner"), true).size(), 1);
        QTRY_COMPARE(f.items(QStringLiteral("replySpinner"), true).size(), 0);
        QCOMPARE(WindowFixture::shownText(f.items(QStringLiteral("messageBody")).last()).size(), 8);
        f.store->stopGeneration();
    }

    void images_data() {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("wide") << QSize(1000, 100) << QSize(260, 26);
        QTest::newRow("tall") << QSize(100, 1000) << QSize(17, 170);
        QTest::newRow("small") << QSize(40, 30) << QSize(40, 30);
    }

    void images() {
        QFETCH(QSize, pixels);
        QFETCH(QSize, shown);
        WindowFixture f;
        const QString source = f.folder.path() + QStringLiteral("/picked.png");
        QImage image(pixels, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(source));
        f.store->attachImage(source);
        // The pixels are decoded away from the window's thread: the box has its size at once and
        // shows neither the image nor the unavailable line until they come.
        QQuickItem* view = f.item(QStringLiteral("roundedImage"));
        QVERIFY(view->property("loading").toBool());
        QVERIFY(!view->property("available").toBool());
        QCOMPARE(QSize(int(view->width()), int(view->height())), shown);
        QVERIFY(!f.item(QStringLiteral("imageUnavailable"))->isVisible());
        QTRY_VERIFY(view->property("available").toBool());
        QVERIFY(!view->property("loading").toBool());
        f.settle();
        QVERIFY(f.shown(QStringLiteral("pendingImageLine")));
        QVERIFY(f.text(QStringLiteral("pendingImageName")).endsWith(QStringLiteral(".png")));
        QCOMPARE(QSize(int(view->width()), int(view->height())), shown);
        QCOMPARE(WindowFixture::accessibleName(view), QStringLiteral("Attached image"));

        // A file that is not an image shows the unavailable line; the remove button takes it away.
        const QString broken = f.folder.path() + QStringLiteral("/broken.png");
        f.folder.write(QStringLiteral("../broken.png"), QByteArray("not an image"));
        f.store->attachImage(broken);
        QTRY_VERIFY(f.shown(QStringLiteral("imageUnavailable")));
        const QString copy = f.store->pendingImageURL().toLocalFile();
        QVERIFY(QFile::exists(copy));
        f.click(f.named(QStringLiteral("Remove image")));
        QVERIFY(!f.shown(QStringLiteral("pendingImageLine")));
        QVERIFY(!QFile::exists(copy));
    }

    // Dragging selects across the paragraphs of one message, also where a long message is drawn
    // in several text items (and does not scroll the list); Ctrl+C copies the selection; Copy
    // gives the Markdown, the menu plain text, a code block's button its code exactly.
    void selectAndCopy_data() {
        QTest::addColumn<int>("capacity");
        QTest::newRow("one text item") << 0;
        QTest::newRow("a text item per paragraph") << 10;
    }

    void selectAndCopy() {
        QFETCH(int, capacity);
        const QString source = QStringLiteral("First paragraph here.\n\nSecond with **bold**.\n\n```py\nx = "
                                              "a*b*c  # __init__\n```\n\nLast line.");
        WindowFixture f({conversation(QStringLiteral("Copy"), {message(Role::User, QStringLiteral("Show me")),
                                                               message(Role::Assistant, source)})});
        QClipboard* clipboard = QGuiApplication::clipboard();
        QQuickItem* body = f.items(QStringLiteral("messageBody")).last();
        if (capacity > 0) {
            body->property("document").value<QObject*>()->setProperty("chunkCapacity", capacity);
            f.settle(100);
            QCOMPARE(WindowFixture::textItems(body).size(), 4);
        } else {
            QCOMPARE(WindowFixture::textItems(body).size(), 1);
        }
        QQuickItem* list = f.item(QStringLiteral("messageList"));
        const qreal contentY = list->property("contentY").toReal();

        const QPoint from = body->mapToScene(QPointF(1, 4)).toPoint();
        const QPoint to = body->mapToScene(QPointF(body->width() - 2, body->height() - 4)).toPoint();
        QTest::mousePress(f.window, Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 10; ++i)
            QTest::mouseMove(f.window, from + (to - from) * i / 10);
        QTest::mouseRelease(f.window, Qt::LeftButton, Qt::NoModifier, to);
        f.settle();
        const QString selected = body->property("selectedText").toString();
        QVERIFY2(selected.contains(QStringLiteral("First paragraph")) &&
                     selected.contains(QStringLiteral("Last line")),
                 qPrintable(selected));
        QCOMPARE(list->property("contentY").toReal(), contentY);

        clipboard->clear();
        f.key(Qt::Key_C, Qt::ControlModifier);
        QVERIFY(clipboard->text().contains(QStringLiteral("Second with bold")));
        QVERIFY(clipboard->text().contains(QStringLiteral("x = a*b*c  # __init__")));
        // Scrolled far away, the text keeps its selection.
        body->setProperty("viewTop", 100'000);
        body->setProperty("viewBottom", 101'000);
        f.settle();
        QCOMPARE(body->property("selectedText").toString(), selected);
        body->setProperty("viewTop", -qInf());
        body->setProperty("viewBottom", qInf());

        // Ctrl+A selects the whole message.
        f.click(f.items(QStringLiteral("senderLine")).last());
        QTest::mouseClick(f.window, Qt::LeftButton, Qt::NoModifier, body->mapToScene(QPointF(5, 5)).toPoint());
        f.key(Qt::Key_A, Qt::ControlModifier);
        QVERIFY(body->property("selectedText").toString().startsWith(QStringLiteral("First paragraph")));
        QVERIFY(body->property("selectedText").toString().endsWith(QStringLiteral("Last line.")));

        f.click(f.items(QStringLiteral("copyMessageButton")).last());
        QCOMPARE(clipboard->text(), source);
        f.click(f.item(QStringLiteral("copyCodeButton")));
        QCOMPARE(clipboard->text(), QStringLiteral("x = a*b*c  # __init__"));
        QCOMPARE(f.text(QStringLiteral("codeLanguage")), QStringLiteral("py"));

        // The menu: with nothing selected it copies the whole message, as plain text on request.
        f.click(f.item(QStringLiteral("senderLine")));
        f.click(f.items(QStringLiteral("senderLine")).last(), Qt::RightButton);
        QTRY_VERIFY(f.shown(QStringLiteral("menuCopyPlain")));
        f.click(f.item(QStringLiteral("menuCopyPlain")));
        QCOMPARE(
            clipboard->text(),
            QStringLiteral("First paragraph here.\nSecond with bold.\nx = a*b*c  # __init__\nLast line."));
    }

    // While a reply streams the view follows the end only while the reader is there; once they
    // scroll up, it stays put and offers "Jump to latest", which follows again. The token line
    // that ends the reply is in view.
    void followsOnlyAtTheEnd() {
        WindowFixture f({conversation(QStringLiteral("Long"), exchange(30, QStringLiteral("Long")))});
        QQuickItem* list = f.item(QStringLiteral("messageList"));
        auto bottomOf = [&](const QString& name) {
            QQuickItem* item = f.items(name, true).last();
            return item->mapToItem(list, QPointF(0, item->height())).y();
        };
        list->forceActiveFocus();
        f.key(Qt::Key_End);
        QVERIFY(list->property("following").toBool());

        QList<Step> script;
        QString text;
        for (int i = 0; i < 40; ++i) {
            text += QStringLiteral("Line %1 of the answer\n\n").arg(i);
            script << Step::wait(25) << Step::snapshot(text);
        }
        script << Step::wait(200);
        f.model.script(script);
        f.store->setDraft(QStringLiteral("Go"));
        f.store->send();
        QTRY_VERIFY(f.store->messageModel()
                        ->data(f.store->messageModel()->index(61, 0), MessageListModel::TextRole)
                        .toString()
                        .contains(QStringLiteral("Line 5 ")));
        f.settle();
        QVERIFY(qAbs(bottomOf(QStringLiteral("messageBody")) - list->height()) < 80);

        // The reader scrolls up with the wheel: the view stays where they put it.
        QWheelEvent wheel(QPointF(list->width() / 2, 50), list->mapToScene(QPointF(list->width() / 2, 50)),
                          QPoint(), QPoint(0, 600), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.window, &wheel);
        f.settle();
        const qreal readAt = list->property("contentY").toReal();
        QVERIFY(!list->property("following").toBool());
        QTRY_VERIFY(f.shown(QStringLiteral("jumpToLatest")));
        f.settle(300);
        QCOMPARE(list->property("contentY").toReal(), readAt);

        f.click(f.item(QStringLiteral("jumpToLatest")));
        QVERIFY(list->property("following").toBool());
        QTRY_VERIFY(!f.store->isGenerating());
        QTRY_VERIFY(!f.items(QStringLiteral("tokenLine"), true).isEmpty());
        f.settle();
        QTRY_VERIFY(bottomOf(QStringLiteral("tokenLine")) <= list->height() + 1);
        QVERIFY(!f.shown(QStringLiteral("jumpToLatest")));
    }

    // A reply drawn token by token looks as it looks drawn whole, with its code blocks' and
    // tables' backgrounds and grids; a screen reader hears its text once it stops changing.
    void streamedReplyLooksDrawnWhole() {
        WindowFixture f;
        const QString reply = QStringLiteral(
            "## Build\n\nFirst **install** the tools:\n\n```bash\nsudo apt-get install cmake\n```\n\n"
            "| Option | Meaning |\n|---|---:|\n| `-G` | generator |\n| `-B` | folder |\n\n---\n\n"
            "> Note: *nothing* in it is precious.\n\nThen build it.");
        QList<Step> script;
        for (qsizetype n = 3; n < reply.size(); n += 5)
            script << Step::wait(2) << Step::snapshot(reply.first(n));
        script << Step::snapshot(reply) << Step::wait(10'000);
        f.model.script(script);
        f.type(QStringLiteral("Explain"));
        f.key(Qt::Key_Return);
        QAbstractItemModel* messages = f.store->messageModel();
        QTRY_COMPARE(messages->data(messages->index(1, 0), MessageListModel::TextRole).toString(), reply);
        f.settle(100);
        QQuickItem* body = f.items(QStringLiteral("messageBody")).last();
        QQuickItem* row = body->parentItem();
        while (row && !QByteArray(row->metaObject()->className()).startsWith("MessageRow"))
            row = row->parentItem();
        QVERIFY(row);
        const QRect area = body->mapRectToScene(QRectF(0, 0, body->width(), body->height())).toRect();
        const QImage streamed = f.window->grabWindow().copy(area);
        QVERIFY(!WindowFixture::accessibleName(row).contains(QStringLiteral("Then build it.")));

        QTRY_VERIFY(WindowFixture::accessibleName(row).endsWith(QStringLiteral("Then build it.")));
        QVERIFY(WindowFixture::accessibleName(row).contains(QStringLiteral("sudo apt-get install cmake")));
        f.settle(100);
        QCOMPARE(body->mapRectToScene(QRectF(0, 0, body->width(), body->height())).toRect(), area);
        const QImage whole = f.window->grabWindow().copy(area);
        QCOMPARE(streamed, whole);
        QCOMPARE(f.items(QStringLiteral("codeHeader")).size(), 1);
        f.store->stopGeneration();
    }

    // A reply long enough that only the part in view is drawn, streamed in and then scrolled
    // back through, looks at each place as it looks opened fresh there; the code headers in view
    // are shown and those far from it are not.
    void longReplyScrolledBackLooksOpenedFresh() {
        QString reply;
        for (int i = 0; reply.size() < 24'000; ++i)
            reply += QStringLiteral(
                         "## Part %1\n\nSome **text** with `code` and a [link](https://example.org).\n\n"
                         "```cpp\nint part%1() { return %1; }\n```\n\n| A | B |\n|---|---|\n| %1 | x |\n\n")
                         .arg(i);
        QString fault;
        const auto grabAt = [&fault](WindowFixture& f, qreal fraction) {
            auto* list = qobject_cast<QQuickItem*>(f.item(QStringLiteral("messageList")));
            // Until the view is still: the rows are measured as they are reached, and the view
            // gets shorter once "Jump to latest" shows.
            QRectF was;
            for (int i = 0; i < 20; ++i) {
                const qreal originY = list->property("originY").toReal();
                const qreal end = originY + list->property("contentHeight").toReal() - list->height();
                QMetaObject::invokeMethod(list, "userScroll",
                                          Q_ARG(double, originY + fraction * (end - originY)));
                f.settle(100);
                const QRectF now(0, list->property("contentY").toReal(), list->width(), list->height());
                if (i > 0 && now == was) break;
                was = now;
            }
            for (QQuickItem* header : f.items(QStringLiteral("codeHeader"))) {
                const QRectF r = header->mapRectToItem(list, QRectF(0, 0, header->width(), header->height()));
                const bool inView = r.bottom() >= 0 && r.top() <= list->height();
                if (inView && !header->isVisible()) fault = QStringLiteral("a code header in view is hidden");
                if ((r.top() > list->height() + 2000 || r.bottom() < -2000) && header->isVisible())
                    fault = QStringLiteral("a code header far from the view is shown");
            }
            return f.window->grabWindow().copy(
                list->mapRectToScene(QRectF(0, 0, list->width(), list->height())).toRect());
        };
        const QString question = QStringLiteral("Explain");
        QList<QImage> streamed;
        QList<ChatMessage> messages;
        {
            WindowFixture f;
            QList<Step> script;
            for (qsizetype n = 200; n < reply.size(); n += 700)
                script << Step::wait(5) << Step::snapshot(reply.first(n));
            script << Step::snapshot(reply);
            f.model.script(script);
            f.type(question);
            f.key(Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 20'000);
            f.settle(100);
            QVERIFY(WindowFixture::textItems(f.items(QStringLiteral("messageBody")).last()).size() > 2);
            messages = f.store->selectedConversationPtr()->messages;
            for (qreal at : {0.0, 0.5, 1.0})
                streamed << grabAt(f, at);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
        WindowFixture fresh({conversation(QStringLiteral("Explain"), messages)});
        const QList<qreal> places{0.0, 0.5, 1.0};
        for (qsizetype i = 0; i < places.size(); ++i) {
            QCOMPARE(grabAt(fresh, places[i]), streamed[i]);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        }
    }

    // A message drawn in several text items looks as it looks drawn in one: the same spacing
    // where one ends and the next begins, whatever block comes there.
    void severalTextItemsLookLikeOne() {
        const QString source = QStringLiteral(
            "Intro paragraph.\n\n## A heading\n\n- item one\n- item two\n\n```sh\necho hi\n```\n\n"
            "| a | b |\n|---|---|\n| 1 | 2 |\n\n---\n\n> quoted\n\n1. first\n2. second\n\nThe end.");
        WindowFixture f({conversation(QStringLiteral("Looks"), {message(Role::Assistant, source)})},
                        {1100, 900});
        QQuickItem* body = f.items(QStringLiteral("messageBody")).last();
        QObject* doc = body->property("document").value<QObject*>();
        const auto grab = [&] {
            f.settle(100);
            return f.window->grabWindow().copy(
                body->mapRectToScene(QRectF(0, 0, body->width(), body->height())).toRect());
        };
        QCOMPARE(WindowFixture::textItems(body).size(), 1);
        const QImage one = grab();
        doc->setProperty("chunkCapacity", 1); // a text item for each block
        const QImage several = grab();
        QVERIFY(WindowFixture::textItems(body).size() >= 6);
        QCOMPARE(several, one);
    }

    // Text far ahead of the window is drawn over a few frames: all of it in the end, and never
    // with the note for a message too long to show.
    void burstCatchesUp() {
        WindowFixture f;
        QString burst = QStringLiteral("Start\n\n");
        QString last;
        while (burst.size() < 30'000) {
            last = QStringLiteral("number %1.").arg(burst.size());
            burst += QStringLiteral("A line of the *answer* with `code`, %1\n\n").arg(last);
        }
        f.model.script({Step::snapshot(QStringLiteral("Start")), Step::wait(50), Step::snapshot(burst),
                        Step::wait(10'000)});
        f.type(QStringLiteral("Go"));
        f.key(Qt::Key_Return);
        QQuickItem* body = f.items(QStringLiteral("messageBody")).last();
        QElapsedTimer clock;
        clock.start();
        int partial = 0;
        while (!WindowFixture::shownText(body).endsWith(last) && clock.elapsed() < 5000) {
            QVERIFY(f.items(QStringLiteral("cutNote"), true).isEmpty());
            partial += WindowFixture::shownText(body).size() > 100 ? 1 : 0;
            QTest::qWait(2);
        }
        QVERIFY(WindowFixture::shownText(body).endsWith(last));
        QVERIFY(partial > 0); // it was seen drawn in part
        QVERIFY(f.items(QStringLiteral("cutNote"), true).isEmpty());
        f.store->stopGeneration();
    }

    // Direction controls in a title or a message turn only their own text, up to its line end.
    void directionControlsStayPut() {
        WindowFixture f({conversation(QStringLiteral("gpj.\u202Eexe"),
                                      {message(Role::User, QStringLiteral("pay \u202Eto me\nnext line"))})});
        const QString title = f.item(QStringLiteral("conversationTitle"))->property("text").toString();
        QCOMPARE(title, QStringLiteral("\u2068gpj.\u202Eexe\u202C\u2069"));
        QCOMPARE(f.window->title(), title);
        QQuickItem* body = f.item(QStringLiteral("messageBody"));
        QCOMPARE(WindowFixture::shownText(body), QStringLiteral("pay \u202Eto me\u202C\nnext line"));
    }

    // A chat file whose newest message is far too long to draw opens with the message shown cut,
    // and a way to copy all of it.
    void hugeMessage() {
        QString huge;
        const QString line =
            QStringLiteral("0123456789 abcdefghij *klmnop* qrstuvwxyz ABCDEFGHIJ KLMNOPQRS\n");
        while (huge.size() < 10 * 1024 * 1024)
            huge += line;
        huge += QStringLiteral("The end.");
        WindowFixture f({conversation(QStringLiteral("Huge"), {message(Role::User, huge)})});
        QQuickItem* body = f.items(QStringLiteral("messageBody")).first();
        QVERIFY(WindowFixture::shownText(body).size() <= 100'000);
        QVERIFY(WindowFixture::shownText(body).size() > 90'000);
        QTRY_VERIFY(f.shown(QStringLiteral("cutNote")));
        f.item(QStringLiteral("messageList"))->forceActiveFocus();
        f.key(Qt::Key_End);
        f.click(f.item(QStringLiteral("copyWholeButton")));
        QCOMPARE(QGuiApplication::clipboard()->text(), huge);
    }

    // Switching, while the list follows the end, to a conversation of rows much taller than an
    // empty one: the list settles at its end instead of making and dropping rows for good.
    void switchesToTallRowsAndSettles_data() {
        QTest::addColumn<bool>("replyFirst");
        QTest::newRow("first click after start") << false;
        QTest::newRow("after a reply") << true;
    }

    void switchesToTallRowsAndSettles() {
        QFETCH(bool, replyFirst);
        // One reply many times the height of an empty row and of the view.
        QString tall;
        for (int i = 0; i < 12; ++i)
            tall += QStringLiteral("Answer %1\n\n- a\n- b\n\n```\ncode\n```\n").arg(i);
        const QList<ChatMessage> messages{message(Role::User, QStringLiteral("Question about **things**")),
                                          message(Role::Assistant, tall + QStringLiteral("end")),
                                          message(Role::User, QStringLiteral("And one more"))};
        WindowFixture f(
            {conversation(QStringLiteral("Short"), {message(Role::User, QStringLiteral("Hi"))}, 10),
             conversation(QStringLiteral("Tall"), messages, 20)},
            {760, 576});
        if (replyFirst) {
            f.model.script({Step::snapshot(QStringLiteral("Hello."))});
            f.type(QStringLiteral("hi"));
            f.key(Qt::Key_Return);
            QTRY_VERIFY(!f.store->isGenerating());
        }

        // Stuck in layout, the window would never come back from the click.
        std::mutex mutex;
        std::condition_variable done;
        bool clicked = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, 30s, [&] { return clicked; }))
                qFatal("The message list was still laying out rows 30 s after the click");
        });
        f.click(rowTitled(f, QStringLiteral("Tall")));
        {
            std::lock_guard lock(mutex);
            clicked = true;
        }
        done.notify_one();
        watchdog.join();

        QCOMPARE(f.store->selectedTitle(), QStringLiteral("Tall"));
        QQuickItem* list = f.item(QStringLiteral("messageList"));
        QTRY_VERIFY(list->property("atEnd").toBool());
        const QList<QQuickItem*> bodies = f.items(QStringLiteral("messageBody"), true);
        QVERIFY(!bodies.isEmpty());
        for (QQuickItem* body : bodies)
            QVERIFY(!WindowFixture::shownText(body).isEmpty());
    }

    // A chat opens at its end, long answers and cards measured: at start, after the
    // placeholder, from a search and on switching. The view follows while a reply streams, and
    // a move away right after opening stays where the reader put it.
    void keepsTheEndInView() {
        // Long answers with code, tables and quotes, and a card last.
        QString longAnswer;
        for (int i = 0; i < 12; ++i)
            longAnswer += QStringLiteral("Paragraph %1 of a long answer that wraps over a few lines in a "
                                         "column of the usual width, and then some more words.\n\n"
                                         "```sh\nstep %1\nstep %1 again\n```\n\n> quoted %1\n>\n> > inner\n\n"
                                         "| a | b |\n|---|---|\n| %1 | x |\n\n")
                              .arg(i);
        QList<ChatMessage> longChat = exchange(20, QStringLiteral("Long"));
        for (int i = 0; i < 3; ++i)
            longChat << message(Role::User, QStringLiteral("More?")) << message(Role::Assistant, longAnswer);
        ChatMessage carded = message(Role::Assistant, QStringLiteral("Last words"));
        carded.card =
            AnswerCard{QStringLiteral("Plan"),
                       QStringLiteral("A summary long enough to wrap onto a second line in the card."),
                       {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")},
                       {QStringLiteral("Go")}};
        carded.inputTokens = 10;
        carded.outputTokens = 20;
        longChat << message(Role::User, QStringLiteral("And a plan?")) << carded;
        WindowFixture f({conversation(QStringLiteral("Long"), longChat, 10),
                         conversation(QStringLiteral("Other"), exchange(30, QStringLiteral("Other")), 20),
                         conversation(QStringLiteral("Empty"), {}, 30)});
        auto list = [&] { return f.item(QStringLiteral("messageList")); };
        // The first message's row is at the head of the view, below the column's padding.
        auto firstInView = [&] {
            for (QQuickItem* sender : f.items(QStringLiteral("senderLine"), true)) {
                QQuickItem* row = sender->parentItem()->parentItem();
                if (row->property("index").toInt() == 0)
                    return qAbs(row->mapToItem(list(), QPointF(0, 0)).y() - 24) < 1.5;
            }
            return false;
        };
        // The last message's row is built and ends at the foot of the view, above the column's
        // padding.
        auto lastInView = [&] {
            const int last = f.store->messageModel()->rowCount() - 1;
            for (QQuickItem* sender : f.items(QStringLiteral("senderLine"), true)) {
                QQuickItem* row = sender->parentItem()->parentItem();
                if (row->property("index").toInt() != last) continue;
                const qreal bottom = row->mapToItem(list(), QPointF(0, row->height())).y();
                return qAbs(bottom - (list()->height() - 24)) < 1.5;
            }
            return false;
        };
        // ... and stays so once the rows around it are measured.
        auto endsInView = [&] {
            QTRY_VERIFY(lastInView());
            f.settle(150);
            QVERIFY(lastInView());
        };
        QVERIFY(list());
        endsInView();
        QVERIFY(f.shown(QStringLiteral("cardTitle")));
        QVERIFY(!f.shown(QStringLiteral("jumpToLatest")));

        // Straight after opening, Home goes to the top and stays there while the rows it
        // reaches are measured.
        list()->forceActiveFocus();
        f.key(Qt::Key_Home);
        f.settle(300);
        QVERIFY(firstInView());
        QVERIFY(!list()->property("following").toBool());
        QVERIFY(f.shown(QStringLiteral("jumpToLatest")));
        f.key(Qt::Key_End);
        QTRY_VERIFY(lastInView());

        // The reply stays open well past the checks made while it streams, however slowly a
        // loaded machine gets to them.
        f.model.script({Step::wait(30), Step::snapshot(QStringLiteral("First words")), Step::wait(30),
                        Step::snapshot(QStringLiteral("First words\nand\nmany\nmore\nlines\nof\ntext")),
                        Step::wait(2500)});
        f.type(QStringLiteral("Go on"));
        f.key(Qt::Key_Return);
        QVERIFY(f.store->isGenerating());
        QTRY_VERIFY(lastInView());
        QTRY_VERIFY(f.store->messageModel()
                        ->data(f.store->messageModel()->index(f.store->messageModel()->rowCount() - 1, 0),
                               MessageListModel::TextRole)
                        .toString()
                        .endsWith(QStringLiteral("text")));
        f.settle();
        QVERIFY(lastInView());
        QTRY_VERIFY_WITH_TIMEOUT(!f.store->isGenerating(), 20'000);

        // Another conversation opens at its end, and so does one found by a search.
        list()->setProperty("contentY", list()->property("originY"));
        f.click(rowTitled(f, QStringLiteral("Other")));
        endsInView();
        f.item(QStringLiteral("searchField"))->setProperty("text", QStringLiteral("Long"));
        f.settle();
        f.click(rowTitled(f, QStringLiteral("Long")));
        endsInView();
        f.item(QStringLiteral("searchField"))->setProperty("text", QString());
        f.settle();

        // Through the placeholder the list is built anew, and opens at the end too.
        f.click(rowTitled(f, QStringLiteral("Empty")));
        QVERIFY(f.shown(QStringLiteral("placeholder")));
        f.click(rowTitled(f, QStringLiteral("Other")));
        QVERIFY(list());
        endsInView();
    }
};

// The composer.
class ComposerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void returnAndShiftReturn() {
        WindowFixture f;
        f.model.script({Step::snapshot(QStringLiteral("Hi!"))});
        QQuickItem* editor = f.item(QStringLiteral("messageEditor"));

        // Nothing to send: Return neither sends nor breaks the line.
        f.type(QStringLiteral("   "));
        f.key(Qt::Key_Return);
        QCOMPARE(f.store->draft(), QStringLiteral("   "));
        QCOMPARE(f.store->messageModel()->rowCount(), 0);

        // Shift+Return breaks the line and sends nothing.
        f.store->setDraft(QString());
        f.type(QStringLiteral("Hello"));
        f.key(Qt::Key_Return, Qt::ShiftModifier);
        f.type(QStringLiteral("there"));
        QCOMPARE(f.store->draft(), QStringLiteral("Hello\nthere"));
        QCOMPARE(editor->property("text").toString(), QStringLiteral("Hello\nthere"));
        QCOMPARE(f.store->messageModel()->rowCount(), 0);

        // Return sends and leaves the editor empty.
        f.key(Qt::Key_Return);
        QCOMPARE(f.store->messageModel()->rowCount(), 2);
        QCOMPARE(editor->property("text").toString(), QString());
        QTRY_VERIFY(!f.store->isGenerating());
        QVERIFY(f.shown(QStringLiteral("messageList")));

        // Ctrl+Return sends too.
        f.model.script({Step::snapshot(QStringLiteral("Again"))});
        f.type(QStringLiteral("More"));
        f.key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(f.store->messageModel()->rowCount(), 4);
        QTRY_VERIFY(!f.store->isGenerating());
    }

    // Ctrl+Return and Ctrl+Enter send from anywhere in the window, not only from the editor, and
    // only what can be sent.
    void ctrlReturnOutsideTheEditor() {
        WindowFixture f({conversation(QStringLiteral("Chat"), exchange(1))});
        QQuickItem* list = f.item(QStringLiteral("conversationList"));
        int rows = f.store->messageModel()->rowCount();
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::KeypadModifier}) {
            const int key = modifiers & Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return;
            list->forceActiveFocus();
            QVERIFY(!f.item(QStringLiteral("messageEditor"))->hasActiveFocus());
            f.key(key, modifiers); // nothing to send yet
            QCOMPARE(f.store->messageModel()->rowCount(), rows);
            f.store->setDraft(QStringLiteral("From the list"));
            f.settle();
            list->forceActiveFocus();
            f.key(key, modifiers);
            QCOMPARE(f.store->messageModel()->rowCount(), rows + 2);
            QCOMPARE(f.store->draft(), QString());
            QTRY_VERIFY(!f.store->isGenerating());
            rows += 2;
        }
    }

    void sendEnabled_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("image");
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false << true << false;
        QTest::newRow("whitespace") << QStringLiteral(" \n\t") << false << true << false;
        QTest::newRow("text") << QStringLiteral("hi") << false << true << true;
        QTest::newRow("whitespace and image") << QStringLiteral("  ") << true << true << true;
        QTest::newRow("text, model unavailable") << QStringLiteral("hi") << false << false << false;
    }

    void sendEnabled() {
        QFETCH(QString, draft);
        QFETCH(bool, image);
        QFETCH(bool, available);
        QFETCH(bool, enabled);
        WindowFixture f;
        if (!available) f.model.setAvailability(ModelAvailability::ModelNotReady);
        if (image) {
            QImage pixels(8, 8, QImage::Format_RGB32);
            pixels.fill(Qt::red);
            const QString path = f.folder.path() + QStringLiteral("/dot.png");
            QVERIFY(pixels.save(path));
            f.store->attachImage(path);
        }
        f.store->setDraft(draft);
        f.settle();
        QQuickItem* send = f.item(QStringLiteral("sendButton"));
        QVERIFY(send->isVisible());
        QCOMPARE(send->isEnabled(), enabled);
        f.item(QStringLiteral("messageEditor"))->forceActiveFocus();
        f.key(Qt::Key_Return);
        QCOMPARE(f.store->messageModel()->rowCount(), enabled ? 2 : 0);
        if (!enabled) QCOMPARE(f.store->draft(), draft); // no line break added
    }

    void sendAndStopExchange() {
        WindowFixture f;
        f.model.script({Step::snapshot(QStringLiteral("Thinking")), Step::wait(10'000)});
        f.type(QStringLiteral("Question"));
        f.click(f.item(QStringLiteral("sendButton")));
        QVERIFY(f.store->isGenerating());
        QVERIFY(f.shown(QStringLiteral("stopButton")));
        QVERIFY(!f.shown(QStringLiteral("sendButton")));

        // A draft typed during the reply waits; Return does not send it.
        f.type(QStringLiteral("Next"));
        f.key(Qt::Key_Return);
        QCOMPARE(f.store->messageModel()->rowCount(), 2);
        QCOMPARE(f.store->draft(), QStringLiteral("Next"));

        f.click(f.item(QStringLiteral("stopButton")));
        QVERIFY(!f.store->isGenerating());
        QVERIFY(!f.shown(QStringLiteral("stopButton")));
        QVERIFY(f.shown(QStringLiteral("sendButton")));
        QVERIFY(f.item(QStringLiteral("sendButton"))->isEnabled());
    }

    void replyStyleAndMeter() {
        WindowFixture f;
        QQuickItem* structured = f.named(QStringLiteral("Structured"));
        f.click(structured);
        QCOMPARE(f.store->replyStyle(), ReplyStyle::Structured);
        QVERIFY(structured->property("checked").toBool());
        QVERIFY(!f.named(QStringLiteral("Chat"))->property("checked").toBool());
        f.store->setReplyStyle(ReplyStyle::Chat);
        f.settle();
        QVERIFY(!structured->property("checked").toBool());
        QVERIFY(f.named(QStringLiteral("Chat"))->property("checked").toBool());

        QCOMPARE(f.text(QStringLiteral("contextMeter")), QStringLiteral("Context 0 / 4096 tokens"));
        f.model.script({Step::snapshot(QStringLiteral("ok"))});
        f.type(QStringLiteral("Count these words please"));
        f.key(Qt::Key_Return);
        QTRY_VERIFY(!f.store->isGenerating());
        QVERIFY(f.store->contextTokens() > 0);
        QCOMPARE(f.text(QStringLiteral("contextMeter")),
                 QStringLiteral("Context %1 / 4096 tokens").arg(f.store->contextTokens()));
        // A new chat sets the first number back to 0.
        f.key(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(f.text(QStringLiteral("contextMeter")), QStringLiteral("Context 0 / 4096 tokens"));
    }

    void narrowForms() {
        WindowFixture f({}, {1100, 600});
        QQuickItem* options = f.item(QStringLiteral("optionsRow"));
        QVERIFY(options->property("wide").toBool());
        QVERIFY(f.shown(QStringLiteral("privacyWide")));
        QVERIFY(!f.shown(QStringLiteral("privacyNarrow")));

        // Wide exactly while the control, 12, 8, 12 and the meter fit.
        QQuickItem* meterText = f.item(QStringLiteral("contextMeter"));
        const qreal natural = 240 + 12 + 8 + 12 + meterText->implicitWidth();
        const qreal laidOut = options->width();
        options->setWidth(natural);
        QVERIFY(options->property("wide").toBool());
        options->setWidth(natural - 1);
        QVERIFY(!options->property("wide").toBool());
        options->setWidth(laidOut);

        dragSidebarTo(f, 840);
        QVERIFY(f.item(QStringLiteral("sidebar"))->width() > 800);
        QVERIFY(!options->property("wide").toBool());
        QQuickItem* picker = f.item(QStringLiteral("replyStyleControl"));
        QQuickItem* meter = f.item(QStringLiteral("contextMeter"));
        QVERIFY(meter->y() >= picker->y() + picker->height());
        QCOMPARE(meter->x(), picker->x());
        QVERIFY(!f.shown(QStringLiteral("privacyWide")));
        QVERIFY(f.shown(QStringLiteral("privacyNarrow")));
        // The meter keeps its whole text.
        QVERIFY(meter->width() >= meter->property("implicitWidth").toReal());
    }
};

// The window at rest: a focused editor's cursor stops blinking, and then nothing is drawn.
class IdleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cursorStopsBlinkingAndTheWindowRests() {
        WindowFixture f;
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        QVERIFY(flash > 0);
        const CursorBlinkTimeout blink(300);
        f.item(QStringLiteral("messageEditor"))->forceActiveFocus();
        int frames = 0;
        connect(f.window, &QQuickWindow::frameSwapped, this, [&frames] { ++frames; });
        QTRY_COMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
        QTest::qWait(1000); // the editor's focus frame fades in
        frames = 0;
        QTest::qWait(1500); // three blink periods of the platform's cursor
        QCOMPARE(frames, 0);
        // Typing brings the blinking back.
        f.type(QStringLiteral("a"));
        QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), flash);
        QVERIFY(blink.isBlinking());
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    prepareWindowSystem();
    return runTests<ShellTest, MessageListTest, ComposerTest, IdleTest>(argc, argv);
}

#include "tst_window.moc"
