import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// Asks before quitting while chats could not be saved: they are lost at quit.
Dialog {
    id: dialog

    required property ChatStore store
    // Quit Anyway was chosen.
    signal quitChosen()

    objectName: "unsavedChatsDialog"
    anchors.centerIn: parent
    modal: true
    title: qsTr("Chats not saved")
    Label {
        width: Math.min(implicitWidth, 420)
        wrapMode: Text.Wrap
        text: qsTr("Recent changes to your chats could not be saved and will be lost if you quit now.")
              + (dialog.store.errorMessage.length > 0 ? "\n\n" + dialog.store.errorMessage : "")
    }
    footer: DialogButtonBox {
        Button {
            objectName: "quitAnywayButton"
            text: qsTr("Quit Anyway")
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            onClicked: {
                dialog.close()
                dialog.quitChosen()
            }
        }
        Button {
            text: qsTr("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            onClicked: dialog.close()
        }
    }
}
