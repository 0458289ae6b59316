#pragma once

#include <QString>
#include <QUuid>

#include <cstdint>
#include <string>
#include <string_view>

namespace vellicor::json {

// Appends the UUID as 36 upper-case hexadecimal digits with hyphens (8-4-4-4-12).
void appendUuid(std::string& out, const QUuid& id);

// Parses the 36-character hyphenated form, either case. Nothing else is accepted (no braces).
[[nodiscard]] bool parseUuid(std::string_view text, QUuid* id);
[[nodiscard]] QString uuidText(const QUuid& id);

// A compact JSON writer into a byte buffer: no whitespace, keys in the order written, numbers as
// the shortest text that reads back to the same double. Commas are placed by the writer.
class Writer {
public:
    explicit Writer(std::string& out)
        : m_out(out) {}

    void beginArray() {
        separate();
        m_out.push_back('[');
        push();
    }
    void endArray() {
        m_out.push_back(']');
        pop();
    }
    void beginObject() {
        separate();
        m_out.push_back('{');
        push();
    }
    void endObject() {
        m_out.push_back('}');
        pop();
    }

    void key(std::string_view k); // keys are ASCII literals of ours: written unescaped
    void string(QStringView s);
    void string(std::string_view utf8);
    void uuid(const QUuid& id);
    void number(double d);
    void integer(std::int64_t i);
    void boolean(bool b);
    void null();
    // Places the separator for a value that the caller then appends to the buffer itself, as
    // finished JSON text.
    void rawValue() { separate(); }

private:
    void separate() {
        if (m_afterKey)
            m_afterKey = false;
        else if (m_depth > 0 && !m_first[m_depth - 1])
            m_out.push_back(',');
        if (m_depth > 0) m_first[m_depth - 1] = false;
    }
    void push() { m_first[m_depth++] = true; }
    void pop() { --m_depth; }

    std::string& m_out;
    bool m_first[64] = {};
    int m_depth = 0;
    bool m_afterKey = false;
};

// Appends s as a quoted JSON string, escaping quotes, backslashes and control characters.
void appendEscaped(std::string& out, std::string_view utf8);

} // namespace vellicor::json
