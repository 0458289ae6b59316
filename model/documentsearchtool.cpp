/*
 * Turns a search phrase into a text answer of titles and excerpts from the user's imported
 * documents. A call asks the full-text index first and scans the stored documents themselves only
 * when that gives no hits; formatHits then writes either result. The scan runs in parallel on its
 * own pool, where each document is matched by name or text, PDFs through their extracted text and
 * others through scanTextFile. Query words serve twice: as matchers that decide whether a document
 * is a hit, and as longer anchor words that decide where its excerpt starts.
 */
#include "model/documentsearchtool.h"

#include "model/documentscan.h"
#include "model/documentscanfile.h"
#include "model/modelerror.h"
#include "platform/index/searchindex.h"
#include "platform/json/jsonwriter.h"
#include "platform/paths.h"
#include "platform/pdf/documenttext.h"
#include "platform/text/graphemes.h"
#include "platform/text/textsearch.h"

#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

#include <memory>
#include <vector>

namespace vellicor {

namespace {

// The same two lengths stand in documentscan.cpp, where ExcerptCut cuts text files. Change both
// places together, or indexed and PDF text would be cut differently from text files.
constexpr qsizetype kExcerptLength = 1000;
constexpr qsizetype kExcerptLead = 200;
constexpr qsizetype kShortestAnchorWord = 3;

} // namespace

QStringList searchTerms(QStringView text) {
    return text::letterNumberRuns(text);
}

std::vector<std::unique_ptr<text::LocalizedMatcher>> scanMatchers(QStringView query) {
    std::vector<std::unique_ptr<text::LocalizedMatcher>> matchers;
    // Unlike anchorWords, this keeps short words: for "history of art", "of" still makes a matcher
    // and can make a document a hit, but it never places the excerpt.
    for (const QString& term : searchTerms(query.toString().toLower()))
        matchers.push_back(std::make_unique<text::LocalizedMatcher>(term));
    return matchers;
}

QStringList anchorWords(QStringView query) {
    QStringList words = searchTerms(query);
    // Length is counted in user-perceived characters, so a letter with a combining accent counts
    // once. When no word is long enough the list is empty and the excerpt starts at the top of the
    // text.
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
    // In plain letters, an anchor at offset 500 gives a start of 300 and an excerpt up to offset
    // 1299; an anchor at 50 has too little before it, so the start is 0.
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
    // Without a generation ID each call makes a new random one, so two snapshots of the same
    // content then differ in id. A query that has not arrived yet stays empty rather than being an
    // error.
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
    // A null index, an index without matches and one that returns only unknown documents all end
    // here. An index error does not: indexHits throws before the scan can start.
    if (hits.isEmpty()) hits = scanHits(arguments.query);
    return formatHits(hits);
}

QList<DocumentSearchTool::Hit> DocumentSearchTool::indexHits(const QString& query) const {
    QList<Hit> hits;
    if (!m_index) return hits;
    QSet<QString> known;
    // Identifiers are compared as text, so uuidText must give the same form that the index entries
    // carry.
    known.reserve(m_documents.size());
    for (const ImportedDocument& d : m_documents)
        known.insert(json::uuidText(d.id));
    const std::optional<QString> error =
        m_index->query(query, kMaxIndexResults, [&](const index::Item& item) {
            if (!known.contains(item.uniqueIdentifier))
                return true; // an entry of a document this tool was not built with
            // An entry without stored text still counts as a hit, with an empty excerpt.
            const QString text = item.textContent.value_or(QString());
            hits.append({item.title.value_or(QStringLiteral("Document")), excerpt(text, query)});
            return hits.size() < kMaxHits;
        });
    if (error) throw ModelError(ModelError::Kind::Tool, *error);
    return hits;
}

namespace {

// Each scan gets its own number, so that a worker thread builds its matchers once per scan.
std::atomic<quint64> g_nextScanID{1};

const scan::Matchers& matchersFor(quint64 scanID, const QString& query) {
    // A matcher belongs to one thread.
    thread_local quint64 builtFor = 0;
    thread_local scan::Matchers matchers;
    // IDs start at 1, so the initial 0 makes a new thread build on first use. The returned
    // reference holds this scan's matchers only until the same thread asks for another scan.
    if (builtFor != scanID) {
        matchers = scanMatchers(query);
        builtFor = scanID;
    }
    return matchers;
}

bool containsTerm(const scan::Matchers& matchers, const QString& folded) {
    return std::any_of(matchers.begin(), matchers.end(),
                       [&](const auto& m) { return m->isContainedInFolded(folded); });
}

// The scan's own threads: a call already runs on a pool thread and waits for them.
QThreadPool& scanPool() {
    // The pool is never deleted, so no destructor waits for its threads at exit.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

} // namespace

QList<DocumentSearchTool::Hit> DocumentSearchTool::scanHits(const QString& query) const {
    QList<Hit> hits;
    const scan::Matchers matchers = scanMatchers(query);
    // With no terms nothing is a hit, not even by name.
    if (matchers.empty()) return hits;
    const QStringList anchors = anchorWords(query);
    // Built once and only read by the workers, unlike the matchers, which each thread builds for
    // itself. It is empty when some term needs the collator, and then every document takes the
    // Unicode path.
    const std::optional<scan::AsciiQuery> ascii = scan::AsciiQuery::make(matchers, anchors);
    const quint64 scanID = g_nextScanID.fetch_add(1);

    // Documents are read in parallel, in rounds of consecutive slices, and the hits taken in list
    // order. The first rounds are small, so that hits near the top of the list cost little; at
    // most one round is read past the third hit.
    QThreadPool& pool = scanPool();
    const qsizetype count = m_documents.size();
    qsizetype next = 0;
    qsizetype slice = 1;
    while (next < count && hits.size() < kMaxHits) {
        std::vector<QFuture<std::vector<std::optional<Hit>>>> round;
        // With 8 threads a round has up to 16 tasks: 16 documents in the first round, 32 in the
        // second, and 256 once the slice reaches its limit of 16.
        for (int t = 0; t < 2 * pool.maxThreadCount() && next < count; ++t) {
            const qsizetype from = next;
            const qsizetype to = std::min(count, next + slice);
            next = to;
            // The query, anchors and ascii are captured by reference and live in this call, so the
            // tasks must finish before it returns; from and to are copied because they differ per
            // task.
            round.push_back(QtConcurrent::run(&pool, [this, from, to, &query, scanID, &anchors, &ascii] {
                std::vector<std::optional<Hit>> out;
                for (qsizetype i = from; i < to; ++i)
                    out.push_back(
                        scanDocument(m_documents[i], query, scanID, anchors, ascii ? &*ascii : nullptr));
                return out;
            }));
        }
        // Futures are read in the order they were started, not finished, which keeps list order.
        // The loop goes on after the last place is filled, so it waits for the whole round.
        for (QFuture<std::vector<std::optional<Hit>>>& f : round)
            for (std::optional<Hit>& hit : f.result())
                if (hit && hits.size() < kMaxHits) hits.append(std::move(*hit));
        slice = std::min<qsizetype>(slice * 2, 16);
    }
    return hits;
}

std::optional<DocumentSearchTool::Hit> DocumentSearchTool::scanDocument(const ImportedDocument& d,
                                                                        const QString& query, quint64 scanID,
                                                                        const QStringList& anchors,
                                                                        const scan::AsciiQuery* ascii) const {
    const scan::Matchers& matchers = matchersFor(scanID, query);
    const std::optional<bool> plainName = ascii ? ascii->nameMatches(d.name) : std::nullopt;
    // This tests whether there is an answer, not what it is: a plain name that does not match is
    // final, and only a name outside plain ASCII needs the matchers.
    const bool nameMatches = plainName ? *plainName : containsTerm(matchers, text::foldCase(d.name));
    // The file name comes from the list file: only a plain name inside the folder is read.
    if (!paths::isBareFileName(d.filename)) {
        if (nameMatches) return Hit{d.name, QString()};
        return std::nullopt;
    }
    const QString path = m_directory + u'/' + d.filename;
    if (doctext::isPdfPath(path)) {
        // The text is extracted even when the name already matches, because the excerpt is cut
        // from it.
        const QString content = doctext::pdfText(path);
        if (nameMatches || containsTerm(matchers, text::foldCase(content)))
            return Hit{d.name, excerpt(content, query)};
        return std::nullopt;
    }
    std::optional<QString> found = scan::scanTextFile(path, nameMatches, matchers, anchors, ascii);
    // Nothing means no match, while an empty string is a hit by name whose text could not be read
    // or is empty.
    if (!found) return std::nullopt;
    return Hit{d.name, std::move(*found)};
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
