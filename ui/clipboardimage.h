#pragma once

#include "core/chatstore.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace vellicor {

// An image on the clipboard, as a picture (a screenshot) or as a copied image file, made the
// pending image of the store.
class ClipboardImage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Whether the clipboard holds a picture or an image file.
    Q_INVOKABLE [[nodiscard]] bool available() const;
    // Attaches it; gives the name to show for it ("Pasted image" for a picture), or empty when
    // there was none. A failure to copy shows in the store's error text, as for a picked file.
    Q_INVOKABLE QString attachTo(vellicor::ChatStore* store) const;
};

} // namespace vellicor
