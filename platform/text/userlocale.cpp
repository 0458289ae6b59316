#include "userlocale.h"

#include <cstdlib>

namespace vellicor::text {

QByteArray userLocaleID(const char* category) {
    QByteArray value;
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // "de_DE.UTF-8@euro" -> "de_DE@euro"
    const qsizetype at = value.indexOf('@');
    const QByteArray modifier = at >= 0 ? value.mid(at) : QByteArray();
    if (at >= 0) value.truncate(at);
    const qsizetype dot = value.indexOf('.');
    if (dot >= 0) value.truncate(dot);
    if (value.isEmpty() || value == "C" || value == "POSIX") return "en_US_POSIX";
    return value + modifier;
}

} // namespace vellicor::text
