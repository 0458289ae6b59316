/*
 * Keeps a name-sorted list of a folder's GGUF files in step with the disk and serves it to views
 * as a flat list. The constructor and the folder watcher both lead to refresh(), which scans the
 * folder, sets the first projector file apart and merges the rest into the rows already held.
 * data(), contains() and count() read only the held rows, so they are as fresh as the last
 * refresh().
 */
#include "models/modellibrary.h"

#include "models/freespace.h"
#include "models/gguffile.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace vellicor::models {

ModelLibrary::ModelLibrary(QString folder, QObject* parent)
    : QAbstractListModel(parent)
    , m_folder(std::move(folder)) {
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ModelLibrary::refresh);
    refresh();
}

bool ModelLibrary::contains(const QString& fileName) const {
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const Entry& e) { return e.fileName == fileName; });
}

void ModelLibrary::refresh() {
    QList<Entry> fresh;
    QString projector;
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir()) {
        // Checked on every refresh because a folder that did not exist earlier could not be
        // watched then, and the watcher drops one that is deleted.
        if (!m_watcher.directories().contains(m_folder)) m_watcher.addPath(m_folder);
        // The same pattern and order as the engine's launcher; links count by what they point to.
        const QFileInfoList files = QDir(m_folder).entryInfoList({QStringLiteral("*.gguf")},
                                                                 QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& fi : files) {
            if (isProjectorName(fi.fileName())) {
                if (projector.isEmpty()) projector = fi.fileName();
                continue;
            }
            fresh.append({fi.fileName(), fi.size()});
        }
        // The merge below compares names with this same operator, so the list must be in exactly
        // this order.
        std::sort(fresh.begin(), fresh.end(),
                  [](const Entry& a, const Entry& b) { return a.fileName < b.fileName; });
    }

    // Both lists are in name order: walk them together, so that each row that went is removed,
    // each that came is inserted and each that changed size is updated, and nothing else moves.
    const int before = count();
    // With rows a, c held and b, c found: a sorts before b and is removed, b is inserted at row 0,
    // and c matches at row 1 and stays.
    int row = 0;
    for (const Entry& entry : fresh) {
        while (row < m_entries.size() && m_entries[row].fileName < entry.fileName) {
            beginRemoveRows({}, row, row);
            m_entries.removeAt(row);
            endRemoveRows();
        }
        if (row < m_entries.size() && m_entries[row].fileName == entry.fileName) {
            if (m_entries[row].size != entry.size) {
                m_entries[row].size = entry.size;
                Q_EMIT dataChanged(index(row), index(row), {SizeRole, SizeTextRole});
            }
        } else {
            beginInsertRows({}, row, row);
            m_entries.insert(row, entry);
            endInsertRows();
        }
        ++row;
    }
    // Rows left here sort after the last file found. With a missing folder nothing was found, so
    // this clears the whole list.
    if (row < m_entries.size()) {
        beginRemoveRows({}, row, int(m_entries.size()) - 1);
        m_entries.resize(row);
        endRemoveRows();
    }
    // One file swapped for another leaves the count equal, so only the row signals tell of it.
    if (count() != before) Q_EMIT countChanged();
    if (projector != m_projector) {
        m_projector = projector;
        Q_EMIT projectorChanged();
    }
}

int ModelLibrary::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ModelLibrary::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Entry& e = m_entries[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        // The scan lets in only names ending in ".gguf", five characters in any case: "tiny.gguf"
        // has nine, so the first four, "tiny", remain.
        return e.fileName.left(e.fileName.size() - 5);
    case FileNameRole:
        return e.fileName;
    case SizeRole:
        return e.size;
    case SizeTextRole:
        return formatSize(e.size);
    default:
        return {};
    }
}

QHash<int, QByteArray> ModelLibrary::roleNames() const {
    return {{FileNameRole, "fileName"}, {NameRole, "name"}, {SizeRole, "size"}, {SizeTextRole, "sizeText"}};
}

} // namespace vellicor::models
