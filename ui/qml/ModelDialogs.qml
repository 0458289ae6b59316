import QtQuick
import QtQuick.Dialogs
import Vellicor

// The window's ways of getting a model: picking a model or projector file to add, and
// downloading one by its link, and the engine's settings. The banner, the model menu and the
// menu bar open them.
Item {
    id: dialogs

    property ModelSetup setup: null
    property EngineControl engine: null

    function addModelFile() {
        modelPicker.instance().open()
    }
    function addProjectorFile() {
        projectorPicker.instance().open()
    }
    // What choosing a file in either picker leads to.
    function beginAdding(file: url, projector: bool) {
        addDialog.instance().begin(file, projector)
    }
    function downloadModel() {
        downloadDialog.instance().open()
    }
    function engineSettings() {
        settingsDialog.instance().begin()
    }
    function openModelsFolder() {
        if (setup)
            setup.openModelsFolder()
    }

    LazyObject {
        id: modelPicker
        parentItem: dialogs
        FileDialog {
            objectName: "modelPicker"
            title: qsTr("Add a model file")
            fileMode: FileDialog.OpenFile
            nameFilters: FileTypes.modelFilters
            currentFolder: FileTypes.downloadsFolder
            onAccepted: dialogs.beginAdding(selectedFile, false)
        }
    }

    LazyObject {
        id: projectorPicker
        parentItem: dialogs
        FileDialog {
            objectName: "projectorPicker"
            title: qsTr("Add an image projector file")
            fileMode: FileDialog.OpenFile
            nameFilters: FileTypes.modelFilters
            currentFolder: FileTypes.downloadsFolder
            onAccepted: dialogs.beginAdding(selectedFile, true)
        }
    }

    LazyObject {
        id: addDialog
        parentItem: dialogs
        AddModelDialog {
            objectName: "addModelDialog"
            setup: dialogs.setup
            onProjectorRequested: projectorPicker.instance().open()
        }
    }

    LazyObject {
        id: settingsDialog
        parentItem: dialogs
        EngineSettingsDialog {
            objectName: "engineSettingsDialog"
            control: dialogs.engine
        }
    }

    LazyObject {
        id: downloadDialog
        parentItem: dialogs
        DownloadDialog {
            objectName: "downloadDialog"
            download: dialogs.setup ? dialogs.setup.download : null
        }
    }
}
