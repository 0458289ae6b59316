#pragma once

#include <boost/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vellicor::engine {

// The JSON value as a whole number that fits 64 bits: an integer, or a double without a fraction
// inside the range ("3.0", "1e3"). Nothing for anything else, so that no out-of-range number is
// ever converted.
[[nodiscard]] inline std::optional<std::int64_t> wholeNumber(const boost::json::value& v) {
    if (v.is_int64()) return v.get_int64();
    if (v.is_uint64()) {
        if (v.get_uint64() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(v.get_uint64());
    }
    if (v.is_double()) {
        const double d = v.get_double();
        // 2^63 itself does not fit; every double below it in magnitude does.
        if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= 9223372036854775808.0)
            return std::nullopt;
        return std::int64_t(d);
    }
    return std::nullopt;
}

} // namespace vellicor::engine
