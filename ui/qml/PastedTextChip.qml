import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// A long pasted text waiting in the composer: its first line and size. Clicking it shows the
// text; its button removes it.
AbstractButton {
    id: chip

    required property int index
    required property string firstLine
    required property string size
    required property var lines
    required property var characters
    signal removeRequested(int row)

    objectName: "pastedTextChip"
    implicitWidth: Math.min(320, layout.implicitWidth + leftPadding + rightPadding)
    implicitHeight: layout.implicitHeight + topPadding + bottomPadding
    padding: 6
    leftPadding: 10
    Accessible.role: Accessible.Button
    Accessible.name: qsTr("Pasted text, %1: %2").arg(size).arg(firstLine)
    Accessible.description: qsTr("Shows the pasted text")
    ToolTip.visible: hovered
    ToolTip.delay: 600
    ToolTip.text: qsTr("Show the pasted text")

    background: Rectangle {
        radius: 8
        color: Theme.editorBackground
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.visualFocus ? Theme.focusRing : Theme.level(Theme.frameOpacity)
    }

    contentItem: RowLayout {
        id: layout
        spacing: 8
        Icon {
            name: "text-x-generic"
            size: 22
        }
        ColumnLayout {
            spacing: 1
            Layout.fillWidth: true
            Text {
                objectName: "pastedTextFirstLine"
                Layout.fillWidth: true
                Layout.maximumWidth: 220
                text: chip.firstLine.length > 0 ? chip.firstLine : qsTr("Blank lines")
                textFormat: Text.PlainText
                font: Theme.subheadline
                color: Theme.foreground
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "pastedTextSize"
                text: chip.lines === 1 ? qsTr("Pasted text · %1 · 1 line").arg(chip.size)
                                       : qsTr("Pasted text · %1 · %2 lines").arg(chip.size).arg(Formatter.count(chip.lines))
                font: Theme.caption
                color: Theme.secondary
            }
        }
        ToolButton {
            objectName: "removePastedTextButton"
            icon.source: "image://themeicon/edit-clear"
            display: AbstractButton.IconOnly
            flat: true
            Accessible.name: qsTr("Remove pasted text")
            onClicked: chip.removeRequested(chip.index)
        }
    }
}
