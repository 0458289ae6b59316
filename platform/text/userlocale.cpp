#include "userlocale.h"

#include <cstdlib>

namespace vellicor::text {

namespace {

// glibc names a script by a modifier ("sr_RS@latin"), ICU by a subtag ("sr_Latn_RS").
const char* scriptOfModifier(const QByteArray& modifier) {
    static constexpr struct {
        const char* modifier;
        const char* script;
    } scripts[] = {{"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"arabic", "Arab"}};
    for (const auto& s : scripts)
        if (modifier == s.modifier) return s.script;
    return nullptr;
}

} // namespace

QByteArray userLocaleID(const char* category) {
    QByteArray value;
    for (const char* name : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // "de_DE.UTF-8@euro" -> "de_DE" and modifier "euro"
    const qsizetype at = value.indexOf('@');
    const QByteArray modifier = at >= 0 ? value.mid(at + 1).toLower() : QByteArray();
    if (at >= 0) value.truncate(at);
    const qsizetype dot = value.indexOf('.');
    if (dot >= 0) value.truncate(dot);
    if (value.isEmpty() || value == "C" || value == "POSIX") return "en_US_POSIX";
    if (modifier.isEmpty() || modifier == "euro") return value; // the currency says nothing of dates
    if (const char* script = scriptOfModifier(modifier)) {
        const qsizetype underscore = value.indexOf('_');
        const QByteArray language = underscore >= 0 ? value.left(underscore) : value;
        const QByteArray territory = underscore >= 0 ? value.mid(underscore) : QByteArray();
        return language + '_' + script + territory;
    }
    // Any other modifier names a variant ("ca_ES@valencia" -> "ca_ES_VALENCIA").
    return value + (value.contains('_') ? "_" : "__") + modifier.toUpper();
}

} // namespace vellicor::text
