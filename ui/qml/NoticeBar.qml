import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// A short notice over the foot of the conversation ("Chat deleted", "Exported to …"), with an
// optional action such as Undo. It goes away by itself after a while.
Rectangle {
    id: bar

    property string text
    property string actionText
    property bool failure: false
    signal actionTriggered()
    signal expired()

    function show(message: string, action: string, isFailure: bool) {
        text = message
        actionText = action
        failure = isFailure
        visible = true
        hideTimer.restart()
    }
    function hide() {
        if (!visible)
            return
        visible = false
        hideTimer.stop()
        expired()
    }

    visible: false
    radius: 8
    color: failure ? Qt.tint(Theme.background, Theme.faded(Theme.red, 0.25))
                   : Qt.tint(Theme.background, Theme.faded(Theme.foreground, 0.08))
    border.width: 1
    border.color: Theme.level(Theme.frameOpacity)
    implicitWidth: (row.item ? row.item.implicitWidth : 0) + 24
    implicitHeight: (row.item ? row.item.implicitHeight : 0) + 16
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    Timer {
        id: hideTimer
        interval: 8000
        onTriggered: bar.hide()
    }

    // Made while the notice shows.
    Loader {
        id: row
        anchors.centerIn: parent
        active: bar.visible
        sourceComponent: RowLayout {
            width: Math.min(implicitWidth, bar.width - 24)
            spacing: 12
            Text {
                objectName: "noticeText"
                Layout.fillWidth: true
                Layout.maximumWidth: 520
                text: bar.text
                textFormat: Text.PlainText
                font: Theme.subheadline
                color: Theme.foreground
                elide: Text.ElideMiddle
            }
            Button {
                objectName: "noticeAction"
                visible: bar.actionText.length > 0
                text: bar.actionText
                Accessible.name: text
                onClicked: {
                    bar.actionTriggered()
                    bar.hide()
                }
            }
            ToolButton {
                objectName: "noticeClose"
                icon.source: "image://themeicon/window-close"
                display: AbstractButton.IconOnly
                Accessible.name: qsTr("Dismiss")
                onClicked: bar.hide()
            }
        }
    }
}
