/*
 * Builds the JSON sent to the engine for a chat completion and checks a structured answer that
 * comes back. chatRequestBody() gathers the messages, the tool entries from toolDescription() and
 * the schema, and leaves out settings that are not given, so that the engine's own defaults hold
 * for them. decodeStructuredAnswer() works at the other end: it parses the finished text and tests
 * the schema's properties one by one with hasType(). No state is kept between calls.
 */
#include "engine/chatrequest.h"

#include "engine/jsonnumber.h"

#include <QFile>
#include <QMimeDatabase>

#include <boost/json.hpp>

namespace vellicor::engine {

namespace json = boost::json;

// json::string copies the characters, so the temporary UTF-8 buffer may end with this function.
json::string jstr(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return json::string(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

namespace {

[[noreturn]] void conversionError(const QString& what) {
    throw ModelError(ModelError::Kind::Conversion,
                     QStringLiteral("The generated content could not be read: %1.").arg(what));
}

// Null fits none of the types, so a property the model sent as null is refused like one of the
// wrong type. An empty array passes as a StringArray.
bool hasType(const json::value& v, GenerationProperty::Type type) {
    switch (type) {
    case GenerationProperty::Type::String:
        return v.is_string();
    case GenerationProperty::Type::StringArray:
        if (!v.is_array()) return false;
        for (const json::value& e : v.get_array())
            if (!e.is_string()) return false;
        return true;
    case GenerationProperty::Type::Integer:
        return wholeNumber(v).has_value();
    case GenerationProperty::Type::Number:
        return v.is_number();
    case GenerationProperty::Type::Boolean:
        return v.is_bool();
    }
    return false;
}

// The words complete the message in decodeStructuredAnswer(): an Integer property age that holds a
// string gives “the property “age” is not a whole number”.
QString typeWords(GenerationProperty::Type type) {
    switch (type) {
    case GenerationProperty::Type::String:
        return QStringLiteral("a text");
    case GenerationProperty::Type::StringArray:
        return QStringLiteral("a list of texts");
    case GenerationProperty::Type::Integer:
        return QStringLiteral("a whole number");
    case GenerationProperty::Type::Number:
        return QStringLiteral("a number");
    case GenerationProperty::Type::Boolean:
        return QStringLiteral("true or false");
    }
    return {};
}

} // namespace

QByteArray toJsonBytes(const json::value& v) {
    const std::string s = json::serialize(v);
    return QByteArray(s.data(), qsizetype(s.size()));
}

json::value userContent(const QString& text, const std::optional<QByteArray>& imageDataUrl) {
    if (!imageDataUrl) return jstr(text);
    json::array parts;
    parts.push_back(json::object{{"type", "text"}, {"text", jstr(text)}});
    parts.push_back(json::object{
        {"type", "image_url"},
        {"image_url", json::object{{"url", std::string_view(imageDataUrl->constData(),
                                                            std::size_t(imageDataUrl->size()))}}}});
    return parts;
}

std::optional<QByteArray> imageDataUrl(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // readAll() returns no bytes for a failed read as well as for an empty file, so both count as
    // no image.
    const QByteArray bytes = f.readAll();
    if (bytes.isEmpty()) return std::nullopt;
    // The type comes from the file's name and its content together. Base64 turns every 3 bytes
    // into 4 characters, so a 3,000-byte image adds 4,000 characters to the request.
    const QString mime = QMimeDatabase().mimeTypeForFileNameAndData(path, bytes).name();
    return QByteArrayLiteral("data:") + mime.toUtf8() + QByteArrayLiteral(";base64,") + bytes.toBase64();
}

json::object toolDescription(const Tool& tool) {
    json::object function;
    function["name"] = jstr(tool.name());
    function["description"] = jstr(tool.description());
    function["parameters"] = tool.parameters().toJsonSchema();
    return json::object{{"type", "function"}, {"function", std::move(function)}};
}

json::object chatRequestBody(const json::array& messages, const QList<ToolPtr>& tools,
                             const std::optional<GenerationSchema>& schema,
                             const GenerationOptions& options) {
    json::object body;
    body["messages"] = messages;
    if (!tools.isEmpty()) {
        json::array list;
        for (const ToolPtr& t : tools)
            list.push_back(toolDescription(*t));
        body["tools"] = std::move(list);
    }
    if (schema) {
        body["response_format"] = json::object{
            {"type", "json_schema"}, {"json_schema", json::object{{"schema", schema->toJsonSchema()}}}};
    }
    body["stream"] = true;
    // Asks for the token counts, which ChatTurn::apply() takes from a chunk's usage object.
    body["stream_options"] = json::object{{"include_usage", true}};
    // Greedy wins over a temperature in the options: with Greedy and 0.7 the request carries 0.0.
    // top_k 1 leaves a single candidate token.
    if (options.sampling == GenerationOptions::Sampling::Greedy) {
        // The engine samples greedily at temperature 0.
        body["temperature"] = 0.0;
        body["top_k"] = 1;
    } else if (options.temperature) {
        body["temperature"] = *options.temperature;
    }
    if (options.maximumResponseTokens) body["max_tokens"] = *options.maximumResponseTokens;
    return body;
}

QString schemaPromptText(const GenerationSchema& schema) {
    const QByteArray text = toJsonBytes(schema.toJsonSchema());
    return QStringLiteral("Respond with a JSON object that follows this JSON schema:\n") +
           QString::fromUtf8(text);
}

GeneratedContent decodeStructuredAnswer(const QString& text, const GenerationSchema& schema) {
    const QByteArray utf8 = text.trimmed().toUtf8();
    boost::system::error_code ec;
    // Anything but whitespace around the JSON value is a parse error, so an object wrapped in
    // prose or a code fence is refused.
    json::value v = json::parse(std::string_view(utf8.constData(), std::size_t(utf8.size())), ec);
    if (ec) conversionError(QStringLiteral("the answer is not JSON"));
    if (!v.is_object()) conversionError(QStringLiteral("the answer is not an object"));
    const json::object& o = v.get_object();
    // Only properties named in the schema are tested; others the model added stay in the result.
    for (const GenerationProperty& p : schema.properties) {
        const QByteArray name = p.name.toUtf8();
        const json::value* pv = o.if_contains(std::string_view(name.constData(), std::size_t(name.size())));
        if (!pv) conversionError(QStringLiteral("the property “%1” is missing").arg(p.name));
        if (!hasType(*pv, p.type))
            conversionError(QStringLiteral("the property “%1” is not %2").arg(p.name, typeWords(p.type)));
    }
    // o refers into v, so the move has to come after the last check.
    return {std::move(v), QUuid::createUuid()};
}

} // namespace vellicor::engine
