// A test-only launcher: the real window over a scripted model and a few sample chats, for trying
// the window by hand and for screenshots. Not part of the application.
//
//   vellicor-demo [--scene NAME] [--shot FILE.png] [--size WIDTHxHEIGHT] [--wait MS] [--dark]
//                 [--scroll PIXELS]
//
// Scenes: chats (default), stream, structured, notready, error, documents, empty, many, markdown
// (long answers with code, lists, tables and quotes).

#include "core/chatfile.h"
#include "core/chatstore.h"
#include "model/structuredanswer.h"
#include "ui/uisetup.h"

#include "darkpalette.h"
#include "scriptedmodel.h"
#include "testrecords.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

// Has to stand at global scope, outside any namespace: the macro defines a static object that
// registers a QML plugin linked into the executable, which the QML engine cannot find otherwise.
Q_IMPORT_QML_PLUGIN(VellicorPlugin)

using namespace vellicor;
using testing::Step;

namespace {

// Builds a chat record whose last update lies the given number of minutes before now, in UTC: 60
// gives a time 3600 seconds back. Ages are relative, so the samples look equally recent whenever
// the demo runs.
Conversation conversation(const QString& title, QList<ChatMessage> messages, int minutesAgo) {
    Conversation c;
    c.title = title;
    c.messages = std::move(messages);
    c.updatedAt = Timestamp::fromDateTime(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
    return c;
}

// Returns the base chats, newest first at 5, 60, 600 and 6000 minutes. main picks "Weekly plan" by
// its index 1 for the structured scene, so a chat inserted before it changes what that scene
// shows.
QList<Conversation> sampleChats(const QString& imageName) {
    ChatMessage question =
        message(Role::User,
                QStringLiteral("How do I keep a sourdough starter alive while I travel for **two weeks**?"));
    ChatMessage answer =
        message(Role::Assistant,
                QStringLiteral(
                    "You have a few options:\n\n"
                    "- Feed it, let it rise for *an hour*, then put it in the fridge.\n"
                    "- Dry some on baking paper as a `backup`.\n\n"
                    "When you are back, feed it twice a day for **two or three days**. ~~Do not freeze it.~~ "
                    "More at <https://example.org/starter>."));
    answer.toolEvents = QList<ToolEvent>{
        {QStringLiteral("call_1"), QStringLiteral("currentDate"), QStringLiteral("Completed")}};
    answer.inputTokens = 212;
    answer.outputTokens = 96;

    ChatMessage planQuestion =
        message(Role::User, QStringLiteral("Plan my week around the two deadlines in my notes."));
    // The text stays empty because this answer carries its content in the card: title, summary,
    // key points and next steps, in that order.
    ChatMessage plan = message(Role::Assistant, QString());
    plan.card = AnswerCard{
        QStringLiteral("A week with two deadlines"),
        QStringLiteral("Front-load the report, keep Wednesday for review, and leave Friday light."),
        {QStringLiteral("Report draft due Thursday"), QStringLiteral("Slides due Friday noon"),
         QStringLiteral("Review meeting on Wednesday")},
        {QStringLiteral("Block Monday and Tuesday mornings for the report"),
         QStringLiteral("Ask for feedback on Wednesday")}};
    plan.toolEvents = QList<ToolEvent>{
        {QStringLiteral("call_1"), QStringLiteral("currentDate"), QStringLiteral("Completed")},
        {QStringLiteral("call_2"), QStringLiteral("searchDocuments"), QStringLiteral("Completed")}};
    plan.inputTokens = 1480;
    plan.outputTokens = 233;

    ChatMessage receipt = message(Role::User, QStringLiteral("What does this receipt say?"));
    // Only the bare file name is stored. It has to equal the name under which main saves the
    // picture in the Images folder, which is why both come from the same string.
    receipt.imageFilename = imageName;
    ChatMessage receiptAnswer = message(
        Role::Assistant, QStringLiteral("The receipt is from a bakery: 2 loaves, 1 coffee, total 9.40."));
    receiptAnswer.toolEvents = QList<ToolEvent>{
        {QStringLiteral("call_1"), QStringLiteral("recognizeText"), QStringLiteral("Completed")}};
    receiptAnswer.inputTokens = 350;
    receiptAnswer.outputTokens = 28;

    return {
        conversation(QStringLiteral("Sourdough while travelling"), {question, answer}, 5),
        conversation(QStringLiteral("Weekly plan"), {planQuestion, plan}, 60),
        conversation(QStringLiteral("Receipt"), {receipt, receiptAnswer}, 600),
        conversation(
            QStringLiteral("A conversation with a title far too long for the sidebar to show in full"),
            {message(Role::User, QStringLiteral("Hi")), message(Role::Assistant, QStringLiteral("Hello!"))},
            6000)};
}

// A long answer with the block Markdown models write: headings, lists with code, tables, quotes.
Conversation markdownChat() {
    ChatMessage question =
        message(Role::User, QStringLiteral("How do I build the project and clean up after?"));
    // The indentation inside the text matters. Three spaces before the bash fence keep it inside
    // item 1, and the same three make the two options a nested list under item 2; with less, the
    // numbered list would be broken up. The code blocks also hold asterisks, angle brackets and an
    // ampersand that must come out literally.
    ChatMessage answer = message(
        Role::Assistant,
        QStringLiteral(
            "## Building\n\nYou need a **compiler**, `cmake` and `ninja`. See the "
            "[build guide](https://example.org/build).\n\n"
            "1. Install the tools:\n"
            "   ```bash\n   sudo apt-get install -y build-essential cmake ninja-build\n   ```\n"
            "2. Configure once:\n"
            "   - `cmake -S . -B build -G Ninja`\n"
            "   - or pick a preset, with nested *options*\n"
            "3. Build with `ninja -C build`.\n\n"
            "```python\nimport sys\n\nif __name__ == \"__main__\":\n    sys.exit(main(sys.argv[1:]))  # "
            "a*b*c\n```\n\n"
            "| Option | Default | Meaning |\n|:---|:---:|---:|\n| `-G` | Make | the generator |\n"
            "| `-DCMAKE_BUILD_TYPE` | none | the configuration |\n\n"
            "> Note: the build folder can go at any time.\n\n"
            "---\n\n"
            "### Cleaning up\n\n"
            "```sh\nfind . -name '*.o' -exec rm {} \\;\nstd::vector<std::string>& names = all();\n```\n\n"
            "That removes objects from `__init__.py` folders too."));
    answer.inputTokens = 812;
    answer.outputTokens = 264;

    ChatMessage quoteQuestion =
        message(Role::User, QStringLiteral("What did the reviewers say about the release notes?"));
    // The lines with only quote marks are needed. Without the bare ">" after the third-level
    // quote, Markdown would read "Steps they asked for" as a continuation of that inner paragraph
    // instead of returning to the outer level. Likewise, the two spaces before "> Ship the notes"
    // place that quote inside its list item.
    ChatMessage quotes = message(
        Role::Assistant,
        QStringLiteral(
            "Two reviewers answered. The first wrote:\n\n"
            "> The notes are clear, but the upgrade section needs an example. Readers who skip the "
            "changelog will not know that the configuration file moved, and the old path is read "
            "only once more before it is ignored.\n>\n"
            "> > **Earlier comment:** mention the new default for `--jobs`.\n> >\n"
            "> > > And say *why* it changed.\n>\n"
            "> Steps they asked for:\n>\n"
            "> 1. Back up `~/.config/tool.conf`.\n"
            "> 2. Run the migration:\n>    ```sh\n>    tool migrate --from ~/.config/tool.conf\n>    ```\n"
            "> 3. Check the result.\n\n"
            "The second reviewer only left a table of the open points:\n\n"
            "| Point | Owner | State |\n|---|---|---|\n| Upgrade example | Dana | open |\n"
            "| Default for `--jobs` | Sam | done |\n\n"
            "- In the list of follow-ups, one quote:\n\n"
            "  > Ship the notes with the release, not a day after.\n\n"
            "- And a plain item after it.\n\n"
            "> A last, short quote.\n\n"
            "That is everything in the thread."));
    quotes.inputTokens = 1024;
    quotes.outputTokens = 311;
    return conversation(QStringLiteral("Build and clean up"), {question, answer, quoteQuestion, quotes}, 1);
}

// Snapshots that reveal the text word by word.
QList<Step> streamed(const QString& text, int delayMs) {
    // Each snapshot holds the whole text so far, not just the new word: "a b" gives wait, "a",
    // wait, "a b". Empty text still gives one wait and one empty snapshot, since split returns a
    // single empty part.
    QList<Step> steps;
    // Splits at spaces only, so line breaks stay inside a word and survive: "documents.\n1."
    // arrives in one step.
    const QStringList words = text.split(u' ');
    QString sofar;
    for (const QString& w : words) {
        sofar += (sofar.isEmpty() ? QString() : QStringLiteral(" ")) + w;
        steps.append(Step::wait(delayMs));
        steps.append(Step::snapshot(sofar));
    }
    return steps;
}

// Adds the same script to the model count times, each with a tool call, its output and then the
// streamed text. The structured answer is handed over next to the steps, as separate content with
// its own wording.
void scriptReplies(testing::ScriptedModel& model, int count) {
    const QString reply = QStringLiteral(
        "Here is what I found. The **first** step is to check the *date*, then `search` your documents.\n"
        "1. Read the notes\n2. Write the summary\n\nThat is all for now.");
    StructuredAnswer answer{QStringLiteral("Answer card"),
                            QStringLiteral("A short summary of the answer."),
                            {QStringLiteral("A key point"), QStringLiteral("Another key point")},
                            {QStringLiteral("A next step")}};
    for (int i = 0; i < count; ++i) {
        // The output names the id of the call before it, "call_date"; the two must stay equal to
        // belong together. The arguments are an empty JSON object.
        QList<Step> steps{Step::toolCalls({{QStringLiteral("call_date"), QStringLiteral("currentDate"),
                                            QStringLiteral("{}")}}),
                          Step::wait(200), Step::toolOutput(QStringLiteral("call_date"))};
        // The reply splits into 27 words, so its waits add up to 1620 ms, or 1820 ms with the tool
        // call. A stream shot at the default 600 ms therefore falls in the middle of the answer.
        steps += streamed(reply, 60);
        model.script(steps, answer.toContent());
    }
}

} // namespace

// Writes the scene's files into a temporary folder, then builds the model, the store and the
// window over them, and last sets timers that act once the event loop runs. That order matters:
// the data and the model's state must be in place before the store is created. The exit code is 1
// if no window loads, 2 if the screenshot cannot be saved.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("scene"), QStringLiteral("What to show."), QStringLiteral("name"),
                      QStringLiteral("chats")});
    parser.addOption(
        {QStringLiteral("shot"), QStringLiteral("Save a screenshot and quit."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                      QStringLiteral("1180x760")});
    parser.addOption({QStringLiteral("dark"), QStringLiteral("As under a dark desktop colour scheme.")});
    parser.addOption({QStringLiteral("wait"), QStringLiteral("Milliseconds before the shot."),
                      QStringLiteral("ms"), QStringLiteral("600")});
    parser.addOption({QStringLiteral("scroll"),
                      QStringLiteral("Scroll the messages up this far from the end."),
                      QStringLiteral("pixels")});
    // Ends the process on an unknown option. It runs before the temporary folder is made, because
    // such an exit skips the destructors of local objects. A scene name is not checked: an unknown
    // one shows the base chats and no documents.
    parser.process(app);
    const QString scene = parser.value(QStringLiteral("scene"));

    // Removed with its contents when main returns. Being declared before the model, store and
    // engine, it is destroyed after them, so the folder exists for as long as they do.
    QTemporaryDir data;
    // On Linux, QStandardPaths takes the data location from this variable, so lookups made through
    // it from here on land in the temporary folder too.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const QString appFolder = data.path() + QStringLiteral("/Vellicor");
    // Saving an image or opening a file does not create missing folders, so these come first.
    // mkpath also creates the application folder above them.
    QDir().mkpath(appFolder + QStringLiteral("/Images"));
    QDir().mkpath(appFolder + QStringLiteral("/Documents"));

    // A small picture for the receipt chat.
    QImage picture(480, 300, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so the background must be filled before the lines are
    // drawn.
    picture.fill(QColor(0xe9, 0xdc, 0xc5));
    for (int y = 40; y < 260; y += 28)
        for (int x = 60; x < 420; ++x)
            picture.setPixelColor(x, y + (x % 7 == 0 ? 1 : 0), QColor(0x55, 0x4a, 0x3c));
    const QString imageName = QStringLiteral("7A1F0C2E-3B4D-4E5F-8A9B-0C1D2E3F4A5B.png");
    picture.save(appFolder + QStringLiteral("/Images/") + imageName);

    // The empty scene gets no chat file at all, rather than a file with an empty list.
    if (scene != QLatin1String("empty")) {
        // The file is closed, and its buffer flushed, at the end of this block, well before the
        // store is created. Keep the block if the code is rearranged.
        QFile file(appFolder + QStringLiteral("/conversations.json"));
        file.open(QIODevice::WriteOnly);
        QList<Conversation> chats = sampleChats(imageName);
        if (scene == QLatin1String("markdown")) chats.prepend(markdownChat());
        if (scene == QLatin1String("many")) {
            // Many chats, emoji and other scripts among them.
            const QStringList topics{QStringLiteral("Trip to Kyoto 🗾"),  QStringLiteral("東京の天気"),
                                     QStringLiteral("Birthday ideas 🎂"), QStringLiteral("한국어 공부"),
                                     QStringLiteral("Tax return 2026"),  QStringLiteral("Garden 🌱 plan"),
                                     QStringLiteral("读书笔记"),         QStringLiteral("Bike repair")};
            // Each of the 8 topics comes up five times, and the number keeps the titles distinct:
            // the first topic returns as number 9. Ages run from 7000 to 10510 minutes, all older
            // than the base chats, so the list stays newest first.
            for (int i = 0; i < 40; ++i)
                chats.append(conversation(topics[i % topics.size()] + QStringLiteral(" %1").arg(i + 1),
                                          {message(Role::User, QStringLiteral("Hello 👋 こんにちは")),
                                           message(Role::Assistant, QStringLiteral("Hi! 你好 🙂"))},
                                          7000 + i * 90));
            chats.prepend(conversation(
                QStringLiteral("旅行の計画 ✈️"),
                {message(Role::User, QStringLiteral("京都で三日間、何をすればいいですか？ 🍵")),
                 message(Role::Assistant,
                         QStringLiteral(
                             "**一日目**: 清水寺と祇園 ⛩️\n**二日目**: 嵐山の竹林 "
                             "🎋\n**三日目**: 伏見稲荷大社 🦊"))},
                1));
        }
        file.write(QByteArray::fromStdString(chatfile::encode(chats)));
    }
    {
        QFile file(appFolder + QStringLiteral("/Documents/documents.json"));
        file.open(QIODevice::WriteOnly);
        // The two string pieces join into one JSON array, the first opening it and the second
        // closing it. Other scenes get an empty array, so the file exists in every scene.
        if (scene == QLatin1String("documents") || scene == QLatin1String("chats") ||
            scene == QLatin1String("stream"))
            file.write(
                R"([{"id":"6B1A3C1E-0D3B-4B8E-9B43-9A1D6F3E2A11","name":"project-notes.md","filename":"6B1A3C1E-0D3B-4B8E-9B43-9A1D6F3E2A11.md","addedAt":700000000},)"
                R"({"id":"0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70","name":"Quarterly report with a rather long file name.pdf","filename":"0F6E7D2C-6C1B-4E55-8F0A-2E3D4C5B6A70.pdf","addedAt":700000100}])");
        else
            file.write("[]");
    }

    // Needs the application object, and comes before the window is loaded so that the first frame
    // already has the dark colours.
    if (parser.isSet(QStringLiteral("dark"))) QGuiApplication::setPalette(testing::darkPalette());
    prepareWindowSystem();
    testing::ScriptedModel model;
    model.contextSizeValue = 8192;
    scriptReplies(model, 100);
    // Set before the store exists, so the store meets the unavailable model from the start rather
    // than as a later change.
    if (scene == QLatin1String("notready")) model.availabilityValue = ModelAvailability::ModelNotReady;
    if (scene == QLatin1String("error")) model.availabilityValue = ModelAvailability::ModelNotEnabled;

    // The store holds on to neither order nor lifetime by itself: locals are destroyed in reverse,
    // so the engine with its window goes first, then the store, then the model it points to.
    ChatStore store(&model, appFolder);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine, &store);
    if (!window) return 1;
    // "1180x760" splits into 1180 and 760. A value that does not give exactly two parts, such as
    // "1180", leaves the window at the size it was loaded with.
    const QStringList size = parser.value(QStringLiteral("size")).split(u'x');
    if (size.size() == 2) window->resize(size[0].toInt(), size[1].toInt());

    // No picture of this name is ever written, so this scene shows a failed attachment on top of
    // the model that is not enabled.
    if (scene == QLatin1String("error"))
        store.attachImage(appFolder + QStringLiteral("/no-such-picture.png"));
    if (scene == QLatin1String("structured")) {
        store.selectConversation(store.conversations().at(1).id);
    }
    // The draft is set at once, but sending waits 100 ms, until the event loop is running and the
    // window is up. The timer is tied to the store, so it cannot fire after the store is gone.
    if (scene == QLatin1String("stream")) {
        store.setDraft(QStringLiteral("What should I do first?"));
        QTimer::singleShot(100, &store, [&store] { store.send(); });
    }

    if (parser.isSet(QStringLiteral("scroll"))) {
        const int up = parser.value(QStringLiteral("scroll")).toInt();
        // Runs 400 ms before the shot, at 200 ms by default, so the list has time to settle at its
        // new position before the picture is taken.
        QTimer::singleShot(parser.value(QStringLiteral("wait")).toInt() - 400, window, [window, up] {
            // Depth-first search that returns the first match. It walks the visual tree through
            // childItems, because QML items need not be QObject children of the item they appear
            // in. A std::function is used so that the lambda can call itself.
            std::function<QQuickItem*(QQuickItem*)> find = [&](QQuickItem* item) -> QQuickItem* {
                if (item->objectName() == QLatin1String("messageList")) return item;
                for (QQuickItem* child : item->childItems())
                    if (QQuickItem* found = find(child)) return found;
                return nullptr;
            };
            // scrollBy is called by name through the meta-object system, so the name and the
            // double argument must match its declaration. The sign is turned round because the
            // option counts upwards: 300 becomes -300. If the list is not found, the run goes on
            // and a requested shot is still taken.
            if (QQuickItem* list = find(window->contentItem()))
                QMetaObject::invokeMethod(list, "scrollBy", Q_ARG(double, -up));
            else
                qWarning("no message list to scroll");
        });
    }
    if (parser.isSet(QStringLiteral("shot"))) {
        const QString shot = parser.value(QStringLiteral("shot"));
        // The delay lets the window load and draw before it is captured. The file extension
        // decides the image format, and an empty capture also fails to save, giving exit code 2.
        // Without this option the demo runs until its window is closed.
        QTimer::singleShot(parser.value(QStringLiteral("wait")).toInt(), window, [window, shot] {
            const QImage image = window->grabWindow();
            QGuiApplication::exit(image.save(shot) ? 0 : 2);
        });
    }
    return QGuiApplication::exec();
}
