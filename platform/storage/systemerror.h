#pragma once

#include <QString>

namespace vellicor::filestore {

// The system's own words for an errno value ("No space left on device"), in the C library's
// language. Thread-safe.
[[nodiscard]] QString systemErrorText(int errnum);

} // namespace vellicor::filestore
