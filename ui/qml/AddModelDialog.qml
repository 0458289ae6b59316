import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// Adds one picked file to the Models folder: copy or link, the copy's progress, and what came
// of it. After a model, it offers the projector file for images.
Dialog {
    id: dialog

    property ModelSetup setup: null
    readonly property ModelImport adding: setup ? setup.adding : null
    property url file
    property bool projector: false
    property string addedName: ""
    signal projectorRequested()

    readonly property string pickedName: {
        const path = file.toString()
        return decodeURIComponent(path.substring(path.lastIndexOf("/") + 1))
    }

    function begin(url: url, isProjector: bool) {
        file = url
        projector = isProjector
        addedName = ""
        copyChoice.checked = true
        if (adding)
            adding.clearError()
        open()
    }

    title: projector ? qsTr("Add Image Projector") : qsTr("Add Model File")
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(520, parent ? parent.width - 40 : 520)
    closePolicy: dialog.adding && dialog.adding.busy ? Popup.NoAutoClose : Popup.CloseOnEscape

    Connections {
        target: dialog.adding
        function onAdded(fileName) {
            if (dialog.visible)
                dialog.addedName = fileName
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Text {
            objectName: "pickedFileText"
            Layout.fillWidth: true
            text: dialog.pickedName
            font: Theme.headline
            color: Theme.foreground
            elide: Text.ElideMiddle
        }
        Text {
            Layout.fillWidth: true
            text: dialog.projector
                  ? qsTr("An image projector (a GGUF file whose name starts with “mmproj”) lets the model look at attached images. It must be the one made for the model you run.")
                  : qsTr("The engine runs models in the GGUF format. A 4-bit build (Q4_K_M) of a small instruct model is a good start; its image projector (mmproj) can be added next.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }

        ColumnLayout {
            enabled: dialog.addedName.length === 0 && !(dialog.adding && dialog.adding.busy)
            spacing: 2
            RadioButton {
                id: copyChoice
                objectName: "copyChoice"
                text: qsTr("Copy it into the Models folder")
                checked: true
                Accessible.name: text
            }
            RadioButton {
                id: linkChoice
                objectName: "linkChoice"
                text: qsTr("Keep it where it is (the Models folder links to it)")
                Accessible.name: text
            }
        }

        ProgressBar {
            objectName: "copyProgress"
            Layout.fillWidth: true
            visible: dialog.adding !== null && dialog.adding.busy
            from: 0
            to: 1
            value: dialog.adding ? dialog.adding.progress : 0
            Accessible.name: qsTr("Copy progress")
        }
        Text {
            objectName: "copyProgressText"
            Layout.fillWidth: true
            visible: dialog.adding !== null && dialog.adding.busy
            // The last step waits until the copy is on the disk, which takes a while for gigabytes.
            text: !dialog.adding ? ""
                  : dialog.adding.copiedBytes >= dialog.adding.totalBytes && dialog.adding.totalBytes > 0
                  ? qsTr("Writing %1 to the disk…").arg(Qt.locale().formattedDataSize(dialog.adding.totalBytes, 1))
                  : qsTr("Copying… %1 of %2").arg(Qt.locale().formattedDataSize(dialog.adding.copiedBytes, 1))
                                             .arg(Qt.locale().formattedDataSize(dialog.adding.totalBytes, 1))
            font: Theme.caption
            color: Theme.secondary
        }
        TextEdit {
            objectName: "addErrorText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.adding ? dialog.adding.errorMessage : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.subheadline
            color: Theme.red
        }
        Text {
            objectName: "addedText"
            Layout.fillWidth: true
            visible: dialog.addedName.length > 0
            text: qsTr("“%1” is in the Models folder.").arg(dialog.addedName)
            font: Theme.subheadline
            color: Theme.foreground
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "addProjectorButton"
            visible: dialog.addedName.length > 0 && !dialog.projector
            text: qsTr("Add Image Projector…")
            Accessible.name: text
            onClicked: {
                dialog.close()
                dialog.projectorRequested()
            }
        }
        Button {
            objectName: "addButton"
            visible: dialog.addedName.length === 0
            enabled: dialog.adding !== null && !dialog.adding.busy
            text: qsTr("Add")
            Accessible.name: text
            highlighted: true
            onClicked: dialog.projector ? dialog.adding.addProjector(dialog.file, linkChoice.checked)
                                        : dialog.adding.addModel(dialog.file, linkChoice.checked)
        }
        Button {
            objectName: "closeAddButton"
            text: dialog.adding && dialog.adding.busy ? qsTr("Cancel") : qsTr("Close")
            Accessible.name: text
            onClicked: dialog.adding && dialog.adding.busy ? dialog.adding.cancel() : dialog.close()
        }
    }
}
