import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The image that goes with the next message, its name and a button to take it away. A file of
// its own, loaded the first time an image is attached.
RowLayout {
    id: row

    required property Composer composer

    objectName: "pendingImageLine"
    spacing: Theme.pendingImageSpacing
    ImageView {
        source: row.composer.store.pendingImageURL
    }
    Text {
        objectName: "pendingImageName"
        Layout.fillWidth: true
        text: row.composer.pendingImageName
        textFormat: Text.PlainText
        font: Theme.caption
        color: Theme.secondary
        elide: Text.ElideMiddle
        maximumLineCount: 1
    }
    ToolButton {
        objectName: "removeImageButton"
        icon.source: "image://themeicon/edit-clear"
        display: AbstractButton.IconOnly
        flat: true
        Accessible.name: qsTr("Remove image")
        onClicked: row.composer.store.removePendingImage()
    }
}
