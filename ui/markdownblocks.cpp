/*
 * Turns Markdown into a flat list of blocks with styled spans, finds places where long text can be
 * cut, and flattens blocks to plain text. parse runs md4c over a UTF-8 copy, and md4c calls
 * Builder in document order. Nesting arrives as enter and leave calls, which Builder folds into
 * the indent, quotes and marker of a block when it begins. A paragraph, heading, code block or
 * table is held aside while it fills and joins the result when it is closed, so a new block must
 * close the open one first. Cutting works on lines alone, without the parser.
 */
#include "ui/markdownblocks.h"

#include "ui/linkopener.h"

#include <QHash>
#include <QUrl>

#include <md4c.h>

#include <optional>
#include <vector>

namespace vellicor::markdown {

namespace {

// Built on the first call and shared from then on, so the reference stays valid. Keys are
// case-sensitive and leave out the ampersand and the semicolon.
const QHash<QString, QString>& namedEntities() {
    static const QHash<QString, QString> entities{
        {QStringLiteral("amp"), QStringLiteral("&")},      {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},       {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},     {QStringLiteral("nbsp"), QString(QChar(0xA0))},
        {QStringLiteral("copy"), QString(QChar(0xA9))},    {QStringLiteral("reg"), QString(QChar(0xAE))},
        {QStringLiteral("trade"), QString(QChar(0x2122))}, {QStringLiteral("hellip"), QString(QChar(0x2026))},
        {QStringLiteral("mdash"), QString(QChar(0x2014))}, {QStringLiteral("ndash"), QString(QChar(0x2013))},
        {QStringLiteral("laquo"), QString(QChar(0xAB))},   {QStringLiteral("raquo"), QString(QChar(0xBB))},
        {QStringLiteral("euro"), QString(QChar(0x20AC))},  {QStringLiteral("middot"), QString(QChar(0xB7))},
        {QStringLiteral("times"), QString(QChar(0xD7))},   {QStringLiteral("rarr"), QString(QChar(0x2192))},
    };
    return entities;
}

// "&amp;", "&#123;", "&#x1F600;" as the character; an entity we do not know stays as written.
QString decodeEntity(const QString& entity) {
    // Three characters are the least that leave a body between "&" and ";", and front() below
    // needs one.
    if (entity.size() < 3 || entity.front() != u'&' || entity.back() != u';') return entity;
    const QStringView body = QStringView(entity).sliced(1, entity.size() - 2);
    if (body.front() == u'#') {
        bool ok = false;
        // "#x41" drops two characters and reads 41 in base 16, "#65" drops one and reads base 10;
        // both give 65, the letter A.
        const uint code = (body.size() > 1 && (body[1] == u'x' || body[1] == u'X'))
                              ? body.sliced(2).toUInt(&ok, 16)
                              : body.sliced(1).toUInt(&ok, 10);
        // A number that fails to parse or overflows, zero, a surrogate half and a value past the
        // end of Unicode all become the replacement character, so fromUcs4 gets a valid code
        // point.
        char32_t c = ok ? char32_t(code) : 0xFFFD;
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        return QString::fromUcs4(&c, 1);
    }
    const auto it = namedEntities().constFind(body.toString());
    return it == namedEntities().constEnd() ? entity : *it;
}

// md4c gives an attribute as one buffer cut into typed pieces, with one more offset than there are
// types; the last offset equals the size, which ends the loop and keeps i + 1 readable. "a&amp;b"
// has the offsets 0, 1, 6 and 7 and becomes "a&b". An attribute without offsets, such as the
// language of an indented code block, gives an empty string.
QString attributeText(const MD_ATTRIBUTE& a) {
    QString out;
    for (int i = 0; a.substr_offsets && a.substr_offsets[i] < a.size; ++i) {
        const MD_OFFSET from = a.substr_offsets[i];
        const MD_OFFSET to = a.substr_offsets[i + 1];
        const QString piece = QString::fromUtf8(a.text + from, qsizetype(to - from));
        switch (a.substr_types[i]) {
        case MD_TEXT_ENTITY:
            out += decodeEntity(piece);
            break;
        case MD_TEXT_NULLCHAR:
            out += QChar(0xFFFD);
            break;
        default:
            out += piece;
            break;
        }
    }
    return out;
}

// State for one parse. Blocks are complete only after md_parse returns, as the open block and the
// table live outside the list until they end.
class Builder {
public:
    QList<Block> blocks;

    // md4c takes plain functions and passes the Builder back as the last argument. A result other
    // than 0 would stop the parse.
    static int enterBlock(MD_BLOCKTYPE type, void* detail, void* self) {
        static_cast<Builder*>(self)->onEnterBlock(type, detail);
        return 0;
    }
    static int leaveBlock(MD_BLOCKTYPE type, void*, void* self) {
        static_cast<Builder*>(self)->onLeaveBlock(type);
        return 0;
    }
    static int enterSpan(MD_SPANTYPE type, void* detail, void* self) {
        static_cast<Builder*>(self)->onEnterSpan(type, detail);
        return 0;
    }
    static int leaveSpan(MD_SPANTYPE type, void*, void* self) {
        static_cast<Builder*>(self)->onLeaveSpan(type);
        return 0;
    }
    static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        static_cast<Builder*>(self)->onText(type, QString::fromUtf8(text, qsizetype(size)));
        return 0;
    }

private:
    // One level of list nesting. Ordered items count up from the start number whatever was typed:
    // items written 3., 3. and 7. show 3., 4. and 5.
    struct List {
        bool ordered = false;
        unsigned next = 1;
        QChar delimiter;
    };
    struct Link {
        QString href;
        qsizetype firstSpan = 0; // index in the open block's spans where the link text starts
    };

    // Innermost list last; its size is the indent given to new blocks.
    std::vector<List> m_lists;
    QList<Quote> m_quotes;
    // Only ever grows, so two quotes one after the other at the same depth still get different
    // numbers.
    int m_quoteCount = 0;
    QString m_pendingMarker;      // of a list item whose first block has not begun
    std::optional<Block> m_open;  // the paragraph, heading or code block being filled
    std::optional<Block> m_table; // the table being filled
    std::vector<Link> m_links;
    // Emphasis bits in force now; code is counted in m_codeSpan and joined in onText.
    quint8 m_style = 0;
    int m_codeSpan = 0;
    qsizetype m_mergeFloor = 0; // spans before this index take no more text (a link starts or ends there)

    // Copies the nesting of this moment, so lists and quotes must be pushed or popped before or
    // after the call with care. The marker is moved out, not copied: only the first block of an
    // item shows it, later ones have the indent alone.
    Block newBlock(Block::Kind kind) {
        Block b;
        b.kind = kind;
        b.indent = int(m_lists.size());
        b.quotes = m_quotes;
        b.marker = std::exchange(m_pendingMarker, QString());
        return b;
    }

    // A list item whose content starts with a list, a rule or a table shows its marker alone.
    void flushMarker() {
        if (m_pendingMarker.isEmpty()) return;
        blocks.append(newBlock(Block::Kind::Paragraph));
    }

    void closeOpen() {
        // The floor is an index into the spans of the block that ends here and means nothing for
        // the next one.
        m_mergeFloor = 0;
        if (!m_open) return;
        // The last newline ends the last code line and is no line of its own: "a\nb\n" is kept as
        // "a\nb". Only one is cut, so blank lines at the end of the code survive.
        if (m_open->kind == Block::Kind::Code && m_open->code.endsWith(u'\n')) m_open->code.chop(1);
        blocks.append(std::move(*m_open));
        m_open.reset();
    }

    // Where inline text goes now: the last cell while a table is open, else the open block. md4c
    // reports no paragraph inside a tight list item, so the first text or link there creates it.
    // Null means a table that has no cell yet, and callers must check for it.
    QList<Span>* spans() {
        if (m_table) return m_table->cells.isEmpty() ? nullptr : &m_table->cells.last().spans;
        if (!m_open) m_open = newBlock(Block::Kind::Paragraph); // a tight list item's text
        return &m_open->spans;
    }

    void onEnterBlock(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_QUOTE:
            closeOpen();
            // Before the quote is added, so that a waiting marker stands outside it.
            flushMarker();
            m_quotes.append({++m_quoteCount, int(m_lists.size())});
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            closeOpen();
            // Before the push, so that the waiting marker keeps the outer indent: "- - a" gives an
            // empty paragraph with indent 1 and the first bullet, then "a" with indent 2 and the
            // second.
            flushMarker();
            List list;
            if (type == MD_BLOCK_OL) {
                const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                list.ordered = true;
                list.next = d->start;
                list.delimiter = QChar(d->mark_delimiter);
            }
            m_lists.push_back(list);
            break;
        }
        case MD_BLOCK_LI: {
            closeOpen();
            flushMarker();
            List& list = m_lists.back();
            const auto* d = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            // A task's box takes the place of a number or bullet. Bullets alternate with the depth
            // of all open lists, ordered ones included: filled at depths 1 and 3, hollow at depth
            // 2.
            if (d && d->is_task)
                m_pendingMarker = (d->task_mark == ' ') ? QStringLiteral("\u2610") : QStringLiteral("\u2611");
            else if (list.ordered)
                m_pendingMarker = QString::number(list.next++) + list.delimiter;
            else
                m_pendingMarker =
                    m_lists.size() % 2 == 1 ? QStringLiteral("\u2022") : QStringLiteral("\u25E6");
            break;
        }
        case MD_BLOCK_HR:
            closeOpen();
            flushMarker();
            blocks.append(newBlock(Block::Kind::Rule));
            break;
        case MD_BLOCK_H:
            closeOpen();
            // No flushMarker here: a heading carries the item's marker itself, as code blocks and
            // paragraphs do.
            m_open = newBlock(Block::Kind::Heading);
            m_open->level = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE: {
            closeOpen();
            m_open = newBlock(Block::Kind::Code);
            const auto* d = static_cast<MD_BLOCK_CODE_DETAIL*>(detail);
            m_open->language = attributeText(d->lang);
            break;
        }
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
            closeOpen();
            if (!m_table) m_open = newBlock(Block::Kind::Paragraph);
            break;
        case MD_BLOCK_TABLE:
            closeOpen();
            flushMarker();
            m_table = newBlock(Block::Kind::Table);
            // Cells are kept in one flat list, header first, and this count turns an index into a
            // position: with 3 columns, cell 4 is in row 1, column 1, counting from 0.
            m_table->columns = int(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count);
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_table) {
                Cell cell;
                switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
                case MD_ALIGN_LEFT:
                    cell.align = Cell::Align::Left;
                    break;
                case MD_ALIGN_CENTER:
                    cell.align = Cell::Align::Center;
                    break;
                case MD_ALIGN_RIGHT:
                    cell.align = Cell::Align::Right;
                    break;
                default:
                    break;
                }
                m_table->cells.append(cell);
            }
            break;
        default:
            break;
        }
    }

    void onLeaveBlock(MD_BLOCKTYPE type) {
        switch (type) {
        case MD_BLOCK_QUOTE:
            closeOpen();
            if (!m_quotes.isEmpty()) m_quotes.removeLast();
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            closeOpen();
            m_lists.pop_back();
            break;
        case MD_BLOCK_LI:
            closeOpen();
            flushMarker(); // an empty item still shows its marker
            break;
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_P:
        case MD_BLOCK_HTML:
            closeOpen();
            break;
        case MD_BLOCK_TABLE:
            if (m_table) {
                blocks.append(std::move(*m_table));
                m_table.reset();
            }
            break;
        default:
            break;
        }
    }

    void onEnterSpan(MD_SPANTYPE type, void* detail) {
        switch (type) {
        case MD_SPAN_EM:
            m_style |= Span::Italic;
            break;
        case MD_SPAN_STRONG:
            m_style |= Span::Bold;
            break;
        case MD_SPAN_DEL:
            m_style |= Span::Strike;
            break;
        case MD_SPAN_CODE:
            ++m_codeSpan;
            break;
        case MD_SPAN_A: {
            QList<Span>* s = spans();
            // Keeps the link text out of the span before it. In "see [here](...)" the floor
            // becomes 1, so "here" begins span 1 instead of growing "see ", and the target can be
            // set on it alone.
            m_mergeFloor = s ? s->size() : 0;
            m_links.push_back({attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href), m_mergeFloor});
            break;
        }
        default:
            break;
        }
    }

    void onLeaveSpan(MD_SPANTYPE type) {
        switch (type) {
        case MD_SPAN_EM:
            m_style &= quint8(~Span::Italic);
            break;
        case MD_SPAN_STRONG:
            m_style &= quint8(~Span::Bold);
            break;
        case MD_SPAN_DEL:
            m_style &= quint8(~Span::Strike);
            break;
        case MD_SPAN_CODE:
            --m_codeSpan;
            break;
        case MD_SPAN_A:
            if (!m_links.empty()) {
                // Before the pop, because endLink counts the open links, this one included.
                endLink(m_links.back());
                m_links.pop_back();
                // Measured after endLink, which may have added spans for brackets.
                if (QList<Span>* s = spans()) m_mergeFloor = s->size();
            }
            break;
        default:
            break;
        }
    }

    // The link's text spans get its target when it is safe. An autolink we will not open shows
    // as it was typed, brackets and all.
    void endLink(const Link& link) {
        QList<Span>* s = spans();
        if (!s || link.firstSpan > s->size()) return;
        // Tolerant parsing accepts what people type, such as a space in a path; toEncoded below
        // then writes the percent-encoded form, since LinkOpener::open parses strictly.
        const QUrl url(link.href, QUrl::TolerantMode);
        // A link inside another gets no target of its own; the outer one sets its target on all
        // the spans it covers.
        const bool safe = LinkOpener::isSafe(url) && m_links.size() == 1;
        if (safe) {
            const QString target = QString::fromUtf8(url.toEncoded());
            // The text may be several spans, for instance when part of it is bold. A link with no
            // text starts at the end of the list, so nothing gets the target.
            for (qsizetype i = link.firstSpan; i < s->size(); ++i)
                (*s)[i].href = target;
            return;
        }
        QString label;
        for (qsizetype i = link.firstSpan; i < s->size(); ++i)
            label += (*s)[i].text;
        if (label == link.href || QStringLiteral("mailto:") + label == link.href) {
            const Span open{QStringLiteral("<"), m_style, {}};
            s->insert(link.firstSpan, open);
            s->append(Span{QStringLiteral(">"), m_style, {}});
        }
    }

    // md4c delivers text in small pieces: "a &amp; b" comes as three and ends up as one span, as
    // long as style and target agree and the last span is not below the floor.
    void append(QList<Span>& spans, Span span) const {
        if (span.text.isEmpty()) return;
        if (spans.size() > m_mergeFloor && spans.last().style == span.style && spans.last().href == span.href)
            spans.last().text += span.text;
        else
            spans.append(std::move(span));
    }

    void onText(MD_TEXTTYPE type, QString text) {
        // Code blocks hold plain text without spans, so no style or entity handling applies.
        if (m_open && m_open->kind == Block::Kind::Code) {
            m_open->code += type == MD_TEXT_NULLCHAR ? QString(QChar(0xFFFD)) : text;
            return;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR:
            text = QString(QChar(0xFFFD));
            break;
        case MD_TEXT_BR:
        case MD_TEXT_SOFTBR:
            text = QStringLiteral("\n"); // line breaks stay as written
            break;
        case MD_TEXT_ENTITY:
            text = decodeEntity(text);
            break;
        default:
            break;
        }
        QList<Span>* s = spans();
        if (!s) return;
        // The code bit is added only here, so a code span inside strong emphasis carries both Bold
        // and Code.
        const quint8 style = m_style | (m_codeSpan > 0 ? Span::Code : 0);
        append(*s, Span{std::move(text), style, {}});
    }
};

// Width in columns, with tab stops every four: a space and then a tab give 4, not 5, because the
// tab adds 4 - 1 % 4 = 3.
qsizetype indentOf(QStringView line) {
    qsizetype column = 0;
    for (QChar c : line) {
        if (c == u' ')
            ++column;
        else if (c == u'\t')
            column += 4 - column % 4;
        else
            break;
    }
    return column;
}

// Lines are cut at "\n", so a CRLF line still ends in "\r", which must count as blank. An empty
// line is blank too.
bool isBlank(QStringView line) {
    for (QChar c : line)
        if (c != u' ' && c != u'\t' && c != u'\r') return false;
    return true;
}

// What a later line is measured against to see whether it closes the fence.
struct Fence {
    QChar ch;
    qsizetype length = 0;
    bool atColumnZero = false;
};

// A fence line: up to three spaces, then three or more backticks or tildes (a backtick fence's
// info string holds no backtick).
std::optional<Fence> fenceOf(QStringView line) {
    qsizetype i = 0;
    // Looks at a fourth space too, so that four can be told from three and refused below.
    while (i < line.size() && i < 4 && line[i] == u' ')
        ++i;
    if (i > 3 || i >= line.size() || (line[i] != u'`' && line[i] != u'~')) return std::nullopt;
    const QChar ch = line[i];
    const qsizetype start = i;
    while (i < line.size() && line[i] == ch)
        ++i;
    if (i - start < 3) return std::nullopt;
    // "```a```" on one line is a code span, not the start of a block.
    if (ch == u'`' && line.sliced(i).contains(u'`')) return std::nullopt;
    return Fence{ch, i - start, start == 0};
}

// A closing fence has the same character, is at least as long and has nothing but blanks after it:
// "```" does not close "````", and "```cpp" closes nothing.
bool closes(const Fence& open, QStringView line) {
    const std::optional<Fence> f = fenceOf(line);
    if (!f || f->ch != open.ch || f->length < open.length) return false;
    qsizetype i = 0;
    // Needs no bounds check, as fenceOf has already found the character in this line.
    while (line[i] != f->ch)
        ++i;
    return isBlank(line.sliced(i + f->length));
}

// "12. " or "3)": an ordered item, which may go on numbering a list above it.
bool isOrderedItem(QStringView line) {
    // CommonMark allows at most nine digits, and only ASCII ones, while isDigit also accepts those
    // of other scripts.
    qsizetype i = 0;
    while (i < line.size() && i < 9 && line[i].isDigit() && line[i].unicode() < 0x80)
        ++i;
    if (i == 0 || i >= line.size() || (line[i] != u'.' && line[i] != u')')) return false;
    // "1.5" is no item, as a blank must follow the delimiter; a marker alone on its line is one.
    return i + 1 == line.size() || line[i + 1] == u' ' || line[i + 1] == u'\t' || line[i + 1] == u'\r';
}

void appendSpansText(const QList<Span>& spans, QString& out) {
    for (const Span& s : spans)
        out += s.text;
}

} // namespace

QList<Block> parse(QStringView text) {
    // Must outlive md_parse, which reads from this buffer and passes pointers into it to the
    // callbacks.
    const QByteArray utf8 = text.toUtf8();
    // Zeroed, which gives the abi_version md4c expects and leaves the optional callbacks unset.
    MD_PARSER parser{};
    // Raw HTML is read as ordinary text. Bare web addresses become links, but a bare mail address
    // does not, as its flag is not set.
    parser.flags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                   MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_PERMISSIVEWWWAUTOLINKS;
    parser.enter_block = &Builder::enterBlock;
    parser.leave_block = &Builder::leaveBlock;
    parser.enter_span = &Builder::enterSpan;
    parser.leave_span = &Builder::leaveSpan;
    parser.text = &Builder::text;
    Builder builder;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder);
    // A member of a local object is not moved on return by itself.
    return std::move(builder.blocks);
}

// Returns ascending offsets, the first being from, which must be the start of a line outside any
// fence. A cut needs a line at column zero that follows a blank line or a closed column-zero
// fence, or that opens such a fence. "a\n\nb\n\n c" gives 0 and 3: " c" is indented and stays with
// "b".
QList<qsizetype> pieceStarts(QStringView text, qsizetype from) {
    QList<qsizetype> starts{from};
    // Lone CR line ends are line ends to the parser too; such text stays whole.
    for (qsizetype i = text.indexOf(u'\r', from); i >= 0; i = text.indexOf(u'\r', i + 1))
        if (i + 1 >= text.size() || text[i + 1] != u'\n') return starts;
    std::optional<Fence> fence;
    bool previousBlank = false;
    bool previousEndedBlock = false; // the closing line of a fence at column zero
    qsizetype pos = from;
    bool first = true;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0) end = text.size();
        const QStringView line = text.sliced(pos, end - pos);
        const bool blank = isBlank(line);
        if (fence) {
            if (closes(*fence, line)) {
                // An indented fence may sit inside a list item, so its end allows no cut.
                previousEndedBlock = fence->atColumnZero;
                fence.reset();
            } else {
                previousEndedBlock = false;
            }
            // Blank lines inside code must not allow a cut.
            previousBlank = false;
        } else {
            const std::optional<Fence> opens = fenceOf(line);
            // An indented line may continue a list item above it.
            const bool columnZero = !blank && indentOf(line) == 0;
            const bool startsPiece = previousBlank || previousEndedBlock || (opens && opens->atColumnZero);
            // "1. a", a blank line and "1. b" stay together, because numbers are counted within
            // one parse: apart, both would show 1.
            if (!first && columnZero && startsPiece && !isOrderedItem(line)) starts.append(pos);
            // A fence that is never closed keeps all later lines in its piece, as CommonMark runs
            // it to the end of the text.
            fence = opens;
            previousBlank = blank;
            previousEndedBlock = false;
        }
        first = false;
        // Steps over the newline; after a last line without one this passes the end and stops the
        // loop.
        pos = end + 1;
    }
    return starts;
}

// One newline between blocks, two spaces for each list level, then the marker: an item "a" of an
// outer bullet list becomes "  • a". Quotes leave no mark.
QString plainText(const QList<Block>& blocks) {
    QString out;
    for (const Block& b : blocks) {
        if (!out.isEmpty()) out += u'\n';
        for (int i = 0; i < b.indent; ++i)
            out += QStringLiteral("  ");
        if (!b.marker.isEmpty()) out += b.marker + u' ';
        switch (b.kind) {
        case Block::Kind::Paragraph:
        case Block::Kind::Heading:
            appendSpansText(b.spans, out);
            break;
        case Block::Kind::Code:
            out += b.code;
            break;
        case Block::Kind::Rule:
            out += QStringLiteral("———");
            break;
        case Block::Kind::Table:
            // The separator goes before a cell, so none trails: a, b, c and d in 2 columns give
            // "a\tb\nc\td". The test for columns above 0 guards the modulo.
            for (qsizetype i = 0; i < b.cells.size(); ++i) {
                if (i > 0)
                    out +=
                        (b.columns > 0 && i % b.columns == 0) ? QStringLiteral("\n") : QStringLiteral("\t");
                appendSpansText(b.cells[i].spans, out);
            }
            break;
        }
    }
    return out;
}

} // namespace vellicor::markdown
