#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// Opens links from message text with the desktop's URL handler, and only web and mail links:
// a link in a message never starts a program or opens a local file.
class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    [[nodiscard]] static bool isSafe(const QUrl& url);

    // True when the link was handed to the desktop.
    Q_INVOKABLE bool open(const QString& link);
};

} // namespace vellicor
