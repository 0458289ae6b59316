#pragma once

#include <QString>

namespace vellicor::text {

// Full Unicode lower-casing without any locale's special rules (ICU root locale).
[[nodiscard]] QString lowercased(QStringView s);

} // namespace vellicor::text
