import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// The status row's model menu: the Models folder's files to choose from, and the ways to add
// one, open the folder or set up the engine.
Menu {
    id: modelMenu

    required property StatusRow status

    objectName: "modelMenu"
    // Wide enough for a model's full name and size.
    width: Math.min(440, modelMenu.status.windowWidth - 20)

    Instantiator {
        model: modelMenu.status.setup ? modelMenu.status.setup.library : null
        delegate: MenuItem {
            required property string fileName
            required property string name
            required property string sizeText
            objectName: "modelMenuItem"
            checkable: true
            checked: modelMenu.status.setup !== null && fileName === modelMenu.status.setup.chosenModel
            text: qsTr("%1 (%2)").arg(name).arg(sizeText)
            Accessible.name: name
            // A click on the model that runs keeps it checked and changes nothing.
            onTriggered: {
                checked = Qt.binding(() => modelMenu.status.setup !== null && fileName === modelMenu.status.setup.chosenModel)
                modelMenu.status.setup.chooseModel(fileName)
            }
        }
        onObjectAdded: (index, object) => modelMenu.insertItem(index, object)
        onObjectRemoved: (index, object) => modelMenu.removeItem(object)
    }
    MenuItem {
        enabled: false
        visible: modelMenu.status.setup !== null && modelMenu.status.setup.library.count === 0
        height: visible ? implicitHeight : 0
        text: qsTr("No model files yet")
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuAddModel"
        text: qsTr("Add Model File…")
        onTriggered: modelMenu.status.models.addModelFile()
    }
    MenuItem {
        objectName: "menuAddProjector"
        text: qsTr("Add Image Projector…")
        onTriggered: modelMenu.status.models.addProjectorFile()
    }
    MenuItem {
        objectName: "menuDownloadModel"
        text: qsTr("Download Model…")
        onTriggered: modelMenu.status.models.downloadModel()
    }
    MenuItem {
        objectName: "menuOpenModelsFolder"
        text: qsTr("Open Models Folder")
        onTriggered: modelMenu.status.models.openModelsFolder()
    }
    MenuItem {
        objectName: "menuEngineSettings"
        text: qsTr("Engine Settings…")
        enabled: modelMenu.status.models !== null && modelMenu.status.models.engine !== null
        onTriggered: modelMenu.status.models.engineSettings()
    }
}
