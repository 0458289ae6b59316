import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// Whether the on-device model can be used; once it can, which model runs with how much
// context. The model menu beside it switches between the Models folder's files.
Item {
    id: status

    property bool ready: true
    property ModelDialogs models: null
    // Tokens of the engine's context window, 0 while unknown.
    property int contextSize: 0

    readonly property ModelSetup setup: models ? models.setup : null
    readonly property EngineControl engine: models ? models.engine : null
    // The window's width, which bounds the model menu's.
    readonly property real windowWidth: Window.width
    readonly property string text: ready ? qsTr("On-device model ready") : qsTr("Model unavailable")
    // The model the app's own engine runs, or the engine the user runs.
    readonly property string modelName: {
        if (engine) {
            const file = engine.runningModel
            if (file.length > 0)
                return file.replace(/\.gguf$/i, "")
            return engine.engineAddress.length > 0 ? qsTr("Engine at %1").arg(engine.engineAddress) : ""
        }
        return setup ? setup.chosenModelName : ""
    }
    readonly property string modelText: ready ? modelName : ""
    readonly property string contextText: ready && modelName.length > 0 && contextSize > 0
                                          ? qsTr("%1 tokens of context").arg(Number(contextSize).toLocaleString(Qt.locale(), "f", 0))
                                          : ""

    implicitHeight: column.implicitHeight + 2 * Theme.statusPadding
    Accessible.role: Accessible.StaticText
    Accessible.name: [text, modelText, contextText].filter((t) => t.length > 0).join(", ")

    ColumnLayout {
        id: column
        x: Theme.statusPadding
        y: Theme.statusPadding
        width: parent.width - 2 * Theme.statusPadding
        spacing: 2

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.statusSpacing
            Rectangle {
                objectName: "statusDot"
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: Theme.statusDot
                implicitHeight: Theme.statusDot
                radius: width / 2
                color: status.ready ? Theme.green : Theme.orange
            }
            Text {
                id: label
                objectName: "statusText"
                Layout.fillWidth: true
                text: status.text
                font: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }
            ToolButton {
                id: menuButton
                objectName: "modelMenuButton"
                visible: status.setup !== null
                implicitHeight: 22
                implicitWidth: 26
                padding: 2
                icon.source: "image://themeicon/arrow-down"
                icon.width: 12
                icon.height: 12
                Accessible.name: qsTr("Choose Model")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Choose the model, or add one")
                onClicked: modelMenuMaker.instance().popup(menuButton, 0, menuButton.height)
            }
        }

        Text {
            objectName: "modelText"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.statusDot + Theme.statusSpacing
            visible: text.length > 0
            text: status.modelText
            font: Theme.caption2
            color: Theme.secondary
            elide: Text.ElideMiddle
        }
        Text {
            objectName: "contextText"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.statusDot + Theme.statusSpacing
            visible: text.length > 0
            text: status.contextText
            font: Theme.caption2
            color: Theme.secondary
            elide: Text.ElideRight
        }
    }

    // Made when it is first opened.
    LazyObject {
        id: modelMenuMaker
        parentItem: status
        source: "ModelMenu.qml"
        properties: () => ({ status: status })
    }
}
