// From no engine and no model to a chosen model, through the window.

#include "models/modelsetup.h"
#include "ui/uisetup.h"

#include "httptestserver.h"
#include "windowfixture.h"

#include <QDesktopServices>
#include <QSignalSpy>

using namespace vellicor;
using namespace vellicor::testing;
using models::ModelSetup;

namespace {

// Receives what the window hands to the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // QDesktopServices keeps one handler per scheme for the whole process and finds the method by
    // the name given here, so open must stay a slot that takes a QUrl.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration would otherwise reach past this object's life; taking it back gives file
    // URLs to the desktop again for the tests that follow.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Makes the parent folders first, since QFile does not create them. The bytes are flushed when f
// closes on return. A failing QVERIFY leaves only this helper; the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The window over a scripted model, with the model setup the application gives it.
struct OnboardingFixture {
    // Must stay declared before f: the callback given to f assigns it while f is being
    // constructed, and members are destroyed in reverse, so the window and its store go before the
    // setup they use.
    std::unique_ptr<ModelSetup> setup;
    QTemporaryDir elsewhere;
    WindowFixture f;

    // The callback runs inside the construction of f, once the store exists. It fills the models
    // folder, makes the setup, connects it and only then sets the availability. The pointer it
    // returns is borrowed; the unique_ptr keeps ownership.
    explicit OnboardingFixture(ModelAvailability availability, const QStringList& models = {})
        : f({}, {1100, 720}, {}, [this, availability, models](ChatStore* store) {
            const QString folder = QDir::fromNativeSeparators(store->modelsFolder());
            // The size follows the position in the list: the first name gets ggufBytes(1000), the
            // second ggufBytes(2000), so two models differ in their content.
            for (const QString& name : models)
                writeFile(folder + u'/' + name, ggufBytes(1000 + 1000 * models.indexOf(name)));
            setup = std::make_unique<ModelSetup>(ModelSetup::Options{folder});
            connectModelSetup(store, setup.get());
            // The cast is unchecked and holds only while the store's model is a ScriptedModel.
            static_cast<ScriptedModel*>(store->model())->setAvailability(availability);
            return setup.get();
        }) {}

    [[nodiscard]] QString folder() const { return setup->modelsFolder(); }
    // Searches the window's whole QObject tree, visible or not, and gives null when nothing has
    // the name.
    QObject* dialog(const char* name) const {
        return f.window->findChild<QObject*>(QString::fromLatin1(name));
    }
    // What choosing a file in the picker does.
    void pick(const QString& path, bool projector) const {
        // The method is looked up by name at run time, so its name and its argument types, QUrl
        // then bool, have to match what modelDialogs declares; otherwise the call returns false
        // and the check fails.
        QVERIFY(QMetaObject::invokeMethod(dialog("modelDialogs"), "beginAdding",
                                          Q_ARG(QUrl, QUrl::fromLocalFile(path)), Q_ARG(bool, projector)));
        f.settle();
    }
    // Returns the first visible item of this name anywhere below the window's content item, or
    // null. Tests use the null to show that something is not on screen, so a hidden item of the
    // same name must not count.
    QQuickItem* popupItem(const QString& objectName) const {
        for (QQuickItem* item : WindowFixture::allItems(f.window->contentItem()))
            if (item->objectName() == objectName && item->isVisible()) return item;
        return nullptr;
    }
};

} // namespace

// Each test builds its own OnboardingFixture, with the availability that puts the window in the
// state it needs, so no test depends on the order they run in.
class OnboardingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void noEngineSaysHowToGetOne() {
        OnboardingFixture o(ModelAvailability::DeviceNotEligible);
        QVERIFY(o.f.shown(QStringLiteral("engineHelpText")));
        QVERIFY(
            o.f.text(QStringLiteral("engineHelpText")).contains(QStringLiteral("scripts/install-engine")));
        QVERIFY(o.f.item(QStringLiteral("engineHelpText"))->property("selectByMouse").toBool());
        QVERIFY(!o.f.shown(QStringLiteral("getModelRow")));
    }

    void noModelLeadsToTheFolder() {
        // Declared before the fixture so that it outlives the window, which may hand over URLs
        // until it is gone.
        UrlCatcher desktop;
        OnboardingFixture o(ModelAvailability::ModelNotEnabled);
        QVERIFY(!o.f.shown(QStringLiteral("engineHelpText")));
        QVERIFY(o.f.shown(QStringLiteral("getModelRow")));
        // The message names the folder, and can be selected to copy it.
        QQuickItem* message = o.f.item(QStringLiteral("availabilityText"));
        QVERIFY(message->property("text").toString().contains(QDir::toNativeSeparators(o.folder())));
        QVERIFY(message->property("selectByMouse").toBool());
        QVERIFY(QMetaObject::invokeMethod(message, "selectAll"));
        QVERIFY(message->property("selectedText").toString().contains(o.folder()));

        // Without this check the next one would prove little: the folder has to be missing before
        // the click to show that the button creates it.
        QVERIFY(!QFileInfo::exists(o.folder()));
        o.f.click(o.f.item(QStringLiteral("openModelsFolderButton")));
        QVERIFY(QFileInfo(o.folder()).isDir());
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(o.folder())});
    }

    void addsACopyWithProgress() {
        OnboardingFixture o(ModelAvailability::ModelNotEnabled);
        const QByteArray bytes = ggufBytes(24 * 1024 * 1024);
        const QString source = o.elsewhere.filePath(QStringLiteral("Small-Q4_K_M.gguf"));
        writeFile(source, bytes);
        // Picking only opens the dialog with the file's name; the copy starts with the click on
        // addButton below.
        o.pick(source, false);
        QVERIFY(o.popupItem(QStringLiteral("addButton")));
        QCOMPARE(o.popupItem(QStringLiteral("pickedFileText"))->property("text").toString(),
                 QStringLiteral("Small-Q4_K_M.gguf"));

        QList<double> bar;
        // Samples the value the bar shows, not the one the import reports, at each progress
        // signal. It is connected before the click so that early steps are not missed, and skips
        // signals that come while no bar is visible.
        connect(o.setup->adding(), &models::ModelImport::progressChanged, this, [&] {
            if (QQuickItem* progress = o.popupItem(QStringLiteral("copyProgress")))
                bar.append(progress->property("value").toDouble());
        });
        const int checksBefore = static_cast<ScriptedModel*>(o.f.store->model())->availabilityReads;
        o.f.click(o.popupItem(QStringLiteral("addButton")));
        QTRY_VERIFY_WITH_TIMEOUT(o.popupItem(QStringLiteral("addedText")), 10000);
        // Values strictly between 0 and 1 are needed: samples of 0, 0.4 and 1 pass, while 0 and 1
        // alone would mean the bar only jumped from start to end.
        QVERIFY2(std::any_of(bar.begin(), bar.end(), [](double v) { return v > 0 && v < 1; }),
                 "the bar showed the copy on its way");
        QVERIFY(o.popupItem(QStringLiteral("addProjectorButton")));
        QCOMPARE(QDir(o.folder()).entryList(QDir::Files), QStringList{"Small-Q4_K_M.gguf"});
        QCOMPARE(o.setup->chosenModel(), QStringLiteral("Small-Q4_K_M.gguf"));
        // The store looked at the model again without waiting for its timer.
        QVERIFY(static_cast<ScriptedModel*>(o.f.store->model())->availabilityReads > checksBefore);
    }

    // The name ends in .gguf but the bytes are plain text, so the refusal has to come from the
    // content.
    void refusesAFileThatIsNoModel() {
        OnboardingFixture o(ModelAvailability::ModelNotEnabled);
        const QString source = o.elsewhere.filePath(QStringLiteral("notes.gguf"));
        writeFile(source, "These are my notes, not a model.\n");
        o.pick(source, false);
        o.f.click(o.popupItem(QStringLiteral("addButton")));
        // Looked up straight after the click, with no retry, so the refusal must be on screen by
        // the time the click returns.
        QQuickItem* error = o.popupItem(QStringLiteral("addErrorText"));
        QVERIFY(error);
        QVERIFY(error->property("text").toString().contains(
            QStringLiteral("“notes.gguf” is not a GGUF model file")));
        QVERIFY(!o.popupItem(QStringLiteral("addedText")));
        QCOMPARE(QDir(o.folder()).entryList(QDir::Files), QStringList());
    }

    void picksBetweenTwoModels() {
        OnboardingFixture o(ModelAvailability::Available,
                            {QStringLiteral("alpha.gguf"), QStringLiteral("beta.gguf")});
        QCOMPARE(o.f.text(QStringLiteral("modelText")), QStringLiteral("alpha"));
        QCOMPARE(o.f.text(QStringLiteral("contextText")), QStringLiteral("4,096 tokens of context"));

        // A reply is running when the user switches.
        auto* session = new ScriptedSession;
        // The long wait keeps the reply unfinished, so that switching models is what ends it and
        // not the script running out.
        session->steps = {Step::snapshot(QStringLiteral("Thinking")), Step::wait(60000)};
        static_cast<ScriptedModel*>(o.f.store->model())->scripted.append(session);
        o.f.type(QStringLiteral("hello"));
        o.f.key(Qt::Key_Return);
        QVERIFY(o.f.store->isGenerating());

        QSignalSpy chosen(o.setup.get(), &ModelSetup::modelChosen);
        o.f.click(o.f.item(QStringLiteral("modelMenuButton")));
        QList<QQuickItem*> rows;
        for (QQuickItem* item : WindowFixture::allItems(o.f.window->contentItem()))
            if (item->objectName() == QStringLiteral("modelMenuItem") && item->isVisible()) rows.append(item);
        // Also guards the indexing below, as QCOMPARE leaves the test when the count is not 2.
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows[0]->property("checked").toBool());
        QVERIFY(rows[1]->property("text").toString().startsWith(QStringLiteral("beta (")));
        o.f.click(rows[1]);

        QCOMPARE(chosen.size(), 1);
        // The signal carries the file name with its extension, while the window shows the name
        // without it.
        QCOMPARE(chosen.first().first().toString(), QStringLiteral("beta.gguf"));
        QCOMPARE(o.f.text(QStringLiteral("modelText")), QStringLiteral("beta"));
        // Retried because the reply may end only after the click has returned. The empty error
        // message then shows that a switch does not count as a failure.
        QTRY_VERIFY(!o.f.store->isGenerating()); // stopped as Stop does
        QCOMPARE(o.f.store->errorMessage(), QString());
    }

    // The menu bar's model commands open their dialog the first time they are used, with nothing
    // opened before.
    void menuCommandsOpenTheirDialog_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("opened");
        QTest::newRow("add") << QStringLiteral("addModelAction") << QStringLiteral("modelPicker");
        QTest::newRow("download") << QStringLiteral("downloadModelAction")
                                  << QStringLiteral("downloadDialog");
    }
    void menuCommandsOpenTheirDialog() {
        QFETCH(QString, action);
        QFETCH(QString, opened);
        OnboardingFixture o(ModelAvailability::ModelNotEnabled);
        QObject* command = o.f.window->findChild<QObject*>(action);
        QVERIFY(command && command->property("enabled").toBool());
        // The dialog must not exist yet, which proves that the command itself creates it and does
        // not merely show one made earlier.
        QVERIFY(!o.f.window->findChild<QObject*>(opened));
        QVERIFY(QMetaObject::invokeMethod(command, "trigger"));
        o.f.settle();
        QObject* dialog = o.f.window->findChild<QObject*>(opened);
        QVERIFY(dialog);
        QVERIFY(dialog->property("visible").toBool());
        QMetaObject::invokeMethod(dialog, "close");
    }

    void downloadsThroughTheDialog() {
        HttpTestServer server;
        const QByteArray body = ggufBytes(200 * 1024);
        // The server is a local above the fixture, so it is still there when the setup and its
        // download are destroyed.
        server.serve("/files/tiny.gguf", {.body = body});
        OnboardingFixture o(ModelAvailability::ModelNotEnabled);
        o.f.click(o.f.item(QStringLiteral("downloadModelButton")));
        QQuickItem* url = o.popupItem(QStringLiteral("downloadUrlField"));
        QVERIFY(url);
        url->setProperty("text", server.url("/files/tiny.gguf").toString());
        o.f.click(o.popupItem(QStringLiteral("startDownloadButton")));
        QTRY_COMPARE_WITH_TIMEOUT(o.setup->download()->state(), models::ModelDownload::State::Finished,
                                  10000);
        // The download's state changes first; settling gives the dialog time to show the matching
        // text.
        o.f.settle();
        QCOMPARE(o.popupItem(QStringLiteral("downloadDetails"))->property("text").toString(),
                 QStringLiteral("“tiny.gguf” is in the Models folder."));
        QCOMPARE(o.setup->library()->count(), 1);
    }
};

VELLICOR_TEST_MAIN(QGuiApplication, OnboardingTest)

#include "tst_onboarding.moc"
