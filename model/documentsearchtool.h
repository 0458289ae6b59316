#pragma once

#include "model/importeddocument.h"
#include "model/tool.h"
#include "platform/text/textsearch.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace vellicor {

namespace index {
class SearchIndex;
}
namespace scan {
class AsciiQuery;
}

// Lets the model read the user's imported documents: the search index first, and a scan of the
// stored files when the index finds nothing. Immutable; built from a copy of the library's list,
// so a call (off the GUI thread) never touches the library.
class DocumentSearchTool : public Tool {
public:
    struct Arguments {
        QString query;

        [[nodiscard]] static GenerationSchema schema();
        [[nodiscard]] static Arguments fromContent(const GeneratedContent& content); // throws ModelError
        [[nodiscard]] GeneratedContent toContent() const;

        struct PartiallyGenerated {
            GenerationID id;
            std::optional<QString> query;
            [[nodiscard]] static PartiallyGenerated fromContent(const GeneratedContent& content);
        };

        bool operator==(const Arguments&) const = default;
    };

    // One document found: its title and a piece of its text.
    struct Hit {
        QString title;
        QString excerpt;
        bool operator==(const Hit&) const = default;
    };

    static constexpr int kMaxHits = 3;
    static constexpr int kMaxIndexResults = 8;

    DocumentSearchTool(QList<ImportedDocument> documents, QString directory,
                       std::shared_ptr<const index::SearchIndex> searchIndex);

    [[nodiscard]] QString name() const override { return QStringLiteral("searchDocuments"); }
    [[nodiscard]] QString description() const override;
    [[nodiscard]] GenerationSchema parameters() const override { return Arguments::schema(); }
    QString call(const GeneratedContent& arguments) const override;

    // The answer to the model. Throws ModelError (Tool) when the index query fails.
    [[nodiscard]] QString call(const Arguments& arguments) const;

    // The two stages on their own: hits from the index entries, and from reading the files.
    [[nodiscard]] QList<Hit> indexHits(const QString& query) const;
    [[nodiscard]] QList<Hit> scanHits(const QString& query) const;

    [[nodiscard]] static QString formatHits(const QList<Hit>& hits);

    [[nodiscard]] const QList<ImportedDocument>& documents() const { return m_documents; }
    [[nodiscard]] const QString& directory() const { return m_directory; }

private:
    // The scan stage for one document: its hit or nothing.
    [[nodiscard]] std::optional<Hit> scanDocument(const ImportedDocument& document, const QString& query,
                                                  quint64 scanID, const QStringList& anchors,
                                                  const scan::AsciiQuery* ascii) const;

    QList<ImportedDocument> m_documents;
    QString m_directory;
    std::shared_ptr<const index::SearchIndex> m_index;
};

// The maximal runs of letters and digits of text, in order.
[[nodiscard]] QStringList searchTerms(QStringView text);

// The scan stage's terms: searchTerms of the query in lower case, each as a matcher under the
// user's locale, in order.
[[nodiscard]] std::vector<std::unique_ptr<text::LocalizedMatcher>> scanMatchers(QStringView query);

// The words that may anchor an excerpt: searchTerms of the query longer than two characters.
[[nodiscard]] QStringList anchorWords(QStringView query);

// A piece of at most 1000 user-perceived characters of text, starting up to 200 before the first
// occurrence of the query's first word (of more than two characters) that occurs at all.
[[nodiscard]] QString excerpt(QStringView text, QStringView query);

} // namespace vellicor
