import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The engine's settings: where an engine the user runs answers, and the threads and context
// size Vellicor's own engine is started with.
Dialog {
    id: dialog

    property EngineControl control: null
    readonly property string problem: control ? control.addressProblem(addressField.text) : ""

    function begin() {
        if (!control)
            return
        addressField.text = control.address
        threadsBox.value = control.threads
        contextBox.value = control.contextSize
        open()
        addressField.forceActiveFocus()
    }

    title: qsTr("Engine Settings")
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(540, parent ? parent.width - 40 : 540)
    closePolicy: Popup.CloseOnEscape

    GridLayout {
        anchors.fill: parent
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label {
            text: qsTr("Engine address")
        }
        TextField {
            id: addressField
            objectName: "engineAddressField"
            Layout.fillWidth: true
            placeholderText: qsTr("http://127.0.0.1:8080")
            selectByMouse: true
            Accessible.name: qsTr("Engine address")
            onAccepted: if (saveButton.enabled) saveButton.clicked()
        }
        Item { implicitWidth: 1 }
        Text {
            objectName: "engineAddressHelp"
            Layout.fillWidth: true
            text: dialog.problem.length > 0 ? dialog.problem
                : dialog.control && dialog.control.addressFromEnvironment
                  ? qsTr("VELLICOR_ENGINE_URL is set and takes the place of this address.")
                  : qsTr("An llama-server you run yourself, on this computer only. Empty: the default ports, then Vellicor’s own engine. A new address is used from the next check on.")
            font: Theme.caption
            color: dialog.problem.length > 0 ? Theme.red : Theme.secondary
            wrapMode: Text.Wrap
        }

        Label {
            text: qsTr("Threads")
        }
        SpinBox {
            id: threadsBox
            objectName: "engineThreadsBox"
            from: 0
            to: 512
            editable: true
            Accessible.name: qsTr("Threads")
            textFromValue: (value) => value === 0 ? qsTr("Automatic (%1)").arg(dialog.control ? dialog.control.automaticThreads : 1)
                                                  : String(value)
            valueFromText: (text) => { const n = parseInt(text); return isNaN(n) ? 0 : n }
            implicitWidth: 180
        }

        Label {
            text: qsTr("Context size")
        }
        SpinBox {
            id: contextBox
            objectName: "engineContextBox"
            from: 0
            to: 1048576
            stepSize: 1024
            editable: true
            Accessible.name: qsTr("Context size in tokens")
            textFromValue: (value) => value === 0 ? qsTr("Model’s default") : String(value)
            valueFromText: (text) => { const n = parseInt(text); return isNaN(n) ? 0 : n }
            implicitWidth: 180
        }
        Item { implicitWidth: 1 }
        Text {
            Layout.fillWidth: true
            text: qsTr("Threads and context size apply to Vellicor’s own engine, which starts again with them when saved. A larger context holds longer chats and takes more memory.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        TextEdit {
            Layout.columnSpan: 2
            Layout.fillWidth: true
            text: dialog.control ? qsTr("Saved in %1").arg(dialog.control.settingsFile) : ""
            readOnly: true
            selectByMouse: true
            font: Theme.caption2
            color: Theme.secondary
            wrapMode: TextEdit.Wrap
        }
    }

    footer: DialogButtonBox {
        Button {
            id: saveButton
            objectName: "saveEngineSettingsButton"
            text: qsTr("Save")
            highlighted: true
            enabled: dialog.problem.length === 0
            Accessible.name: text
            onClicked: {
                if (dialog.control.apply(addressField.text, threadsBox.value, contextBox.value))
                    dialog.close()
            }
        }
        Button {
            objectName: "cancelEngineSettingsButton"
            text: qsTr("Cancel")
            Accessible.name: text
            onClicked: dialog.close()
        }
    }
}
