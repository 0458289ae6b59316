import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellicor

// The bottom of the conversation: reply style, context meter, pending image, the message editor,
// and Send or Stop. Everything it shows lives in the store.
Rectangle {
    id: composer

    required property ChatStore store
    signal attachImageRequested()

    readonly property bool hasPendingImage: store.pendingImageURL.toString().length > 0

    color: Theme.faded(Theme.quaternary, Theme.composerOpacity)
    implicitHeight: column.implicitHeight + 2 * Theme.composerPadding

    ColumnLayout {
        id: column
        x: Theme.composerPadding
        y: Theme.composerPadding
        width: parent.width - 2 * Theme.composerPadding
        spacing: Theme.composerSpacing

        OptionsRow {
            objectName: "optionsRow"
            Layout.fillWidth: true
            store: composer.store
        }

        RowLayout {
            objectName: "pendingImageLine"
            Layout.fillWidth: true
            visible: composer.hasPendingImage
            spacing: Theme.pendingImageSpacing
            ImageView {
                source: composer.store.pendingImageURL
            }
            Text {
                objectName: "pendingImageName"
                Layout.fillWidth: true
                text: Formatter.fileName(composer.store.pendingImageURL)
                textFormat: Text.PlainText
                font: Theme.caption
                color: Theme.secondary
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            ToolButton {
                objectName: "removeImageButton"
                icon.name: "edit-clear"
                display: AbstractButton.IconOnly
                flat: true
                Accessible.name: qsTr("Remove image")
                onClicked: composer.store.removePendingImage()
            }
        }

        ScrollView {
            id: editorScroll
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(Theme.editorMinimumHeight, Math.min(Theme.editorMaximumHeight, editor.implicitHeight))
            clip: true

            TextArea {
                id: editor
                objectName: "messageEditor"
                text: composer.store.draft
                onTextChanged: if (text !== composer.store.draft) composer.store.draft = text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                font: Theme.body
                color: Theme.foreground
                selectByMouse: true
                background: null
                padding: 4
                focus: true
                Accessible.name: qsTr("Message")

                // Return sends; Shift+Return is left to the editor, which inserts a line break.
                Keys.onPressed: (event) => {
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    if (event.modifiers & Qt.ShiftModifier)
                        return
                    event.accepted = true
                    if (!event.isAutoRepeat && composer.store.canSend)
                        composer.store.send()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.actionRowSpacing

            Button {
                objectName: "attachButton"
                icon.name: "mail-attachment"
                display: AbstractButton.IconOnly
                implicitWidth: implicitHeight + 8
                Accessible.name: qsTr("Attach Image")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Attach an image")
                onClicked: composer.attachImageRequested()
            }

            PrivacyCaption {
                objectName: "privacyCaption"
                Layout.fillWidth: true
            }

            Button {
                objectName: "stopButton"
                visible: composer.store.isGenerating
                icon.name: "media-playback-stop"
                text: qsTr("Stop")
                Accessible.name: text
                onClicked: composer.store.stopGeneration()
            }

            Button {
                id: sendButton
                objectName: "sendButton"
                visible: !composer.store.isGenerating
                enabled: composer.store.canSend
                highlighted: true
                icon.name: "arrow-up"
                text: qsTr("Send")
                Accessible.name: text
                palette.highlight: Theme.accent
                palette.highlightedText: "white"
                onClicked: composer.store.send()
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: sendButton.visible && sendButton.enabled
        onActivated: composer.store.send()
    }
}
