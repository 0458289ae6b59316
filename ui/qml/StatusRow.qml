import QtQuick
import QtQuick.Controls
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
                icon.name: "arrow-down"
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
        Menu {
            id: modelMenu
            objectName: "modelMenu"
            // Wide enough for a model's full name and size.
            width: Math.min(440, status.Window.width - 20)

            Instantiator {
                model: status.setup ? status.setup.library : null
                delegate: MenuItem {
                    required property string fileName
                    required property string name
                    required property string sizeText
                    objectName: "modelMenuItem"
                    checkable: true
                    checked: status.setup !== null && fileName === status.setup.chosenModel
                    text: qsTr("%1 (%2)").arg(name).arg(sizeText)
                    Accessible.name: name
                    // A click on the model that runs keeps it checked and changes nothing.
                    onTriggered: {
                        checked = Qt.binding(() => status.setup !== null && fileName === status.setup.chosenModel)
                        status.setup.chooseModel(fileName)
                    }
                }
                onObjectAdded: (index, object) => modelMenu.insertItem(index, object)
                onObjectRemoved: (index, object) => modelMenu.removeItem(object)
            }
            MenuItem {
                enabled: false
                visible: status.setup !== null && status.setup.library.count === 0
                height: visible ? implicitHeight : 0
                text: qsTr("No model files yet")
            }
            MenuSeparator {}
            MenuItem {
                objectName: "menuAddModel"
                text: qsTr("Add Model File…")
                onTriggered: status.models.addModelFile()
            }
            MenuItem {
                objectName: "menuAddProjector"
                text: qsTr("Add Image Projector…")
                onTriggered: status.models.addProjectorFile()
            }
            MenuItem {
                objectName: "menuDownloadModel"
                text: qsTr("Download Model…")
                onTriggered: status.models.downloadModel()
            }
            MenuItem {
                objectName: "menuOpenModelsFolder"
                text: qsTr("Open Models Folder")
                onTriggered: status.models.openModelsFolder()
            }
            MenuItem {
                objectName: "menuEngineSettings"
                text: qsTr("Engine Settings…")
                enabled: status.models !== null && status.models.engine !== null
                onTriggered: status.models.engineSettings()
            }
        }
    }
}
