import QtQuick
import Vellicor

// What an empty conversation shows: an invitation to start.
Item {
    id: placeholder

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.placeholderPadding, Math.max(title.implicitWidth, Theme.placeholderTextWidth))
        spacing: Theme.placeholderSpacing

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "tools-wizard"
            size: Theme.placeholderIconSize
            color: Theme.accent
        }
        Text {
            id: title
            objectName: "placeholderTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, parent.width)
            text: qsTr("Explore your on-device model")
            font: Theme.title2
            color: Theme.foreground
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "placeholderText"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, Theme.placeholderTextWidth)
            text: qsTr("Ask a question, try Structured mode, add a document, or attach an image to read text and barcodes. Your chats stay on this computer.")
            font: Theme.body
            color: Theme.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
