#pragma once

#include "model/generation.h"

#include <QStringList>

namespace vellicor {

// The record the model fills in the structured reply style.
struct StructuredAnswer {
    QString title;
    QString summary;
    QStringList keyPoints;
    QStringList nextSteps;

    // Four required properties in this order, each described, no guides, no description of the
    // record itself.
    [[nodiscard]] static GenerationSchema schema();
    // Throws ModelError (conversion) when a property is missing or of the wrong kind.
    [[nodiscard]] static StructuredAnswer fromContent(const GeneratedContent& content);
    [[nodiscard]] GeneratedContent toContent() const;

    struct PartiallyGenerated {
        GenerationID id;
        std::optional<QString> title;
        std::optional<QString> summary;
        std::optional<QStringList> keyPoints;
        std::optional<QStringList> nextSteps;
        [[nodiscard]] static PartiallyGenerated fromContent(const GeneratedContent& content);
    };

    bool operator==(const StructuredAnswer&) const = default;
};

} // namespace vellicor
