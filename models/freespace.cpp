/*
 * Measures free space for a folder that may not exist yet, and formats byte counts for display.
 */
#include "models/freespace.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

namespace vellicor::models {

qint64 freeSpaceAt(const QString& folder) {
    QString existing = folder;
    while (!existing.isEmpty() && !QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).absolutePath();
        // A root is its own parent, so a missing root would otherwise loop forever.
        if (parent == existing) break;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

QString formatSize(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

} // namespace vellicor::models
