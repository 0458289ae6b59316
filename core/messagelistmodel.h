#pragma once

#include "core/storelistmodel.h"

namespace vellicor {

// The messages of the selected conversation, oldest first. A streamed snapshot changes one row.
class MessageListModel : public StoreListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString: upper-case UUID
        RoleRole,                  // int: vellicor::Role
        TextRole,                  // QString
        DateRole,                  // QDateTime
        ImageURLRole,              // QUrl of the image copy; empty when none or not a safe name
        HasImageRole,              // bool: the message names an image (shown or "Image unavailable")
        CardRole,                  // QVariantMap {title, summary, keyPoints, nextSteps}; empty when none
        ToolEventsRole,            // QVariantList of {id, name, status}; empty when none
        InputTokensRole,           // QVariant: qint64 or null
        OutputTokensRole,          // QVariant: qint64 or null
    };
    Q_ENUM(Roles)

    using StoreListModel::StoreListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace vellicor
