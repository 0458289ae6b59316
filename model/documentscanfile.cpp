#include "model/documentscanfile.h"

#include "model/documentscan.h"
#include "platform/pdf/documenttext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vellicor::scan {

namespace {

// Bytes read in one go.
constexpr std::size_t kChunk = std::size_t(8) << 20;
// Bytes around an anchor that surely hold 200 characters before it and 1000 from 200 before
// it: an ASCII character is one byte, or two for CR LF.
constexpr std::size_t kExcerptBefore = 1024;
constexpr std::size_t kExcerptAfter = 4096;

class FileDescriptor {
public:
    explicit FileDescriptor(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads up to size bytes at offset into buffer; the count, or -1 on failure.
ssize_t readAt(int fd, char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, buffer + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// The Unicode path: the terms in pieces to the end of the file (a file that is not UTF-8
// throughout has the empty text), and for a hit the anchor and the excerpt in two more readings.
std::optional<QString> scanUnicode(const QString& path, bool nameMatches, const Matchers& matchers,
                                   const QStringList& anchors) {
    static const QStringList none;
    TextScan terms(matchers, none);
    const bool readable = !doctext::forEachTextPiece(path, [&](QStringView piece) {
        terms.feed(piece);
        return true;
    });
    terms.finish();
    if (!nameMatches && !(readable && terms.containsTerm())) return std::nullopt;
    if (!readable) return QString();

    static const Matchers noMatchers;
    TextScan anchor(noMatchers, anchors);
    std::optional<QString> failed =
        doctext::forEachTextPiece(path, [&](QStringView piece) { return anchor.feed(piece); });
    anchor.finish();
    ExcerptCut cut(anchor.anchor());
    if (!failed) failed = doctext::forEachTextPiece(path, [&](QStringView piece) { return cut.feed(piece); });
    if (failed) return QString(); // changed or gone since the first reading
    return cut.excerpt();
}

} // namespace

std::optional<AsciiQuery> AsciiQuery::make(const Matchers& matchers, const QStringList& anchors) {
    AsciiQuery q;
    auto needle = [&q](const QByteArray& word) {
        for (std::size_t i = 0; i < q.m_needles.size(); ++i)
            if (q.m_needles[i].word() == word) return i;
        q.m_needles.emplace_back(word);
        return q.m_needles.size() - 1;
    };
    for (const auto& m : matchers) {
        const std::optional<QByteArray> term = m->plainAsciiTerm();
        if (!term) return std::nullopt;
        q.m_terms.push_back(needle(*term));
    }
    for (const QString& word : anchors) {
        // Found without locale by folded forms: a word whose folded form is not ASCII never
        // occurs in ASCII text.
        const QString folded = text::foldCase(word);
        const QByteArray bytes = folded.toLatin1();
        if (folded.isEmpty() || !text::isPlainAscii(bytes.constData(), std::size_t(bytes.size())) ||
            QString::fromLatin1(bytes) != folded)
            q.m_anchors.emplace_back(std::nullopt);
        else
            q.m_anchors.emplace_back(needle(bytes));
    }
    return q;
}

std::optional<AsciiQuery::Answer> AsciiQuery::scan(const char* data, std::size_t size) const {
    AsciiScan scan(*this);
    scan.feed(data, size);
    return scan.answer();
}

AsciiScan::AsciiScan(const AsciiQuery& query)
    : m_query(query)
    , m_first(query.m_needles.size()) {
    for (const text::AsciiWordFinder& needle : query.m_needles)
        m_longest = std::max(m_longest, needle.length());
}

bool AsciiScan::feed(const char* data, std::size_t size) {
    if (!m_plain) return false;
    if (!text::isPlainAscii(data, size)) {
        m_plain = false;
        return false;
    }
    // A needle is searched for until it is found: its first occurrence is all that counts. One
    // that straddles the cut is looked for in the end of what came before joined to the start of
    // this piece.
    std::string joined;
    for (std::size_t i = 0; i < m_first.size(); ++i) {
        if (m_first[i]) continue;
        const text::AsciiWordFinder& needle = m_query.m_needles[i];
        const std::size_t reach = needle.length() - 1;
        if (reach > 0 && !m_tail.empty()) {
            const std::size_t before = std::min(reach, m_tail.size());
            joined.assign(m_tail, m_tail.size() - before, before);
            joined.append(data, std::min(reach, size));
            if (const std::optional<std::size_t> at = needle.find(joined.data(), joined.size())) {
                m_first[i] = m_seen - before + *at;
                continue;
            }
        }
        if (const std::optional<std::size_t> at = needle.find(data, size)) m_first[i] = m_seen + *at;
    }
    m_seen += size;
    const std::size_t keep = m_longest > 0 ? m_longest - 1 : 0;
    if (size >= keep) {
        m_tail.assign(data + size - keep, keep);
    } else {
        m_tail.append(data, size);
        if (m_tail.size() > keep) m_tail.erase(0, m_tail.size() - keep);
    }
    return true;
}

std::optional<AsciiQuery::Answer> AsciiScan::answer() const {
    if (!m_plain) return std::nullopt;
    AsciiQuery::Answer answer;
    answer.containsTerm = std::any_of(m_query.m_terms.begin(), m_query.m_terms.end(),
                                      [&](std::size_t i) { return m_first[i].has_value(); });
    for (const std::optional<std::size_t>& needle : m_query.m_anchors) {
        if (needle && m_first[*needle]) {
            answer.anchor = qsizetype(*m_first[*needle]);
            break;
        }
    }
    return answer;
}

std::optional<bool> AsciiQuery::nameMatches(const QString& name) const {
    const QByteArray bytes = name.toLatin1();
    if (!text::isPlainAscii(bytes.constData(), std::size_t(bytes.size())) ||
        QString::fromLatin1(bytes) != name)
        return std::nullopt;
    return std::any_of(m_terms.begin(), m_terms.end(), [&](std::size_t i) {
        return m_needles[i].find(bytes.constData(), std::size_t(bytes.size())).has_value();
    });
}

QString asciiExcerpt(const char* data, std::size_t size, std::optional<qsizetype> anchor) {
    const std::size_t at = anchor ? std::size_t(*anchor) : 0;
    const std::size_t from = at - std::min(at, kExcerptBefore);
    const std::size_t to = std::min(size, at + kExcerptAfter);
    ExcerptCut cut(anchor ? std::optional<qsizetype>(qsizetype(at - from)) : std::nullopt);
    cut.feed(QString::fromLatin1(data + from, qsizetype(to - from)));
    return cut.excerpt();
}

std::optional<QString> scanTextFile(const QString& path, bool nameMatches, const Matchers& matchers,
                                    const QStringList& anchors, const AsciiQuery* ascii) {
    if (ascii) {
        const FileDescriptor file(path);
        struct stat st {};
        if (file.fd() < 0 || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // Unreadable: the empty text, which only the name can match.
            if (nameMatches) return QString();
            return std::nullopt;
        }
        // One buffer per thread, reused from file to file; a small file is read in one piece.
        thread_local std::vector<char> buffer;
        buffer.resize(std::clamp<std::size_t>(std::size_t(st.st_size) + 1, 4096, kChunk));
        AsciiScan scan(*ascii);
        std::size_t size = 0;
        bool failed = false;
        for (;;) {
            const ssize_t n = readAt(file.fd(), buffer.data(), buffer.size(), off_t(size));
            if (n < 0) failed = true;
            if (n <= 0) break;
            size += std::size_t(n);
            if (!scan.feed(buffer.data(), std::size_t(n))) break;
        }
        if (failed) {
            if (nameMatches) return QString();
            return std::nullopt;
        }
        if (const std::optional<AsciiQuery::Answer> answer = scan.answer()) {
            if (!nameMatches && !answer->containsTerm) return std::nullopt;
            // The bytes around the anchor: still in the buffer for a file of one piece.
            if (size < buffer.size()) return asciiExcerpt(buffer.data(), size, answer->anchor);
            const std::size_t at = answer->anchor ? std::size_t(*answer->anchor) : 0;
            const std::size_t from = at - std::min(at, kExcerptBefore);
            std::vector<char> around(std::min(size - from, kExcerptBefore + kExcerptAfter));
            const ssize_t n = readAt(file.fd(), around.data(), around.size(), off_t(from));
            if (n < 0 || std::size_t(n) != around.size()) return QString(); // changed since
            return asciiExcerpt(around.data(), around.size(),
                                answer->anchor ? std::optional<qsizetype>(qsizetype(at - from))
                                               : std::nullopt);
        }
    }
    return scanUnicode(path, nameMatches, matchers, anchors);
}

} // namespace vellicor::scan
