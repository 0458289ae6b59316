import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// The reply-style control and the context meter: side by side when both fit, else stacked.
Item {
    id: options

    required property ChatStore store
    // The wide form's natural width: the control, 12, a flexible space of at least 8, 12, the meter.
    readonly property bool wide: picker.width + 2 * Theme.optionsWideSpacing + Theme.optionsMinimumGap
                                 + meter.implicitWidth <= width

    implicitHeight: wide ? Math.max(picker.height, meter.implicitHeight)
                         : picker.height + Theme.optionsNarrowSpacing + meter.implicitHeight

    Row {
        id: picker
        objectName: "replyStyleControl"
        width: Theme.replyStyleWidth
        y: options.wide ? (options.height - height) / 2 : 0
        Accessible.role: Accessible.PageTabList
        Accessible.name: qsTr("Response mode")

        Repeater {
            model: [
                { style: Records.Chat, title: qsTr("Chat") },
                { style: Records.Structured, title: qsTr("Structured") }
            ]
            delegate: Button {
                required property var modelData
                required property int index
                objectName: "replyStyle" + modelData.title
                width: picker.width / 2
                checkable: true
                checked: options.store.replyStyle === modelData.style
                text: modelData.title
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                onClicked: options.store.replyStyle = modelData.style
                // Checking follows the store, not the click.
                onCheckedChanged: checked = Qt.binding(() => options.store.replyStyle === modelData.style)
                Keys.onLeftPressed: options.store.replyStyle = Records.Chat
                Keys.onRightPressed: options.store.replyStyle = Records.Structured

                // The chosen segment is filled with the accent colour, the other one is not.
                contentItem: Text {
                    text: parent.text
                    font: Theme.body
                    color: parent.checked ? Theme.textOnAccent : Theme.foreground
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    objectName: "segmentBackground"
                    implicitHeight: 28
                    radius: 6
                    color: parent.checked ? Theme.accentFill
                           : parent.hovered ? Theme.faded(Theme.quaternary, 1.0) : Theme.editorBackground
                    border.width: parent.visualFocus ? 2 : 1
                    border.color: parent.visualFocus ? Theme.focusRing
                                  : parent.checked ? Theme.accentFill : Theme.level(Theme.frameOpacity)
                }
            }
        }
    }

    Text {
        id: meter
        objectName: "contextMeter"
        x: options.wide ? options.width - width : 0
        y: options.wide ? (options.height - height) / 2 : picker.height + Theme.optionsNarrowSpacing
        text: qsTr("Context %1 / %2 tokens").arg(String(options.store.contextTokens)).arg(String(options.store.contextSize))
        font: Theme.caption
        color: Theme.secondary
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.description: ToolTip.text

        HoverHandler { id: meterHover }
        // The shared tool tip, made when it first shows.
        ToolTip.visible: meterHover.hovered
        ToolTip.delay: 600
        ToolTip.text: qsTr("Tokens counted for the latest prompt. Image, instructions, tools, and output also use context.")
    }
}
