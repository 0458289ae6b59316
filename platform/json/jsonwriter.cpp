#include "jsonwriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellicor::json {

namespace {
constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// How an ASCII character is written inside a JSON string: 0 as itself, 'u' as \u00XX, any other
// letter as a backslash and that letter.
constexpr auto asciiEscapes = [] {
    std::array<char, 128> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = 'u';
    table['"'] = '"';
    table['\\'] = '\\';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    table['\b'] = 'b';
    table['\f'] = 'f';
    return table;
}();

// The most bytes one UTF-16 code unit takes once written: a control character as \u00XX.
constexpr std::size_t maxBytesPerUnit = 6;

// Writes the unit at src (and the one after it, for a surrogate pair) as escaped UTF-8 at dst and
// returns the units taken. A surrogate that is not half of a pair is written as U+FFFD.
inline std::size_t writeUnit(char*& dst, const char16_t* src, const char16_t* end) {
    const char16_t c = *src;
    if (c < 0x80) {
        const char e = asciiEscapes[c];
        if (!e) {
            *dst++ = char(c);
        } else if (e != 'u') {
            dst[0] = '\\';
            dst[1] = e;
            dst += 2;
        } else {
            const char esc[] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 0xF]};
            std::memcpy(dst, esc, 6);
            dst += 6;
        }
        return 1;
    }
    if (c < 0x800) {
        dst[0] = char(0xC0 | c >> 6);
        dst[1] = char(0x80 | (c & 0x3F));
        dst += 2;
        return 1;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
        if (c <= 0xDBFF && end - src > 1 && src[1] >= 0xDC00 && src[1] <= 0xDFFF) {
            const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (src[1] - 0xDC00);
            dst[0] = char(0xF0 | u >> 18);
            dst[1] = char(0x80 | (u >> 12 & 0x3F));
            dst[2] = char(0x80 | (u >> 6 & 0x3F));
            dst[3] = char(0x80 | (u & 0x3F));
            dst += 4;
            return 2;
        }
        dst[0] = char(0xEF); // U+FFFD REPLACEMENT CHARACTER
        dst[1] = char(0xBF);
        dst[2] = char(0xBD);
        dst += 3;
        return 1;
    }
    dst[0] = char(0xE0 | c >> 12);
    dst[1] = char(0x80 | (c >> 6 & 0x3F));
    dst[2] = char(0x80 | (c & 0x3F));
    dst += 3;
    return 1;
}

// Writes [src, end) as escaped UTF-8 at dst, which has room for maxBytesPerUnit bytes per unit
// and 16 more, and returns the end of what it wrote. Runs of plain ASCII, most of any text, go
// 16 units at a time.
char* writeUnits(char* dst, const char16_t* src, const char16_t* end) {
#if defined(__SSE2__)
    const __m128i nonAscii = _mm_set1_epi16(short(0xFF80));
    const __m128i nonControl = _mm_set1_epi16(short(0xFFE0));
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    const __m128i zero = _mm_setzero_si128();
    const auto special = [&](__m128i v) {
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, nonAscii), zero);
        const __m128i control = _mm_cmpeq_epi16(_mm_and_si128(v, nonControl), zero);
        const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash));
        return _mm_or_si128(_mm_andnot_si128(ascii, _mm_set1_epi16(-1)), _mm_or_si128(control, escaped));
    };
    while (end - src >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
        // The bytes of the ASCII units, stored whole; only those before the first special unit count.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(a, b));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_packs_epi16(special(a), special(b))));
        if (mask == 0) {
            src += 16;
            dst += 16;
            continue;
        }
        const int plain = __builtin_ctz(mask);
        src += plain;
        dst += plain;
        // Then the special unit, and the rest of a run of non-ASCII text one unit at a time.
        do
            src += writeUnit(dst, src, end);
        while (src < end && *src >= 0x80);
    }
#endif
    while (src < end)
        src += writeUnit(dst, src, end);
    return dst;
}
} // namespace

void appendUuid(std::string& out, const QUuid& id) {
    // The fields in the order of the 16 bytes of RFC 4122: data1, data2 and data3 big-endian.
    char buf[36];
    const auto hex = [&buf](int at, unsigned value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value >>= 4)
            buf[at + i] = hexDigits[value & 0xF];
    };
    hex(0, id.data1, 8);
    buf[8] = '-';
    hex(9, id.data2, 4);
    buf[13] = '-';
    hex(14, id.data3, 4);
    buf[18] = '-';
    hex(19, unsigned(id.data4[0]) << 8 | id.data4[1], 4);
    buf[23] = '-';
    for (int i = 0; i < 6; ++i)
        hex(24 + 2 * i, id.data4[2 + i], 2);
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
    // Converted and escaped in one pass, a piece at a time through a buffer on the stack; a piece
    // never ends between the two halves of a surrogate pair.
    constexpr std::size_t pieceUnits = 2048;
    char buf[pieceUnits * maxBytesPerUnit + 16];
    const char16_t* src = s.utf16();
    const char16_t* const end = src + s.size();
    m_out.push_back('"');
    while (src < end) {
        const char16_t* pieceEnd = end - src > std::ptrdiff_t(pieceUnits) ? src + pieceUnits : end;
        if (pieceEnd < end && pieceEnd[-1] >= 0xD800 && pieceEnd[-1] <= 0xDBFF) --pieceEnd;
        m_out.append(buf, std::size_t(writeUnits(buf, src, pieceEnd) - buf));
        src = pieceEnd;
    }
    m_out.push_back('"');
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
