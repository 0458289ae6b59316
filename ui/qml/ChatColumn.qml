import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// The conversation column: the banners, the messages or the placeholder, and the composer.
ColumnLayout {
    id: column
    required property ChatView view
    readonly property alias composer: composer

    function showNotice(message: string, action: string, isFailure: bool) {
        notice.show(message, action, isFailure)
    }

    spacing: 0

    DropArea {
        id: dropArea
        objectName: "dropArea"
        parent: conversationArea
        anchors.fill: parent
        keys: ["text/uri-list", "text/plain"]
        property bool files: true
        onEntered: (drag) => files = drag.hasUrls
        onDropped: (drop) => view.takeDrop(drop)
    }
    // Made while something is dragged over the conversation.
    Loader {
        parent: conversationArea
        anchors.fill: parent
        active: dropArea.containsDrag
        visible: active
        sourceComponent: Rectangle {
            color: Theme.faded(Theme.accent, 0.10)
            border.width: 2
            border.color: Theme.accent
            radius: 8
            Text {
                anchors.centerIn: parent
                text: dropArea.files ? qsTr("Drop an image to attach it, or a text, Markdown or PDF file to add it to the documents")
                                     : qsTr("Drop the text to add it to your message")
                font: Theme.subheadline
                color: Theme.foreground
                width: Math.min(implicitWidth, parent.width - 40)
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    AvailabilityBanner {
        objectName: "availabilityBanner"
        Layout.fillWidth: true
        store: view.store
        models: view.models
        visible: view.store.availabilityMessage.length > 0
    }

    // Made while there is an error to show.
    Loader {
        objectName: "errorBanner"
        Layout.fillWidth: true
        active: view.store.errorMessage.length > 0
        visible: active
        source: active ? "ErrorBanner.qml" : ""
        onLoaded: item.text = Qt.binding(() => view.store.errorMessage)
    }

    RowCounter {
        id: messageCount
        model: view.store.messages
    }

    Loader {
        id: conversationArea
        objectName: "conversationArea"
        Layout.fillWidth: true
        Layout.fillHeight: true
        // The messages' files are loaded with the first message, or soon after the start.
        readonly property bool showsMessages: messageCount.count > 0
        function showContent() {
            if (showsMessages)
                setSource("MessageList.qml",
                          { objectName: "messageList", store: view.store, actions: view.messageActions })
            else
                sourceComponent = placeholder
        }
        onShowsMessagesChanged: showContent()
        Component.onCompleted: showContent()
    }

    // A strip between the messages and the composer, there only while the reader has
    // scrolled away from the end: its button brings the end back, and it takes the foot of
    // the view rather than covering the text being read.
    Item {
        id: jumpStrip
        objectName: "jumpStrip"
        readonly property bool wanted: conversationArea.item !== null
                                       && conversationArea.item.awayFromEnd === true
        Layout.fillWidth: true
        Layout.preferredHeight: wanted ? jumpButton.implicitHeight + 2 * Theme.jumpStripPadding : 0

        // Where the messages are cut off.
        Rectangle {
            visible: jumpStrip.wanted
            width: parent.width
            height: 1
            color: Theme.faded(Theme.quaternary, 0.6)
        }

        // The notice over the foot of the conversation, made the first time there is one.
        Item {
            id: noticeSlot
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: 10
            width: notice.made ? Math.min(notice.made.implicitWidth, parent.width - 40) : 0
            height: notice.made ? notice.made.implicitHeight : 0
        }
        LazyObject {
            id: notice
            parentItem: noticeSlot
            source: "NoticeBar.qml"
            properties: () => ({ objectName: "notice", width: Qt.binding(() => noticeSlot.width) })
            function show(message: string, action: string, isFailure: bool) {
                instance().show(message, action, isFailure)
            }
        }
        Connections {
            target: notice.made
            function onActionTriggered() {
                view.conversationActions.undoDelete()
                view.focusEditor()
            }
            function onExpired() { view.conversationActions.forgetDeleted() }
        }

        // Made while the strip is wanted.
        Loader {
            id: jumpButton
            anchors.centerIn: parent
            active: jumpStrip.wanted
            visible: active
            sourceComponent: Button {
                id: jumpControl
                objectName: "jumpToLatest"
                topPadding: 7
                bottomPadding: 7
                leftPadding: 14
                rightPadding: 16
                text: qsTr("Jump to latest")
                Accessible.name: text
                Accessible.description: qsTr("Scrolls to the newest message")
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: qsTr("Jump to latest (End in the message list)")
                onClicked: {
                    conversationArea.item.followEnd()
                    view.focusEditor()
                }
                contentItem: Row {
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow-down"
                        color: jumpLabel.color
                    }
                    Text {
                        id: jumpLabel
                        anchors.verticalCenter: parent.verticalCenter
                        text: jumpControl.text
                        font: Theme.subheadline
                        color: Theme.textOnAccent
                    }
                }
                background: Rectangle {
                    objectName: "jumpBackground"
                    implicitHeight: 32
                    radius: height / 2
                    color: jumpControl.down ? Qt.darker(Theme.accentFill, 1.15)
                           : jumpControl.hovered ? Qt.darker(Theme.accentFill, 1.07) : Theme.accentFill
                    border.width: jumpControl.visualFocus ? 2 : 0
                    border.color: Theme.focusRing
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.quaternary
    }

    Composer {
        id: composer
        objectName: "composer"
        Layout.fillWidth: true
        store: view.store
        onAttachImageRequested: view.selectingImage = true
        onDropped: (drop) => view.takeDrop(drop)
    }

    Component {
        id: placeholder
        EmptyChatPlaceholder {
            objectName: "placeholder"
        }
    }
}
