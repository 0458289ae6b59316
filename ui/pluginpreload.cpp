/*
 * Reads each module's qmldir for its plugin name, then loads the resulting library files one after
 * another on a thread that the constructor starts and the destructor joins.
 */
#include "ui/pluginpreload.h"

#include <QFile>
#include <QLibraryInfo>
#include <QPluginLoader>

namespace vellicor {

QStringList PluginPreload::pluginFiles(const QStringList& modules) {
    const QString imports = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    QStringList files;
    for (const QString& module : modules) {
        const QString folder = imports + QLatin1Char('/') + module;
        QFile qmldir(folder + QStringLiteral("/qmldir"));
        if (!qmldir.open(QIODevice::ReadOnly)) continue;
        while (!qmldir.atEnd()) {
            const QList<QByteArray> words = qmldir.readLine().simplified().split(' ');
            // With "optional plugin foo", at moves to 1 and the file is libfoo.so; value() gives
            // an empty array past the end, so blank or short lines are skipped.
            qsizetype at = 0;
            if (words.value(at) == "optional") ++at;
            if (words.value(at) != "plugin" || words.value(at + 1).isEmpty()) continue;
            const QString file =
                folder + QStringLiteral("/lib") + QString::fromUtf8(words.value(at + 1)) + QStringLiteral(".so");
            if (QFile::exists(file)) files.append(file);
            // Only the first plugin line of a qmldir counts, even when its file does not exist.
            break;
        }
    }
    return files;
}

PluginPreload::PluginPreload(QStringList modules)
    : m_thread([modules = std::move(modules)] {
          // The loader keeps the library open for the engine's own loader of the same file.
          for (const QString& file : pluginFiles(modules)) QPluginLoader(file).load();
      }) {}

PluginPreload::~PluginPreload() {
    // Destroying a std::thread that is still joinable would terminate the program.
    if (m_thread.joinable()) m_thread.join();
}

} // namespace vellicor
