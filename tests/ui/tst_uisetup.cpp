// Opening the window's QML plugins ahead of the engine, the window's text styles and its theme
// icons.

#include "ui/pluginpreload.h"
#include "ui/textstyles.h"
#include "ui/themeicons.h"
#include "ui/uisetup.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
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

    // An icon read ahead is handed out once, as it was read; one that was not is read when asked
    // for, and one the theme lacks is a blank of the size asked for, as the controls show
    // nothing for it.
    void themeIconsAreReadAheadOrWhenAsked() {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("breeze"));
        ThemeIconProvider provider;
        const QSize small(16, 16);
        ThemeIconProvider::prepare({{QStringLiteral("list-add"), small}}, 1.0);
        const qsizetype missedBefore = ThemeIconProvider::unprepared().size();
        QSize size;
        const QImage ahead = provider.requestImage(QStringLiteral("list-add"), &size, small);
        QCOMPARE(size, small);
        QCOMPARE(ThemeIconProvider::unprepared().size(), missedBefore);

        const QImage again = provider.requestImage(QStringLiteral("list-add"), &size, small);
        QCOMPARE(ThemeIconProvider::unprepared().size(), missedBefore + 1);
        QCOMPARE(again, ahead);
        QVERIFY(again.pixelColor(8, 8).alpha() > 0 || again.pixelColor(7, 7).alpha() > 0); // the plus

        (void)provider.requestImage(QStringLiteral("list-add"), &size, small);
        QCOMPARE(ThemeIconProvider::unprepared().size(), missedBefore + 1); // named once

        const QImage large = provider.requestImage(QStringLiteral("list-add"), &size, QSize(48, 48));
        QCOMPARE(large.size(), QSize(48, 48));

        const QImage none = provider.requestImage(QStringLiteral("no-such-icon-anywhere"), &size, small);
        QCOMPARE(size, small);
        for (int y = 0; y < none.height(); ++y)
            for (int x = 0; x < none.width(); ++x) QCOMPARE(none.pixelColor(x, y).alpha(), 0);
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
