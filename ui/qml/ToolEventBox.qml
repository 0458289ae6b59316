pragma ComponentBehavior: Bound
import QtQuick
import Vellicor

// The tools a reply used, one line each with its status.
Rectangle {
    id: box

    required property var events

    radius: Theme.toolBoxRadius
    color: Theme.faded(Theme.quaternary, Theme.toolBoxOpacity)
    implicitWidth: column.implicitWidth + 2 * Theme.toolBoxPadding
    implicitHeight: column.implicitHeight + 2 * Theme.toolBoxPadding

    Column {
        id: column
        x: Theme.toolBoxPadding
        y: Theme.toolBoxPadding
        spacing: Theme.toolBoxSpacing
        Repeater {
            model: box.events
            delegate: Row {
                id: line
                required property var modelData
                objectName: "toolEventLine"
                readonly property bool completed: modelData.status === "Completed"
                spacing: 6
                Icon {
                    objectName: line.completed ? "completedIcon" : "runningIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: line.completed ? "dialog-ok-apply" : "configure"
                    size: 16
                    color: Theme.secondary
                }
                Text {
                    objectName: "toolEventText"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("%1 · %2").arg(line.modelData.name).arg(line.modelData.status)
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                }
            }
        }
    }
}
