/*
 * Turns instants, counts, file URLs and outside text into display strings. Times go through an ICU
 * format for the LC_TIME locale, kept in one slot per style, while counts follow the default
 * QLocale.
 */
#include "ui/formatter.h"

#include "platform/text/userlocale.h"
#include "ui/bidiisolation.h"

#include <QFileInfo>
#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace vellicor {

QString Formatter::isolated(const QString& text) const {
    return bidi::isolated(text);
}

namespace {

// UDate counts milliseconds from the Unix epoch, as QDateTime does here, so no conversion is
// needed. Both string types hold UTF-16, and the QString copies the units before out goes away.
QString formatted(icu::DateFormat* format, const QDateTime& instant) {
    icu::UnicodeString out;
    format->format(UDate(instant.toMSecsSinceEpoch()), out);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

std::unique_ptr<icu::DateFormat> madeFormat(const QByteArray& localeID, bool withDate) {
    const icu::Locale locale(localeID.constData());
    return std::unique_ptr<icu::DateFormat>(
        withDate ? icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, locale)
                 : icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
}

} // namespace

void Formatter::prepare() {
    // ICU keeps the locale's data it read in caches of its own, shared by every thread.
    const QByteArray id = text::userLocaleID("LC_TIME");
    (void)madeFormat(id, true);
    (void)madeFormat(id, false);
}

// The locale is compared on each call, so a changed LC_TIME takes effect at the next format.
// withDate is not part of that check: a slot must be asked with the same value each time. The
// cache keeps ownership of the result, and a null one is tried again on the next call.
icu::DateFormat* Formatter::cached(CachedFormat& cache, bool withDate) const {
    const QByteArray id = text::userLocaleID("LC_TIME");
    if (!cache.format || cache.locale != id) {
        cache.format = madeFormat(id, withDate);
        cache.locale = id;
    }
    return cache.format.get();
}

QString Formatter::timeOfDay(const QDateTime& instant) const {
    if (!instant.isValid()) return {};
    icu::DateFormat* format = cached(m_time, false);
    if (!format) return instant.toLocalTime().time().toString(Qt::ISODate);
    return formatted(format, instant);
}

QString Formatter::dateAndTime(const QDateTime& instant) const {
    if (!instant.isValid()) return {};
    icu::DateFormat* format = cached(m_dateAndTime, true);
    if (!format) return instant.toLocalTime().toString(Qt::ISODate);
    return formatted(format, instant);
}

// A URL that ends in a slash gives an empty name on either path.
QString Formatter::fileName(const QUrl& url) const {
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
}

QString Formatter::count(qint64 n) const {
    return QLocale().toString(n);
}

} // namespace vellicor
