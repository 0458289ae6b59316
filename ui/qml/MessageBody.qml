pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// A message's text drawn from its Markdown: text that selects as one for the whole message (a
// long one drawn in several text items), with a label and a Copy button on each code block, and
// a note with a copy button when the message is too long to show in full. The text is read by
// the document from the model, never here.
Item {
    id: body
    objectName: "messageBody"

    required property var messageModel
    required property int row
    readonly property alias empty: doc.empty
    readonly property alias document: doc
    readonly property alias selectedText: doc.selectedText
    // The text as shown, without its marks: what a screen reader says (kept by the document,
    // never read from the text items on each change).
    readonly property alias plainText: doc.plainText
    // The part of the list in view, in this item's coordinates. Text items, boxes and code
    // headers far from it are hidden, so that a long reply's frames draw only what can be seen;
    // the band moves in steps, so that scrolling re-checks them only now and then.
    property real viewTop: -Infinity
    property real viewBottom: Infinity
    readonly property real bandTop: Number.isFinite(viewTop) ? (Math.floor(viewTop / bandStep) - 1) * bandStep : -Infinity
    readonly property real bandBottom: Number.isFinite(viewBottom) ? (Math.ceil(viewBottom / bandStep) + 1) * bandStep : Infinity
    readonly property real bandStep: 256

    implicitHeight: doc.contentHeight + (cutNote.visible ? cutNote.height + 6 : 0)

    function copySelection(): bool {
        return doc.copySelection()
    }

    // The text items, one below the other.
    Item {
        id: chunks
        width: body.width
        height: doc.contentHeight
    }

    MessageDocument {
        id: doc
        container: chunks
        model: body.messageModel
        row: body.row
        font: Theme.body
        foreground: Theme.foreground
        secondary: Theme.secondary
        linkColor: Theme.accent
        codeBackground: Theme.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0.1, 0.1, 0.2, 0.06)
        lineColor: Theme.dark ? Qt.rgba(1, 1, 1, 0.18) : Qt.rgba(0, 0, 0, 0.16)

        chunk: Component {
            TextEdit {
                id: edit
                objectName: "messageText"
                // Set by the document: what to draw behind this text, and its code headers.
                property QtObject boxes: null
                property QtObject codeBlocks: null
                width: chunks.width
                visible: y + height >= body.bandTop && y <= body.bandBottom
                textFormat: TextEdit.RichText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                persistentSelection: true
                wrapMode: TextEdit.Wrap
                font: Theme.body
                color: Theme.foreground
                selectionColor: Theme.faded(Theme.accent, 0.35)
                selectedTextColor: Theme.foreground
                Accessible.role: Accessible.StaticText
                onLinkActivated: (link) => LinkOpener.open(link)
                // Losing focus to another message clears this one's selection.
                onActiveFocusChanged: if (!activeFocus) doc.deselectAll()
                Keys.onPressed: (event) => {
                    if (event.matches(StandardKey.SelectAll)) {
                        doc.selectAll()
                        event.accepted = true
                    } else if (event.matches(StandardKey.Copy)) {
                        if (!body.copySelection())
                            doc.copySource()
                        event.accepted = true
                    }
                }

                HoverHandler {
                    cursorShape: edit.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
                }
                // A drag that leaves this text goes on selecting in the ones it reaches.
                PointHandler {
                    acceptedButtons: Qt.LeftButton
                    onActiveChanged: if (active) doc.beginSelection(edit)
                    onPointChanged: if (active) doc.extendSelection(edit, point.scenePosition)
                }

                // Behind the text: code blocks' backgrounds, rules, and tables' grids.
                Repeater {
                    model: edit.boxes
                    delegate: Item {
                        id: shape
                        required property var box
                        visible: edit.y + y + height >= body.bandTop && edit.y + y <= body.bandBottom
                        z: -1
                        x: box.x
                        y: box.y
                        width: box.width
                        height: box.height
                        readonly property bool table: box.kind === "table"
                        Rectangle {
                            anchors.fill: parent
                            visible: !shape.table
                            radius: shape.box.kind === "quote" ? width / 2 : 0
                            color: shape.box.kind === "code" ? doc.codeBackground
                                   : shape.box.kind === "quote" ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.28) : Qt.rgba(0, 0, 0, 0.20))
                                   : doc.lineColor
                        }
                        Rectangle {
                            visible: shape.table
                            width: parent.width
                            height: shape.box.rows.length > 0 ? shape.box.rows[0] : parent.height
                            color: doc.codeBackground
                        }
                        Rectangle {
                            visible: shape.table
                            anchors.fill: parent
                            color: "transparent"
                            border.width: 1
                            border.color: doc.lineColor
                        }
                        Repeater {
                            model: shape.table ? shape.box.rows : []
                            Rectangle {
                                required property real modelData
                                y: modelData
                                width: shape.width
                                height: 1
                                color: doc.lineColor
                            }
                        }
                        Repeater {
                            model: shape.table ? shape.box.columns : []
                            Rectangle {
                                required property real modelData
                                x: modelData
                                width: 1
                                height: shape.height
                                color: doc.lineColor
                            }
                        }
                    }
                }

                // Each code block's header: its language and a button that copies its code.
                Repeater {
                    model: edit.codeBlocks
                    delegate: Item {
                        id: header
                        required property var box
                        visible: edit.y + y + height >= body.bandTop && edit.y + y <= body.bandBottom
                        objectName: "codeHeader"
                        x: box.x
                        y: box.y
                        width: box.width
                        height: doc.codeHeaderHeight + 8
                        Text {
                            objectName: "codeLanguage"
                            x: 10
                            y: 7
                            text: header.box.language
                            textFormat: Text.PlainText
                            font: Theme.caption2
                            color: Theme.secondary
                        }
                        Button {
                            id: copyCode
                            objectName: "copyCodeButton"
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            y: 3
                            flat: true
                            padding: 3
                            leftPadding: 8
                            rightPadding: 8
                            font: Theme.caption2
                            text: copied.running ? qsTr("Copied") : qsTr("Copy")
                            Accessible.name: qsTr("Copy code")
                            onClicked: {
                                doc.copyCode(header.box.index)
                                copied.restart()
                            }
                            Timer { id: copied; interval: 1500 }
                        }
                    }
                }
            }
        }
    }

    Row {
        id: cutNote
        objectName: "cutNote"
        visible: doc.cut
        y: doc.contentHeight + 6
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("This message is too long to show in full: the first %1 of %2 characters are shown.")
                  .arg(Formatter.count(doc.shownLength)).arg(Formatter.count(doc.fullLength))
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
            width: Math.min(implicitWidth, body.width - copyWhole.width - 8)
        }
        Button {
            id: copyWhole
            objectName: "copyWholeButton"
            text: qsTr("Copy whole message")
            font: Theme.caption
            onClicked: doc.copySource()
        }
    }
}
