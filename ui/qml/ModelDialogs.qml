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
        modelPicker.open()
    }
    function addProjectorFile() {
        projectorPicker.open()
    }
    function downloadModel() {
        downloadDialog.open()
    }
    function engineSettings() {
        settingsDialog.begin()
    }
    function openModelsFolder() {
        if (setup)
            setup.openModelsFolder()
    }

    FileDialog {
        id: modelPicker
        objectName: "modelPicker"
        title: qsTr("Add a model file")
        fileMode: FileDialog.OpenFile
        nameFilters: FileTypes.modelFilters
        currentFolder: FileTypes.downloadsFolder
        onAccepted: addDialog.begin(selectedFile, false)
    }

    FileDialog {
        id: projectorPicker
        objectName: "projectorPicker"
        title: qsTr("Add an image projector file")
        fileMode: FileDialog.OpenFile
        nameFilters: FileTypes.modelFilters
        currentFolder: FileTypes.downloadsFolder
        onAccepted: addDialog.begin(selectedFile, true)
    }

    AddModelDialog {
        id: addDialog
        objectName: "addModelDialog"
        setup: dialogs.setup
        onProjectorRequested: projectorPicker.open()
    }

    EngineSettingsDialog {
        id: settingsDialog
        objectName: "engineSettingsDialog"
        control: dialogs.engine
    }

    DownloadDialog {
        id: downloadDialog
        objectName: "downloadDialog"
        download: dialogs.setup ? dialogs.setup.download : null
    }
}
