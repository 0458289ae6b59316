#pragma once

#include "core/chatstore.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStringMatcher>
#include <QUuid>

#include <optional>

namespace vellicor {

// The store's chats narrowed to those whose title or any message holds the query, ignoring
// case (full Unicode folding, so "STRASSE" finds "Straße"). With an empty query every chat is
// listed. Fast enough to filter on every keystroke: while a query is set, each chat's text is
// kept folded and refolded only when that chat changes; a query that extends the last one
// looks only among the last one's matches.
class ConversationSearch : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(vellicor::ChatStore* store READ store WRITE setStore NOTIFY storeChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(int matchCount READ matchCount NOTIFY matchCountChanged FINAL)

public:
    explicit ConversationSearch(QObject* parent = nullptr);

    [[nodiscard]] ChatStore* store() const { return m_store; }
    void setStore(ChatStore* store);
    [[nodiscard]] const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    [[nodiscard]] int matchCount() const { return rowCount(); }

    // Whether the conversation holds the query (always true for an empty query).
    [[nodiscard]] bool matches(const Conversation& conversation) const;

Q_SIGNALS:
    void storeChanged();
    void queryChanged();
    void matchCountChanged();

protected:
    [[nodiscard]] bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // The conversation's title and message texts, folded, one line apart.
    [[nodiscard]] const QString& foldedText(const Conversation& conversation) const;
    void forgetRows(int first, int last);
    // Folds the text of every chat not yet kept folded.
    void foldAll();

    QPointer<ChatStore> m_store;
    QString m_query;
    QString m_foldedQuery;
    QStringMatcher m_matcher;
    // Folded text per conversation, kept only while a query is set.
    mutable QHash<QUuid, QString> m_folded;
    // With a query that extends the previous one: the previous matches, the only candidates.
    std::optional<QSet<QUuid>> m_candidates;
};

} // namespace vellicor
