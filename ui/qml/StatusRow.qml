import QtQuick
import Vellicor

// One line on whether the on-device model can be used.
Item {
    id: status

    property bool ready: true
    readonly property string text: ready ? qsTr("On-device model ready") : qsTr("Model unavailable")

    implicitHeight: label.implicitHeight + 2 * Theme.statusPadding
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Row {
        x: Theme.statusPadding
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.statusSpacing
        Rectangle {
            objectName: "statusDot"
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.statusDot
            height: Theme.statusDot
            radius: width / 2
            color: status.ready ? Theme.green : Theme.orange
        }
        Text {
            id: label
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            text: status.text
            font: Theme.caption
            color: Theme.secondary
        }
    }
}
