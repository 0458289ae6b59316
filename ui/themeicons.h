#pragma once

#include <QList>
#include <QQuickImageProvider>
#include <QSize>
#include <QString>

#include <utility>

namespace vellicor {

// The desktop theme's icons for the views, by name: "image://themeicon/list-add", drawn at the
// size they are shown at. The start has the first view's icons read ahead on another thread
// (prepare), while the window is made on this one; any other is read when first asked for.
class ThemeIconProvider : public QQuickImageProvider {
public:
    ThemeIconProvider();

    QImage requestImage(const QString& name, QSize* size, const QSize& requestedSize) override;

    // Reads icons by name at their sizes in the views' units, for requestImage to hand out when a
    // view asks for them on a screen of that pixel ratio. Safe on any thread while no other one
    // uses the icon theme.
    static void prepare(const QList<std::pair<QString, QSize>>& icons, qreal devicePixelRatio);

    // The icons asked for so far that had not been read ahead, each once, as "name@WxH": for
    // telling whether the list the start prepares still covers the first view.
    [[nodiscard]] static QStringList unprepared();
};

} // namespace vellicor
