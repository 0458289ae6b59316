import QtQuick
import QtQuick.Controls
import Vellicor

// One message: avatar, sender, the text with inline Markdown (or a spinner while a reply has
// produced nothing), the answer card, the tools used, the token counts and the image.
Item {
    id: row

    required property int role
    required property string text
    required property url imageURL
    required property bool hasImage
    required property var card
    required property var toolEvents
    required property var inputTokens
    required property var outputTokens

    readonly property bool isUser: role === Records.User
    readonly property bool hasCard: card !== undefined && card !== null && card.title !== undefined
    readonly property bool hasTokens: inputTokens !== undefined && inputTokens !== null
                                      && outputTokens !== undefined && outputTokens !== null

    implicitHeight: Math.max(avatar.height, content.implicitHeight)
    height: implicitHeight

    // Lays out the parts now rather than before the next frame.
    function relayout() {
        content.forceLayout()
    }

    Icon {
        id: avatar
        x: (Theme.avatarWidth - width) / 2
        size: Theme.title3.pixelSize + 4
        name: row.isUser ? "user" : "tools-wizard"
        color: row.isUser ? Theme.secondary : Theme.accent
    }

    Column {
        id: content
        x: Theme.avatarWidth + Theme.rowSpacing
        width: row.width - x
        spacing: Theme.contentSpacing

        Text {
            objectName: "senderLine"
            text: row.isUser ? qsTr("You") : qsTr("On-device model")
            font: Theme.captionBold
            color: Theme.secondary
        }

        TextEdit {
            id: body
            objectName: "messageBody"
            visible: row.text.length > 0
            width: content.width
            text: visible ? Formatter.markdown(row.text) : ""
            textFormat: TextEdit.RichText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            persistentSelection: false
            wrapMode: TextEdit.Wrap
            font: Theme.body
            color: Theme.foreground
            selectionColor: Theme.faded(Theme.accent, 0.35)
            selectedTextColor: Theme.foreground
            Accessible.role: Accessible.StaticText
            Accessible.name: row.text
            onLinkActivated: (link) => LinkOpener.open(link)
            HoverHandler {
                cursorShape: body.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
            }
        }

        BusyIndicator {
            objectName: "replySpinner"
            visible: row.text.length === 0 && !row.hasCard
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
            visible: row.hasTokens
            text: visible ? qsTr("%1 input · %2 output tokens").arg(String(row.inputTokens)).arg(String(row.outputTokens)) : ""
            font: Theme.caption2
            color: Theme.tertiary
        }

        Loader {
            objectName: "imageLoader"
            active: row.hasImage
            visible: active
            sourceComponent: ImageView {
                source: row.imageURL
            }
        }
    }
}
