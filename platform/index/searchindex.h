#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

namespace vellicor::index {

// One entry of the local search index.
struct Entry {
    QString uniqueIdentifier;
    QString domain;
    QString contentType;
    std::optional<QString> title;
    QString textContent;
    QString contentDescription;
};

// What a query gives back for one entry.
struct Item {
    QString uniqueIdentifier;
    std::optional<QString> title;
    std::optional<QString> textContent;
};

// The local search index: an SQLite FTS5 database (WAL mode) with one row per entry, ranked by
// bm25 with the title weighted above the text, porter stemming and diacritics folded.
//
// Every operation blocks, so call it off the GUI thread. The object holds only the database path
// and may be shared between threads; each thread works on a connection of its own. A locked
// database is waited for at most busyTimeout before the operation fails.
class SearchIndex {
public:
    explicit SearchIndex(QString databasePath,
                         std::chrono::milliseconds busyTimeout = std::chrono::seconds(5));

    [[nodiscard]] const QString& databasePath() const { return m_path; }

    // Adds the entry, replacing one with the same unique identifier. Creates the database and its
    // folder when missing. Returns a description of why the index refused the entry, if it did.
    [[nodiscard]] std::optional<QString> submit(const Entry& entry) const;

    // Deletes the entries with these unique identifiers. Returns a description of a failure.
    std::optional<QString> remove(const QStringList& uniqueIdentifiers) const;

    // Finds entries by any word of the free text, the best first, at most maxCount. onItem is
    // called for each in order and stops the reading by returning false. Returns a description of
    // a failure. A text without words, or a database not yet created, finds nothing.
    [[nodiscard]] std::optional<QString> query(QStringView text, int maxCount,
                                               const std::function<bool(const Item&)>& onItem) const;

    // The FTS5 query for a free text: each distinct word quoted as a string, joined by OR, so that
    // nothing the text holds is read as query syntax. Empty when the text has no words.
    [[nodiscard]] static QString matchExpression(QStringView text);

    // How many times a damaged database file (one SQLite cannot read as a database) was renamed
    // aside as "index.unreadable-<time>.sqlite", so that the next operation starts a new one.
    // The operation that found it fails with its description and the words that say so.
    [[nodiscard]] int setAsideCount() const { return m_setAsideCount.load(); }

private:
    [[nodiscard]] QString openFailure(const QString& reason, bool damaged) const;
    QString setAsideDamaged() const;

    QString m_path;
    std::chrono::milliseconds m_busyTimeout;
    mutable std::atomic<int> m_setAsideCount{0};
};

} // namespace vellicor::index
