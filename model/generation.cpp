/*
 * Translates between typed records and Boost.JSON in both directions. A schema's properties become
 * a JSON Schema object, and generated content is read back by name through one shared lookup,
 * which tells a missing property from content that is not an object. The strict reads turn a
 * missing or wrongly typed property into a Conversion error, while the optional reads accept a
 * missing or null one. Text crosses as UTF-8 with its length passed along.
 */
#include "model/generation.h"

#include "model/modelerror.h"

#include <boost/json.hpp>

namespace vellicor {

namespace json = boost::json;

namespace {

// The view points into storage, so it holds until storage is changed or destroyed; a second call
// with the same storage ends the first view.
std::string_view toView(const QString& s, std::string& storage) {
    storage = s.toStdString();
    return storage;
}

// The switch has no default, so an enumerator added without a case would come out as an object
// with no type.
json::object typeOf(GenerationProperty::Type t) {
    json::object o;
    switch (t) {
    case GenerationProperty::Type::String:
        o["type"] = "string";
        break;
    case GenerationProperty::Type::StringArray:
        o["type"] = "array";
        o["items"] = json::object{{"type", "string"}};
        break;
    case GenerationProperty::Type::Integer:
        o["type"] = "integer";
        break;
    case GenerationProperty::Type::Number:
        o["type"] = "number";
        break;
    case GenerationProperty::Type::Boolean:
        o["type"] = "boolean";
        break;
    }
    return o;
}

[[noreturn]] void conversionError(std::string_view name, const char* what) {
    throw ModelError(
        ModelError::Kind::Conversion,
        QStringLiteral("The generated content could not be read: the property “%1” %2.")
            .arg(QString::fromUtf8(name.data(), qsizetype(name.size())), QString::fromUtf8(what)));
}

// Gives a pointer into v, so v must outlive its use, and null for an absent name. Content that is
// not an object throws here, so the optional reads throw for it as well.
const json::value* property(const json::value& v, std::string_view name) {
    const json::object* o = v.if_object();
    if (!o)
        throw ModelError(ModelError::Kind::Conversion,
                         QStringLiteral("The generated content could not be read: it is not an object."));
    const auto it = o->find(name);
    return it == o->end() ? nullptr : &it->value();
}

QString fromJsonString(const json::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// One element that is not a string rejects the whole list; an empty array gives an empty list.
QStringList fromJsonStringArray(const json::value& v, std::string_view name) {
    const json::array* a = v.if_array();
    if (!a) conversionError(name, "is not a list of texts");
    QStringList out;
    out.reserve(qsizetype(a->size()));
    for (const json::value& e : *a) {
        if (!e.is_string()) conversionError(name, "is not a list of texts");
        out.append(fromJsonString(e.get_string()));
    }
    return out;
}

} // namespace

// The guides of a property are not written out, and an unset description leaves its key out.
json::object GenerationSchema::toJsonSchema() const {
    json::object schema;
    schema["type"] = "object";
    if (description) schema["description"] = description->toStdString();
    json::object props;
    json::array required;
    std::string scratch;
    for (const GenerationProperty& p : properties) {
        json::object property = typeOf(p.type);
        property["description"] = p.description.toStdString();
        // The object keeps its own copy of the key, so scratch can be overwritten on the next
        // pass.
        props[toView(p.name, scratch)] = std::move(property);
        required.emplace_back(p.name.toStdString());
    }
    schema["properties"] = std::move(props);
    schema["required"] = std::move(required);
    schema["additionalProperties"] = false;
    return schema;
}

QString GeneratedContent::string(std::string_view name) const {
    const json::value* v = property(value, name);
    if (!v) conversionError(name, "is missing");
    // A null value is present but not a text, so it throws here, where optionalString gives
    // nothing.
    if (!v->is_string()) conversionError(name, "is not a text");
    return fromJsonString(v->get_string());
}

QStringList GeneratedContent::stringList(std::string_view name) const {
    const json::value* v = property(value, name);
    if (!v) conversionError(name, "is missing");
    return fromJsonStringArray(*v, name);
}

std::optional<QString> GeneratedContent::optionalString(std::string_view name) const {
    const json::value* v = property(value, name);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) conversionError(name, "is not a text");
    return fromJsonString(v->get_string());
}

std::optional<QStringList> GeneratedContent::optionalStringList(std::string_view name) const {
    const json::value* v = property(value, name);
    if (!v || v->is_null()) return std::nullopt;
    return fromJsonStringArray(*v, name);
}

GeneratedContent
GeneratedContent::record(std::initializer_list<std::pair<std::string_view, boost::json::value>> props) {
    json::object o;
    // Elements of an initializer list are const, so the values are copied in. A name given twice
    // keeps its first place and takes the later value.
    for (const auto& [k, v] : props)
        o[k] = v;
    return {json::value(std::move(o)), std::nullopt};
}

json::value toJson(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return json::string(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

json::value toJson(const QStringList& list) {
    json::array a;
    a.reserve(std::size_t(list.size()));
    for (const QString& s : list)
        a.push_back(toJson(s));
    return a;
}

} // namespace vellicor
