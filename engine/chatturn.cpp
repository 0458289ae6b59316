/*
 * Merges the chunks of one streamed reply into running totals that can be read at any time.
 * apply() takes the usage, the finish reason and the text from a chunk and hands each tool call
 * delta to applyToolCall(), which finds the call it belongs to. Chunks must be applied in the
 * order they arrived, because text and arguments are appended and m_lastIndex remembers the call
 * last added to. Parts of an unexpected type are skipped, not reported.
 */
#include "engine/chatturn.h"

#include "engine/jsonnumber.h"

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

namespace {

QString qstr(const json::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A count or an index the engine sent; 0 for what is not a whole number that fits.
std::int64_t integer(const json::value* v) {
    return v ? wholeNumber(*v).value_or(0) : 0;
}

} // namespace

bool ChatTurn::apply(const json::value& chunk) {
    const json::object* o = chunk.if_object();
    if (!o) return false;
    // Read before the choices, so that a chunk without any still updates the counts. They replace
    // the earlier ones and are not added up.
    if (const json::value* u = o->if_contains("usage"); u && u->is_object()) {
        const json::object& uo = u->get_object();
        m_usage.input.totalTokenCount = integer(uo.if_contains("prompt_tokens"));
        m_usage.output.totalTokenCount = integer(uo.if_contains("completion_tokens"));
    }
    const json::value* choices = o->if_contains("choices");
    if (!choices || !choices->is_array()) return false;
    bool grew = false;
    for (const json::value& c : choices->get_array()) {
        const json::object* co = c.if_object();
        if (!co) continue;
        // Read before the delta is checked, because a choice that has none may still say why the
        // reply ended.
        if (const json::value* fr = co->if_contains("finish_reason"); fr && fr->is_string())
            m_finishReason = qstr(fr->get_string());
        const json::value* delta = co->if_contains("delta");
        if (!delta || !delta->is_object()) continue;
        const json::object& d = delta->get_object();
        // reasoning_content is the model thinking aloud, not reply text.
        if (const json::value* content = d.if_contains("content"); content && content->is_string()) {
            const json::string& s = content->get_string();
            if (!s.empty()) {
                m_text.append(QString::fromUtf8(s.data(), qsizetype(s.size())));
                grew = true;
            }
        }
        if (const json::value* calls = d.if_contains("tool_calls"); calls && calls->is_array()) {
            for (const json::value& call : calls->get_array())
                if (const json::object* callObj = call.if_object()) applyToolCall(*callObj);
        }
    }
    return grew;
}

void ChatTurn::applyToolCall(const json::object& delta) {
    QString id;
    if (const json::value* v = delta.if_contains("id"); v && v->is_string()) id = qstr(v->get_string());
    // Deltas without an index are placed by id. The first goes to 0; one with no id, or the same
    // id, stays at 0; one with a new id goes to 1, one past the highest index in use.
    std::int64_t index;
    if (const json::value* v = delta.if_contains("index"); v && (v->is_int64() || v->is_uint64())) {
        index = integer(v);
    } else if (m_lastIndex < 0 || (!id.isEmpty() && id != m_calls[m_lastIndex].id)) {
        // Without an index, a new id starts a new call.
        index = m_calls.empty() ? 0 : m_calls.rbegin()->first + 1;
    } else {
        index = m_lastIndex;
    }
    m_lastIndex = index;
    StreamedToolCall& call = m_calls[index];
    // Later deltas may leave out the id and the name, so an empty one never overwrites what is
    // stored. Arguments come in pieces and are appended.
    if (!id.isEmpty()) call.id = id;
    if (const json::value* f = delta.if_contains("function"); f && f->is_object()) {
        const json::object& fo = f->get_object();
        if (const json::value* n = fo.if_contains("name"); n && n->is_string() && !n->get_string().empty())
            call.name = qstr(n->get_string());
        if (const json::value* a = fo.if_contains("arguments"); a && a->is_string())
            call.arguments.append(a->get_string().data(), a->get_string().size());
    }
}

std::vector<StreamedToolCall> ChatTurn::toolCalls() const {
    std::vector<StreamedToolCall> out;
    out.reserve(m_calls.size());
    // The map is sorted by index, so the calls come out in that order even if their deltas were
    // interleaved.
    for (const auto& [index, call] : m_calls)
        out.push_back(call);
    return out;
}

} // namespace vellicor::engine
