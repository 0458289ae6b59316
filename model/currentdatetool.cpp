/*
 * Offers the current date and time as a tool with a text answer. A call decodes the generated
 * content into Arguments, takes the present instant in UTC and lets format() turn it into words
 * with ICU, in the given or the user's locale and time zone.
 */
#include "model/currentdatetool.h"

#include "platform/text/userlocale.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace vellicor {

QString CurrentDateTool::description() const {
    return QStringLiteral("Get the current local date and time. Use this when the user asks about today, "
                          "now, or the current time.");
}

GenerationSchema CurrentDateTool::Arguments::schema() {
    return {QStringLiteral("Arguments"),
            std::nullopt,
            {{QStringLiteral("question"),
              QStringLiteral("The user's question about the current date or time"),
              GenerationProperty::Type::String,
              {}}}};
}

CurrentDateTool::Arguments CurrentDateTool::Arguments::fromContent(const GeneratedContent& content) {
    return {content.string("question")};
}

GeneratedContent CurrentDateTool::Arguments::toContent() const {
    return GeneratedContent::record({{"question", toJson(question)}});
}

CurrentDateTool::Arguments::PartiallyGenerated
CurrentDateTool::Arguments::PartiallyGenerated::fromContent(const GeneratedContent& content) {
    // Unlike the complete form, the question may still be absent here. An id is made up when the
    // content carries none.
    return {content.generationID.value_or(QUuid::createUuid()), content.optionalString("question")};
}

QString CurrentDateTool::call(const GeneratedContent& arguments) const {
    return call(Arguments::fromContent(arguments));
}

// The question has no effect on the answer.
QString CurrentDateTool::call(const Arguments&) const {
    return format(QDateTime::currentDateTimeUtc());
}

QString CurrentDateTool::format(const QDateTime& instant, const QString& locale, const QString& timeZone) {
    // The user's time locale and the host zone (TZ, else /etc/localtime) are read on every call.
    const QByteArray localeID = locale.isEmpty() ? text::userLocaleID("LC_TIME") : locale.toUtf8();
    const icu::Locale loc(localeID.constData());
    std::unique_ptr<icu::DateFormat> fmt(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kFull, loc));
    // Without an ICU formatter, Qt writes the instant in the system's local time.
    if (!fmt) return instant.toLocalTime().toString(Qt::TextDate);
    if (!timeZone.isEmpty()) {
        const QByteArray id = timeZone.toUtf8();
        // The formatter takes ownership of the zone, so it is not freed here. ICU answers an
        // unknown id with a zone that behaves as GMT, not with null.
        fmt->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.constData())));
    } else {
        fmt->adoptTimeZone(icu::TimeZone::detectHostTimeZone());
    }
    icu::UnicodeString out;
    fmt->format(UDate(instant.toMSecsSinceEpoch()), out);
    // Both string types hold UTF-16, so the buffer is copied unconverted; the length is passed
    // because the buffer need not end in a NUL.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace vellicor
