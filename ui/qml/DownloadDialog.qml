import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// Downloads a model file from the direct link the user pastes: progress, speed and time left,
// pause and resume, cancel, and an optional checksum.
Dialog {
    id: dialog

    property ModelDownload download: null
    readonly property int state: download ? download.state : ModelDownload.Idle
    readonly property bool active: state === ModelDownload.Downloading || state === ModelDownload.Paused
                                   || state === ModelDownload.Verifying

    function timeLeft(seconds: int): string {
        if (seconds < 0)
            return ""
        if (seconds < 60)
            return qsTr("less than a minute left")
        if (seconds < 3600)
            return qsTr("about %1 min left").arg(Math.round(seconds / 60))
        return qsTr("about %1 h %2 min left").arg(Math.floor(seconds / 3600)).arg(Math.round(seconds % 3600 / 60))
    }
    function size(bytes: real): string {
        return Qt.locale().formattedDataSize(bytes, 1)
    }
    readonly property string details: {
        if (!download)
            return ""
        const total = download.totalBytes >= 0 ? qsTr("%1 of %2").arg(size(download.receivedBytes)).arg(size(download.totalBytes))
                                               : size(download.receivedBytes)
        switch (state) {
        case ModelDownload.Downloading: {
            const parts = [total]
            if (download.bytesPerSecond > 0)
                parts.push(qsTr("%1/s").arg(size(download.bytesPerSecond)))
            const left = timeLeft(download.secondsLeft)
            if (left.length > 0)
                parts.push(left)
            return parts.join(" · ")
        }
        case ModelDownload.Paused: return qsTr("Paused at %1").arg(total)
        case ModelDownload.Verifying: return qsTr("Checking the file…")
        case ModelDownload.Finished: return qsTr("“%1” is in the Models folder.").arg(download.fileName)
        default: return ""
        }
    }

    title: qsTr("Download a Model")
    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 40 : 560)
    closePolicy: Popup.CloseOnEscape
    onOpened: if (urlField.enabled) urlField.forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Text {
            Layout.fillWidth: true
            text: qsTr("Paste the direct download link of a GGUF model file: on a model’s page, the link of the .gguf file itself. Only that file is fetched; your chats and documents never leave this computer.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
        TextField {
            id: urlField
            objectName: "downloadUrlField"
            Layout.fillWidth: true
            enabled: !dialog.active
            placeholderText: qsTr("https://…/model-Q4_K_M.gguf")
            text: dialog.active && dialog.download ? dialog.download.url : ""
            selectByMouse: true
            Accessible.name: qsTr("Download link")
            onAccepted: startButton.clicked()
        }
        TextField {
            id: shaField
            objectName: "downloadShaField"
            Layout.fillWidth: true
            enabled: !dialog.active
            placeholderText: qsTr("SHA-256 checksum (optional)")
            selectByMouse: true
            font.family: "monospace"
            Accessible.name: qsTr("SHA-256 checksum")
        }
        ProgressBar {
            objectName: "downloadProgress"
            Layout.fillWidth: true
            visible: dialog.active
            from: 0
            to: 1
            indeterminate: dialog.state === ModelDownload.Verifying || (dialog.download && dialog.download.totalBytes < 0)
            value: dialog.download ? dialog.download.progress : 0
            Accessible.name: qsTr("Download progress")
        }
        Text {
            objectName: "downloadDetails"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.details
            font: dialog.state === ModelDownload.Finished ? Theme.subheadline : Theme.caption
            color: dialog.state === ModelDownload.Finished ? Theme.foreground : Theme.secondary
            wrapMode: Text.Wrap
        }
        TextEdit {
            objectName: "downloadErrorText"
            Layout.fillWidth: true
            visible: text.length > 0
            text: dialog.download ? dialog.download.errorMessage : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font: Theme.subheadline
            color: Theme.red
        }
    }

    footer: DialogButtonBox {
        Button {
            id: startButton
            objectName: "startDownloadButton"
            visible: !dialog.active
            enabled: urlField.text.trim().length > 0
            text: qsTr("Download")
            highlighted: true
            Accessible.name: text
            onClicked: {
                if (dialog.state === ModelDownload.Finished || dialog.state === ModelDownload.Failed)
                    dialog.download.reset()
                dialog.download.start(urlField.text, shaField.text)
            }
        }
        Button {
            objectName: "pauseResumeButton"
            visible: dialog.state === ModelDownload.Downloading || dialog.state === ModelDownload.Paused
            text: dialog.state === ModelDownload.Paused ? qsTr("Resume") : qsTr("Pause")
            Accessible.name: text
            onClicked: dialog.state === ModelDownload.Paused ? dialog.download.resume() : dialog.download.pause()
        }
        Button {
            objectName: "cancelDownloadButton"
            visible: dialog.active
            text: qsTr("Cancel Download")
            Accessible.name: text
            onClicked: dialog.download.cancel()
        }
        Button {
            objectName: "closeDownloadButton"
            text: qsTr("Close")
            Accessible.name: text
            onClicked: dialog.close()
        }
    }
}
