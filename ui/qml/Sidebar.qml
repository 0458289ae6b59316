import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The sidebar: the application's name, New chat, the conversations, the documents and the
// model's status.
Rectangle {
    id: sidebar

    required property ChatStore store
    property ModelDialogs models: null
    required property ConversationActions actions
    signal addDocumentRequested()
    // The keyboard belongs in the message editor now (after New chat, or choosing a chat).
    signal editorWanted()
    signal exportRequested(string id)

    color: Theme.sidebarBackground

    function focusSearch() {
        searchField.forceActiveFocus()
        searchField.selectAll()
    }

    // Renames the selected chat in place (F2, or the menu).
    function renameSelected() {
        for (let i = 0; i < conversations.count; ++i) {
            conversations.positionViewAtIndex(i, ListView.Contain)
            const item = conversations.itemAtIndex(i)
            if (item && item.isSelected) {
                conversations.currentIndex = i
                item.startRenaming()
                return
            }
        }
    }

    readonly property ConversationSearch search: ConversationSearch {
        store: sidebar.store
        query: searchField.text
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.titleRowPaddingH
            Layout.rightMargin: Theme.titleRowPaddingH
            Layout.topMargin: Theme.titleRowPaddingV
            Layout.bottomMargin: Theme.titleRowPaddingV
            text: "Vellicor"
            font: Theme.headline
            color: Theme.foreground
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        AbstractButton {
            id: newChatButton
            objectName: "newChatButton"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.newChatInset
            Layout.rightMargin: Theme.newChatInset
            leftPadding: Theme.newChatPaddingH
            rightPadding: Theme.newChatPaddingH
            topPadding: Theme.newChatPaddingV
            bottomPadding: Theme.newChatPaddingV
            focusPolicy: Qt.StrongFocus
            text: qsTr("New chat")
            Accessible.name: text
            Accessible.description: qsTr("Start a new chat (Ctrl+N)")
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: qsTr("Start a new chat (Ctrl+N)")
            onClicked: {
                sidebar.store.newConversation()
                sidebar.editorWanted()
            }

            contentItem: Row {
                spacing: 8
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "document-edit"
                    color: Theme.foreground
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: newChatButton.text
                    font: Theme.body
                    color: Theme.foreground
                }
            }
            background: Rectangle {
                radius: Theme.newChatRadius
                color: Theme.faded(Theme.quaternary, newChatButton.pressed ? 1.0 : Theme.newChatOpacity)
                border.width: newChatButton.visualFocus ? 2 : 0
                border.color: Theme.accent
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.chatsHeaderPaddingH
            Layout.rightMargin: Theme.chatsHeaderPaddingH
            Layout.topMargin: Theme.chatsHeaderPaddingTop
            Layout.bottomMargin: Theme.chatsHeaderPaddingBottom
            text: qsTr("Chats")
            font: Theme.captionSemibold
            color: Theme.secondary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        TextField {
            id: searchField
            objectName: "searchField"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.newChatInset
            Layout.rightMargin: Theme.newChatInset
            Layout.bottomMargin: 4
            placeholderText: qsTr("Search chats")
            placeholderTextColor: Theme.tertiary
            color: Theme.foreground
            // Framed as the message editor is, so that it shows as a field in either scheme.
            background: Rectangle {
                implicitHeight: 28
                radius: 6
                color: Theme.editorBackground
                border.width: searchField.activeFocus ? 2 : 1
                border.color: searchField.activeFocus ? Theme.accent : Theme.level(Theme.frameOpacity)
            }
            font: Theme.body
            selectByMouse: true
            Accessible.name: qsTr("Search chats")
            Accessible.role: Accessible.EditableText
            ToolTip.visible: hovered && text.length === 0
            ToolTip.delay: 700
            ToolTip.text: qsTr("Search titles and messages of every chat (Ctrl+F)")
            Keys.onEscapePressed: (event) => {
                event.accepted = text.length > 0
                text = ""
            }
            Keys.onDownPressed: {
                conversations.forceActiveFocus()
                conversations.currentIndex = 0
            }
        }

        Text {
            objectName: "noMatches"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.chatsHeaderPaddingH
            Layout.rightMargin: Theme.chatsHeaderPaddingH
            visible: searchField.text.trim().length > 0 && sidebar.search.matchCount === 0
            text: qsTr("No chats match “%1”").arg(searchField.text.trim())
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }

        ListView {
            id: conversations
            objectName: "conversationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.search
            activeFocusOnTab: true
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            highlightMoveDuration: 0
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Chats")
            ScrollBar.vertical: ScrollBar {}

            delegate: ConversationRow {
                width: ListView.view.width
                selectedID: sidebar.store.selectedID
                showsFocus: ListView.isCurrentItem && conversations.activeFocus
                onSelected: (id) => {
                    sidebar.store.selectConversation(id)
                    sidebar.editorWanted()
                }
                onDeleteRequested: (id) => sidebar.actions.remove(id)
                onShown: (id) => sidebar.store.selectConversation(id)
                onRenamed: (id, title) => sidebar.actions.rename(id, title)
                onExportRequested: (id) => sidebar.exportRequested(id)
                onEditingFinished: conversations.forceActiveFocus()
            }

            Keys.onReturnPressed: if (currentItem) currentItem.select()
            Keys.onEnterPressed: if (currentItem) currentItem.select()
            // Space shows the chat and leaves the keyboard in the list for browsing on.
            Keys.onSpacePressed: if (currentItem) sidebar.store.selectConversation(currentItem.conversationID)
            Keys.onMenuPressed: if (currentItem) currentItem.openMenu()
            Keys.onDeletePressed: if (currentItem) sidebar.actions.remove(currentItem.conversationID)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier) && currentItem) {
                    currentItem.openMenu()
                    event.accepted = true
                }
            }
        }

        DocumentPanel {
            objectName: "documentPanel"
            Layout.fillWidth: true
            library: sidebar.store.library
            onAddRequested: sidebar.addDocumentRequested()
        }

        StatusRow {
            objectName: "statusRow"
            Layout.fillWidth: true
            ready: sidebar.store.availabilityMessage.length === 0
            models: sidebar.models
            contextSize: sidebar.store.contextSize
        }
    }
}
