#include "model/documentsearchtool.h"

#include "model/modelerror.h"
#include "platform/index/searchindex.h"
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/pdf/documenttext.h"
#include "platform/text/graphemes.h"
#include "platform/text/textsearch.h"

#include <QSet>

#include <memory>
#include <vector>

namespace vellicor {

namespace {

constexpr qsizetype kExcerptLength = 1000;
constexpr qsizetype kExcerptLead = 200;
constexpr qsizetype kShortestAnchorWord = 3;

} // namespace

QStringList searchTerms(QStringView text) {
    return text::letterNumberRuns(text);
}

QString excerpt(QStringView text, QStringView query) {
    std::optional<qsizetype> anchor;
    for (const QString& word : searchTerms(query)) {
        if (text::graphemeCount(word) < kShortestAnchorWord) continue;
        // The first word in query order that occurs anchors, even if a later word occurs earlier.
        anchor = text::findCaseInsensitive(text, word);
        if (anchor) break;
    }
    const qsizetype start = anchor ? text::graphemeOffsetBefore(text, *anchor, kExcerptLead) : 0;
    return text::firstGraphemes(text.sliced(start), kExcerptLength);
}

QString DocumentSearchTool::description() const {
    return QStringLiteral("Search the user's imported local documents for relevant information. Use this to "
                          "answer questions about a document.");
}

GenerationSchema DocumentSearchTool::Arguments::schema() {
    return {QStringLiteral("Arguments"),
            std::nullopt,
            {{QStringLiteral("query"),
              QStringLiteral("A short search phrase with the important names and concepts"),
              GenerationProperty::Type::String,
              {}}}};
}

DocumentSearchTool::Arguments DocumentSearchTool::Arguments::fromContent(const GeneratedContent& content) {
    return {content.string("query")};
}

GeneratedContent DocumentSearchTool::Arguments::toContent() const {
    return GeneratedContent::record({{"query", toJson(query)}});
}

DocumentSearchTool::Arguments::PartiallyGenerated
DocumentSearchTool::Arguments::PartiallyGenerated::fromContent(const GeneratedContent& content) {
    return {content.generationID.value_or(QUuid::createUuid()), content.optionalString("query")};
}

DocumentSearchTool::DocumentSearchTool(QList<ImportedDocument> documents, QString directory,
                                       std::shared_ptr<const index::SearchIndex> searchIndex)
    : m_documents(std::move(documents))
    , m_directory(std::move(directory))
    , m_index(std::move(searchIndex)) {}

QString DocumentSearchTool::call(const GeneratedContent& arguments) const {
    return call(Arguments::fromContent(arguments));
}

QString DocumentSearchTool::call(const Arguments& arguments) const {
    QList<Hit> hits = indexHits(arguments.query);
    if (hits.isEmpty()) hits = scanHits(arguments.query);
    return formatHits(hits);
}

QList<DocumentSearchTool::Hit> DocumentSearchTool::indexHits(const QString& query) const {
    QList<Hit> hits;
    if (!m_index) return hits;
    QSet<QString> known;
    known.reserve(m_documents.size());
    for (const ImportedDocument& d : m_documents)
        known.insert(json::uuidText(d.id));
    const std::optional<QString> error =
        m_index->query(query, kMaxIndexResults, [&](const index::Item& item) {
            if (!known.contains(item.uniqueIdentifier))
                return true; // an entry of a document this tool was not built with
            const QString text = item.textContent.value_or(QString());
            hits.append({item.title.value_or(QStringLiteral("Document")), excerpt(text, query)});
            return hits.size() < kMaxHits;
        });
    if (error) throw ModelError(ModelError::Kind::Tool, *error);
    return hits;
}

QList<DocumentSearchTool::Hit> DocumentSearchTool::scanHits(const QString& query) const {
    QList<Hit> hits;
    const QStringList terms = searchTerms(query.toLower());
    if (terms.isEmpty()) return hits;
    std::vector<std::unique_ptr<text::LocalizedMatcher>> matchers;
    matchers.reserve(std::size_t(terms.size()));
    for (const QString& term : terms)
        matchers.push_back(std::make_unique<text::LocalizedMatcher>(term));

    for (const ImportedDocument& d : m_documents) {
        // The file name comes from the list file: only a plain name inside the folder is read.
        QString content;
        if (paths::isBareFileName(d.filename)) {
            doctext::TextResult r = doctext::readText(m_directory + u'/' + d.filename);
            if (!r.error) content = std::move(r.text);
        }
        const QString foldedText = text::foldCase(content);
        const QString foldedName = text::foldCase(d.name);
        bool matches = false;
        for (const auto& m : matchers) {
            if (m->isContainedInFolded(foldedText) || m->isContainedInFolded(foldedName)) {
                matches = true;
                break;
            }
        }
        if (!matches) continue;
        hits.append({d.name, excerpt(content, query)});
        if (hits.size() >= kMaxHits) break;
    }
    return hits;
}

QString DocumentSearchTool::formatHits(const QList<Hit>& hits) {
    if (hits.isEmpty()) return QStringLiteral("No matching imported documents were found.");
    QString out;
    for (const Hit& h : hits) {
        if (!out.isEmpty()) out.append(QStringLiteral("\n\n"));
        out.append(QStringLiteral("Document: "))
            .append(h.title)
            .append(QStringLiteral("\nExcerpt: "))
            .append(h.excerpt);
    }
    return out;
}

} // namespace vellicor
