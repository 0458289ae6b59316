/*
 * Serves the shown chat's messages to views, reading the store on each call and keeping no copy,
 * so the store must outlive the model. Missing optional parts become empty values of the type a
 * delegate expects, except token counts, which become null.
 */
#include "core/messagelistmodel.h"

#include "core/chatstore.h"
#include "platform/json/jsonwriter.h"

#include <QUrl>
#include <QVariantMap>

namespace vellicor {

int MessageListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_store->shownMessageCount();
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    // Turns away invalid indexes, those of another model, child indexes and rows past the end, so
    // the row passed to the store is in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    // Decoded on first use when the messages are only in the chat file.
    const ChatMessage* shown = m_store->shownMessage(index.row());
    // A stored message that cannot be decoded has no data, though its row is still counted.
    if (!shown) return {};
    const ChatMessage& m = *shown;
    switch (role) {
    case IdRole:
        return json::uuidText(m.id);
    case RoleRole:
        return QVariant::fromValue(m.role);
    // Views that know only the standard display role get the text as well.
    case Qt::DisplayRole:
    case TextRole:
        return m.text;
    case DateRole:
        return m.date.toDateTime();
    case ImageURLRole: {
        const std::optional<QString> path = m_store->imagePath(m.imageFilename);
        return path ? QUrl::fromLocalFile(*path) : QUrl();
    }
    case HasImageRole:
        // Shown, as the image or as the line saying it is unavailable, wherever there is an
        // Images folder to look in; a name that leaves the folder resolves to no file.
        return m.imageFilename.has_value() && m_store->imagesDirectoryURL().has_value();
    case CardRole: {
        // An empty map rather than null lets QML read card.title as undefined instead of raising a
        // type error.
        if (!m.card) return QVariantMap();
        return QVariantMap{{QStringLiteral("title"), m.card->title},
                           {QStringLiteral("summary"), m.card->summary},
                           {QStringLiteral("keyPoints"), m.card->keyPoints},
                           {QStringLiteral("nextSteps"), m.card->nextSteps}};
    }
    case ToolEventsRole: {
        // A message without tool events and one with an empty list look the same to a view.
        QVariantList events;
        if (m.toolEvents) {
            for (const ToolEvent& e : *m.toolEvents)
                events.append(QVariantMap{{QStringLiteral("id"), e.id},
                                          {QStringLiteral("name"), e.name},
                                          {QStringLiteral("status"), e.status}});
        }
        return events;
    }
    case InputTokensRole:
        // Null keeps an unknown count apart from a real count of 0.
        return m.inputTokens ? QVariant::fromValue(*m.inputTokens) : QVariant();
    case OutputTokensRole:
        return m.outputTokens ? QVariant::fromValue(*m.outputTokens) : QVariant();
    default:
        return {};
    }
}

// QML delegates find roles by these names, so a new role needs an entry here. The base class names
// are not merged in, which leaves Qt::DisplayRole without a name.
QHash<int, QByteArray> MessageListModel::roleNames() const {
    return {{IdRole, "id"},
            {RoleRole, "role"},
            {TextRole, "text"},
            {DateRole, "date"},
            {ImageURLRole, "imageURL"},
            {HasImageRole, "hasImage"},
            {CardRole, "card"},
            {ToolEventsRole, "toolEvents"},
            {InputTokensRole, "inputTokens"},
            {OutputTokensRole, "outputTokens"}};
}

} // namespace vellicor
