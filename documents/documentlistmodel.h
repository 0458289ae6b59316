#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace vellicor {

class DocumentLibrary;

// The library's documents as a list for views, newest last. Follows the library row by row.
class DocumentListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString: the document's id, upper-case hyphenated
        NameRole,                  // QString: the picked file's name
        FilenameRole,              // QString: the stored copy's name
        AddedAtRole,               // QDateTime: when it was imported
    };
    Q_ENUM(Role)

    explicit DocumentListModel(DocumentLibrary* library, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

private:
    QPointer<DocumentLibrary> m_library;
};

} // namespace vellicor
