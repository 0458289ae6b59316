import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// One message: avatar, sender, the text drawn from its Markdown (or a spinner while a reply has
// produced nothing), the answer card, the tools used, the token counts, the image and the
// message's actions.
Item {
    id: row

    required property int index
    required property int role
    required property var messageModel
    required property url imageURL
    required property bool hasImage
    required property var card
    required property var toolEvents
    required property var inputTokens
    required property var outputTokens
    required property var model
    property MessageActions actions: null
    property bool isLast: false
    // The part of the list in view, in the list's content coordinates.
    property real viewTop: -Infinity
    property real viewBottom: Infinity

    readonly property bool isUser: role === Records.User
    readonly property bool hasCard: card !== undefined && card !== null && card.title !== undefined
    readonly property bool hasTokens: inputTokens !== undefined && inputTokens !== null
                                      && outputTokens !== undefined && outputTokens !== null

    // The user's messages sit on a tinted bubble, so that who said what shows at a glance.
    readonly property int bubblePadding: isUser ? 10 : 0
    readonly property string senderName: isUser ? qsTr("You") : qsTr("On-device model")

    Accessible.role: Accessible.ListItem
    // What a screen reader says for the message: who wrote it, then its text without the marks.
    Accessible.name: senderName + ": " + (!body.empty ? body.plainText : hasCard
        ? [card.title, card.summary].concat(card.keyPoints, card.nextSteps).join("\n") : qsTr("Writing a reply"))

    implicitHeight: Math.max(avatar.height, content.implicitHeight + 2 * bubblePadding)
    height: implicitHeight

    // Lays out the parts now rather than before the next frame.
    function relayout() {
        content.forceLayout()
    }

    // A new row comes with its height: its text drawn and its parts placed as it is made, not
    // at the next frame. A list that places the rows it has just made by the height of an empty
    // row, and then finds them taller, may drop them and make them again at the end, for ever.
    Component.onCompleted: {
        body.document.refresh()
        relayout()
    }

    Icon {
        id: avatar
        x: (Theme.avatarWidth - width) / 2
        size: Theme.title3.pixelSize + 4
        name: row.isUser ? "user" : "tools-wizard"
        color: row.isUser ? Theme.secondary : Theme.accent
    }

    Rectangle {
        objectName: "userBubble"
        visible: row.isUser
        x: content.x - row.bubblePadding
        width: content.width + 2 * row.bubblePadding
        height: content.implicitHeight + 2 * row.bubblePadding
        radius: 10
        color: Theme.userBubble
    }

    Column {
        id: content
        x: Theme.avatarWidth + Theme.rowSpacing + row.bubblePadding
        y: row.bubblePadding
        width: row.width - x - row.bubblePadding
        spacing: Theme.contentSpacing

        Text {
            objectName: "senderLine"
            text: row.senderName
            font: Theme.captionBold
            color: Theme.secondary
        }

        MessageBody {
            id: body
            visible: !empty && !actionsBar.editing
            width: content.width
            messageModel: row.messageModel
            row: row.index
            viewTop: row.viewTop - row.y - content.y - y
            viewBottom: row.viewBottom - row.y - content.y - y
        }

        BusyIndicator {
            objectName: "replySpinner"
            visible: body.empty && !row.hasCard
            running: visible
            implicitWidth: 20
            implicitHeight: 20
            // The style's own padding would leave a speck of the ring at this size.
            padding: 0
            Accessible.name: qsTr("Writing a reply")
        }

        Loader {
            objectName: "answerCardLoader"
            active: row.hasCard
            visible: active
            width: content.width
            sourceComponent: AnswerCard {
                card: row.card
            }
        }

        Loader {
            objectName: "toolEventsLoader"
            active: row.toolEvents !== undefined && row.toolEvents !== null && row.toolEvents.length > 0
            visible: active
            sourceComponent: ToolEventBox {
                events: row.toolEvents
            }
        }

        Text {
            objectName: "tokenLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            visible: row.hasTokens
            text: visible ? qsTr("%1 input · %2 output tokens").arg(String(row.inputTokens)).arg(String(row.outputTokens)) : ""
            font: Theme.caption2
            color: Theme.tertiary
        }

        MessageActionsBar {
            id: actionsBar
            width: content.width
            actions: row.actions
            buttonsParent: row
            messageID: row.model.id
            messageModel: row.messageModel
            row: row.index
            isUser: row.isUser
            isLast: row.isLast
            hasReply: !body.empty || row.hasCard
        }

        Loader {
            objectName: "imageLoader"
            active: row.hasImage
            visible: active
            sourceComponent: ImageView {
                source: row.imageURL
            }
        }

        // What can be done with the message.
        Row {
            id: actions
            objectName: "messageActions"
            visible: !body.empty
            spacing: 4
            Button {
                objectName: "copyMessageButton"
                flat: true
                padding: 3
                leftPadding: 8
                rightPadding: 8
                font: Theme.caption
                text: copied.running ? qsTr("Copied") : qsTr("Copy")
                Accessible.name: qsTr("Copy message")
                onClicked: {
                    body.document.copySource()
                    copied.restart()
                }
                Timer { id: copied; interval: 1500 }
            }
        }
    }

    // Right-click: copy what is selected, or else the whole message.
    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: !body.empty
        onTapped: (point) => {
            const p = row.mapFromItem(null, point.scenePosition)
            menu.instance().popup(row, p.x, p.y)
        }
    }
    // Made on the first right-click: most rows never show it.
    LazyObject {
        id: menu
        parentItem: row
        Menu {
            objectName: "messageMenu"
            MenuItem {
                objectName: "menuCopy"
                text: qsTr("Copy")
                onTriggered: if (!body.copySelection()) body.document.copySource()
            }
            MenuItem {
                objectName: "menuCopyPlain"
                text: qsTr("Copy as plain text")
                onTriggered: {
                    if (body.selectedText.length > 0)
                        body.document.copyText(body.selectedText)
                    else
                        body.document.copyPlainText()
                }
            }
        }
    }
}
