#include "ui/textstyles.h"

#include <QEvent>
#include <QGuiApplication>

namespace vellicor {

TextStyles::TextStyles(QObject* parent) : QObject(parent) {
    qGuiApp->installEventFilter(this);
}

bool TextStyles::eventFilter(QObject* watched, QEvent* event) {
    // The application gets this when its font is set, by the desktop or by a call.
    if (watched == qGuiApp && event->type() == QEvent::ApplicationFontChange) Q_EMIT changed();
    return QObject::eventFilter(watched, event);
}

QFont TextStyles::style(int pixelSize, QFont::Weight weight) {
    QFont font(QGuiApplication::font().family());
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QList<QFont> TextStyles::firstViewStyles() {
    return {caption(), body(), subheadline(), caption2(), captionSemibold(), headline(), title2()};
}

} // namespace vellicor
