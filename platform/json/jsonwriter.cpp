#include "jsonwriter.h"

#include <charconv>
#include <cmath>

namespace vellicor::json {

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

void appendUuid(std::string& out, const QUuid& id) {
    const QByteArray raw = id.toRfc4122();
    char buf[36];
    int o = 0;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) buf[o++] = '-';
        const auto b = static_cast<unsigned char>(raw[i]);
        buf[o++] = hexDigits[b >> 4];
        buf[o++] = hexDigits[b & 0xF];
    }
    out.append(buf, 36);
}

QString uuidText(const QUuid& id) {
    std::string s;
    appendUuid(s, id);
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

bool parseUuid(std::string_view text, QUuid* id) {
    if (text.size() != 36) return false;
    unsigned char bytes[16];
    int b = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[b++] = static_cast<unsigned char>(hi << 4 | lo);
        i += 2;
    }
    *id = QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
    return true;
}

void appendEscaped(std::string& out, std::string_view s) {
    out.push_back('"');
    std::size_t run = 0; // start of the pending run of bytes that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default: {
            const char esc[] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
            out.append(esc, 6);
        }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void Writer::key(std::string_view k) {
    separate();
    m_out.push_back('"');
    m_out.append(k);
    m_out.append("\":");
    m_afterKey = true;
}

void Writer::string(QStringView s) {
    separate();
    // Encode to UTF-8 into a reused scratch buffer, then escape into the output.
    m_scratch.resize(std::size_t(m_encoder.requiredSpace(s.size())));
    char* end = m_encoder.appendToBuffer(m_scratch.data(), s);
    appendEscaped(m_out, std::string_view(m_scratch.data(), std::size_t(end - m_scratch.data())));
}

void Writer::string(std::string_view utf8) {
    separate();
    appendEscaped(m_out, utf8);
}

void Writer::uuid(const QUuid& id) {
    separate();
    m_out.push_back('"');
    appendUuid(m_out, id);
    m_out.push_back('"');
}

void Writer::number(double d) {
    separate();
    if (!std::isfinite(d)) {
        m_out.append("0"); // JSON has no spelling for these; never produced by our own values
        return;
    }
    if (d == 0) d = 0.0; // "-0" would read back as the integer 0
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    m_out.append(buf, res.ptr);
}

void Writer::integer(std::int64_t i) {
    separate();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, i);
    m_out.append(buf, res.ptr);
}

void Writer::boolean(bool b) {
    separate();
    m_out.append(b ? "true" : "false");
}

void Writer::null() {
    separate();
    m_out.append("null");
}

} // namespace vellicor::json
