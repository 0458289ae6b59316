#pragma once

#include "core/storelistmodel.h"

namespace vellicor {

// The store's conversations, one row each, in list order. The store tells it about every change
// so that views hear of exactly the rows that changed.
class ConversationListModel : public StoreListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // QString: upper-case UUID
        TitleRole,                 // QString
        UpdatedAtRole,             // QDateTime
        MessageCountRole,          // int
    };
    Q_ENUM(Roles)

    using StoreListModel::StoreListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
};

} // namespace vellicor
