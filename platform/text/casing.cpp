/*
 * Lower-cases text through an ICU string that copies the caller's buffer before changing it; the
 * result can be longer, as U+0130 becomes two units.
 */
#include "casing.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vellicor::text {

QString lowercased(QStringView s) {
    icu::UnicodeString u(false, reinterpret_cast<const UChar*>(s.utf16()),
                         int32_t(s.size())); // read-only alias
    u.toLower(icu::Locale::getRoot());
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

} // namespace vellicor::text
