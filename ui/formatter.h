#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <unicode/datefmt.h>

#include <memory>

namespace vellicor {

// Text the views show that needs more than a binding: titles kept to their own direction, times
// as the user's locale writes them, and file names.
class Formatter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Text from outside (a chat's title) to show beside other text: direction controls in it
    // cannot turn the text around it.
    Q_INVOKABLE [[nodiscard]] QString isolated(const QString& text) const;

    // The time of day of an instant in the user's locale and time zone, with seconds
    // ("3:04:05 PM"); empty for an invalid instant.
    Q_INVOKABLE [[nodiscard]] QString timeOfDay(const QDateTime& instant) const;

    // Date and time of an instant in the user's locale and time zone ("Mar 4, 2026, 3:04 PM");
    // empty for an invalid instant.
    Q_INVOKABLE [[nodiscard]] QString dateAndTime(const QDateTime& instant) const;

    // A count as the user's locale writes it, with its group separators ("10,485,760"), however
    // large.
    Q_INVOKABLE [[nodiscard]] QString count(qint64 n) const;

    // The last component of a file URL's path.
    Q_INVOKABLE [[nodiscard]] QString fileName(const QUrl& url) const;

    // Has ICU read what the formats of the user's locale are made from, which takes the first
    // format a millisecond; safe on any thread, for a start to do beside its other work.
    static void prepare();

private:
    // ICU's formats take a while to make, and a chat row formats its date at each change to the
    // chat (each streamed token): each is made once for the locale it was made for.
    struct CachedFormat {
        QByteArray locale;
        std::unique_ptr<icu::DateFormat> format;
    };
    icu::DateFormat* cached(CachedFormat& cache, bool withDate) const;
    mutable CachedFormat m_time;
    mutable CachedFormat m_dateAndTime;
};

} // namespace vellicor
