import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellicor

// The sidebar: the application's name, New chat, the conversations, the documents and the
// model's status.
Rectangle {
    id: sidebar

    required property ChatStore store
    property ModelDialogs models: null
    signal addDocumentRequested()

    color: Theme.sidebarBackground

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
            onClicked: sidebar.store.newConversation()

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

        ListView {
            id: conversations
            objectName: "conversationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: sidebar.store.conversations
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
                onSelected: (id) => sidebar.store.selectConversation(id)
                onDeleteRequested: (id) => sidebar.store.deleteConversation(id)
            }

            Keys.onReturnPressed: if (currentItem) currentItem.select()
            Keys.onEnterPressed: if (currentItem) currentItem.select()
            Keys.onSpacePressed: if (currentItem) currentItem.select()
            Keys.onMenuPressed: if (currentItem) currentItem.openMenu()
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
