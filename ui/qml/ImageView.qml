import QtQuick
import Vellicor

// An image file fitted into 260 by 170 with rounded corners, or a line saying it cannot be shown.
Item {
    id: view

    required property url source

    implicitWidth: image.available ? image.width : unavailable.implicitWidth
    implicitHeight: image.available ? image.height : unavailable.implicitHeight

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
        visible: !image.available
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
