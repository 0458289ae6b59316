import QtQuick
import QtQuick.Controls.impl

// An icon of the freedesktop theme by its name. A colour tints it; transparent keeps its own
// colours.
ColorImage {
    property string name
    property int size: 16

    source: name.length > 0 ? "image://themeicon/" + name : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: "transparent"
    Accessible.ignored: true
}
