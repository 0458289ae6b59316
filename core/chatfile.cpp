#include "core/chatfile.h"

#include "platform/json/jsonwriter.h"

#include <boost/json/basic_parser_impl.hpp>

#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <vector>

namespace vellicor::chatfile {

namespace {

using boost::json::error_code;
using boost::json::string_view;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Some editors begin a UTF-8 file with a byte order mark; it is not part of the JSON text.
std::string_view withoutByteOrderMark(std::string_view bytes) {
    return bytes.substr(0, 3) == byteOrderMark ? bytes.substr(3) : bytes;
}

// ---- writing --------------------------------------------------------------------------------

void writeMessage(json::Writer& w, const ChatMessage& m) {
    w.beginObject();
    w.key("id");
    w.uuid(m.id);
    w.key("role");
    w.string(m.role == Role::User ? std::string_view("user") : std::string_view("assistant"));
    w.key("text");
    w.string(QStringView(m.text));
    w.key("date");
    w.number(m.date.secondsSinceReferenceDate);
    if (m.imageFilename) {
        w.key("imageFilename");
        w.string(QStringView(*m.imageFilename));
    }
    if (m.card) {
        w.key("card");
        w.beginObject();
        w.key("title");
        w.string(QStringView(m.card->title));
        w.key("summary");
        w.string(QStringView(m.card->summary));
        w.key("keyPoints");
        w.beginArray();
        for (const QString& s : m.card->keyPoints)
            w.string(QStringView(s));
        w.endArray();
        w.key("nextSteps");
        w.beginArray();
        for (const QString& s : m.card->nextSteps)
            w.string(QStringView(s));
        w.endArray();
        w.endObject();
    }
    if (m.toolEvents) {
        w.key("toolEvents");
        w.beginArray();
        for (const ToolEvent& e : *m.toolEvents) {
            w.beginObject();
            w.key("id");
            w.string(QStringView(e.id));
            w.key("name");
            w.string(QStringView(e.name));
            w.key("status");
            w.string(QStringView(e.status));
            w.endObject();
        }
        w.endArray();
    }
    if (m.inputTokens) {
        w.key("inputTokens");
        w.integer(*m.inputTokens);
    }
    if (m.outputTokens) {
        w.key("outputTokens");
        w.integer(*m.outputTokens);
    }
    w.endObject();
}

// ---- reading --------------------------------------------------------------------------------

// Builds one conversation straight from the parser's events, without a document tree. The
// file's top-level array is split into its elements first (ArraySplitter), so that the
// conversations can be parsed apart, on several threads.
class Handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Conversation result;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return m_done; }

    bool on_array_begin(error_code& ec) {
        if (enterSkip()) return true;
        switch (top()) {
        case Ctx::Conv:
            if (m_field != Field::Messages) return fail(ec);
            m_conv.messages.clear();
            return push(Ctx::MsgArray);
        case Ctx::Msg:
            if (m_field != Field::ToolEvents) return fail(ec);
            m_msg.toolEvents.emplace();
            return push(Ctx::ToolArray);
        case Ctx::Card:
            if (m_field == Field::KeyPoints) {
                m_card.keyPoints.clear();
                return push(Ctx::KeyPoints);
            }
            if (m_field == Field::NextSteps) {
                m_card.nextSteps.clear();
                return push(Ctx::NextSteps);
            }
            return fail(ec);
        default:
            return fail(ec);
        }
    }

    bool on_array_end(std::size_t, error_code&) {
        if (leaveSkip()) return true;
        const Ctx closed = pop();
        switch (closed) {
        case Ctx::MsgArray:
            setSeen(Field::Messages);
            break;
        case Ctx::ToolArray:
            break;
        case Ctx::KeyPoints:
            setSeen(Field::KeyPoints);
            break;
        case Ctx::NextSteps:
            setSeen(Field::NextSteps);
            break;
        default:
            break;
        }
        m_field = Field::None;
        return true;
    }

    bool on_object_begin(error_code& ec) {
        if (enterSkip()) return true;
        switch (top()) {
        case Ctx::Root:
            if (m_done) return fail(ec);
            m_conv = blankConversation();
            return push(Ctx::Conv);
        case Ctx::MsgArray:
            m_msg = blankMessage();
            return push(Ctx::Msg);
        case Ctx::Msg:
            if (m_field != Field::Card) return fail(ec);
            m_card = AnswerCard();
            return push(Ctx::Card);
        case Ctx::ToolArray:
            m_tool = ToolEvent();
            return push(Ctx::Tool);
        default:
            return fail(ec);
        }
    }

    bool on_object_end(std::size_t, error_code& ec) {
        if (leaveSkip()) return true;
        const Ctx closed = pop();
        const unsigned seen = m_seen;
        m_seen = m_seenStack.back();
        m_seenStack.pop_back();
        m_field = Field::None;
        switch (closed) {
        case Ctx::Conv:
            if (seen != 0b1111) return fail(ec);
            result = std::move(m_conv);
            m_done = true;
            return true;
        case Ctx::Msg:
            if ((seen & 0b1111) != 0b1111) return fail(ec);
            m_conv.messages.append(std::move(m_msg));
            return true;
        case Ctx::Card:
            if (seen != 0b1111) return fail(ec);
            m_msg.card = std::move(m_card);
            return true;
        case Ctx::Tool:
            if (seen != 0b111) return fail(ec);
            m_msg.toolEvents->append(std::move(m_tool));
            return true;
        default:
            return fail(ec);
        }
    }

    bool on_key_part(string_view s, std::size_t, error_code&) {
        if (m_skip == 0) m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code&) {
        if (m_skip > 0) return true;
        std::string_view key(s.data(), s.size());
        if (!m_buf.empty()) {
            m_buf.append(s.data(), s.size());
            key = m_buf;
        }
        m_field = fieldFor(top(), key);
        m_buf.clear();
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code&) {
        if (m_skip == 0 && m_field != Field::Unknown) m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_string(string_view s, std::size_t, error_code& ec) {
        if (skipScalar()) return true;
        std::string_view v(s.data(), s.size());
        if (!m_buf.empty()) {
            m_buf.append(s.data(), s.size());
            v = m_buf;
        }
        const bool ok = takeString(v);
        m_buf.clear();
        return ok || fail(ec);
    }

    bool on_number_part(string_view s, error_code&) {
        if (m_skip == 0) m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t i, string_view, error_code& ec) {
        m_buf.clear();
        if (skipScalar()) return true;
        return takeNumber(double(i), i, true) || fail(ec);
    }

    bool on_uint64(std::uint64_t u, string_view, error_code& ec) {
        m_buf.clear();
        if (skipScalar()) return true;
        // Beyond int64 it is no token count, but it may still be a (silly) date.
        return takeNumber(double(u), 0, false) || fail(ec);
    }

    bool on_double(double, string_view s, error_code& ec) {
        if (skipScalar()) {
            m_buf.clear();
            return true;
        }
        // Re-read the text exactly: the stored value must come back bit for bit.
        m_buf.append(s.data(), s.size());
        double d = 0;
        const auto res = std::from_chars(m_buf.data(), m_buf.data() + m_buf.size(), d);
        const bool parsed = res.ec == std::errc() && res.ptr == m_buf.data() + m_buf.size();
        m_buf.clear();
        if (!parsed) return fail(ec);
        // A whole number written with a fraction or exponent ("5.0", "1e2") is still a count.
        const bool whole = std::trunc(d) == d && std::fabs(d) < 9.2e18;
        return takeNumber(d, whole ? std::int64_t(d) : 0, whole) || fail(ec);
    }

    bool on_bool(bool b, error_code& ec) {
        if (skipScalar()) return true;
        if (top() == Ctx::Conv && m_field == Field::Renamed) {
            m_conv.renamed = b;
            m_field = Field::None;
            return true;
        }
        return fail(ec);
    }

    bool on_null(error_code& ec) {
        if (skipScalar()) return true;
        // null stands for "no value", allowed for the optional fields only.
        if (top() == Ctx::Conv && m_field == Field::Renamed) {
            m_conv.renamed = false;
            m_field = Field::None;
            return true;
        }
        if (top() == Ctx::Msg) {
            switch (m_field) {
            case Field::ImageFilename:
                m_msg.imageFilename.reset();
                break;
            case Field::Card:
                m_msg.card.reset();
                break;
            case Field::ToolEvents:
                m_msg.toolEvents.reset();
                break;
            case Field::InputTokens:
                m_msg.inputTokens.reset();
                break;
            case Field::OutputTokens:
                m_msg.outputTokens.reset();
                break;
            default:
                return fail(ec);
            }
            m_field = Field::None;
            return true;
        }
        return fail(ec);
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    enum class Ctx : std::uint8_t { Root, Conv, MsgArray, Msg, Card, KeyPoints, NextSteps, ToolArray, Tool };
    // Each object's fields, numbered by their bit in m_seen; required ones are the low bits.
    enum class Field : std::uint8_t {
        None,
        Unknown,
        ConvID,
        Title,
        Messages,
        UpdatedAt,
        Renamed,
        MsgID,
        Role,
        Text,
        Date,
        ImageFilename,
        Card,
        ToolEvents,
        InputTokens,
        OutputTokens,
        CardTitle,
        Summary,
        KeyPoints,
        NextSteps,
        ToolID,
        ToolName,
        Status,
    };

    static unsigned bit(Field f) {
        switch (f) {
        case Field::ConvID:
        case Field::MsgID:
        case Field::CardTitle:
        case Field::ToolID:
            return 1u << 0;
        case Field::Title:
        case Field::Role:
        case Field::Summary:
        case Field::ToolName:
            return 1u << 1;
        case Field::Messages:
        case Field::Text:
        case Field::KeyPoints:
        case Field::Status:
            return 1u << 2;
        case Field::UpdatedAt:
        case Field::Date:
        case Field::NextSteps:
            return 1u << 3;
        default:
            return 1u << 4; // optional fields: not counted
        }
    }

    static Field fieldFor(Ctx ctx, std::string_view k) {
        switch (ctx) {
        case Ctx::Conv:
            if (k == "id") return Field::ConvID;
            if (k == "title") return Field::Title;
            if (k == "messages") return Field::Messages;
            if (k == "updatedAt") return Field::UpdatedAt;
            if (k == "renamed") return Field::Renamed;
            break;
        case Ctx::Msg:
            if (k == "id") return Field::MsgID;
            if (k == "role") return Field::Role;
            if (k == "text") return Field::Text;
            if (k == "date") return Field::Date;
            if (k == "imageFilename") return Field::ImageFilename;
            if (k == "card") return Field::Card;
            if (k == "toolEvents") return Field::ToolEvents;
            if (k == "inputTokens") return Field::InputTokens;
            if (k == "outputTokens") return Field::OutputTokens;
            break;
        case Ctx::Card:
            if (k == "title") return Field::CardTitle;
            if (k == "summary") return Field::Summary;
            if (k == "keyPoints") return Field::KeyPoints;
            if (k == "nextSteps") return Field::NextSteps;
            break;
        case Ctx::Tool:
            if (k == "id") return Field::ToolID;
            if (k == "name") return Field::ToolName;
            if (k == "status") return Field::Status;
            break;
        default:
            break;
        }
        return Field::Unknown;
    }

    static const Conversation& blankConversation() {
        static const Conversation blank;
        return blank;
    }
    static const ChatMessage& blankMessage() {
        static const ChatMessage blank;
        return blank;
    }

    Ctx top() const { return m_stack.empty() ? Ctx::Root : m_stack.back(); }
    bool push(Ctx c) {
        const bool isObject = c == Ctx::Conv || c == Ctx::Msg || c == Ctx::Card || c == Ctx::Tool;
        if (isObject) {
            m_seenStack.push_back(m_seen);
            m_seen = 0;
        }
        m_stack.push_back(c);
        m_field = Field::None;
        return true;
    }
    Ctx pop() {
        const Ctx c = m_stack.back();
        m_stack.pop_back();
        return c;
    }
    void setSeen(Field f) { m_seen |= bit(f); }

    static bool fail(error_code& ec) {
        ec = boost::json::error::syntax;
        return false;
    }

    // Values of unknown keys are skipped whole, however deep.
    bool enterSkip() {
        if (m_skip > 0) {
            ++m_skip;
            return true;
        }
        if (m_field == Field::Unknown) {
            m_skip = 1;
            return true;
        }
        return false;
    }
    bool leaveSkip() {
        if (m_skip == 0) return false;
        if (--m_skip == 0) m_field = Field::None;
        return true;
    }
    bool skipScalar() {
        if (m_skip > 0) return true;
        if (m_field == Field::Unknown) {
            m_field = Field::None;
            return true;
        }
        return false;
    }

    // A leading U+FEFF is part of the text as stored: QString::fromUtf8 would take it for a byte
    // order mark and drop it.
    static QString qs(std::string_view v) {
        if (v.size() >= 3 && v.compare(0, 3, byteOrderMark) == 0)
            return QChar(0xFEFF) + QString::fromUtf8(v.data() + 3, qsizetype(v.size() - 3));
        return QString::fromUtf8(v.data(), qsizetype(v.size()));
    }

    bool takeString(std::string_view v) {
        const Ctx ctx = top();
        if (ctx == Ctx::KeyPoints) {
            m_card.keyPoints.append(qs(v));
            return true;
        }
        if (ctx == Ctx::NextSteps) {
            m_card.nextSteps.append(qs(v));
            return true;
        }
        const Field f = m_field;
        m_field = Field::None;
        switch (f) {
        case Field::ConvID:
            setSeen(f);
            return json::parseUuid(v, &m_conv.id);
        case Field::Title:
            setSeen(f);
            m_conv.title = qs(v);
            return true;
        case Field::MsgID:
            setSeen(f);
            return json::parseUuid(v, &m_msg.id);
        case Field::Role:
            setSeen(f);
            if (v == "user")
                m_msg.role = Role::User;
            else if (v == "assistant")
                m_msg.role = Role::Assistant;
            else
                return false;
            return true;
        case Field::Text:
            setSeen(f);
            m_msg.text = qs(v);
            return true;
        case Field::ImageFilename:
            m_msg.imageFilename = qs(v);
            return true;
        case Field::CardTitle:
            setSeen(f);
            m_card.title = qs(v);
            return true;
        case Field::Summary:
            setSeen(f);
            m_card.summary = qs(v);
            return true;
        case Field::ToolID:
            setSeen(f);
            m_tool.id = qs(v);
            return true;
        case Field::ToolName:
            setSeen(f);
            m_tool.name = qs(v);
            return true;
        case Field::Status:
            setSeen(f);
            m_tool.status = qs(v);
            return true;
        default:
            return false;
        }
    }

    bool takeNumber(double d, std::int64_t i, bool isInteger) {
        const Field f = m_field;
        m_field = Field::None;
        switch (f) {
        case Field::UpdatedAt:
            setSeen(f);
            m_conv.updatedAt = {d};
            return true;
        case Field::Date:
            setSeen(f);
            m_msg.date = {d};
            return true;
        case Field::InputTokens:
            if (!isInteger) return false;
            m_msg.inputTokens = i;
            return true;
        case Field::OutputTokens:
            if (!isInteger) return false;
            m_msg.outputTokens = i;
            return true;
        default:
            return false;
        }
    }

    std::vector<Ctx> m_stack;
    std::vector<unsigned> m_seenStack;
    unsigned m_seen = 0;
    Field m_field = Field::None;
    int m_skip = 0;
    bool m_done = false;
    std::string m_buf;

    Conversation m_conv = blankConversation();
    ChatMessage m_msg = blankMessage();
    AnswerCard m_card;
    ToolEvent m_tool;
};

using Parser = boost::json::basic_parser<Handler>;

boost::json::parse_options parseOptions() {
    boost::json::parse_options opt;
    opt.max_depth = 4096; // unknown values may nest; the parser keeps its stack on the heap
    return opt;
}

std::optional<Conversation> parseConversation(std::string_view bytes) {
    Parser p(parseOptions());
    error_code ec;
    const std::size_t used = p.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec || !p.done() || used != bytes.size()) return std::nullopt;
    return std::move(p.handler().result);
}

using Batch = std::vector<std::string>;

struct Parsed {
    QList<Conversation> conversations;
    bool asWritten = true; // each element is exactly what encodeConversation writes for its record
};

// Parses the elements; with a clean-up, applies it to each conversation and notes whether the
// element's text is what encoding the cleaned record gives, so that the caller knows whether
// saving the records would change the file.
std::optional<Parsed> parseBatch(const Batch& batch, Cleaner clean) {
    Parsed out;
    out.conversations.reserve(qsizetype(batch.size()));
    std::string encoded;
    for (const std::string& element : batch) {
        std::optional<Conversation> c = parseConversation(element);
        if (!c) return std::nullopt;
        if (clean) {
            *c = clean(std::move(*c));
            if (out.asWritten) {
                encoded.clear();
                encodeConversation(encoded, *c);
                out.asWritten = encoded == element;
            }
        }
        out.conversations.append(std::move(*c));
    }
    return out;
}

bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Cuts the file's top-level array into the text of its elements, checking the array's own
// syntax (brackets, commas, whitespace) as it goes. Each element must be an object; what is
// inside it is left to the parser. Strings are followed so that brackets in them do not count.
class ArraySplitter {
public:
    // With stopAtEnd, the array may be followed by other text, which is left unread.
    explicit ArraySplitter(bool stopAtEnd = false)
        : m_stopAtEnd(stopAtEnd) {}

    // Feeds the next bytes; each complete element goes to onElement. False once the text is
    // known not to be an array of objects.
    template <typename OnElement> bool feed(std::string_view data, OnElement&& onElement) {
        std::size_t i = 0;
        const std::size_t n = data.size();
        while (i < n && m_state != State::Error && !(m_stopAtEnd && m_state == State::End)) {
            if (m_state == State::Element) {
                const std::size_t start = i;
                bool ended = false;
                for (; i < n; ++i) {
                    if (m_inString) {
                        if (m_escaped) {
                            m_escaped = false;
                            continue;
                        }
                        // Most of the file is text inside strings: jump to the next quote and
                        // count the backslashes before it to see whether it ends the string.
                        const auto* quote =
                            static_cast<const char*>(std::memchr(data.data() + i, '"', n - i));
                        const std::size_t end = quote ? std::size_t(quote - data.data()) : n;
                        std::size_t backslashes = 0;
                        while (end - backslashes > i && data[end - backslashes - 1] == '\\')
                            ++backslashes;
                        if (!quote) {
                            m_escaped = backslashes % 2 == 1; // escapes the first byte of the next chunk
                            i = n;
                            break;
                        }
                        i = end;
                        if (backslashes % 2 == 0) m_inString = false;
                        continue;
                    }
                    const char c = data[i];
                    if (c == '"') {
                        m_inString = true;
                    } else if (c == '{' || c == '[') {
                        ++m_depth;
                    } else if ((c == '}' || c == ']') && --m_depth == 0) {
                        ended = true;
                        ++i;
                        break;
                    }
                }
                m_current.append(data.data() + start, i - start);
                if (ended) {
                    onElement(std::move(m_current));
                    m_current = std::string();
                    m_state = State::AfterElement;
                }
                continue;
            }
            const char c = data[i++];
            if (isWhitespace(c)) {
                m_compact = false;
                continue;
            }
            m_endAt = i; // just after the closing bracket, once the state is End
            switch (m_state) {
            case State::Start:
                m_state = c == '[' ? State::FirstElement : State::Error;
                break;
            case State::FirstElement:
                if (c == ']')
                    m_state = State::End;
                else
                    startElement(c);
                break;
            case State::NextElement:
                startElement(c);
                break;
            case State::AfterElement:
                m_state = c == ',' ? State::NextElement : c == ']' ? State::End : State::Error;
                break;
            default:
                m_state = State::Error;
                break;
            }
        }
        return m_state != State::Error;
    }

    [[nodiscard]] bool finished() const { return m_state == State::End; }
    // No whitespace between the elements or around the array.
    [[nodiscard]] bool compact() const { return m_compact; }
    // With stopAtEnd: where in the bytes of the last feed the array ended.
    [[nodiscard]] std::size_t endAt() const { return m_endAt; }

private:
    enum class State { Start, FirstElement, NextElement, Element, AfterElement, End, Error };

    void startElement(char c) {
        if (c != '{') {
            m_state = State::Error;
            return;
        }
        m_current.push_back(c);
        m_depth = 1;
        m_state = State::Element;
    }

    const bool m_stopAtEnd;
    State m_state = State::Start;
    std::size_t m_endAt = 0;
    bool m_compact = true;
    int m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;
    std::string m_current;
};

// A conversation much larger than a batch: its messages are cut apart and parsed in pieces on
// the thread pool, so that one long conversation loads as fast as many short ones. This needs the
// layout the writer gives ({"id":"…","title":"…","messages":[…]…}); any other text, and any text
// that does not split cleanly, goes the ordinary way, which then decides.
std::optional<Parsed> parseLargeConversation(const std::string& element, Cleaner clean) {
    const auto ordinary = [&] { return parseBatch(Batch{element}, clean); };
    constexpr std::string_view idKey = "{\"id\":\"";
    constexpr std::string_view titleKey = "\",\"title\":\"";
    constexpr std::string_view messagesKey = ",\"messages\":[";
    const std::string_view text(element);
    std::size_t at = idKey.size() + 36;
    if (!text.starts_with(idKey) || text.substr(at, titleKey.size()) != titleKey) return ordinary();
    at += titleKey.size();
    for (;;) { // the end of the title: a quote after an even number of backslashes
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) return ordinary();
        std::size_t backslashes = 0;
        while (text[quote - backslashes - 1] == '\\')
            ++backslashes;
        at = quote + 1;
        if (backslashes % 2 == 0) break;
    }
    if (text.substr(at, messagesKey.size()) != messagesKey) return ordinary();
    const std::size_t arrayStart = at + messagesKey.size() - 1;

    ArraySplitter splitter(true);
    std::vector<std::string> messages;
    if (!splitter.feed(text.substr(arrayStart), [&](std::string&& m) { messages.push_back(std::move(m)); }) ||
        !splitter.finished())
        return ordinary();
    const std::size_t arrayEnd = arrayStart + splitter.endAt(); // just after the closing bracket

    // The rest of the record, without its messages, and the messages in pieces, each parsed as
    // the messages of a stand-in conversation whose own fields are written as the writer would.
    const std::string header =
        std::string(text.substr(0, arrayStart + 1)) + std::string(text.substr(arrayEnd - 1));
    const std::string_view standInStart =
        "{\"id\":\"00000000-0000-0000-0000-000000000000\",\"title\":\"\",\"messages\":[";
    const std::string_view standInEnd = "],\"updatedAt\":0}";
    Batch pieces;
    std::string piece;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        piece += piece.empty() ? standInStart : ",";
        piece += messages[i];
        if (piece.size() >= (1 << 20) || i + 1 == messages.size()) {
            piece += standInEnd;
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    messages = {};
    const QList<std::optional<Parsed>> parsedPieces =
        QtConcurrent::blockingMapped<QList<std::optional<Parsed>>>(
            pieces, [clean](const std::string& p) { return parseBatch(Batch{p}, clean); });
    std::optional<Parsed> out = parseBatch(Batch{header}, clean);
    if (!out || !out->conversations.first().messages.isEmpty()) return ordinary();
    Conversation& conversation = out->conversations.first();
    out->asWritten = out->asWritten && splitter.compact();
    for (const std::optional<Parsed>& p : parsedPieces) {
        if (!p) return ordinary();
        conversation.messages.append(p->conversations.first().messages);
        out->asWritten = out->asWritten && p->asWritten;
    }
    return out;
}

// Parses the elements in batches on the thread pool while the file is still being read, and
// gathers the conversations in file order. Few bytes are in flight at any time, so memory stays
// close to what the records themselves take.
class ParallelDecoder {
public:
    // The bytes in flight are kept to a small part of the file, at most 8 MiB, in 16 batches.
    ParallelDecoder(qint64 fileSize, Cleaner clean)
        : m_maxBytesInFlight(std::clamp<std::size_t>(std::size_t(fileSize / 8), 1 << 20, 8 << 20))
        , m_batchBytes(m_maxBytesInFlight / 16)
        , m_clean(clean) {}

    void add(std::string&& element) {
        if (element.size() > 4 * m_batchBytes) {
            // Parsed at once, in pieces on the pool; it takes its place among the others.
            submit();
            m_pending.push_back({QtFuture::makeReadyFuture(parseLargeConversation(element, m_clean)), 0});
            return;
        }
        m_pendingBytes += element.size();
        m_batch.push_back(std::move(element));
        if (m_pendingBytes >= m_batchBytes) submit();
    }

    // The conversations, or nothing when any element did not decode.
    std::optional<Parsed> finish() {
        if (m_pending.empty()) {
            // A small file: not worth a thread.
            std::optional<Parsed> only = parseBatch(m_batch, m_clean);
            if (!only) return std::nullopt;
            take(std::move(*only));
        } else {
            submit();
            while (!m_pending.empty())
                collectOldest();
        }
        if (m_failed) return std::nullopt;
        return std::move(m_out);
    }

private:
    void submit() {
        if (m_batch.empty()) return;
        m_pending.push_back({QtConcurrent::run(parseBatch, std::move(m_batch), m_clean), m_pendingBytes});
        m_inFlight += m_pendingBytes;
        m_batch = Batch();
        m_pendingBytes = 0;
        while (m_inFlight > m_maxBytesInFlight)
            collectOldest();
    }

    void take(Parsed&& parsed) {
        m_out.conversations.append(std::move(parsed.conversations));
        m_out.asWritten = m_out.asWritten && parsed.asWritten;
    }

    void collectOldest() {
        auto& [future, bytes] = m_pending.front();
        std::optional<Parsed> result = future.takeResult();
        if (!result)
            m_failed = true;
        else if (!m_failed)
            take(std::move(*result));
        m_inFlight -= bytes;
        m_pending.pop_front();
    }

    const std::size_t m_maxBytesInFlight;
    const std::size_t m_batchBytes;
    const Cleaner m_clean;
    Batch m_batch;
    std::size_t m_pendingBytes = 0;
    std::deque<std::pair<QFuture<std::optional<Parsed>>, std::size_t>> m_pending;
    std::size_t m_inFlight = 0;
    Parsed m_out;
    bool m_failed = false;
};

} // namespace

std::size_t estimatedSize(const Conversation& c) {
    std::size_t estimate = 120 + std::size_t(c.title.size()) * 3;
    for (const ChatMessage& m : c.messages) {
        estimate += 160 + std::size_t(m.text.size()) * 3; // UTF-8 takes at most 3 bytes per unit
        if (m.card) {
            estimate += 80 + std::size_t(m.card->title.size() + m.card->summary.size()) * 3;
            for (const QStringList* list : {&m.card->keyPoints, &m.card->nextSteps})
                for (const QString& s : *list)
                    estimate += 3 + std::size_t(s.size()) * 3;
        }
    }
    return estimate;
}

void encodeConversation(std::string& out, const Conversation& c) {
    json::Writer w(out);
    w.beginObject();
    w.key("id");
    w.uuid(c.id);
    w.key("title");
    w.string(QStringView(c.title));
    w.key("messages");
    w.beginArray();
    for (const ChatMessage& m : c.messages)
        writeMessage(w, m);
    w.endArray();
    w.key("updatedAt");
    w.number(c.updatedAt.secondsSinceReferenceDate);
    if (c.renamed) {
        w.key("renamed");
        w.boolean(true);
    }
    w.endObject();
}

std::string encode(const QList<Conversation>& conversations) {
    std::size_t estimate = 2;
    for (const Conversation& c : conversations)
        estimate += 1 + estimatedSize(c);
    std::string out;
    out.reserve(estimate);
    out.push_back('[');
    for (qsizetype i = 0; i < conversations.size(); ++i) {
        if (i) out.push_back(',');
        encodeConversation(out, conversations[i]);
    }
    out.push_back(']');
    return out;
}

std::optional<QList<Conversation>> decode(std::string_view bytes, std::size_t pieceSize) {
    bytes = withoutByteOrderMark(bytes);
    ArraySplitter splitter;
    Batch elements;
    pieceSize = std::max<std::size_t>(pieceSize, 1);
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        if (!splitter.feed(bytes.substr(at, pieceSize),
                           [&](std::string&& e) { elements.push_back(std::move(e)); }))
            return std::nullopt;
    }
    if (!splitter.finished()) return std::nullopt;
    std::optional<Parsed> parsed = parseBatch(elements, nullptr);
    if (!parsed) return std::nullopt;
    return std::move(parsed->conversations);
}

ReadResult read(const QString& path, Cleaner clean) {
    QFile file(path);
    if (!file.exists()) return {ReadOutcome::Missing, {}};
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) return {ReadOutcome::Unreadable, {}};

    ArraySplitter splitter;
    ParallelDecoder decoder(file.size(), clean);
    bool withMark = false;
    constexpr qint64 chunkSize = 1 << 20;
    std::vector<char> chunk(chunkSize);
    for (bool first = true;; first = false) {
        const qint64 n = file.read(chunk.data(), chunkSize);
        if (n < 0) return {ReadOutcome::Unreadable, {}};
        if (n == 0) break;
        std::string_view piece(chunk.data(), std::size_t(n));
        if (first) { // the first chunk holds all of the mark
            withMark = piece.substr(0, 3) == byteOrderMark;
            piece = withoutByteOrderMark(piece);
        }
        if (!splitter.feed(piece, [&](std::string&& e) { decoder.add(std::move(e)); }))
            return {ReadOutcome::Undecodable, {}};
    }
    if (!splitter.finished()) return {ReadOutcome::Undecodable, {}};
    std::optional<Parsed> parsed = decoder.finish();
    if (!parsed) return {ReadOutcome::Undecodable, {}};
    const bool asWritten = clean && parsed->asWritten && splitter.compact() && !withMark;
    return {ReadOutcome::Loaded, std::move(parsed->conversations), asWritten};
}

} // namespace vellicor::chatfile
