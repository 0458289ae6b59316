#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <boost/json/value.hpp>

#include <optional>

// The generable contract: schemas that tell the model what to produce, and the content it
// produced, read back into typed records.
namespace vellicor {

// One property of a generated record.
struct GenerationProperty {
    enum class Type { String, StringArray, Integer, Number, Boolean };

    QString name;
    QString description;
    Type type = Type::String;
    QStringList guides; // constraints on the value; none of ours use any

    bool operator==(const GenerationProperty&) const = default;
};

// The schema of a generable record: its properties, in order, all required.
struct GenerationSchema {
    QString typeName;
    std::optional<QString> description;
    QList<GenerationProperty> properties;

    // The schema as JSON Schema: an object with the properties in order, each required, and no
    // others allowed.
    [[nodiscard]] boost::json::object toJsonSchema() const;

    bool operator==(const GenerationSchema&) const = default;
};

// Identifies one generation; partial and complete content of the same answer share it.
using GenerationID = QUuid;

// What the model generated: a JSON value (an object of named properties for records) and the
// generation it belongs to, if any.
struct GeneratedContent {
    boost::json::value value;
    std::optional<GenerationID> generationID;

    // Typed reads of a named property. Throw ModelError (conversion) when the property is
    // missing or of another kind; the optional forms give nothing for a missing or null one.
    [[nodiscard]] QString string(std::string_view name) const;
    [[nodiscard]] QStringList stringList(std::string_view name) const;
    [[nodiscard]] std::optional<QString> optionalString(std::string_view name) const;
    [[nodiscard]] std::optional<QStringList> optionalStringList(std::string_view name) const;

    // Content of a record: an object holding the properties in the order given.
    static GeneratedContent
    record(std::initializer_list<std::pair<std::string_view, boost::json::value>> props);

    bool operator==(const GeneratedContent&) const = default;
};

// Helpers for filling a GeneratedContent from our own value types.
[[nodiscard]] boost::json::value toJson(const QString& s);
[[nodiscard]] boost::json::value toJson(const QStringList& list);

} // namespace vellicor
