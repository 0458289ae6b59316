#include "core/conversationsearch.h"

#include "core/chatstore.h"
#include "platform/text/textsearch.h"

#include <QtConcurrent/QtConcurrentMap>

namespace vellicor {

namespace {
// The conversation's title and message texts, folded, one line apart. Messages still in the
// chat file are decoded for it, and not kept.
QString foldedTextOf(const ChatStore* store, const Conversation& conversation) {
    QString all = conversation.title;
    const QList<ChatMessage> messages = store && !conversation.messagesLoaded
                                            ? store->messagesOf(conversation).value_or(QList<ChatMessage>())
                                            : conversation.messages;
    for (const ChatMessage& message : messages) {
        all.append(u'\n').append(message.text);
        if (message.card) {
            all.append(u'\n').append(message.card->title).append(u'\n').append(message.card->summary);
            for (const QString& line : message.card->keyPoints + message.card->nextSteps)
                all.append(u'\n').append(line);
        }
    }
    return text::foldCase(all);
}
} // namespace

ConversationSearch::ConversationSearch(QObject* parent)
    : QSortFilterProxyModel(parent) {
    // A chat that changes (a streamed reply, a rename) is checked again on its own.
    setDynamicSortFilter(true);
    const auto countChanged = [this] { Q_EMIT matchCountChanged(); };
    connect(this, &QAbstractItemModel::rowsInserted, this, countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, countChanged);
}

void ConversationSearch::setStore(ChatStore* store) {
    if (m_store == store) return;
    if (QAbstractItemModel* old = sourceModel()) old->disconnect(this);
    m_store = store;
    m_folded.clear();
    m_candidates.reset();
    QAbstractItemModel* source = store ? store->conversationModel() : nullptr;
    if (source) {
        // Connected before the proxy's own handlers, so that a chat that changed, came or went is
        // folded afresh when the proxy asks about it again.
        connect(source, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to) { forgetRows(from.row(), to.row()); });
        connect(source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { forgetRows(first, last); });
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex&, int first, int last) { forgetRows(first, last); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            m_folded.clear();
            m_candidates.reset();
        });
    }
    setSourceModel(source);
    Q_EMIT storeChanged();
    Q_EMIT matchCountChanged();
}

void ConversationSearch::forgetRows(int first, int last) {
    if (!m_store || m_foldedQuery.isEmpty()) return;
    const QList<Conversation>& all = m_store->conversations();
    for (int row = first; row <= last && row < all.size(); ++row) {
        m_folded.remove(all[row].id);
        // A changed chat may match now though it did not before.
        if (m_candidates) m_candidates->insert(all[row].id);
    }
}

void ConversationSearch::setQuery(const QString& query) {
    if (m_query == query) return;
    const QString folded = text::foldCase(query.trimmed());
    const QString previous = m_foldedQuery;
    m_query = query;
    m_foldedQuery = folded;
    m_matcher.setPattern(folded);
    if (folded.isEmpty()) {
        m_folded.clear(); // no search: no second copy of every text
        m_candidates.reset();
    } else if (!previous.isEmpty() && folded.contains(previous) && m_store) {
        // Whatever holds the longer query held the shorter one.
        QSet<QUuid> candidates;
        for (int row = 0; row < rowCount(); ++row)
            candidates.insert(
                QUuid::fromString(data(index(row, 0), ConversationListModel::IdRole).toString()));
        m_candidates = std::move(candidates);
    } else {
        m_candidates.reset();
        foldAll(); // every chat is looked at
    }
    invalidateFilter();
    Q_EMIT queryChanged();
    Q_EMIT matchCountChanged();
}

const QString& ConversationSearch::foldedText(const Conversation& conversation) const {
    auto it = m_folded.find(conversation.id);
    if (it != m_folded.end()) return *it;
    return *m_folded.insert(conversation.id, foldedTextOf(m_store, conversation));
}

void ConversationSearch::foldAll() {
    if (!m_store) return;
    const QList<Conversation>& all = m_store->conversations();
    QList<qsizetype> missing;
    for (qsizetype row = 0; row < all.size(); ++row)
        if (!m_folded.contains(all[row].id)) missing.append(row);
    if (missing.size() < 2) return;
    // Decoding and folding every chat is the bulk of a first search: spread over the cores.
    const ChatStore* store = m_store;
    const QList<QString> folded = QtConcurrent::blockingMapped<QList<QString>>(
        missing, [store, &all](qsizetype row) { return foldedTextOf(store, all[row]); });
    for (qsizetype i = 0; i < missing.size(); ++i)
        m_folded.insert(all[missing[i]].id, folded[i]);
}

bool ConversationSearch::matches(const Conversation& conversation) const {
    if (m_foldedQuery.isEmpty()) return true;
    if (m_candidates && !m_candidates->contains(conversation.id)) return false;
    return m_matcher.indexIn(foldedText(conversation)) >= 0;
}

bool ConversationSearch::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceParent.isValid() || !m_store) return false;
    const QList<Conversation>& all = m_store->conversations();
    return sourceRow < all.size() && matches(all[sourceRow]);
}

} // namespace vellicor
