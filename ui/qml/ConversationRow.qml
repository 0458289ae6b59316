import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// One conversation in the sidebar: highlighted while it is the selected one. Double-click or F2
// renames it in place.
ItemDelegate {
    id: row

    required property var model
    required property int index
    required property string title
    required property date updatedAt
    property string selectedID
    property bool showsFocus: false
    property bool editing: false

    readonly property string conversationID: model.id
    readonly property bool isSelected: conversationID === selectedID

    signal selected(string id)
    signal deleteRequested(string id)
    signal exportRequested(string id)
    signal renamed(string id, string title)
    // Space shows the chat but keeps the keyboard in the list.
    signal shown(string id)
    // Renaming ended, by a new title or not: the keyboard goes back where it was.
    signal editingFinished()

    function select() { selected(conversationID) }
    function openMenu() { menu.instance().popup(row, 16, height / 2) }
    function startRenaming() {
        editing = true // makes the field
        const field = nameField.item
        field.text = title
        field.selectAll()
        field.forceActiveFocus()
    }
    function finishRenaming(accept: bool, byKey: bool) {
        if (!editing)
            return
        const typed = nameField.item ? nameField.item.text : ""
        editing = false // the field goes
        if (accept && typed.trim().length > 0 && typed !== title)
            renamed(conversationID, typed)
        if (byKey)
            editingFinished()
    }

    focusPolicy: Qt.NoFocus
    padding: 0
    leftPadding: Theme.chatsHeaderPaddingH
    rightPadding: Theme.chatsHeaderPaddingH
    topPadding: 7
    bottomPadding: 7
    text: title
    Accessible.name: title
    Accessible.description: Formatter.dateAndTime(updatedAt)
    Accessible.role: Accessible.ListItem
    Accessible.selected: isSelected
    onClicked: select()
    onDoubleClicked: startRenaming()
    Keys.onSpacePressed: (event) => {
        event.accepted = true
        shown(conversationID)
    }

    ToolTip.visible: hovered && !editing
    ToolTip.delay: 700
    ToolTip.text: hovered ? title + "\n" + Formatter.dateAndTime(updatedAt) : ""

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
            visible: !row.editing
            // Direction controls in a title stay inside it.
            text: Formatter.isolated(row.title)
            font: Theme.body
            color: Theme.foreground
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
        }
        // The name field, there only while renaming: most rows are never renamed.
        Loader {
            id: nameField
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 16 - Theme.conversationRowSpacing
            active: row.editing
            visible: active
            sourceComponent: TextField {
                objectName: "renameField"
                font: Theme.body
                Accessible.name: qsTr("Chat name")
                Keys.onReturnPressed: row.finishRenaming(true, true)
                Keys.onEnterPressed: row.finishRenaming(true, true)
                Keys.onEscapePressed: row.finishRenaming(false, true)
                // Clicking elsewhere keeps what was typed, as leaving a field does.
                onActiveFocusChanged: if (!activeFocus) row.finishRenaming(true, false)
            }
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
        onClicked: (mouse) => menu.instance().popup(row, mouse.x, mouse.y)
    }

    // Made on the first right-click: most rows never show it.
    LazyObject {
        id: menu
        parentItem: row
        source: "ConversationMenu.qml"
        properties: () => ({ row: row })
    }
}
