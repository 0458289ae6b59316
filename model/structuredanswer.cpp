/*
 * Maps the answer record to and from generated content. The property names tie the functions
 * together: the schema asks the model for them, both readers look them up and toContent writes
 * them, so renaming one means changing it in all four places.
 */
#include "model/structuredanswer.h"

namespace vellicor {

GenerationSchema StructuredAnswer::schema() {
    using Type = GenerationProperty::Type;
    return {QStringLiteral("StructuredAnswer"),
            std::nullopt,
            {
                {QStringLiteral("title"), QStringLiteral("A short descriptive title"), Type::String, {}},
                {QStringLiteral("summary"),
                 QStringLiteral("A concise answer to the user's request"),
                 Type::String,
                 {}},
                {QStringLiteral("keyPoints"),
                 QStringLiteral("The most important facts or points"),
                 Type::StringArray,
                 {}},
                {QStringLiteral("nextSteps"),
                 QStringLiteral("Useful next actions, if any"),
                 Type::StringArray,
                 {}},
            }};
}

StructuredAnswer StructuredAnswer::fromContent(const GeneratedContent& content) {
    StructuredAnswer a;
    // The first bad property throws, so the caller gets a whole record or none. Empty texts and
    // lists are accepted.
    a.title = content.string("title");
    a.summary = content.string("summary");
    a.keyPoints = content.stringList("keyPoints");
    a.nextSteps = content.stringList("nextSteps");
    return a;
}

GeneratedContent StructuredAnswer::toContent() const {
    return GeneratedContent::record({{"title", toJson(title)},
                                     {"summary", toJson(summary)},
                                     {"keyPoints", toJson(keyPoints)},
                                     {"nextSteps", toJson(nextSteps)}});
}

// A property that is present with the wrong kind still throws. Content without a generation id
// gets a fresh random one on each call, so snapshots share an id only when their content carries
// it.
StructuredAnswer::PartiallyGenerated
StructuredAnswer::PartiallyGenerated::fromContent(const GeneratedContent& content) {
    return {content.generationID.value_or(QUuid::createUuid()), content.optionalString("title"),
            content.optionalString("summary"), content.optionalStringList("keyPoints"),
            content.optionalStringList("nextSteps")};
}

} // namespace vellicor
