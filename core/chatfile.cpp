#include "core/chatfile.h"

#include "platform/json/jsonwriter.h"

#include <boost/json/basic_parser_impl.hpp>

#include <QFile>
#include <QFileInfo>

#include <charconv>
#include <vector>

namespace vellicor::chatfile {

namespace {

using boost::json::error_code;
using boost::json::string_view;

// ---- writing --------------------------------------------------------------------------------

void writeMessage(json::Writer& w, const ChatMessage& m)
{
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

// Builds the records straight from the parser's events, without a document tree: the file is
// read in chunks and only the records themselves are kept.
class Handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    QList<Conversation> result;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return m_done; }

    bool on_array_begin(error_code& ec)
    {
        if (enterSkip())
            return true;
        switch (top()) {
        case Ctx::Root:
            if (m_done)
                return fail(ec);
            return push(Ctx::ConvArray);
        case Ctx::Conv:
            if (m_field != Field::Messages)
                return fail(ec);
            m_conv.messages.clear();
            return push(Ctx::MsgArray);
        case Ctx::Msg:
            if (m_field != Field::ToolEvents)
                return fail(ec);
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

    bool on_array_end(std::size_t, error_code&)
    {
        if (leaveSkip())
            return true;
        const Ctx closed = pop();
        switch (closed) {
        case Ctx::ConvArray: m_done = true; break;
        case Ctx::MsgArray: setSeen(Field::Messages); break;
        case Ctx::ToolArray: break;
        case Ctx::KeyPoints: setSeen(Field::KeyPoints); break;
        case Ctx::NextSteps: setSeen(Field::NextSteps); break;
        default: break;
        }
        m_field = Field::None;
        return true;
    }

    bool on_object_begin(error_code& ec)
    {
        if (enterSkip())
            return true;
        switch (top()) {
        case Ctx::ConvArray:
            m_conv = blankConversation();
            return push(Ctx::Conv);
        case Ctx::MsgArray:
            m_msg = blankMessage();
            return push(Ctx::Msg);
        case Ctx::Msg:
            if (m_field != Field::Card)
                return fail(ec);
            m_card = AnswerCard();
            return push(Ctx::Card);
        case Ctx::ToolArray:
            m_tool = ToolEvent();
            return push(Ctx::Tool);
        default:
            return fail(ec);
        }
    }

    bool on_object_end(std::size_t, error_code& ec)
    {
        if (leaveSkip())
            return true;
        const Ctx closed = pop();
        const unsigned seen = m_seen;
        m_seen = m_seenStack.back();
        m_seenStack.pop_back();
        m_field = Field::None;
        switch (closed) {
        case Ctx::Conv:
            if (seen != 0b1111)
                return fail(ec);
            result.append(std::move(m_conv));
            return true;
        case Ctx::Msg:
            if ((seen & 0b1111) != 0b1111)
                return fail(ec);
            m_conv.messages.append(std::move(m_msg));
            return true;
        case Ctx::Card:
            if (seen != 0b1111)
                return fail(ec);
            m_msg.card = std::move(m_card);
            return true;
        case Ctx::Tool:
            if (seen != 0b111)
                return fail(ec);
            m_msg.toolEvents->append(std::move(m_tool));
            return true;
        default:
            return fail(ec);
        }
    }

    bool on_key_part(string_view s, std::size_t, error_code&)
    {
        if (m_skip == 0)
            m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code&)
    {
        if (m_skip > 0)
            return true;
        std::string_view key(s.data(), s.size());
        if (!m_buf.empty()) {
            m_buf.append(s.data(), s.size());
            key = m_buf;
        }
        m_field = fieldFor(top(), key);
        m_buf.clear();
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code&)
    {
        if (m_skip == 0 && m_field != Field::Unknown)
            m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_string(string_view s, std::size_t, error_code& ec)
    {
        if (skipScalar())
            return true;
        std::string_view v(s.data(), s.size());
        if (!m_buf.empty()) {
            m_buf.append(s.data(), s.size());
            v = m_buf;
        }
        const bool ok = takeString(v);
        m_buf.clear();
        return ok || fail(ec);
    }

    bool on_number_part(string_view s, error_code&)
    {
        if (m_skip == 0)
            m_buf.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t i, string_view, error_code& ec)
    {
        m_buf.clear();
        if (skipScalar())
            return true;
        return takeNumber(double(i), i, true) || fail(ec);
    }

    bool on_uint64(std::uint64_t u, string_view, error_code& ec)
    {
        m_buf.clear();
        if (skipScalar())
            return true;
        // Beyond int64 it is no token count, but it may still be a (silly) date.
        return takeNumber(double(u), 0, false) || fail(ec);
    }

    bool on_double(double, string_view s, error_code& ec)
    {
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
        if (!parsed)
            return fail(ec);
        return takeNumber(d, 0, false) || fail(ec);
    }

    bool on_bool(bool, error_code& ec) { return skipScalar() || fail(ec); }

    bool on_null(error_code& ec)
    {
        if (skipScalar())
            return true;
        // null stands for "no value", allowed for the optional fields only.
        if (top() == Ctx::Msg) {
            switch (m_field) {
            case Field::ImageFilename: m_msg.imageFilename.reset(); break;
            case Field::Card: m_msg.card.reset(); break;
            case Field::ToolEvents: m_msg.toolEvents.reset(); break;
            case Field::InputTokens: m_msg.inputTokens.reset(); break;
            case Field::OutputTokens: m_msg.outputTokens.reset(); break;
            default: return fail(ec);
            }
            m_field = Field::None;
            return true;
        }
        return fail(ec);
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    enum class Ctx : std::uint8_t { Root, ConvArray, Conv, MsgArray, Msg, Card, KeyPoints, NextSteps, ToolArray, Tool };
    // Each object's fields, numbered by their bit in m_seen; required ones are the low bits.
    enum class Field : std::uint8_t {
        None, Unknown,
        ConvID, Title, Messages, UpdatedAt,
        MsgID, Role, Text, Date, ImageFilename, Card, ToolEvents, InputTokens, OutputTokens,
        CardTitle, Summary, KeyPoints, NextSteps,
        ToolID, ToolName, Status,
    };

    static unsigned bit(Field f)
    {
        switch (f) {
        case Field::ConvID: case Field::MsgID: case Field::CardTitle: case Field::ToolID: return 1u << 0;
        case Field::Title: case Field::Role: case Field::Summary: case Field::ToolName: return 1u << 1;
        case Field::Messages: case Field::Text: case Field::KeyPoints: case Field::Status: return 1u << 2;
        case Field::UpdatedAt: case Field::Date: case Field::NextSteps: return 1u << 3;
        default: return 1u << 4; // optional fields: not counted
        }
    }

    static Field fieldFor(Ctx ctx, std::string_view k)
    {
        switch (ctx) {
        case Ctx::Conv:
            if (k == "id") return Field::ConvID;
            if (k == "title") return Field::Title;
            if (k == "messages") return Field::Messages;
            if (k == "updatedAt") return Field::UpdatedAt;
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
        default: break;
        }
        return Field::Unknown;
    }

    static const Conversation& blankConversation()
    {
        static const Conversation blank;
        return blank;
    }
    static const ChatMessage& blankMessage()
    {
        static const ChatMessage blank;
        return blank;
    }

    Ctx top() const { return m_stack.empty() ? Ctx::Root : m_stack.back(); }
    bool push(Ctx c)
    {
        const bool isObject = c == Ctx::Conv || c == Ctx::Msg || c == Ctx::Card || c == Ctx::Tool;
        if (isObject) {
            m_seenStack.push_back(m_seen);
            m_seen = 0;
        }
        m_stack.push_back(c);
        m_field = Field::None;
        return true;
    }
    Ctx pop()
    {
        const Ctx c = m_stack.back();
        m_stack.pop_back();
        return c;
    }
    void setSeen(Field f) { m_seen |= bit(f); }

    static bool fail(error_code& ec)
    {
        ec = boost::json::error::syntax;
        return false;
    }

    // Values of unknown keys are skipped whole, however deep.
    bool enterSkip()
    {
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
    bool leaveSkip()
    {
        if (m_skip == 0)
            return false;
        if (--m_skip == 0)
            m_field = Field::None;
        return true;
    }
    bool skipScalar()
    {
        if (m_skip > 0)
            return true;
        if (m_field == Field::Unknown) {
            m_field = Field::None;
            return true;
        }
        return false;
    }

    static QString qs(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

    bool takeString(std::string_view v)
    {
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
        case Field::ConvID: setSeen(f); return json::parseUuid(v, &m_conv.id);
        case Field::Title: setSeen(f); m_conv.title = qs(v); return true;
        case Field::MsgID: setSeen(f); return json::parseUuid(v, &m_msg.id);
        case Field::Role:
            setSeen(f);
            if (v == "user")
                m_msg.role = Role::User;
            else if (v == "assistant")
                m_msg.role = Role::Assistant;
            else
                return false;
            return true;
        case Field::Text: setSeen(f); m_msg.text = qs(v); return true;
        case Field::ImageFilename: m_msg.imageFilename = qs(v); return true;
        case Field::CardTitle: setSeen(f); m_card.title = qs(v); return true;
        case Field::Summary: setSeen(f); m_card.summary = qs(v); return true;
        case Field::ToolID: setSeen(f); m_tool.id = qs(v); return true;
        case Field::ToolName: setSeen(f); m_tool.name = qs(v); return true;
        case Field::Status: setSeen(f); m_tool.status = qs(v); return true;
        default: return false;
        }
    }

    bool takeNumber(double d, std::int64_t i, bool isInteger)
    {
        const Field f = m_field;
        m_field = Field::None;
        switch (f) {
        case Field::UpdatedAt: setSeen(f); m_conv.updatedAt = {d}; return true;
        case Field::Date: setSeen(f); m_msg.date = {d}; return true;
        case Field::InputTokens:
            if (!isInteger)
                return false;
            m_msg.inputTokens = i;
            return true;
        case Field::OutputTokens:
            if (!isInteger)
                return false;
            m_msg.outputTokens = i;
            return true;
        default: return false;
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

bool isJsonWhitespace(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

boost::json::parse_options parseOptions()
{
    boost::json::parse_options opt;
    opt.max_depth = 4096; // unknown values may nest; the parser keeps its stack on the heap
    return opt;
}

} // namespace

std::string encode(const QList<Conversation>& conversations)
{
    std::size_t estimate = 2;
    for (const Conversation& c : conversations) {
        estimate += 120 + std::size_t(c.title.size()) * 3;
        for (const ChatMessage& m : c.messages) {
            estimate += 160 + std::size_t(m.text.size()) * 3; // UTF-8 takes at most 3 bytes per unit
            if (m.card) {
                estimate += 80 + std::size_t(m.card->title.size() + m.card->summary.size()) * 3;
                for (const QString& s : m.card->keyPoints + m.card->nextSteps)
                    estimate += 3 + std::size_t(s.size()) * 3;
            }
        }
    }
    std::string out;
    out.reserve(estimate);
    json::Writer w(out);
    w.beginArray();
    for (const Conversation& c : conversations) {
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
        w.endObject();
    }
    w.endArray();
    return out;
}

std::optional<QList<Conversation>> decode(std::string_view bytes)
{
    Parser p(parseOptions());
    error_code ec;
    const std::size_t used = p.write_some(false, bytes.data(), bytes.size(), ec);
    if (ec || !p.done() || !isJsonWhitespace(bytes.substr(used)))
        return std::nullopt;
    return std::move(p.handler().result);
}

ReadResult read(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {ReadOutcome::Missing, {}};
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return {ReadOutcome::Unreadable, {}};

    Parser p(parseOptions());
    constexpr qint64 chunkSize = 1 << 20;
    std::vector<char> chunk(chunkSize);
    error_code ec;
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunkSize);
        if (n < 0)
            return {ReadOutcome::Unreadable, {}};
        const std::string_view data(chunk.data(), std::size_t(n));
        if (p.done()) {
            // After the one top-level value only whitespace may follow.
            if (!isJsonWhitespace(data))
                return {ReadOutcome::Undecodable, {}};
        } else {
            const std::size_t used = p.write_some(n > 0, data.data(), data.size(), ec);
            if (ec || !isJsonWhitespace(data.substr(used)))
                return {ReadOutcome::Undecodable, {}};
        }
        if (n == 0)
            break;
    }
    if (!p.done())
        return {ReadOutcome::Undecodable, {}};
    return {ReadOutcome::Loaded, std::move(p.handler().result)};
}

} // namespace vellicor::chatfile
