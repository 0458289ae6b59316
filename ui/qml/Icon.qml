import QtQuick
import QtQuick.Controls.impl
import Vellicor

// An icon of the theme by its symbol name. A colour tints it; transparent keeps its own colours.
IconImage {
    property string symbol
    property int size: 16

    name: Icons.name(symbol)
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    color: "transparent"
    Accessible.ignored: true
}
