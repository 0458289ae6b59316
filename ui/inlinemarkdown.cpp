/*
 * Turns the inline Markdown of a piece of text into a small set of HTML tags. Parser walks the
 * text and builds a list of nodes, noting delimiter runs and open brackets on two stacks that
 * point back into that list. A closing bracket turns the nodes after its opener into a link, and
 * processEmphasis wraps the nodes between matching runs, for a link's text first and for the rest
 * at the end. render then walks the finished tree and escapes the text it writes. Syntax that
 * finds no match stays as typed characters.
 */
#include "ui/inlinemarkdown.h"

#include "ui/linkopener.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <array>
#include <iterator>
#include <list>
#include <optional>
#include <vector>

namespace vellicor {

namespace {

// A piece of the parsed text. Lists hold the nodes because splicing, inserting and erasing
// elsewhere in a std::list leaves iterators valid, and the two stacks keep such iterators.
struct Node {
    enum class Kind { Text, Code, Break, Emph, Strong, Strike, Link };
    Kind kind = Kind::Text;
    QString text; // Text, Code: the literal characters; Link: the destination
    std::list<Node> children;
};
using NodeList = std::list<Node>;
using NodeIt = NodeList::iterator;

// A run of *, _ or ~ that can open or close. count falls as characters are used up and matches the
// length of the node's text; originalCount stays, since the rule of three needs the length as
// typed.
struct Delimiter {
    NodeIt node;
    QChar ch;
    int count = 0;
    int originalCount = 0;
    bool canOpen = false;
    bool canClose = false;
};

// An unclosed [ or ![ with its text node. An inactive one still pairs with its ] but makes no
// link.
struct Bracket {
    NodeIt node;
    bool image = false;
    bool active = true;
    size_t delimiterBottom = 0; // delimiters below this index lie before the bracket
};

bool isAsciiPunctuation(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

bool isUnicodeWhitespace(QChar c) {
    return c.category() == QChar::Separator_Space || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isUnicodePunctuation(QChar c) {
    return isAsciiPunctuation(c) || c.isPunct() || c.isSymbol();
}

// Names are matched with their case, and one that is not in this table stays in the text as typed.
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
    };
    return entities;
}

// Serves for one parse, as parse moves the node list out. It holds a view, so the caller's text
// has to live until parse returns.
class Parser {
public:
    explicit Parser(QStringView text)
        : m_text(text) {}

    NodeList parse() {
        while (m_pos < m_text.size()) {
            const QChar c = m_text[m_pos];
            switch (c.unicode()) {
            case u'\\':
                parseBackslash();
                break;
            case u'`':
                parseBackticks();
                break;
            case u'*':
            case u'_':
            case u'~':
                parseDelimiterRun(c);
                break;
            case u'[':
                pushBracket(false, QStringLiteral("["));
                ++m_pos;
                break;
            case u'!':
                if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'[') {
                    pushBracket(true, QStringLiteral("!["));
                    m_pos += 2;
                } else {
                    appendText(c);
                    ++m_pos;
                }
                break;
            case u']':
                parseCloseBracket();
                break;
            case u'<':
                parseAutolink();
                break;
            case u'&':
                parseEntity();
                break;
            case u'\n':
                appendBreak();
                ++m_pos;
                break;
            case u'\r':
                appendBreak();
                ++m_pos;
                if (m_pos < m_text.size() && m_text[m_pos] == u'\n') ++m_pos;
                break;
            default:
                appendText(c);
                ++m_pos;
                break;
            }
        }
        // Runs outside links are matched here, once the whole text is known; those left over stay
        // as plain text nodes.
        processEmphasis(0);
        return std::move(m_nodes);
    }

private:
    // Joins plain text to the text node before it, except when the flag marks that node as
    // separate: the matching later chops or erases delimiter and bracket nodes and would take the
    // joined characters with them.
    void appendText(QStringView s) {
        if (!m_nodes.empty() && m_nodes.back().kind == Node::Kind::Text && !m_lastTextIsDelimiter)
            m_nodes.back().text += s;
        else
            m_nodes.push_back(Node{Node::Kind::Text, s.toString(), {}});
        m_lastTextIsDelimiter = false;
    }
    void appendText(QChar c) { appendText(QStringView(&c, 1)); }

    // A node that must stay separate (delimiter runs and brackets are found again later).
    NodeIt appendSeparateText(const QString& s) {
        m_nodes.push_back(Node{Node::Kind::Text, s, {}});
        m_lastTextIsDelimiter = true;
        return std::prev(m_nodes.end());
    }

    void appendBreak() {
        m_nodes.push_back(Node{Node::Kind::Break, {}, {}});
        m_lastTextIsDelimiter = false;
    }

    // Before ASCII punctuation the backslash drops out and the next character loses its meaning;
    // before a letter, or at the end of the text, it is shown itself.
    void parseBackslash() {
        const qsizetype next = m_pos + 1;
        if (next < m_text.size() && isAsciiPunctuation(m_text[next])) {
            appendText(m_text[next]);
            m_pos += 2;
        } else if (next < m_text.size() && (m_text[next] == u'\n' || m_text[next] == u'\r')) {
            // A hard line break; the line break itself follows as usual.
            ++m_pos;
        } else {
            appendText(u'\\');
            ++m_pos;
        }
    }

    void parseBackticks() {
        const qsizetype start = m_pos;
        qsizetype run = 0;
        while (m_pos < m_text.size() && m_text[m_pos] == u'`') {
            ++m_pos;
            ++run;
        }
        // A fence line (three or more backticks opening a line) is block syntax: it stays as typed.
        if (run >= 3 && (start == 0 || m_text[start - 1] == u'\n' || m_text[start - 1] == u'\r')) {
            appendText(m_text.sliced(start, run));
            return;
        }
        // Look for a closing run of exactly the same length.
        qsizetype i = m_pos;
        // Runs of another length are passed over whole, so ``a`b`` is one code node holding a`b.
        while (i < m_text.size()) {
            if (m_text[i] != u'`') {
                ++i;
                continue;
            }
            const qsizetype closeStart = i;
            while (i < m_text.size() && m_text[i] == u'`')
                ++i;
            if (i - closeStart == run) {
                QString content = m_text.sliced(m_pos, closeStart - m_pos).toString();
                // The pair goes first; otherwise a Windows line end would become two spaces.
                content.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
                content.replace(u'\n', u' ');
                content.replace(u'\r', u' ');
                // One space comes off each end when both are there, which lets code start or end
                // with a backtick. Content of spaces alone is kept as it is.
                if (content.size() >= 2 && content.front() == u' ' && content.back() == u' ' &&
                    content.trimmed().size() > 0 &&
                    !std::all_of(content.cbegin(), content.cend(), [](QChar ch) { return ch == u' '; }))
                    content = content.sliced(1, content.size() - 2);
                m_nodes.push_back(Node{Node::Kind::Code, content, {}});
                m_lastTextIsDelimiter = false;
                m_pos = i;
                return;
            }
        }
        // No closing run: the backticks become text and parsing goes on right after them, so what
        // follows can still hold emphasis or links.
        appendText(m_text.sliced(start, run));
    }

    void parseDelimiterRun(QChar ch) {
        const qsizetype start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] == ch)
            ++m_pos;
        const int count = int(m_pos - start);
        const QString run = m_text.sliced(start, count).toString();
        if (ch == u'~' && count > 2) {
            appendText(run);
            return;
        }
        // The edges of the text count as line breaks, that is as white space, in the tests below.
        const QChar before = start > 0 ? m_text[start - 1] : QChar(u'\n');
        const QChar after = m_pos < m_text.size() ? m_text[m_pos] : QChar(u'\n');
        const bool beforeSpace = isUnicodeWhitespace(before);
        const bool afterSpace = isUnicodeWhitespace(after);
        const bool beforePunct = isUnicodePunctuation(before);
        const bool afterPunct = isUnicodePunctuation(after);
        // A run leans on the text it touches: in "*a" it is left-flanking, in "a*" right-flanking,
        // in "a*b" both, and in "a * b" neither. Punctuation next to it counts as text only if the
        // far side is space or punctuation.
        const bool leftFlanking = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        const bool rightFlanking = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
        bool canOpen = leftFlanking;
        bool canClose = rightFlanking;
        // Underscores inside a word must not act: in snake_case the run flanks both ways with
        // letters around it, so it can neither open nor close.
        if (ch == u'_') {
            canOpen = leftFlanking && (!rightFlanking || beforePunct);
            canClose = rightFlanking && (!leftFlanking || afterPunct);
        }
        const NodeIt node = appendSeparateText(run);
        if (canOpen || canClose) m_delimiters.push_back(Delimiter{node, ch, count, count, canOpen, canClose});
    }

    void pushBracket(bool image, const QString& text) {
        const NodeIt node = appendSeparateText(text);
        // The stack's size marks where the delimiters inside the bracket will begin.
        m_brackets.push_back(Bracket{node, image, true, m_delimiters.size()});
    }

    void parseCloseBracket() {
        ++m_pos;
        if (m_brackets.empty()) {
            appendText(u']');
            return;
        }
        // Popped whatever happens next, so a ] uses up its opener even if no link comes of it; the
        // [ then stays as text.
        const Bracket opener = m_brackets.back();
        m_brackets.pop_back();
        if (!opener.active) {
            appendText(u']');
            return;
        }
        std::optional<QString> destination = parseInlineLinkTail();
        if (!destination) {
            appendText(u']');
            return;
        }
        // The link text's emphasis is settled before its nodes move. This also takes its
        // delimiters off the stack, so a run outside cannot match one inside the link.
        processEmphasis(opener.delimiterBottom);
        Node link{Node::Kind::Link, *destination, {}};
        link.children.splice(link.children.end(), m_nodes, std::next(opener.node), m_nodes.end());
        // The description's nodes go back into the surrounding list with their formatting, so ![a
        // *b*](c) shows a and an italic b.
        if (opener.image) {
            // Images are never fetched: an image shows its description as text.
            m_nodes.erase(opener.node);
            for (Node& child : link.children)
                m_nodes.push_back(std::move(child));
        } else {
            m_nodes.erase(opener.node);
            // Once the inner link of [a [b](c) d](e) is made, the outer [ turns inactive, and its
            // ] and (e) end up as text.
            m_nodes.push_back(std::move(link));
            // Links cannot contain links: earlier openers become plain brackets.
            for (Bracket& b : m_brackets)
                if (!b.image) b.active = false;
        }
        m_lastTextIsDelimiter = false;
    }

    void skipSpaces(qsizetype& i, bool allowOneLineBreak) {
        bool sawBreak = false;
        while (i < m_text.size()) {
            const QChar c = m_text[i];
            if (c == u' ' || c == u'\t') {
                ++i;
            } else if ((c == u'\n' || c == u'\r') && allowOneLineBreak && !sawBreak) {
                sawBreak = true;
                ++i;
                if (c == u'\r' && i < m_text.size() && m_text[i] == u'\n') ++i;
            } else {
                break;
            }
        }
    }

    // Text with backslash escapes and entities resolved.
    QString unescape(QStringView s) const {
        QString out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] == u'\\' && i + 1 < s.size() && isAsciiPunctuation(s[i + 1])) {
                out += s[++i];
            } else if (s[i] == u'&') {
                qsizetype length = 0;
                if (std::optional<QString> decoded = decodeEntity(s.sliced(i), length)) {
                    out += *decoded;
                    // The loop adds the last step itself: for &amp; length is 5, so i moves by 4
                    // here.
                    i += length - 1;
                } else {
                    out += s[i];
                }
            } else {
                out += s[i];
            }
        }
        return out;
    }

    // After "]": "(", optional destination, optional title, ")". Returns the destination and
    // moves past the ")" on success; leaves the position alone otherwise.
    std::optional<QString> parseInlineLinkTail() {
        // Works on its own index; m_pos moves once the whole tail has matched, so after a failure
        // the parenthesis is parsed like other text.
        qsizetype i = m_pos;
        if (i >= m_text.size() || m_text[i] != u'(') return std::nullopt;
        ++i;
        skipSpaces(i, true);
        QString destination;
        if (i < m_text.size() && m_text[i] == u'<') {
            const qsizetype start = ++i;
            while (i < m_text.size() && m_text[i] != u'>') {
                if (m_text[i] == u'\n' || m_text[i] == u'\r' || m_text[i] == u'<') return std::nullopt;
                if (m_text[i] == u'\\' && i + 1 < m_text.size()) ++i;
                ++i;
            }
            if (i >= m_text.size()) return std::nullopt;
            destination = unescape(m_text.sliced(start, i - start));
            ++i;
        } else {
            const qsizetype start = i;
            int depth = 0;
            // Parentheses inside have to balance: (a(b)c) gives a(b)c, as the ) at depth 0 ends
            // the destination. An empty destination is a match too, told from a failure by the
            // optional.
            while (i < m_text.size()) {
                const QChar c = m_text[i];
                if (c.unicode() <= 0x20 || c.unicode() == 0x7F) break;
                if (c == u'\\' && i + 1 < m_text.size() && isAsciiPunctuation(m_text[i + 1])) {
                    i += 2;
                    continue;
                }
                if (c == u'(') {
                    if (++depth > 32) return std::nullopt;
                } else if (c == u')') {
                    if (depth == 0) break;
                    --depth;
                }
                ++i;
            }
            if (depth != 0) return std::nullopt;
            destination = unescape(m_text.sliced(start, i - start));
        }
        const qsizetype beforeSpace = i;
        skipSpaces(i, true);
        // A title needs white space before it. It is checked for its closing mark and then
        // dropped, as just the destination is returned.
        if (i < m_text.size() && i > beforeSpace &&
            (m_text[i] == u'"' || m_text[i] == u'\'' || m_text[i] == u'(')) {
            const QChar close = m_text[i] == u'(' ? QChar(u')') : m_text[i];
            ++i;
            while (i < m_text.size() && m_text[i] != close) {
                if (m_text[i] == u'\\' && i + 1 < m_text.size()) ++i;
                ++i;
            }
            if (i >= m_text.size()) return std::nullopt;
            ++i;
            skipSpaces(i, true);
        }
        if (i >= m_text.size() || m_text[i] != u')') return std::nullopt;
        m_pos = i + 1;
        return destination;
    }

    // Takes <scheme:rest> and <name@host> as links. Otherwise it leaves a plain < and parsing goes
    // on after it, so a typed tag such as <b> shows up as text.
    void parseAutolink() {
        const qsizetype start = m_pos + 1;
        qsizetype end = start;
        while (end < m_text.size() && m_text[end] != u'>' && m_text[end] != u'<' &&
               m_text[end].unicode() > 0x20)
            ++end;
        if (end < m_text.size() && m_text[end] == u'>') {
            const QStringView inner = m_text.sliced(start, end - start);
            if (isUriAutolink(inner) || isEmailAutolink(inner)) {
                const QString target =
                    isUriAutolink(inner) ? inner.toString() : QStringLiteral("mailto:") + inner.toString();
                Node link{Node::Kind::Link, target, {}};
                link.children.push_back(Node{Node::Kind::Text, inner.toString(), {}});
                m_nodes.push_back(std::move(link));
                m_lastTextIsDelimiter = false;
                m_pos = end + 1;
                return;
            }
        }
        appendText(u'<');
        ++m_pos;
    }

    static bool isUriAutolink(QStringView s) {
        const qsizetype colon = s.indexOf(u':');
        // The scheme has 2 to 32 characters, so c:x is no link; without a colon the index is -1
        // and fails here too.
        if (colon < 2 || colon > 32) return false;
        if (!s[0].isLetter() || s[0].unicode() > 0x7F) return false;
        for (qsizetype i = 1; i < colon; ++i) {
            const char16_t u = s[i].unicode();
            if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' ||
                  u == '.' || u == '-'))
                return false;
        }
        return true;
    }

    static bool isEmailAutolink(QStringView s) {
        const qsizetype at = s.indexOf(u'@');
        if (at < 1 || at == s.size() - 1) return false;
        static const QString localChars = QStringLiteral(".!#$%&'*+/=?^_`{|}~-");
        for (qsizetype i = 0; i < at; ++i) {
            const QChar c = s[i];
            if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || localChars.contains(c)))) return false;
        }
        const QStringView domain = s.sliced(at + 1);
        for (QStringView label : domain.split(u'.')) {
            if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
                return false;
            for (QChar c : label)
                if (!(c.unicode() < 0x80 && (c.isLetterOrNumber() || c == u'-'))) return false;
        }
        return true;
    }

    // Decodes the entity at the start of s. length may be set even when nothing is returned, so
    // callers read it on success alone.
    static std::optional<QString> decodeEntity(QStringView s, qsizetype& length) {
        // s starts with '&'.
        const qsizetype semicolon = s.indexOf(u';');
        if (semicolon < 2 || semicolon > 33) return std::nullopt;
        const QStringView body = s.sliced(1, semicolon - 1);
        length = semicolon + 1;
        if (body.front() == u'#') {
            bool ok = false;
            uint code = 0;
            if (body.size() > 1 && (body[1] == u'x' || body[1] == u'X')) {
                // With # and x counted in, that leaves 1 to 6 hex digits; the decimal form below
                // has 1 to 7.
                if (body.size() < 3 || body.size() > 8) return std::nullopt;
                code = body.sliced(2).toUInt(&ok, 16);
            } else {
                if (body.size() < 2 || body.size() > 8) return std::nullopt;
                for (QChar c : body.sliced(1))
                    if (!c.isDigit() || c.unicode() > 0x7F) return std::nullopt;
                code = body.sliced(1).toUInt(&ok, 10);
            }
            if (!ok) return std::nullopt;
            // Zero, surrogates and numbers past the end of Unicode cannot stand as characters and
            // become U+FFFD.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
            const char32_t c32 = code;
            return QString::fromUcs4(&c32, 1);
        }
        const auto it = namedEntities().constFind(body.toString());
        if (it == namedEntities().constEnd()) return std::nullopt;
        return *it;
    }

    void parseEntity() {
        qsizetype length = 0;
        if (std::optional<QString> decoded = decodeEntity(m_text.sliced(m_pos), length)) {
            appendText(*decoded);
            m_lastTextIsDelimiter = true; // decoded characters never act as delimiters or merge into them
            m_pos += length;
            return;
        }
        appendText(u'&');
        ++m_pos;
    }

    // The delimiter algorithm of CommonMark ("process emphasis"), for delimiters at and above
    // stackBottom; afterwards those delimiters are gone.
    void processEmphasis(size_t stackBottom) {
        // Lowest index worth searching for an opener, per delimiter kind, closer length mod 3
        // and whether the closer can also open.
        std::array<size_t, 18> openersBottom;
        // Nothing below stackBottom may be matched, as those runs lie outside the bracket being
        // closed.
        openersBottom.fill(stackBottom);
        // Maps a run to one of 18 slots, 3 characters by 3 remainders by 2: a ** that cannot open
        // gives 0 + 4 + 0 = 4, a single _ that can open gives 6 + 2 + 1 = 9.
        auto key = [](const Delimiter& d) {
            const int kind = d.ch == u'*' ? 0 : d.ch == u'_' ? 1 : 2;
            return size_t(kind * 6 + (d.originalCount % 3) * 2 + (d.canOpen ? 1 : 0));
        };

        size_t current = stackBottom;
        while (current < m_delimiters.size()) {
            Delimiter& closer = m_delimiters[current];
            if (!closer.canClose) {
                ++current;
                continue;
            }
            const size_t bottom = openersBottom[key(closer)];
            std::optional<size_t> openerIndex;
            // Searches from the nearest run down to bottom; the test compares before the decrement
            // takes effect, so index 0 is still reached and the loop ends there.
            for (size_t j = current; j-- > bottom;) {
                const Delimiter& o = m_delimiters[j];
                if (o.ch != closer.ch || !o.canOpen) continue;
                // Tildes pair just with a run of the same length, so ~~a~ stays as typed.
                if (closer.ch == u'~') {
                    if (o.count != closer.count) continue;
                } else if ((o.canClose || closer.canOpen) &&
                           (o.originalCount + closer.originalCount) % 3 == 0 &&
                           !(o.originalCount % 3 == 0 && closer.originalCount % 3 == 0)) {
                    // The rule of three: in *a**b* the middle run could open or close and 1 + 2 =
                    // 3, so it pairs with neither star, and the outer two make one emphasis around
                    // a**b.
                    continue;
                }
                openerIndex = j;
                break;
            }
            if (!openerIndex) {
                // Later closers of the same kind need not look below here again. The slot holds
                // current itself, not the next index, since this run may yet serve as their
                // opener.
                openersBottom[key(closer)] = current;
                if (!closer.canOpen) {
                    // It cannot open and has found no opener, so it leaves the stack while its
                    // text node remains. The next delimiter moves into this index, so current
                    // stays.
                    m_delimiters.erase(m_delimiters.begin() + qsizetype(current));
                    continue;
                }
                ++current;
                continue;
            }

            Delimiter& opener = m_delimiters[*openerIndex];
            // Takes two characters where both runs have them: ***a*** first makes bold, then the
            // one star left on each side makes italic around it.
            const int use =
                closer.ch == u'~' ? closer.count : (closer.count >= 2 && opener.count >= 2 ? 2 : 1);
            opener.count -= use;
            closer.count -= use;
            opener.node->text.chop(use);
            closer.node->text.chop(use);

            Node wrapper;
            wrapper.kind = closer.ch == u'~' ? Node::Kind::Strike
                           : use == 2        ? Node::Kind::Strong
                                             : Node::Kind::Emph;
            // Moves the nodes strictly between the two runs, then puts the wrapper in their place.
            // The runs' own nodes stay outside, ready for another match.
            wrapper.children.splice(wrapper.children.end(), m_nodes, std::next(opener.node), closer.node);
            m_nodes.insert(closer.node, std::move(wrapper));

            // Delimiters between the two are now inside the wrapper and can match nothing.
            m_delimiters.erase(m_delimiters.begin() + qsizetype(*openerIndex) + 1,
                               m_delimiters.begin() + qsizetype(current));
            // The closer now sits right after the opener. The erase may have moved it, so the
            // reference closer is no longer good and the code below goes by index.
            current = *openerIndex + 1;

            // A used-up run loses its empty node and its stack entry; with the opener gone the
            // closer slides down one index.
            if (m_delimiters[*openerIndex].count == 0) {
                m_nodes.erase(m_delimiters[*openerIndex].node);
                m_delimiters.erase(m_delimiters.begin() + qsizetype(*openerIndex));
                --current;
            }
            // A closer with characters left stays at current, and the loop tries it again against
            // earlier openers.
            if (m_delimiters[current].count == 0) {
                m_nodes.erase(m_delimiters[current].node);
                m_delimiters.erase(m_delimiters.begin() + qsizetype(current));
            }
            // Erasing has shifted later delimiters down, so a bound above current would hide
            // openers from the search.
            for (size_t& b : openersBottom)
                b = std::min(b, current);
        }
        // Leaves the delimiters of outer brackets for a later call and drops the rest, whose
        // characters remain as text.
        m_delimiters.resize(std::min(m_delimiters.size(), stackBottom));
    }

    QStringView m_text;
    qsizetype m_pos = 0;
    NodeList m_nodes;
    std::vector<Delimiter> m_delimiters;
    std::vector<Bracket> m_brackets;
    bool m_lastTextIsDelimiter = false;
};

// Quotes are escaped as well because render also puts the result inside a quoted href.
QString escaped(const QString& s) {
    QString out;
    out.reserve(s.size() + s.size() / 8);
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

// Appends the nodes' HTML depth first. insideLink is passed down so that a link node within a link
// gives its text alone; an autolink in a link's text can nest that way.
void render(const NodeList& nodes, QString& out, bool insideLink) {
    for (const Node& n : nodes) {
        switch (n.kind) {
        case Node::Kind::Text:
            out += escaped(n.text);
            break;
        case Node::Kind::Code:
            out += QLatin1String("<code style=\"font-family: monospace; background-color: rgba(128, 128, 140, 0.16)\">") +
                   escaped(n.text) + QLatin1String("</code>");
            break;
        case Node::Kind::Break:
            out += QLatin1String("<br/>");
            break;
        case Node::Kind::Emph:
            out += QLatin1String("<i>");
            render(n.children, out, insideLink);
            out += QLatin1String("</i>");
            break;
        case Node::Kind::Strong:
            out += QLatin1String("<b>");
            render(n.children, out, insideLink);
            out += QLatin1String("</b>");
            break;
        case Node::Kind::Strike:
            out += QLatin1String("<s>");
            render(n.children, out, insideLink);
            out += QLatin1String("</s>");
            break;
        case Node::Kind::Link: {
            const QUrl url(n.text, QUrl::TolerantMode);
            // A destination that isSafe turns down loses its address, while the text of the link
            // still shows.
            if (insideLink || !LinkOpener::isSafe(url)) {
                render(n.children, out, insideLink);
                break;
            }
            // Encoded first as a URL, then escaped for HTML, so an & in a query is written as an
            // entity.
            out += QLatin1String("<a href=\"") + escaped(QString::fromUtf8(url.toEncoded())) +
                   QLatin1String("\">");
            render(n.children, out, true);
            out += QLatin1String("</a>");
            break;
        }
        }
    }
}

} // namespace

QString InlineMarkdown::toHtml(QStringView text) {
    const NodeList nodes = Parser(text).parse();
    QString out;
    out.reserve(text.size() + 64);
    // pre-wrap keeps runs of spaces and leading spaces as typed.
    out += QLatin1String("<span style=\"white-space: pre-wrap\">");
    render(nodes, out, false);
    out += QLatin1String("</span>");
    return out;
}

} // namespace vellicor
