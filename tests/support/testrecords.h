#pragma once

#include "core/records.h"

#include <optional>

// A message with just a role, a text and, when given, an image.
inline vellicor::ChatMessage message(vellicor::Role role, const QString& text,
                                     std::optional<QString> image = {}) {
    vellicor::ChatMessage m;
    m.role = role;
    m.text = text;
    m.imageFilename = std::move(image);
    return m;
}
