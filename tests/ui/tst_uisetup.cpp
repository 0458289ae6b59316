// Opening the window's QML plugins ahead of the engine, and the window's text styles.

#include "ui/pluginpreload.h"
#include "ui/textstyles.h"
#include "ui/uisetup.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>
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

    // The styles take the application font's family, also when the desktop's font changes.
    void textStylesFollowTheApplicationFont() {
        TextStyles styles;
        QSignalSpy changed(&styles, &TextStyles::changed);
        const QFont before = QGuiApplication::font();
        QFont serif(QStringLiteral("DejaVu Serif"));
        serif.setPointSize(11);
        QGuiApplication::setFont(serif);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(styles.property("body").value<QFont>().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(styles.property("body").value<QFont>().pixelSize(), 14);
        QCOMPARE(styles.property("title2").value<QFont>().weight(), QFont::Bold);
        QGuiApplication::setFont(before);
    }

    // Made and ended before the application object, as the program does.
    void preloadNeedsNoApplication() { const PluginPreload preload(windowPluginModules()); }
};

int main(int argc, char** argv) {
    UiSetupTest test;
    {
        const PluginPreload early(windowPluginModules());
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uisetup.moc"
