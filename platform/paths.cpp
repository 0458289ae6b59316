/*
 * Derives the app's folders from Qt's first generic data location, an empty base giving an empty
 * result, and checks bare file names.
 */
#include "paths.h"

#include <QStandardPaths>

namespace vellicor::paths {

QString dataFolder() {
    // The first location is the user's writable one; the system-wide folders follow it.
    const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    return folders.isEmpty() ? QString() : folders.first();
}

QString appFolder() {
    const QString base = dataFolder();
    return base.isEmpty() ? QString() : base + QStringLiteral("/Vellicor");
}

QString modelsFolder(const QString& appFolder) {
    return appFolder.isEmpty() ? QString() : appFolder + QStringLiteral("/Models");
}

bool isBareFileName(QStringView name) {
    if (name.isEmpty() || name == u"." || name == u"..") return false;
    for (QChar c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() == 0) return false;
    }
    return true;
}

} // namespace vellicor::paths
