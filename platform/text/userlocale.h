#pragma once

#include <QByteArray>

namespace vellicor::text {

// The user's locale for one POSIX category ("LC_TIME", "LC_COLLATE", ...) as an ICU locale id
// ("en_GB", "sr_Latn_RS" for "sr_RS@latin", "ca_ES_VALENCIA" for "ca_ES@valencia"): LC_ALL, then
// the category, then LANG; "en_US_POSIX" for C/POSIX.
// Read anew on every call, so a change of the environment applies at once.
[[nodiscard]] QByteArray userLocaleID(const char* category);

} // namespace vellicor::text
