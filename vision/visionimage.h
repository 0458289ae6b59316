#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace vellicor::vision {

// The image file as 8-bit grey, upright as its orientation tag says; none when it cannot be
// decoded.
[[nodiscard]] std::optional<QImage> loadGrayImage(const QString& path);

// The sentence a tool answers with when its image cannot be read.
[[nodiscard]] QString unreadableImageText();

} // namespace vellicor::vision
