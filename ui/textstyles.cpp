#include "ui/textstyles.h"

#include <QGuiApplication>

namespace vellicor {

TextStyles::TextStyles(QObject* parent) : QObject(parent) {
    connect(qGuiApp, &QGuiApplication::fontChanged, this, &TextStyles::changed);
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
