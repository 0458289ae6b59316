import QtQuick
import Vellicor

// An image file fitted into 260 by 170 with rounded corners, or a line saying it cannot be shown.
Item {
    id: view

    required property url source

    // While the pixels are decoded the box keeps the image's size and shows nothing.
    readonly property bool hasImage: image.available || image.loading
    implicitWidth: hasImage ? image.width : unavailable.implicitWidth
    implicitHeight: hasImage ? image.height : unavailable.implicitHeight

    RoundedImage {
        id: image
        objectName: "roundedImage"
        source: view.source
        maximumWidth: Theme.imageMaximumWidth
        maximumHeight: Theme.imageMaximumHeight
        radius: Theme.imageRadius
        visible: available
        width: implicitWidth
        height: implicitHeight
        Accessible.role: Accessible.Graphic
        Accessible.name: qsTr("Attached image")
    }

    Row {
        id: unavailable
        objectName: "imageUnavailable"
        visible: !view.hasImage
        spacing: 6
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "image-missing"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Image unavailable")
            font: Theme.caption
            color: Theme.secondary
        }
    }
}
