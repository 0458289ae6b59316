import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// Shows a pasted text: its start when it is long, and a button that copies all of it.
Popup {
    id: viewer

    required property PastedTexts texts
    required property PasteRouter router
    property int row: -1
    property string shown
    property bool cut: false
    property string size
    property real characters: 0

    function show(row: int, size: string, characters: real) {
        viewer.row = row
        viewer.size = size
        viewer.characters = characters
        shown = texts.preview(row)
        cut = texts.previewIsCut(row)
        open()
    }

    objectName: "pastedTextViewer"
    parent: Overlay.overlay
    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.min(760, parent.width - 60)
    height: Math.min(560, parent.height - 60)
    padding: 16
    onClosed: shown = ""

    contentItem: ColumnLayout {
        spacing: 10
        Text {
            text: qsTr("Pasted text · %1").arg(viewer.size)
            font: Theme.headline
            color: Theme.foreground
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            TextArea {
                objectName: "pastedTextPreview"
                text: viewer.shown
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.body
                color: Theme.foreground
                Accessible.name: qsTr("Pasted text")
            }
        }
        RowLayout {
            spacing: 8
            Text {
                objectName: "pastedTextCutNote"
                Layout.fillWidth: true
                visible: viewer.cut
                text: qsTr("The first %1 of %2 characters are shown.")
                      .arg(Formatter.count(viewer.shown.length)).arg(Formatter.count(viewer.characters))
                font: Theme.caption
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Item {
                Layout.fillWidth: true
                visible: !viewer.cut
            }
            Button {
                id: copyAll
                objectName: "copyPastedTextButton"
                text: copied.running ? qsTr("Copied") : qsTr("Copy All")
                Accessible.name: qsTr("Copy All")
                onClicked: {
                    viewer.router.copy(viewer.row)
                    copied.restart()
                }
                Timer { id: copied; interval: 1500 }
            }
            Button {
                objectName: "closePastedTextButton"
                text: qsTr("Close")
                onClicked: viewer.close()
            }
        }
    }
}
