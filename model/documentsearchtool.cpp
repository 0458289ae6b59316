#include "model/documentsearchtool.h"

#include "model/documentscan.h"
#include "model/modelerror.h"
#include "platform/index/searchindex.h"
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/pdf/documenttext.h"
#include "platform/text/graphemes.h"
#include "platform/text/textsearch.h"

#include <QSet>

#include <algorithm>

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

std::vector<std::unique_ptr<text::LocalizedMatcher>> scanMatchers(QStringView query) {
    std::vector<std::unique_ptr<text::LocalizedMatcher>> matchers;
    for (const QString& term : searchTerms(query.toString().toLower()))
        matchers.push_back(std::make_unique<text::LocalizedMatcher>(term));
    return matchers;
}

QStringList anchorWords(QStringView query) {
    QStringList words = searchTerms(query);
    words.removeIf([](const QString& w) { return text::graphemeCount(w) < kShortestAnchorWord; });
    return words;
}

QString excerpt(QStringView text, QStringView query) {
    std::optional<qsizetype> anchor;
    for (const QString& word : anchorWords(query)) {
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
    const std::vector<std::unique_ptr<text::LocalizedMatcher>> matchers = scanMatchers(query);
    if (matchers.empty()) return hits;

    const QStringList anchors = anchorWords(query);
    auto containsTerm = [&](const QString& folded) {
        return std::any_of(matchers.begin(), matchers.end(),
                           [&](const auto& m) { return m->isContainedInFolded(folded); });
    };

    for (const ImportedDocument& d : m_documents) {
        const bool nameMatches = containsTerm(text::foldCase(d.name));
        std::optional<Hit> hit;
        // The file name comes from the list file: only a plain name inside the folder is read.
        if (!paths::isBareFileName(d.filename)) {
            if (nameMatches) hit = Hit{d.name, QString()};
        } else if (const QString path = m_directory + u'/' + d.filename; doctext::isPdfPath(path)) {
            const QString content = doctext::pdfText(path);
            if (nameMatches || containsTerm(text::foldCase(content)))
                hit = Hit{d.name, excerpt(content, query)};
        } else {
            hit = scanTextFile(path, d.name, nameMatches, matchers, anchors);
        }
        if (!hit) continue;
        hits.append(std::move(*hit));
        if (hits.size() >= kMaxHits) break;
    }
    return hits;
}

std::optional<DocumentSearchTool::Hit>
DocumentSearchTool::scanTextFile(const QString& path, const QString& name, bool nameMatches,
                                 const std::vector<std::unique_ptr<text::LocalizedMatcher>>& matchers,
                                 const QStringList& anchors) {
    // A text file is read in pieces, never whole. The first reading goes to the end, since a file
    // that is not UTF-8 throughout has the empty text; it looks for the terms. Only for a hit is
    // the file read again: for where its anchor word first occurs, and up to the end of the
    // excerpt.
    static const QStringList none;
    scan::TextScan terms(matchers, none);
    const bool readable = !doctext::forEachTextPiece(path, [&](QStringView piece) {
        terms.feed(piece);
        return true;
    });
    terms.finish();
    if (!nameMatches && !(readable && terms.containsTerm())) return std::nullopt;
    if (!readable) return Hit{name, QString()};

    static const std::vector<std::unique_ptr<text::LocalizedMatcher>> noMatchers;
    scan::TextScan anchor(noMatchers, anchors);
    std::optional<QString> failed =
        doctext::forEachTextPiece(path, [&](QStringView piece) { return anchor.feed(piece); });
    anchor.finish();
    scan::ExcerptCut cut(anchor.anchor());
    if (!failed) failed = doctext::forEachTextPiece(path, [&](QStringView piece) { return cut.feed(piece); });
    if (failed) return Hit{name, QString()}; // changed or gone since the first reading
    return Hit{name, cut.excerpt()};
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
