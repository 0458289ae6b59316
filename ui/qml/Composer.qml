import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The bottom of the conversation: reply style, context meter, pending image, long pasted texts,
// the message editor, and Send or Stop. Everything it shows lives in the store.
Rectangle {
    id: composer

    required property ChatStore store
    signal attachImageRequested()
    // Something was dropped on the composer; the window decides what it becomes.
    signal dropped(var drop)

    readonly property bool hasPendingImage: store.pendingImageURL.toString().length > 0

    // Puts the keyboard in the message editor, where typing is meant to go.
    function focusEditor() {
        editor.forceActiveFocus()
    }

    // The names the user knows the pending image by (the picked file's, "Pasted image"), by
    // the URL of its copy, whose own name is a random one.
    property var imageNames: ({})
    readonly property string pendingImageName: {
        const url = store.pendingImageURL.toString()
        return imageNames[url] !== undefined ? imageNames[url] : Formatter.fileName(store.pendingImageURL)
    }

    function rememberImageName(name: string) {
        const url = store.pendingImageURL.toString()
        if (url.length === 0 || name.length === 0)
            return
        const names = imageNames
        names[url] = name
        imageNames = names
    }
    // Attaches a picked or dropped image file, remembering its name.
    function attachImage(file: url) {
        store.attachImage(file)
        rememberImageName(Formatter.fileName(file))
    }
    // Pastes an image from the clipboard; false when there is none (the editor pastes text).
    function pasteImage(): bool {
        if (!ClipboardImage.available())
            return false
        rememberImageName(ClipboardImage.attachTo(store))
        return true
    }

    // Pastes what the clipboard holds: an image is attached, a long text becomes a chip, and
    // anything else goes into the editor.
    function paste() {
        if (!pasteImage() && !pasteRouter.pasteLongText())
            editor.paste()
    }
    // Text dropped on the window: a long one becomes a chip, a short one goes in at the cursor.
    function dropText(text: string) {
        if (!pasteRouter.takeLongText(text))
            editor.insert(editor.cursorPosition, text)
        focusEditor()
    }

    PasteRouter {
        id: pasteRouter
        editor: editor
        target: composer.store.pastedTexts
        onTaken: composer.focusEditor()
    }

    // Made when a chip is first opened.
    LazyObject {
        id: pastedTextViewer
        parentItem: composer
        source: "PastedTextViewer.qml"
        properties: () => ({ texts: composer.store.pastedTexts, router: pasteRouter })
        function show(row: int, size: string, characters: real) {
            instance().show(row, size, characters)
        }
    }
    Connections {
        target: pastedTextViewer.made
        function onClosed() { composer.focusEditor() }
    }

    // Sends, and leaves the keyboard in the editor for the next message.
    function send() {
        store.send()
        focusEditor()
    }

    // Drops on the editor come here too: the editor itself takes none.
    DropArea {
        id: composerDrop
        objectName: "composerDropArea"
        anchors.fill: parent
        keys: ["text/uri-list", "text/plain"]
        onDropped: (drop) => composer.dropped(drop)
    }
    Rectangle {
        anchors.fill: parent
        visible: composerDrop.containsDrag
        color: Theme.faded(Theme.accent, 0.10)
        border.width: 2
        border.color: Theme.accent
        z: 1
    }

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

        // Made while there is an image to show.
        Loader {
            Layout.fillWidth: true
            active: composer.hasPendingImage
            visible: active
            // The composer is handed over as the row is made.
            Component.onCompleted: setSource("PendingImageRow.qml", { composer: composer })
        }

        Flow {
            objectName: "pastedTexts"
            Layout.fillWidth: true
            visible: pastedTextChips.count > 0
            spacing: 8
            Repeater {
                id: pastedTextChips
                model: composer.store.pastedTexts
                delegate: PastedTextChip {
                    onClicked: pastedTextViewer.show(index, size, characters)
                    onRemoveRequested: (row) => {
                        composer.focusEditor()
                        composer.store.pastedTexts.remove(row) // this chip goes with it
                    }
                }
            }
        }

        ScrollView {
            id: editorScroll
            objectName: "editorFrame"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(Theme.editorMinimumHeight, Math.min(Theme.editorMaximumHeight, editor.implicitHeight))
            clip: true
            background: Rectangle {
                radius: Theme.editorRadius
                color: Theme.editorBackground
                border.width: editor.activeFocus ? 2 : 1
                border.color: editor.activeFocus ? Theme.accent : Theme.level(Theme.frameOpacity)
            }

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
                padding: 8
                focus: true
                placeholderText: qsTr("Message")
                placeholderTextColor: Theme.tertiary
                Accessible.name: qsTr("Message")
                Accessible.role: Accessible.EditableText

                // Return sends; Shift+Return is left to the editor, which inserts a line break.
                Keys.onPressed: (event) => {
                    // Ctrl+V or Shift+Insert with an image on the clipboard attaches it, and a
                    // long text becomes a chip; other text pastes as usual.
                    if (event.matches(StandardKey.Paste) && (composer.pasteImage() || pasteRouter.pasteLongText())) {
                        event.accepted = true
                        return
                    }
                    // Tab and Shift+Tab leave the editor as they leave any other control; with
                    // Ctrl they do nothing rather than put a tab into the message.
                    if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                        event.accepted = true
                        if (event.modifiers & Qt.ControlModifier)
                            return
                        const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                        const next = editor.nextItemInFocusChain(forward)
                        if (next)
                            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                        return
                    }
                    if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
                        return
                    if (event.modifiers & Qt.ShiftModifier)
                        return
                    event.accepted = true
                    if (!event.isAutoRepeat && composer.store.canSend)
                        composer.send()
                }

                // The usual editing menu; its Paste goes the way Ctrl+V goes.
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => editMenu.instance().popup(point.position.x, point.position.y)
                }
                // Made when it is first opened.
                LazyObject {
                    id: editMenu
                    parentItem: editor
                    source: "EditorMenu.qml"
                    properties: () => ({ editor: editor, composer: composer })
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.actionRowSpacing

            Button {
                objectName: "attachButton"
                icon.source: "image://themeicon/mail-attachment"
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
                id: stopButton
                objectName: "stopButton"
                visible: composer.store.isGenerating
                icon.source: "image://themeicon/media-playback-stop"
                text: qsTr("Stop")
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Stop the reply (Esc)")
                onClicked: {
                    composer.store.stopGeneration()
                    composer.focusEditor()
                }
            }

            Button {
                id: sendButton
                objectName: "sendButton"
                visible: !composer.store.isGenerating
                enabled: composer.store.canSend
                highlighted: true
                icon.source: "image://themeicon/arrow-up"
                // As tall as Stop, so that the composer keeps its height when they swap.
                implicitHeight: stopButton.implicitHeight
                text: qsTr("Send")
                Accessible.name: text
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Send (Return or Ctrl+Return)")
                onClicked: composer.send()
                // Filled with the accent colour; faded while there is nothing to send.
                contentItem: Row {
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow-up"
                        color: sendLabel.color
                    }
                    Text {
                        id: sendLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: sendButton.text
                        font: Theme.body
                        color: sendButton.enabled ? Theme.textOnAccent : Theme.faded(Theme.textOnAccent, 0.75)
                    }
                }
                background: Rectangle {
                    objectName: "sendBackground"
                    implicitWidth: 80
                    radius: 6
                    color: !sendButton.enabled ? Theme.faded(Theme.accentFill, 0.45)
                           : sendButton.down ? Qt.darker(Theme.accentFill, 1.15) : Theme.accentFill
                    border.width: sendButton.visualFocus ? 2 : 0
                    border.color: Theme.focusRing
                }
            }
        }
    }

    Shortcut {
        sequences: ["Ctrl+Return", "Ctrl+Enter"]
        enabled: sendButton.visible && sendButton.enabled
        onActivated: composer.send()
    }

}
