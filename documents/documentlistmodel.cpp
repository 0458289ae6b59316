/*
 * Passes the library's change signals on as the begin and end calls a Qt item model must make, and
 * answers views straight from the library, without a copy of the list. The library therefore has
 * to send an about-to signal before its list changes and the matching one afterwards, or views
 * would see a row count that contradicts the announced change. Once the library is gone the model
 * reads as empty.
 */
#include "documents/documentlistmodel.h"

#include "documents/documentlibrary.h"
#include "platform/json/jsonwriter.h"

#include <QDateTime>

namespace vellicor {

DocumentListModel::DocumentListModel(DocumentLibrary* library, QObject* parent)
    : QAbstractListModel(parent)
    , m_library(library) {
    connect(library, &DocumentLibrary::documentAboutToBeInserted, this,
            [this](int row) { beginInsertRows({}, row, row); });
    connect(library, &DocumentLibrary::documentInserted, this, [this] { endInsertRows(); });
    connect(library, &DocumentLibrary::documentAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows({}, row, row); });
    connect(library, &DocumentLibrary::documentRemoved, this, [this] { endRemoveRows(); });
    connect(library, &DocumentLibrary::documentsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(library, &DocumentLibrary::documentsReset, this, [this] { endResetModel(); });
    // QPointer is cleared before destroyed is emitted, so this reset makes views read zero rows.
    connect(library, &QObject::destroyed, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int DocumentListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_library ? 0 : m_library->count();
}

QVariant DocumentListModel::data(const QModelIndex& index, int role) const {
    // at() below needs a row in range, so an index from another model, with a parent or past the
    // end is turned away first.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_library)
        return {};
    const ImportedDocument& d = m_library->documents().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return d.name;
    case IdRole:
        return json::uuidText(d.id);
    case FilenameRole:
        return d.filename;
    case AddedAtRole:
        return d.addedAt.toDateTime();
    default:
        return {};
    }
}

QHash<int, QByteArray> DocumentListModel::roleNames() const {
    return {{IdRole, "documentID"}, {NameRole, "name"}, {FilenameRole, "filename"}, {AddedAtRole, "addedAt"}};
}

} // namespace vellicor
