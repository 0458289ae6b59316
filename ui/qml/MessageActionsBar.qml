import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// A user's message opened for editing in place, to be sent again; and, at the top right of the
// message, Edit for the user's own messages and Regenerate for the last reply. The buttons lie
// over the sender's line, so that they never change the height of a row.
ColumnLayout {
    id: bar

    property MessageActions actions: null
    property string messageID
    // Where the message's text is read from when editing starts.
    property var messageModel: null
    property int row: -1
    property bool isUser: false
    property bool isLast: false
    // The reply has something to replace (text or a card), so it is not the one being written.
    property bool hasReply: false
    // The edit field is open. (The field's own visibility cannot say so: it is hidden with this
    // bar, which shows only while editing.)
    property bool editing: false

    spacing: 6
    visible: editing
    // Where the buttons go: the message row, over its sender line.
    property Item buttonsParent: null

    function startEditing() {
        editArea.text = messageModel ? messageModel.data(messageModel.index(row, 0), MessageListModel.TextRole) : ""
        editing = true
        editArea.forceActiveFocus()
        editArea.cursorPosition = editArea.length
    }
    function finishEditing(send: bool) {
        if (send && bar.actions)
            bar.actions.editAndResend(bar.messageID, editArea.text)
        editing = false
    }

    ColumnLayout {
        id: editor
        objectName: "messageEditArea"
        visible: bar.editing
        Layout.fillWidth: true
        spacing: 6

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(200, Math.max(60, editArea.implicitHeight))
            background: Rectangle {
                radius: Theme.editorRadius
                color: Theme.editorBackground
                border.width: editArea.activeFocus ? 2 : 1
                border.color: editArea.activeFocus ? Theme.accent : Theme.level(Theme.frameOpacity)
            }
            TextArea {
                id: editArea
                objectName: "editMessageField"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: Theme.body
                color: Theme.foreground
                background: null
                padding: 8
                selectByMouse: true
                Accessible.name: qsTr("Edit message")
                // A long text has no place here: it would hold the window while laid out.
                PasteRouter {
                    id: editPaste
                    editor: editArea
                    onRefused: tooLongToPaste.restart()
                }
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.Paste) && editPaste.pasteLongText()) {
                        event.accepted = true
                    } else if (event.key === Qt.Key_Escape) {
                        event.accepted = true
                        bar.finishEditing(false)
                    } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                               && !(event.modifiers & Qt.ShiftModifier)) {
                        event.accepted = true
                        if (sendEdited.enabled)
                            bar.finishEditing(true)
                    }
                }
            }
        }
        Text {
            objectName: "tooLongToPaste"
            Layout.fillWidth: true
            visible: tooLongToPaste.running
            text: qsTr("This text is too long to paste here. Paste it into the message box below, where it is kept beside your message.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            Timer {
                id: tooLongToPaste
                interval: 8000
            }
        }
        RowLayout {
            spacing: 8
            Button {
                id: sendEdited
                objectName: "sendEditedButton"
                text: qsTr("Send")
                enabled: bar.actions !== null && bar.actions.ready && editArea.text.trim().length > 0
                Accessible.name: qsTr("Send edited message")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Send again; later messages are removed")
                onClicked: bar.finishEditing(true)
            }
            Button {
                objectName: "cancelEditButton"
                text: qsTr("Cancel")
                Accessible.name: text
                onClicked: bar.finishEditing(false)
            }
        }
    }


    RowLayout {
        parent: bar.buttonsParent
        anchors.right: parent ? parent.right : undefined
        anchors.top: parent ? parent.top : undefined
        anchors.topMargin: bar.isUser ? 4 : -4
        anchors.rightMargin: bar.isUser ? 6 : 0
        visible: !bar.editing && bar.actions !== null && (bar.isUser || (bar.isLast && bar.hasReply))
        spacing: 2
        ToolButton {
            objectName: "editMessageButton"
            // Not for a message with a long pasted text: the edit field would lay all of it out.
            visible: bar.isUser && bar.actions !== null && bar.actions.isEditable(bar.messageID)
            enabled: bar.actions !== null && bar.actions.ready
            text: qsTr("Edit")
            font: Theme.caption
            padding: 2
            implicitHeight: 22
            Accessible.name: qsTr("Edit message")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Change this message and send it again")
            onClicked: bar.startEditing()
        }
        ToolButton {
            objectName: "regenerateButton"
            visible: !bar.isUser && bar.isLast && bar.hasReply
            enabled: bar.actions !== null && bar.actions.ready
            text: qsTr("Regenerate")
            font: Theme.caption
            padding: 2
            implicitHeight: 22
            Accessible.name: qsTr("Regenerate reply")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Write this reply again (Ctrl+R)")
            onClicked: bar.actions.regenerate(bar.messageID)
        }
    }
}
