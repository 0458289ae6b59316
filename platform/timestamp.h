#pragma once

#include <QDateTime>

#include <compare>

namespace vellicor {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, with fraction. Kept as the double
// that the files carry, so a value read and written again is the same number.
struct Timestamp {
    static constexpr double unixOffset = 978307200.0; // 2001-01-01T00:00:00Z in Unix seconds

    double secondsSinceReferenceDate = 0;

    [[nodiscard]] static Timestamp now() {
        return {QDateTime::currentMSecsSinceEpoch() / 1000.0 - unixOffset};
    }
    [[nodiscard]] static Timestamp fromDateTime(const QDateTime& dt) {
        return {dt.toMSecsSinceEpoch() / 1000.0 - unixOffset};
    }
    [[nodiscard]] QDateTime toDateTime() const {
        return QDateTime::fromMSecsSinceEpoch(qint64((secondsSinceReferenceDate + unixOffset) * 1000.0),
                                              Qt::UTC);
    }

    auto operator<=>(const Timestamp&) const = default;
};

} // namespace vellicor
