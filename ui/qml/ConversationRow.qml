pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Vellicor

// One conversation in the sidebar: highlighted while it is the selected one.
ItemDelegate {
    id: row

    required property var model
    required property int index
    required property string title
    property string selectedID
    property bool showsFocus: false

    readonly property string conversationID: model.id
    readonly property bool isSelected: conversationID === selectedID

    signal selected(string id)
    signal deleteRequested(string id)

    function select() { selected(conversationID) }
    function openMenu() { menu.popup(row, 16, height / 2) }

    focusPolicy: Qt.NoFocus
    padding: 0
    leftPadding: Theme.chatsHeaderPaddingH
    rightPadding: Theme.chatsHeaderPaddingH
    topPadding: 7
    bottomPadding: 7
    text: title
    Accessible.name: title
    Accessible.role: Accessible.ListItem
    Accessible.selected: isSelected
    onClicked: select()

    contentItem: Row {
        spacing: Theme.conversationRowSpacing
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "view-conversation-balloon"
            color: Theme.secondary
        }
        Text {
            objectName: "conversationTitle"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16 - Theme.conversationRowSpacing
            text: row.title
            font: Theme.body
            color: Theme.foreground
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
        }
    }

    background: Rectangle {
        objectName: "rowBackground"
        color: row.isSelected ? Theme.faded(Theme.accent, Theme.selectedRowOpacity)
                              : row.hovered ? Theme.faded(Theme.quaternary, 0.5) : "transparent"
        border.width: row.showsFocus ? 2 : 0
        border.color: Theme.accent
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: (mouse) => menu.popup(row, mouse.x, mouse.y)
    }

    Menu {
        id: menu
        MenuItem {
            objectName: "deleteChatItem"
            text: qsTr("Delete Chat")
            Accessible.name: text
            palette.windowText: Theme.red
            palette.text: Theme.red
            onTriggered: row.deleteRequested(row.conversationID)
        }
    }
}
