import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// Why the on-device model cannot be used, when it was last checked, and a way to check now.
Rectangle {
    id: banner

    required property ChatStore store
    // The ways to get a model; without them the banner only explains.
    property ModelDialogs models: null
    readonly property bool notReady: store.modelAvailability === Availability.ModelNotReady
    readonly property bool noEngine: store.modelAvailability === Availability.DeviceNotEligible
    readonly property bool noModel: store.modelAvailability === Availability.ModelNotEnabled

    color: Theme.faded(Theme.orange, Theme.availabilityBannerOpacity)
    implicitHeight: column.implicitHeight + 2 * Theme.bannerPadding

    ColumnLayout {
        id: column
        x: Theme.bannerPadding
        y: Theme.bannerPadding
        width: parent.width - 2 * Theme.bannerPadding
        spacing: Theme.bannerSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.bannerFirstLineSpacing
            // Made while the engine is getting ready.
            Loader {
                Layout.alignment: Qt.AlignTop
                active: banner.notReady
                visible: active
                source: active ? "ReadinessSpinner.qml" : ""
            }
            Icon {
                objectName: "unavailableIcon"
                Layout.alignment: Qt.AlignTop
                visible: !banner.notReady
                name: "dialog-warning"
            }
            // Selectable, so that the Models folder's path can be copied.
            TextEdit {
                objectName: "availabilityText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: banner.store.availabilityMessage
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font: Theme.subheadline
                color: Theme.foreground
                selectionColor: Theme.accent
                wrapMode: TextEdit.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        // Made while there is no engine.
        Loader {
            Layout.fillWidth: true
            active: banner.noEngine
            visible: active
            sourceComponent: TextEdit {
                objectName: "engineHelpText"
                text: qsTr("To get the engine, run scripts/install-engine in Vellicor’s source folder: it builds llama.cpp’s llama-server into ~/.cache/vellicor/engine, where Vellicor finds it. Your own build of llama-server works too, on your PATH, or running already at an address you give in Engine Settings.")
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                font: Theme.caption
                color: Theme.foreground
                selectionColor: Theme.accent
                wrapMode: TextEdit.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        ColumnLayout {
            objectName: "getModelRow"
            Layout.fillWidth: true
            visible: banner.noModel && banner.models !== null
            spacing: 6
            Text {
                Layout.fillWidth: true
                text: qsTr("A model is one GGUF file, a few gigabytes: a 4-bit (Q4_K_M) build of a small instruct model is a good start. For images, add its projector file (mmproj) as well.")
                font: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "addModelButton"
                    text: qsTr("Add Model File…")
                    Accessible.name: text
                    highlighted: true
                    onClicked: banner.models.addModelFile()
                }
                Button {
                    objectName: "downloadModelButton"
                    // A download paused or cut off in an earlier run waits to be resumed.
                    text: banner.models && banner.models.setup
                          && banner.models.setup.download.state === ModelDownload.Paused
                          ? qsTr("Resume Download…") : qsTr("Download Model…")
                    Accessible.name: text
                    onClicked: banner.models.downloadModel()
                }
                Button {
                    objectName: "openModelsFolderButton"
                    text: qsTr("Open Models Folder")
                    Accessible.name: text
                    onClicked: banner.models.openModelsFolder()
                }
            }
            Text {
                objectName: "modelsFolderError"
                Layout.fillWidth: true
                visible: text.length > 0
                text: banner.models && banner.models.setup ? banner.models.setup.errorMessage : ""
                font: Theme.caption
                color: Theme.red
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "checkedAtText"
                Layout.fillWidth: true
                text: qsTr("Checked at %1 · Checking every 10 seconds")
                          .arg(Formatter.timeOfDay(banner.store.lastAvailabilityCheck))
                font: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }
            Button {
                objectName: "checkNowButton"
                text: qsTr("Check Now")
                Accessible.name: text
                onClicked: banner.store.checkAvailabilityNow()
            }
        }

        Text {
            objectName: "notReadyLine"
            Layout.fillWidth: true
            visible: banner.notReady
            text: qsTr("The engine does not report loading progress to this app.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
