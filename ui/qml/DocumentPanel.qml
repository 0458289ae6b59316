pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The imported documents: one row each with its remove button, the add button, a hint while
// there are none, and the last import error. The rows are made only as they scroll into view,
// and the list is at most a few rows high, so the conversations above keep their room however
// many documents there are.
Item {
    id: panel

    required property DocumentLibrary library
    signal addRequested()

    // Rows shown before the list scrolls.
    property int visibleRows: 5
    readonly property int rowHeight: 22

    implicitHeight: column.implicitHeight + 2 * Theme.documentPaddingV

    RowCounter {
        id: documentCount
        model: panel.library.documents
    }

    ColumnLayout {
        id: column
        x: Theme.documentPaddingH
        y: Theme.documentPaddingV
        width: parent.width - 2 * Theme.documentPaddingH
        spacing: Theme.documentSpacing

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: qsTr("Documents")
                font: Theme.captionSemibold
                color: Theme.secondary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Button {
                objectName: "addDocumentButton"
                icon.source: "image://themeicon/list-add"
                icon.width: 14
                icon.height: 14
                display: AbstractButton.IconOnly
                padding: 4
                implicitWidth: implicitHeight + 6
                Accessible.name: qsTr("Add Document")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Add a text, Markdown, or PDF document for local search")
                onClicked: panel.addRequested()
            }
        }

        ListView {
            id: documentList
            objectName: "documentList"
            Layout.fillWidth: true
            // Every row has the same height, so the list's height follows the count alone.
            Layout.preferredHeight: Math.min(documentCount.count, panel.visibleRows) * panel.rowHeight
            visible: documentCount.count > 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: panel.library.documents
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Documents")
            ScrollBar.vertical: ScrollBar {
                policy: documentList.contentHeight > documentList.height ? ScrollBar.AsNeeded
                                                                         : ScrollBar.AlwaysOff
            }

            delegate: Item {
                id: documentRow
                objectName: "documentRow"
                required property string documentID
                required property string name
                width: ListView.view.width
                height: panel.rowHeight

                RowLayout {
                    anchors.fill: parent
                    Icon {
                        name: "text-plain"
                        size: 14
                    }
                    Text {
                        objectName: "documentName"
                        Layout.fillWidth: true
                        text: documentRow.name
                        textFormat: Text.PlainText
                        font: Theme.caption
                        color: Theme.foreground
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    ToolButton {
                        objectName: "removeDocumentButton"
                        icon.source: "image://themeicon/window-close"
                        icon.width: 12
                        icon.height: 12
                        icon.color: Theme.secondary
                        display: AbstractButton.IconOnly
                        padding: 2
                        flat: true
                        Accessible.name: qsTr("Remove %1").arg(documentRow.name)
                        onClicked: panel.library.remove(documentRow.documentID)
                    }
                }
            }
        }

        Text {
            objectName: "documentsEmptyHint"
            Layout.fillWidth: true
            visible: documentCount.count === 0
            text: qsTr("Add a document to ask questions about it.")
            font: Theme.caption2
            color: Theme.tertiary
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "documentsError"
            Layout.fillWidth: true
            visible: panel.library.errorMessage.length > 0
            text: panel.library.errorMessage
            textFormat: Text.PlainText
            font: Theme.caption2
            color: Theme.red
            wrapMode: Text.Wrap
        }
    }
}
