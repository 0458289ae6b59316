pragma ComponentBehavior: Bound
import QtQuick
import Vellicor

// A structured answer: title, summary, key points and next steps, shown as written.
Rectangle {
    id: answer

    required property var card
    readonly property var keyPoints: card.keyPoints ?? []
    readonly property var nextSteps: card.nextSteps ?? []

    radius: Theme.cardRadius
    color: Theme.faded(Theme.quaternary, Theme.cardOpacity)
    implicitHeight: column.implicitHeight + 2 * Theme.cardPadding

    Column {
        id: column
        x: Theme.cardPadding
        y: Theme.cardPadding
        width: answer.width - 2 * Theme.cardPadding
        spacing: Theme.cardSpacing

        Text {
            objectName: "cardTitle"
            width: parent.width
            text: Formatter.isolated(answer.card.title ?? "")
            textFormat: Text.PlainText
            font: Theme.headline
            color: Theme.foreground
            wrapMode: Text.Wrap
        }
        TextEdit {
            objectName: "cardSummary"
            width: parent.width
            text: answer.card.summary ?? ""
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.body
            color: Theme.foreground
            selectionColor: Theme.faded(Theme.accent, 0.35)
            selectedTextColor: Theme.foreground
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Text {
            visible: answer.keyPoints.length > 0
            text: qsTr("Key points")
            font: Theme.captionBold
            color: Theme.secondary
        }
        Repeater {
            model: answer.keyPoints
            delegate: CardLine {
                required property string modelData
                width: column.width
                iconName: "dialog-ok-apply"
                text: modelData
            }
        }
        Text {
            visible: answer.nextSteps.length > 0
            text: qsTr("Next steps")
            font: Theme.captionBold
            color: Theme.secondary
        }
        Repeater {
            model: answer.nextSteps
            delegate: CardLine {
                required property string modelData
                width: column.width
                iconName: "go-next"
                text: modelData
            }
        }
    }

    component CardLine: Row {
        id: line
        property string iconName
        property string text
        objectName: "cardLine"
        spacing: 8
        Icon {
            name: line.iconName
            color: Theme.secondary
            y: 2
        }
        Text {
            width: line.width - 16 - line.spacing
            text: Formatter.isolated(line.text)
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.foreground
            wrapMode: Text.Wrap
        }
    }
}
