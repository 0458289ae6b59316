#pragma once

#include "model/generation.h"
#include "model/languagemodel.h"

#include <QByteArray>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <optional>

// The chat completion request as llama-server reads it, and the structured answer read back.
namespace vellicor::engine {

// A text as a JSON string of the request.
[[nodiscard]] boost::json::string jstr(const QString& s);

// The user message's content: the text alone, or the text and the image as a data URL part.
[[nodiscard]] boost::json::value userContent(const QString& text,
                                             const std::optional<QByteArray>& imageDataUrl);

// The image file as a base64 data URL, or none when it cannot be read.
[[nodiscard]] std::optional<QByteArray> imageDataUrl(const QString& path);

// A tool's entry in the request's tools list.
[[nodiscard]] boost::json::object toolDescription(const Tool& tool);

// The request body: messages, tools, the answer's schema, the sampling options, and a stream
// that ends with the usage.
[[nodiscard]] boost::json::object chatRequestBody(const boost::json::array& messages,
                                                  const QList<ToolPtr>& tools,
                                                  const std::optional<GenerationSchema>& schema,
                                                  const GenerationOptions& options);

// The schema as it is spelled out in the prompt.
[[nodiscard]] QString schemaPromptText(const GenerationSchema& schema);

// Reads the model's answer text as a record of the schema. Throws ModelError (conversion) when
// it is not JSON or a property is missing or of another type.
[[nodiscard]] GeneratedContent decodeStructuredAnswer(const QString& text, const GenerationSchema& schema);

[[nodiscard]] QByteArray toJsonBytes(const boost::json::value& v);

} // namespace vellicor::engine
