import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// "Private · On this computer" with the Shift+Return hint, or "On-device" where that does not fit.
Item {
    id: caption

    readonly property bool wide: wideForm.implicitWidth <= width

    implicitHeight: Math.max(wideForm.implicitHeight, narrowForm.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: wide ? qsTr("Private · On this computer. Shift+Return for a new line") : qsTr("On-device")
    Accessible.description: hintText

    readonly property string hintText: qsTr("Private on this computer. Shift+Return inserts a new line.")

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 600
    ToolTip.text: hintText

    Row {
        id: wideForm
        objectName: "privacyWide"
        visible: caption.wide
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.privacySpacing
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "object-locked"
                size: 14
                color: Theme.secondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Private · On this computer")
                font: Theme.caption
                color: Theme.secondary
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Shift+Return for a new line")
            font: Theme.caption
            color: Theme.tertiary
        }
    }

    Row {
        id: narrowForm
        objectName: "privacyNarrow"
        visible: !caption.wide
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "object-locked"
            size: 14
            color: Theme.secondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("On-device")
            font: Theme.caption
            color: Theme.secondary
        }
    }
}
