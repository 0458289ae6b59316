import QtQuick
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

    // Each made on first use from a file of its own, which is loaded only then.
    LazyObject {
        id: modelPicker
        parentItem: dialogs
        source: "FilePicker.qml"
        properties: () => ({
            objectName: "modelPicker",
            title: qsTr("Add a model file"),
            nameFilters: FileTypes.modelFilters,
            currentFolder: FileTypes.downloadsFolder
        })
    }
    Connections {
        target: modelPicker.made
        function onAccepted() { dialogs.beginAdding(modelPicker.made.selectedFile, false) }
    }

    LazyObject {
        id: projectorPicker
        parentItem: dialogs
        source: "FilePicker.qml"
        properties: () => ({
            objectName: "projectorPicker",
            title: qsTr("Add an image projector file"),
            nameFilters: FileTypes.modelFilters,
            currentFolder: FileTypes.downloadsFolder
        })
    }
    Connections {
        target: projectorPicker.made
        function onAccepted() { dialogs.beginAdding(projectorPicker.made.selectedFile, true) }
    }

    LazyObject {
        id: addDialog
        parentItem: dialogs
        source: "AddModelDialog.qml"
        properties: () => ({ objectName: "addModelDialog", setup: dialogs.setup })
    }
    Connections {
        target: addDialog.made
        function onProjectorRequested() { projectorPicker.instance().open() }
    }

    LazyObject {
        id: settingsDialog
        parentItem: dialogs
        source: "EngineSettingsDialog.qml"
        properties: () => ({ objectName: "engineSettingsDialog", control: dialogs.engine })
    }

    LazyObject {
        id: downloadDialog
        parentItem: dialogs
        source: "DownloadDialog.qml"
        properties: () => ({ objectName: "downloadDialog", download: dialogs.setup ? dialogs.setup.download : null })
    }
}
