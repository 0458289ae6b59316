/*
 * Turns stored documents into text along two routes chosen by extension: PDFs go page by page
 * through the readers module, other files through a strict UTF-8 decoder. The whole-file reader
 * loads everything at once, while the prefix reader feeds pages or pieces into one closure that
 * cuts the text at a grapheme limit and notes whether there is visible text. A text file that
 * fails gives a message for the user; a PDF that cannot be opened gives empty text and no message.
 */
#include "documenttext.h"

#include "platform/text/graphemes.h"

#include "platform/readers/readers.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <mutex>

Q_LOGGING_CATEGORY(lcDocumentText, "vellicor.documents", QtInfoMsg)

namespace vellicor::doctext {

namespace {

constexpr qsizetype kChunkBytes = 1 << 20;

// Calls onPage with the text of each page in order until it returns false; nothing when the
// readers module is missing.
template <typename OnPage> void forEachPageText(const QString& path, OnPage onPage) {
    QString error;
    const readers::Functions* read = readers::functions(&error);
    if (!read) {
        qCWarning(lcDocumentText) << "PDF text is not available:" << error;
        return;
    }
    read->pdfPages(path, onPage);
}

// The decoder does not count a sequence cut off at the end of its input as an error, since more
// may follow, so the last lead byte is checked here. In bytes ending E2 82 the lead E2 asks for 3
// bytes but stands 2 from the end: cut off. With E2 82 AC it stands 3 from the end: complete.
bool endsInsideSequence(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, n); ++back) {
        const auto b = static_cast<unsigned char>(bytes[n - back]);
        if ((b & 0xC0) == 0x80) continue; // a continuation byte: look further back for its lead
        const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        return length > back;
    }
    return false;
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

std::optional<QString> openForReading(QFile& file) {
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file “%1” could not be read: %2")
            .arg(fileName(file.fileName()), file.errorString());
    return std::nullopt;
}

QString notUtf8(const QString& name) {
    return QStringLiteral("The file “%1” could not be read because it is not UTF-8 text.").arg(name);
}

QString readError(const QFile& file) {
    return QStringLiteral("The file “%1” could not be read: %2")
        .arg(fileName(file.fileName()), file.errorString());
}

} // namespace

bool isPdfPath(const QString& path) {
    return QFileInfo(path).suffix().toLower() == u"pdf";
}

// A surrogate half without its partner is tested as it stands and counts as visible.
bool hasVisibleText(QStringView s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[i].unicode(), s[i + 1].unicode());
            ++i;
        }
        if (!u_isUWhiteSpace(UChar32(c))) return true;
    }
    return false;
}

QString pdfText(const QString& path) {
    QString out;
    forEachPageText(path, [&](int index, const QString& text) {
        if (index > 0) out.append(u'\n');
        out.append(text);
        return true;
    });
    return out;
}

TextResult readText(const QString& path) {
    if (isPdfPath(path)) return {pdfText(path), std::nullopt};
    QFile file(path);
    if (std::optional<QString> error = openForReading(file)) return {QString(), error};
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so the error state tells a partial result from
    // a whole file.
    if (file.error() != QFileDevice::NoError) return {QString(), readError(file)};
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || endsInsideSequence(bytes)) return {QString(), notUtf8(fileName(path))};
    return {std::move(text), std::nullopt};
}

TextPrefix readTextPrefix(const QString& path, qsizetype maxGraphemes, const QString& displayName) {
    const QString shownName = displayName.isEmpty() ? fileName(path) : displayName;
    TextPrefix out;
    // One cluster past the limit proves the last kept cluster is complete. A pathological text
    // of endless combining marks is cut at a fixed number of code units instead.
    const qsizetype hardCap = std::max<qsizetype>(maxGraphemes * 64, 1 << 16);
    bool full = false;
    auto keep = [&](QStringView piece) {
        // Tested before the limit, so that visible text beyond the cut still clears blank.
        if (out.blank && hasVisibleText(piece)) out.blank = false;
        if (full) return;
        out.text.append(piece);
        // A text never has more clusters than code units, so the cheap size test spares the count
        // for short texts. With a limit of 3, "abc" is kept and waits for more, while "abcd" has 4
        // clusters and is cut back to 3.
        if (out.text.size() > maxGraphemes &&
            (out.text.size() >= hardCap || text::graphemeCount(out.text) > maxGraphemes)) {
            out.text = text::firstGraphemes(out.text, maxGraphemes);
            full = true;
        }
    };

    if (isPdfPath(path)) {
        forEachPageText(path, [&](int index, const QString& text) {
            if (index > 0) keep(u"\n");
            keep(text);
            // A PDF is left early once the prefix is full and visible text has been seen; later
            // pages can change neither.
            return !(full && !out.blank);
        });
        return out;
    }

    // On failure the text gathered so far is dropped and blank is reset, leaving the error alone.
    if (std::optional<QString> error = forEachTextPiece(
            path,
            [&](QStringView piece) {
                keep(piece);
                return true;
            },
            shownName))
        out = {QString(), true, std::move(error)};
    return out;
}

std::optional<QString> forEachTextPiece(const QString& path, const std::function<bool(QStringView)>& onPiece,
                                        const QString& displayName) {
    const QString shownName = displayName.isEmpty() ? fileName(path) : displayName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file “%1” could not be read: %2").arg(shownName, file.errorString());
    // The decoder carries an unfinished sequence over to the next decode, so one decoder must
    // serve the whole file in order.
    QStringDecoder decoder(QStringDecoder::Utf8);
    // A small file is read in one piece no larger than itself.
    QByteArray chunk(qsizetype(std::clamp<qint64>(file.size() + 1, 4096, kChunkBytes)), Qt::Uninitialized);
    QByteArray tail; // the last bytes read, to tell a sequence cut off by the end of the file
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            return QStringLiteral("The file “%1” could not be read: %2").arg(shownName, file.errorString());
        if (n == 0) break;
        const QString piece = decoder.decode(QByteArrayView(chunk.constData(), qsizetype(n)));
        if (decoder.hasError()) return notUtf8(shownName);
        if (!onPiece(piece)) return std::nullopt;
        // A read may bring fewer than 4 bytes, so they are joined to the earlier ones: E2 82
        // followed by a read of AC alone leaves E2 82 AC, a whole sequence.
        tail.append(QByteArrayView(chunk.constData(), qsizetype(n)).last(std::min<qsizetype>(n, 4)));
        tail = tail.right(4);
    }
    if (endsInsideSequence(tail)) return notUtf8(shownName);
    return std::nullopt;
}

} // namespace vellicor::doctext
