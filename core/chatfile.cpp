#include "core/chatfile.h"

#include "platform/json/jsonwriter.h"

#include <boost/json/basic_parser_impl.hpp>

#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
                (void)encodeConversation(encoded, *c); // decoded records: nothing to read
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

// ---- reading without decoding the messages -------------------------------------------------

constexpr std::string_view turnMarker = "<start_of_turn>model";

// Whether any of the 8 bytes may be a quote, a backslash, a control character or not ASCII
// (never false when one is).
inline bool mayBeSpecial(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v; };
    const std::uint64_t below20 = (w - 0x2020202020202020ull) & ~w;
    return ((w | below20 | zeroIn(w ^ 0x2222222222222222ull) | zeroIn(w ^ 0x5C5C5C5C5C5C5C5Cull)) & highs) !=
           0;
}

int upperHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one conversation whose text is exactly what encodeConversation writes for a record that
// cleanReplies leaves as it is, without decoding its messages; anything else fails, and is left
// to the parser. Whatever it accepts the parser accepts too, with the same values.
class CanonicalReader {
public:
    CanonicalReader(const char* begin, const char* end)
        : m_p(begin)
        , m_end(end) {}

    struct Result {
        Conversation conversation;     // without its messages
        std::size_t messagesBegin = 0; // the messages array, brackets included, from begin
        std::size_t messagesEnd = 0;
        qsizetype count = 0;
    };

    enum class Outcome {
        Failed,
        Read,
        Open, // the end came between two messages: the array goes on after it
    };

    // From begin; when read, the reader stands just after the conversation's closing brace.
    Outcome conversation(const char* begin, Result& r, bool mayStayOpen) {
        std::string_view title;
        if (!literal("{\"id\":") || !uuid(&r.conversation.id) || !literal(",\"title\":") || !string(&title) ||
            !literal(",\"messages\":"))
            return Outcome::Failed;
        r.conversation.title = unescape(title);
        r.messagesBegin = std::size_t(m_p - begin);
        if (!literal("[")) return Outcome::Failed;
        if (literal("]")) {
            r.messagesEnd = std::size_t(m_p - begin);
            return rest(r) ? Outcome::Read : Outcome::Failed;
        }
        return messagesOf(begin, r, mayStayOpen);
    }

    // From a message inside a conversation's array: the rest of its messages, then the rest of
    // the conversation (or the end, between two messages).
    Outcome continuation(const char* begin, Result& r, bool mayStayOpen) {
        return messagesOf(begin, r, mayStayOpen);
    }

private:
    Outcome messagesOf(const char* begin, Result& r, bool mayStayOpen) {
        for (;;) {
            if (!message()) return Outcome::Failed;
            ++r.count;
            if (mayStayOpen && m_p == m_end) return Outcome::Open;
            if (literal("]")) break;
            if (!literal(",")) return Outcome::Failed;
        }
        r.messagesEnd = std::size_t(m_p - begin);
        return rest(r) ? Outcome::Read : Outcome::Failed;
    }

    // What follows the messages array.
    bool rest(Result& r) {
        double updated = 0;
        if (!literal(",\"updatedAt\":") || !number(&updated)) return false;
        r.conversation.updatedAt = {updated};
        r.conversation.renamed = literal(",\"renamed\":true");
        return literal("}");
    }

public:
    [[nodiscard]] const char* position() const { return m_p; }

private:
    template <std::size_t N> bool literal(const char (&s)[N]) {
        constexpr std::size_t n = N - 1;
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, s, n) != 0) return false;
        m_p += n;
        return true;
    }

    // An id as the writer spells it (upper case); its value only when id is given.
    bool uuid(QUuid* id = nullptr) {
        if (m_end - m_p < 38 || m_p[0] != '"' || m_p[37] != '"') return false;
        const char* const text = m_p + 1;
        for (std::size_t i = 0; i < 36; ++i) {
            const char c = text[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (c != '-') return false;
            } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
                return false;
            }
        }
        if (id && !json::parseUuid(std::string_view(text, 36), id)) return false;
        m_p += 38;
        return true;
    }

    // A string as the writer spells it: only the escapes it writes, valid UTF-8. content is the
    // text between the quotes; first and last are its first and last characters (none when
    // empty: then both stay as given).
    bool string(std::string_view* content, char32_t* first = nullptr, char32_t* last = nullptr) {
        if (m_p == m_end || *m_p != '"') return false;
        const char* const begin = ++m_p;
        bool any = false;
        const auto saw = [&](char32_t c) {
            if (!any && first) *first = c;
            any = true;
            if (last) *last = c;
        };
        for (;;) {
            const char* const run = m_p;
            while (m_end - m_p >= 8) {
                std::uint64_t w;
                std::memcpy(&w, m_p, 8);
                if (mayBeSpecial(w)) break;
                m_p += 8;
            }
            while (m_p < m_end) {
                const auto c = static_cast<unsigned char>(*m_p);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++m_p;
            }
            if (m_p > run) {
                saw(char32_t(static_cast<unsigned char>(*run)));
                if (last) *last = char32_t(static_cast<unsigned char>(m_p[-1]));
            }
            if (m_p == m_end) return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                *content = std::string_view(begin, std::size_t(m_p - begin));
                ++m_p;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (m_end - m_p < 2) return false;
                char32_t e = 0;
                switch (m_p[1]) {
                case '"':
                    e = '"';
                    break;
                case '\\':
                    e = '\\';
                    break;
                case 'n':
                    e = '\n';
                    break;
                case 'r':
                    e = '\r';
                    break;
                case 't':
                    e = '\t';
                    break;
                case 'b':
                    e = '\b';
                    break;
                case 'f':
                    e = '\f';
                    break;
                case 'u': {
                    // Only the control characters without a short escape, in upper case.
                    if (m_end - m_p < 6 || m_p[2] != '0' || m_p[3] != '0' || (m_p[4] != '0' && m_p[4] != '1'))
                        return false;
                    const int low = upperHex(m_p[5]);
                    if (low < 0) return false;
                    e = char32_t((m_p[4] - '0') * 16 + low);
                    if (e == '\n' || e == '\r' || e == '\t' || e == '\b' || e == '\f') return false;
                    m_p += 4;
                    break;
                }
                default:
                    return false;
                }
                m_p += 2;
                saw(e);
                continue;
            }
            // A multi-byte UTF-8 sequence, checked strictly (no overlong forms, no surrogates).
            const auto at = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(m_p[i]); };
            const auto cont = [&](std::ptrdiff_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
                return m_end - m_p > i && at(i) >= lo && at(i) <= hi;
            };
            char32_t cp = 0;
            if (c >= 0xC2 && c <= 0xDF) {
                if (!cont(1)) return false;
                cp = char32_t(c & 0x1F) << 6 | (at(1) & 0x3F);
                m_p += 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                const unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
                const unsigned hi = c == 0xED ? 0x9F : 0xBF;
                if (!cont(1, lo, hi) || !cont(2)) return false;
                cp = char32_t(c & 0x0F) << 12 | char32_t(at(1) & 0x3F) << 6 | (at(2) & 0x3F);
                m_p += 3;
            } else if (c >= 0xF0 && c <= 0xF4) {
                const unsigned lo = c == 0xF0 ? 0x90 : 0x80;
                const unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
                if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return false;
                cp = char32_t(c & 0x07) << 18 | char32_t(at(1) & 0x3F) << 12 | char32_t(at(2) & 0x3F) << 6 |
                     (at(3) & 0x3F);
                m_p += 4;
            } else {
                return false;
            }
            saw(cp);
        }
    }

    // A string's text decoded; it holds only the writer's escapes.
    static QString unescape(std::string_view raw) {
        if (raw.find('\\') == std::string_view::npos) return qs(raw);
        std::string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '\\') {
                out.push_back(raw[i]);
                continue;
            }
            const char e = raw[++i];
            switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'u':
                out.push_back(char((raw[i + 3] - '0') * 16 + upperHex(raw[i + 4])));
                i += 4;
                break;
            default:
                out.push_back(e);
                break; // a quote or a backslash
            }
        }
        return qs(out);
    }

    // As the handler keeps it: a leading U+FEFF stays part of the text.
    static QString qs(std::string_view v) {
        if (v.size() >= 3 && v.compare(0, 3, byteOrderMark) == 0)
            return QChar(0xFEFF) + QString::fromUtf8(v.data() + 3, qsizetype(v.size() - 3));
        return QString::fromUtf8(v.data(), qsizetype(v.size()));
    }

    std::string_view token() {
        const char* const begin = m_p;
        while (m_p < m_end && ((*m_p >= '0' && *m_p <= '9') || *m_p == '-' || *m_p == '+' || *m_p == '.' ||
                               *m_p == 'e' || *m_p == 'E'))
            ++m_p;
        return std::string_view(begin, std::size_t(m_p - begin));
    }

    // A number as Writer::number spells it: the shortest text that reads back to the value.
    bool number(double* d) {
        const std::string_view t = token();
        if (t.empty()) return false;
        if (plainDecimal(t, d)) return true;
        const auto res = std::from_chars(t.data(), t.data() + t.size(), *d);
        if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(*d)) return false;
        if (*d == 0) return t == "0";
        char buf[32];
        const auto out = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string_view(buf, std::size_t(out.ptr - buf)) == t;
    }

    // The common case of a date, quickly: digits with at most one point, no exponent, at most 15
    // significant digits (so the text is the shortest that reads back to its value), no zeros
    // that the shortest text would leave out, and short enough that the writer prefers this
    // spelling to the one with an exponent. Anything else is left to the general check.
    static bool plainDecimal(std::string_view t, double* d) {
        std::size_t i = t[0] == '-' ? 1 : 0;
        if (i == t.size() || t[i] < '1' || t[i] > '9') return false;
        std::int64_t mantissa = 0;
        int digits = 0;
        int intDigits = 0;
        int fracDigits = 0;
        bool point = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (c == '.') {
                if (point) return false;
                point = true;
                continue;
            }
            if (c < '0' || c > '9' || ++digits > 15) return false;
            mantissa = mantissa * 10 + (c - '0');
            ++(point ? fracDigits : intDigits);
        }
        if (point && (fracDigits == 0 || t.back() == '0')) return false;
        int significant = digits;
        if (!point)
            for (std::size_t j = t.size(); j > 0 && t[j - 1] == '0'; --j)
                --significant;
        const int fixedLength = intDigits + (point ? 1 + fracDigits : 0);
        const int exponentLength = significant + (significant > 1 ? 1 : 0) + 4; // d.ddde+XX
        if (fixedLength > exponentLength) return false;
        static constexpr double powers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        // Both exact, so the quotient is the decimal value correctly rounded, as a parse gives it.
        *d = double(mantissa) / powers[fracDigits];
        if (t[0] == '-') *d = -*d;
        return true;
    }

    bool integer(std::int64_t* value = nullptr) {
        const std::string_view t = token();
        // The common case quickly: up to 18 digits, no leading zero.
        if (!t.empty() && t.size() <= 18 && t[0] >= '1' && t[0] <= '9') {
            std::int64_t i = 0;
            bool digits = true;
            for (const char c : t) {
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                i = i * 10 + (c - '0');
            }
            if (digits) {
                if (value) *value = i;
                return true;
            }
        }
        std::int64_t i = 0;
        const auto res = std::from_chars(t.data(), t.data() + t.size(), i);
        if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
        char buf[24];
        const auto out = std::to_chars(buf, buf + sizeof buf, i);
        if (value) *value = i;
        return std::string_view(buf, std::size_t(out.ptr - buf)) == t;
    }

    bool stringList(QStringList* out) {
        std::string_view s;
        if (!literal("[")) return false;
        if (literal("]")) return true;
        for (;;) {
            if (!string(&s)) return false;
            if (out) out->append(unescape(s));
            if (literal("]")) return true;
            if (!literal(",")) return false;
        }
    }

    // One message; its values go to out when given.
    bool message(ChatMessage* out = nullptr) {
        if (!literal("{\"id\":") || !uuid(out ? &out->id : nullptr) || !literal(",\"role\":\"")) return false;
        const bool user = literal("user\"");
        if (!user && !literal("assistant\"")) return false;
        std::string_view text;
        std::string_view s;
        char32_t first = 'x';
        char32_t last = 'x';
        double date = 0;
        if (!literal(",\"text\":") || !string(&text, &first, &last) || !literal(",\"date\":") ||
            !number(&date))
            return false;
        if (out) {
            out->role = user ? Role::User : Role::Assistant;
            out->text = unescape(text);
            out->date = {date};
        }
        if (literal(",\"imageFilename\":")) {
            if (!string(&s)) return false;
            if (out) out->imageFilename = unescape(s);
        }
        const bool card = literal(",\"card\":{\"title\":");
        if (card) {
            AnswerCard c;
            std::string_view summary;
            if (!string(&s) || !literal(",\"summary\":") || !string(&summary) ||
                !literal(",\"keyPoints\":") || !stringList(out ? &c.keyPoints : nullptr) ||
                !literal(",\"nextSteps\":") || !stringList(out ? &c.nextSteps : nullptr) || !literal("}"))
                return false;
            if (out) {
                c.title = unescape(s);
                c.summary = unescape(summary);
                out->card = std::move(c);
            }
        }
        if (literal(",\"toolEvents\":[")) {
            if (out) out->toolEvents.emplace();
            if (!literal("]")) {
                for (;;) {
                    std::string_view name;
                    std::string_view status;
                    if (!literal("{\"id\":") || !string(&s) || !literal(",\"name\":") || !string(&name) ||
                        !literal(",\"status\":") || !string(&status) || !literal("}"))
                        return false;
                    if (out) out->toolEvents->append({unescape(s), unescape(name), unescape(status)});
                    if (literal("]")) break;
                    if (!literal(",")) return false;
                }
            }
        }
        std::int64_t tokens = 0;
        if (literal(",\"inputTokens\":")) {
            if (!integer(&tokens)) return false;
            if (out) out->inputTokens = tokens;
        }
        if (literal(",\"outputTokens\":")) {
            if (!integer(&tokens)) return false;
            if (out) out->outputTokens = tokens;
        }
        if (!literal("}")) return false;
        if (user) return true;
        // A reply the clean-up would change is not as written.
        if (text.empty() && !card) return false;
        if (QChar::isSpace(first) || QChar::isSpace(last)) return false;
        return text.find(turnMarker) == std::string_view::npos;
    }

public:
    // Messages from here to the end, comma-separated, appended to out.
    bool messages(QList<ChatMessage>& out) {
        static const ChatMessage blank;
        while (m_p < m_end) {
            ChatMessage m = blank;
            if (!message(&m)) return false;
            out.append(std::move(m));
            if (m_p < m_end && !literal(",")) return false;
            if (m_p == m_end && m_p[-1] == ',') return false;
        }
        return true;
    }

private:
    const char* m_p;
    const char* const m_end;
};

// The end of the JSON value that starts at begin (an object or array), following strings so
// that brackets in them do not count; nullptr when it does not end before end.
const char* endOfValue(const char* begin, const char* end) {
    int depth = 0;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (c == '"') {
            for (++p;; ++p) {
                p = static_cast<const char*>(std::memchr(p, '"', std::size_t(end - p)));
                if (!p) return nullptr;
                std::size_t backslashes = 0;
                while (p - backslashes > begin && p[-std::ptrdiff_t(backslashes) - 1] == '\\')
                    ++backslashes;
                if (backslashes % 2 == 0) break;
            }
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return p + 1;
        }
    }
    return nullptr;
}

// One stretch of the file's top-level array, from the start of one element to the comma before
// another (or to the end of the file), read on its own thread.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool last = false;
    // It begins at a message, inside the array of a conversation that began before it: it goes
    // on with that one first.
    bool inMessages = false;
    struct Part {
        CanonicalReader::Result read;
        std::size_t at = 0; // where the reading began, in the file
        bool open = false;  // the conversation's array goes on in the next stretch
    };
    std::optional<Part> continued; // with inMessages: the rest of that conversation
    std::optional<Part> open;      // a conversation whose array goes on in the next stretch

    enum class Outcome { Read, Undecodable, Misaligned };
    Outcome outcome = Outcome::Read;
    QList<Conversation> conversations;
    bool asWritten = true;
    bool compact = true;
};

void readStretch(std::string_view file, qint64 fileOffset, const std::shared_ptr<const Source>& source,
                 Stretch& s) {
    const char* const base = file.data();
    const char* p = base + s.begin;
    const char* const limit = base + (s.last ? file.size() : s.end);
    const auto skipSpace = [&] {
        while (p < base + file.size() && isWhitespace(*p)) {
            ++p;
            s.compact = false;
        }
    };
    if (s.inMessages) {
        // Anything but the writer's messages here means the cut was not between two of them.
        CanonicalReader reader(p, limit);
        Stretch::Part part{{}, std::size_t(p - base), false};
        const CanonicalReader::Outcome outcome = reader.continuation(p, part.read, !s.last);
        if (outcome == CanonicalReader::Outcome::Failed) {
            s.outcome = Stretch::Outcome::Misaligned;
            return;
        }
        part.open = outcome == CanonicalReader::Outcome::Open;
        s.continued = std::move(part);
        if (s.continued->open) return; // the whole stretch is inside that one array
        p = reader.position();
        if (!s.last && p == limit) return;
        if (p < limit && *p == ',') {
            ++p;
        } else if (p < base + file.size() && *p == ']' && s.last) {
            ++p;
            skipSpace();
            if (p != base + file.size()) s.outcome = Stretch::Outcome::Undecodable;
            return;
        } else {
            s.outcome = Stretch::Outcome::Misaligned;
            return;
        }
    }
    for (;;) {
        if (p >= limit || *p != '{') {
            s.outcome = p >= limit && !s.last ? Stretch::Outcome::Misaligned : Stretch::Outcome::Undecodable;
            return;
        }
        CanonicalReader reader(p, limit);
        CanonicalReader::Result r;
        const CanonicalReader::Outcome outcome = reader.conversation(p, r, !s.last);
        if (outcome == CanonicalReader::Outcome::Open) {
            s.open = Stretch::Part{std::move(r), std::size_t(p - base), true};
            return;
        }
        if (outcome == CanonicalReader::Outcome::Read) {
            auto stored = std::make_shared<StoredMessages>();
            stored->source = source;
            stored->offset = fileOffset + qint64(p - base) + qint64(r.messagesBegin);
            stored->size = qint64(r.messagesEnd - r.messagesBegin);
            stored->count = r.count;
            r.conversation.stored = std::move(stored);
            r.conversation.messagesLoaded = false;
            s.conversations.append(std::move(r.conversation));
            p = reader.position();
        } else {
            const char* const elementEnd = endOfValue(p, limit);
            if (!elementEnd) {
                s.outcome = s.last ? Stretch::Outcome::Undecodable : Stretch::Outcome::Misaligned;
                return;
            }
            std::string element(p, std::size_t(elementEnd - p));
            std::optional<Parsed> parsed = element.size() > (8u << 20)
                                               ? parseLargeConversation(element, &cleanReplies)
                                               : parseBatch(Batch{std::move(element)}, &cleanReplies);
            if (!parsed) {
                s.outcome = Stretch::Outcome::Undecodable;
                return;
            }
            s.asWritten = s.asWritten && parsed->asWritten;
            s.conversations.append(std::move(parsed->conversations));
            p = elementEnd;
        }
        if (!s.last && p == limit) return; // at the comma before the next stretch
        skipSpace();
        if (!s.last && p == limit) return;
        if (p >= base + file.size()) {
            s.outcome = Stretch::Outcome::Undecodable;
            return;
        }
        if (*p == ',') {
            ++p;
            skipSpace();
            continue;
        }
        if (*p == ']' && s.last) {
            ++p;
            skipSpace();
            if (p != base + file.size()) s.outcome = Stretch::Outcome::Undecodable;
            return;
        }
        s.outcome = s.last ? Stretch::Outcome::Undecodable : Stretch::Outcome::Misaligned;
        return;
    }
}

// Where the stretches begin: after each cut, at the next text that can only be the start of a
// conversation as the writer writes it (a comma, the id, the title key). A wrong guess, in a
// file of another shape, shows as a stretch that does not end where the next begins.
std::vector<Stretch> cutIntoStretches(std::string_view file, std::size_t first, std::size_t stretchBytes) {
    std::vector<Stretch> stretches;
    stretches.push_back({first, file.size(), true});
    constexpr std::string_view start = ",{\"id\":\"";
    constexpr std::string_view title = "\",\"title\":\"";
    constexpr std::string_view role = "\",\"role\":\"";
    std::size_t at = first + stretchBytes;
    while (at < file.size()) {
        const std::size_t found = file.find(start, at);
        if (found == std::string_view::npos) break;
        const std::size_t after = found + start.size() + 36;
        const bool conversation = file.substr(after, title.size()) == title;
        // Or between two messages, so that one long conversation is read in stretches too.
        const bool message =
            !conversation && found > 0 && file[found - 1] == '}' && file.substr(after, role.size()) == role;
        if (!conversation && !message) {
            at = found + 1;
            continue;
        }
        stretches.back().end = found;
        stretches.back().last = false;
        Stretch next{found + 1, file.size(), true};
        next.inMessages = message;
        stretches.push_back(std::move(next));
        at = found + 1 + stretchBytes;
    }
    return stretches;
}

std::optional<ReadResult> readMapped(std::string_view file, qint64 fileOffset,
                                     const std::shared_ptr<const Source>& source) {
    std::size_t i = 0;
    while (i < file.size() && isWhitespace(file[i]))
        ++i;
    bool compact = i == 0;
    if (i == file.size() || file[i] != '[') return std::nullopt;
    ++i;
    const std::size_t afterBracket = i;
    while (i < file.size() && isWhitespace(file[i]))
        ++i;
    compact = compact && i == afterBracket;
    if (i < file.size() && file[i] == ']') {
        std::size_t j = i + 1;
        while (j < file.size() && isWhitespace(file[j]))
            ++j;
        if (j != file.size()) return std::nullopt;
        return ReadResult{ReadOutcome::Loaded, {}, compact && j == i + 1};
    }
    const std::size_t threads = std::size_t(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
    const std::size_t stretchBytes = std::max<std::size_t>(1 << 20, file.size() / (4 * threads) + 1);
    std::vector<Stretch> stretches = cutIntoStretches(file, i, stretchBytes);
    const auto readOne = [&](Stretch& s) {
        readStretch(file, fileOffset, source, s);
        // What was read of the file need not stay in memory.
        const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        const auto from = (std::uintptr_t(file.data() + s.begin) + page - 1) & ~(page - 1);
        const auto to = std::uintptr_t(file.data() + (s.last ? file.size() : s.end)) & ~(page - 1);
        if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    };
    if (stretches.size() == 1)
        readOne(stretches.front());
    else
        QtConcurrent::blockingMap(stretches, readOne);
    const auto readWhole = [&]() -> std::optional<ReadResult> {
        // Cut where no conversation or message starts: read it all in one stretch.
        Stretch whole{i, file.size(), true};
        readStretch(file, fileOffset, source, whole);
        if (whole.outcome != Stretch::Outcome::Read) return std::nullopt;
        return ReadResult{ReadOutcome::Loaded, std::move(whole.conversations),
                          compact && whole.compact && whole.asWritten};
    };
    for (Stretch& s : stretches) {
        if (s.outcome == Stretch::Outcome::Misaligned) return readWhole();
        if (s.outcome == Stretch::Outcome::Undecodable) return std::nullopt;
    }
    ReadResult out{ReadOutcome::Loaded, {}, compact};
    // A conversation read in several stretches: its first part, with the messages counted since.
    std::optional<Stretch::Part> pending;
    for (Stretch& s : stretches) {
        if (s.inMessages != pending.has_value()) return readWhole();
        if (pending) {
            const CanonicalReader::Result& more = s.continued->read;
            CanonicalReader::Result& r = pending->read;
            r.count += more.count;
            if (!s.continued->open) {
                r.conversation.updatedAt = more.conversation.updatedAt;
                r.conversation.renamed = more.conversation.renamed;
                auto stored = std::make_shared<StoredMessages>();
                stored->source = source;
                stored->offset = fileOffset + qint64(pending->at + r.messagesBegin);
                stored->size =
                    qint64(s.continued->at + more.messagesEnd) - qint64(pending->at + r.messagesBegin);
                stored->count = r.count;
                r.conversation.stored = std::move(stored);
                r.conversation.messagesLoaded = false;
                out.conversations.append(std::move(r.conversation));
                pending.reset();
            }
        }
        out.asWritten = out.asWritten && s.compact && s.asWritten;
        out.conversations.append(std::move(s.conversations));
        if (s.open) {
            if (pending) return readWhole();
            pending = std::move(s.open);
        }
    }
    if (pending) return readWhole();
    return out;
}

// Where one message ends and the next begins, in messages as the writer spells them: the closing
// brace of the first at or after at and before end, or npos. A comma between two objects, an id
// and the role key can only be that: a quote in a string is always escaped, and no other object
// has a role key after a 36-character id.
std::size_t messageBoundary(std::string_view text, std::size_t at, std::size_t end) {
    constexpr std::string_view start = "},{\"id\":\"";
    constexpr std::string_view role = "\",\"role\":\"";
    const std::string_view searched = text.substr(0, std::min(text.size(), end + start.size() - 1));
    while (at < end) {
        const std::size_t found = searched.find(start, at);
        if (found == std::string_view::npos) return std::string_view::npos;
        if (text.substr(found + start.size() + 36, role.size()) == role) return found;
        at = found + 1;
    }
    return std::string_view::npos;
}

// The messages of an array as the writer spells it, in pieces on the thread pool when it is
// long; nothing when it is not spelt so or does not hold count messages.
std::optional<QList<ChatMessage>> readCanonicalMessages(std::string_view array, qsizetype count) {
    if (array.size() < 2 || array.front() != '[' || array.back() != ']') return std::nullopt;
    const std::string_view inner = array.substr(1, array.size() - 2);
    // Cut before a message's opening brace.
    std::vector<std::string_view> pieces;
    constexpr std::size_t pieceBytes = 1 << 20;
    std::size_t from = 0;
    std::size_t at = pieceBytes;
    while (at < inner.size()) {
        const std::size_t found = messageBoundary(inner, at, inner.size());
        if (found == std::string_view::npos) break;
        pieces.push_back(inner.substr(from, found + 1 - from));
        from = found + 2;
        at = from + pieceBytes;
    }
    pieces.push_back(inner.substr(from));
    const auto readPiece = [](std::string_view piece) -> std::optional<QList<ChatMessage>> {
        QList<ChatMessage> out;
        CanonicalReader reader(piece.data(), piece.data() + piece.size());
        if (!reader.messages(out)) return std::nullopt;
        return out;
    };
    QList<ChatMessage> out;
    if (pieces.size() == 1) {
        std::optional<QList<ChatMessage>> only = readPiece(pieces.front());
        if (!only) return std::nullopt;
        out = std::move(*only);
    } else {
        QList<std::optional<QList<ChatMessage>>> read =
            QtConcurrent::blockingMapped<QList<std::optional<QList<ChatMessage>>>>(pieces, readPiece);
        out.reserve(count);
        for (std::optional<QList<ChatMessage>>& piece : read) {
            if (!piece) return std::nullopt;
            out.append(std::move(*piece));
        }
    }
    if (out.size() != count) return std::nullopt;
    return out;
}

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

bool encodeConversation(std::string& out, const Conversation& c,
                        std::pair<std::size_t, std::size_t>* messages) {
    json::Writer w(out);
    w.beginObject();
    w.key("id");
    w.uuid(c.id);
    w.key("title");
    w.string(QStringView(c.title));
    w.key("messages");
    if (messages) messages->first = out.size();
    if (c.stored) {
        // Unchanged since read: the file's own text for them is what the writer would give.
        w.rawValue();
        if (!c.stored->source || !c.stored->source->read(c.stored->offset, c.stored->size, out)) return false;
    } else {
        w.beginArray();
        for (const ChatMessage& m : c.messages)
            writeMessage(w, m);
        w.endArray();
    }
    if (messages) messages->second = out.size();
    w.key("updatedAt");
    w.number(c.updatedAt.secondsSinceReferenceDate);
    if (c.renamed) {
        w.key("renamed");
        w.boolean(true);
    }
    w.endObject();
    return true;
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
        if (!encodeConversation(out, conversations[i]))
            throw std::runtime_error("stored messages could not be read from their chat file");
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

Conversation cleanReplies(Conversation conversation) {
    static const QString marker = QString::fromLatin1(turnMarker.data(), qsizetype(turnMarker.size()));
    QList<ChatMessage>& messages = conversation.messages;
    messages.removeIf(
        [](const ChatMessage& m) { return m.role == Role::Assistant && m.text.isEmpty() && !m.card; });
    for (ChatMessage& m : messages) {
        if (m.role != Role::Assistant) continue;
        if (m.text.contains(marker)) m.text.remove(marker);
        m.text = m.text.trimmed();
    }
    return conversation;
}

Source::~Source() {
    ::close(m_fd);
}

bool Source::read(qint64 offset, qint64 size, std::string& out) const {
    const std::size_t at = out.size();
    out.resize(at + std::size_t(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(m_fd, out.data() + at + done, std::size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.resize(at);
            return false;
        }
        done += n;
    }
    return true;
}

bool Source::withBytes(qint64 offset, qint64 size, const std::function<void(std::string_view)>& use) const {
    struct stat st {};
    // Mapped pages past the end of a file that was cut short would fault when touched.
    if (offset < 0 || size < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < offset + size) return false;
    const auto page = qint64(::sysconf(_SC_PAGESIZE));
    const qint64 from = offset / page * page;
    const auto length = std::size_t(offset + size - from);
    void* mapped =
        length > 0 ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, m_fd, off_t(from)) : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        std::string bytes;
        if (!read(offset, size, bytes)) return false;
        use(bytes);
        return true;
    }
    use(std::string_view(static_cast<const char*>(mapped) + (offset - from), std::size_t(size)));
    ::munmap(mapped, length);
    return true;
}

ReadResult readDeferred(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return {ReadOutcome::Missing, {}};
    if (info.isDir()) return {ReadOutcome::Unreadable, {}};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {ReadOutcome::Unreadable, {}};
    auto source = std::make_shared<const Source>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {ReadOutcome::Unreadable, {}};
    const auto size = std::size_t(st.st_size);
    if (size == 0) return {ReadOutcome::Undecodable, {}};
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return read(path, &cleanReplies); // read as a stream instead
    std::string_view file(static_cast<const char*>(mapped), size);
    const bool withMark = file.substr(0, 3) == byteOrderMark;
    const qint64 offset = withMark ? 3 : 0;
    std::optional<ReadResult> result = readMapped(file.substr(std::size_t(offset)), offset, source);
    ::munmap(mapped, size);
    if (!result) return {ReadOutcome::Undecodable, {}};
    result->asWritten = result->asWritten && !withMark;
    return std::move(*result);
}

std::optional<QList<ChatMessage>> loadMessages(const StoredMessages& stored) {
    if (!stored.source) return std::nullopt;
    std::string bytes;
    if (!stored.source->read(stored.offset, stored.size, bytes)) return std::nullopt;
    if (std::optional<QList<ChatMessage>> messages = readCanonicalMessages(bytes, stored.count))
        return messages;
    // Not as it was when the file was opened (it cannot be, unless changed in place): the
    // ordinary parser decides.
    // Parsed as the messages of a stand-in conversation.
    std::string element = "{\"id\":\"00000000-0000-0000-0000-000000000000\",\"title\":\"\",\"messages\":";
    element += bytes;
    bytes = std::string();
    element += ",\"updatedAt\":0}";
    std::optional<Parsed> parsed;
    if (element.size() > (4u << 20)) {
        parsed = parseLargeConversation(element, &cleanReplies);
    } else {
        Batch batch;
        batch.push_back(std::move(element));
        parsed = parseBatch(batch, &cleanReplies);
    }
    if (!parsed || parsed->conversations.size() != 1) return std::nullopt;
    QList<ChatMessage> messages = std::move(parsed->conversations.first().messages);
    if (messages.size() != stored.count) return std::nullopt;
    return messages;
}

std::optional<std::vector<quint32>> messageStarts(const StoredMessages& stored) {
    if (!stored.source || stored.size < 2 || stored.size >= (qint64(1) << 32) || stored.count < 0)
        return std::nullopt;
    std::optional<std::vector<quint32>> starts;
    const auto scan = [&](std::string_view array) {
        if (array.front() != '[' || array.back() != ']') return;
        const std::size_t end = array.size() - 1; // the closing bracket
        if (stored.count == 0) {
            if (end == 1) starts = std::vector<quint32>{quint32(end + 1)};
            return;
        }
        if (!array.substr(1).starts_with("{\"id\":\"") || array[end - 1] != '}') return;
        // In stretches on the thread pool when long; each boundary lies in exactly one stretch.
        constexpr std::size_t stretchBytes = 4 << 20;
        std::vector<std::pair<std::size_t, std::size_t>> stretches;
        for (std::size_t at = 1; at < end; at += stretchBytes)
            stretches.emplace_back(at, std::min(end, at + stretchBytes));
        const auto starting = [array, end](std::pair<std::size_t, std::size_t> stretch) {
            std::vector<quint32> found;
            for (std::size_t at = stretch.first;;) {
                const std::size_t boundary = messageBoundary(array.substr(0, end), at, stretch.second);
                if (boundary == std::string_view::npos) break;
                found.push_back(quint32(boundary + 2));
                at = boundary + 1;
            }
            return found;
        };
        std::vector<quint32> all;
        all.reserve(std::size_t(stored.count) + 1);
        all.push_back(1);
        if (stretches.size() == 1) {
            const std::vector<quint32> found = starting(stretches.front());
            all.insert(all.end(), found.begin(), found.end());
        } else {
            const QList<std::vector<quint32>> found =
                QtConcurrent::blockingMapped<QList<std::vector<quint32>>>(stretches, starting);
            for (const std::vector<quint32>& f : found)
                all.insert(all.end(), f.begin(), f.end());
        }
        if (qsizetype(all.size()) != stored.count) return;
        all.push_back(quint32(end + 1)); // just past the closing bracket, as if it were a comma
        starts = std::move(all);
    };
    if (!stored.source->withBytes(stored.offset, stored.size, scan)) return std::nullopt;
    return starts;
}

std::optional<ChatMessage> loadMessage(const StoredMessages& stored, quint32 from, quint32 to) {
    if (!stored.source || to <= from || qint64(to) > stored.size) return std::nullopt;
    std::string bytes;
    if (!stored.source->read(stored.offset + from, qint64(to - from), bytes)) return std::nullopt;
    QList<ChatMessage> messages;
    CanonicalReader reader(bytes.data(), bytes.data() + bytes.size());
    if (reader.messages(messages) && messages.size() == 1) return std::move(messages.first());
    // Not as the writer spells it (the file was changed in place): the ordinary parser decides, as
    // for all of them.
    Batch batch{"{\"id\":\"00000000-0000-0000-0000-000000000000\",\"title\":\"\",\"messages\":[" + bytes +
                "],\"updatedAt\":0}"};
    std::optional<Parsed> parsed = parseBatch(batch, &cleanReplies);
    if (!parsed || parsed->conversations.size() != 1 || parsed->conversations.first().messages.size() != 1)
        return std::nullopt;
    return std::move(parsed->conversations.first().messages.first());
}

} // namespace vellicor::chatfile
