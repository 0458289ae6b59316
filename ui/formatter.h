#pragma once

#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// Text the views show that needs more than a binding: message text as rich text, times as the
// user's locale writes them, and file names.
class Formatter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Message text with its inline Markdown applied (see InlineMarkdown).
    Q_INVOKABLE [[nodiscard]] QString markdown(const QString& text) const;

    // The time of day of an instant in the user's locale and time zone, with seconds
    // ("3:04:05 PM"); empty for an invalid instant.
    Q_INVOKABLE [[nodiscard]] QString timeOfDay(const QDateTime& instant) const;

    // The last component of a file URL's path.
    Q_INVOKABLE [[nodiscard]] QString fileName(const QUrl& url) const;
};

} // namespace vellicor
