// Opening the window's QML plugins ahead of the engine.

#include "ui/pluginpreload.h"
#include "ui/uisetup.h"

#include <QFileInfo>
#include <QTest>

using namespace vellicor;

class UiSetupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The plugin named in each module's qmldir, "optional" or not; a module that is not
    // installed is left out.
    void pluginFilesAreTheOnesTheModulesName() {
        const QStringList files = PluginPreload::pluginFiles(
            {QStringLiteral("QtQuick/Layouts"), QStringLiteral("No/Such/Module"), QStringLiteral("QtQuick/Templates")});
        QCOMPARE(files.size(), 2);
        QCOMPARE(QFileInfo(files[0]).fileName(), QStringLiteral("libqquicklayoutsplugin.so"));
        QCOMPARE(QFileInfo(files[1]).fileName(), QStringLiteral("libqtquicktemplates2plugin.so"));
        for (const QString& file : files) QVERIFY2(QFileInfo(file).isAbsolute() && QFileInfo::exists(file), qPrintable(file));
    }

    // Every module the window's list names has its plugin installed here: a stale name would
    // only make the start slower, silently.
    void everyWindowModuleHasItsPlugin() {
        const QStringList modules = windowPluginModules();
        QCOMPARE(PluginPreload::pluginFiles(modules).size(), modules.size());
    }

    // Made and ended before the application object, as the program does.
    void preloadNeedsNoApplication() { const PluginPreload preload(windowPluginModules()); }
};

int main(int argc, char** argv) {
    UiSetupTest test;
    {
        const PluginPreload early(windowPluginModules());
    }
    QCoreApplication app(argc, argv);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uisetup.moc"
