import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// A conversation row's menu: rename, export or delete the chat.
Menu {
    id: menu

    required property ConversationRow row

    MenuItem {
        objectName: "renameChatItem"
        text: qsTr("Rename Chat")
        Accessible.name: text
        onTriggered: menu.row.startRenaming()
    }
    MenuItem {
        objectName: "exportChatItem"
        text: qsTr("Export Chat…")
        Accessible.name: text
        onTriggered: menu.row.exportRequested(menu.row.conversationID)
    }
    MenuSeparator {}
    MenuItem {
        objectName: "deleteChatItem"
        text: qsTr("Delete Chat")
        Accessible.name: text
        palette.windowText: Theme.red
        palette.text: Theme.red
        onTriggered: menu.row.deleteRequested(menu.row.conversationID)
    }
}
