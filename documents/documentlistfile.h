#pragma once

#include "model/importeddocument.h"

#include <QList>
#include <QString>

#include <optional>
#include <string>

namespace vellicor {

// The files that hold the document list: documents.json, the whole list, and beside it, once the
// list is large, documents.journal with the records imported since documents.json was last
// written. An import then costs one short append instead of writing the whole list again;
// documents.json is rewritten (and the journal emptied) when the journal has grown to an eighth
// of the list, and on every other change.
//
// The journal's first line names the list it follows (its length and last id), so that a
// journal left behind by a crash after documents.json was replaced is never applied to a list
// it does not follow. Lives on one thread.
class DocumentListFile {
public:
    explicit DocumentListFile(QString folder);

    [[nodiscard]] QString listPath() const;
    [[nodiscard]] QString journalPath() const;

    // The list from documents.json and the journal, or nothing when documents.json is missing
    // (*unreadable false) or cannot be read or decoded (*unreadable true).
    [[nodiscard]] std::optional<QList<ImportedDocument>> load(bool* unreadable);

    // Replaces documents.json with documents and drops the journal. Returns a description of a
    // failure; documents.json is unchanged then.
    [[nodiscard]] std::optional<QString> write(const QList<ImportedDocument>& documents);

    // Records that added follows documents (the list as last written or loaded): by the journal
    // for a large list, else by writing the whole list. Returns a description of a failure;
    // nothing is recorded then.
    [[nodiscard]] std::optional<QString> append(const QList<ImportedDocument>& documents,
                                                const ImportedDocument& added);

    // Moves documents.json and the journal aside. Returns a description of a failure.
    [[nodiscard]] std::optional<QString> setAside();

    // A list whose text is at least this long takes new records by the journal.
    static constexpr std::size_t kJournalFrom = std::size_t(256) << 10;

private:
    [[nodiscard]] std::optional<QString> appendToJournal(const QList<ImportedDocument>& documents,
                                                         const ImportedDocument& added);
    [[nodiscard]] std::optional<QString> writeEncoded(std::string bytes, qsizetype count);
    void dropJournal();

    QString m_folder;
    // The text of documents.json as last written or read, and how many records it holds: the
    // next write of a longer list encodes only what was added.
    std::string m_written;
    qsizetype m_writtenCount = -1;
    qsizetype m_journalRecords = 0;
    std::string m_journalText; // the journal's records, joined by commas
};

} // namespace vellicor
