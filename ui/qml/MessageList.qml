import QtQuick
import QtQuick.Controls
import Vellicor

// The selected conversation's messages in a column of at most 740, built lazily. It keeps the
// end in view while the user is at the end (as a reply streams, a card or the token line comes
// in, or the list gets shorter), and leaves the view alone once the user has scrolled away;
// "Jump to latest" brings the end back. It opens at the top when it is first built, at the end
// of a conversation switched to, and follows again when the user sends.
ListView {
    id: list

    required property ChatStore store
    property MessageActions actions: null
    readonly property real columnWidth: Math.max(0, Math.min(Theme.columnMaximumWidth, width - 2 * Theme.columnPadding))

    // Whether the view keeps to the end as the content changes.
    property bool following: false
    property bool movingToEnd: false
    readonly property real endY: originY + contentHeight - height - Theme.columnPadding
    readonly property bool atEnd: contentHeight <= height || contentY >= endY - 2

    model: store.messages
    clip: true
    spacing: Theme.messageSpacing
    boundsBehavior: Flickable.StopAtBounds
    // A drag selects text in a message; the wheel, the scroll bar and the keys scroll.
    interactive: false
    activeFocusOnTab: true
    keyNavigationEnabled: false
    reuseItems: false
    cacheBuffer: 400
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Messages")

    header: Item { width: 1; height: Theme.columnPadding }
    footer: Item { width: 1; height: Theme.columnPadding }

    ScrollBar.vertical: ScrollBar {
        policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }

    delegate: MessageRow {
        actions: list.actions
        isLast: index === list.count - 1
        width: list.columnWidth
        x: (list.width - width) / 2
        messageModel: list.model
    }

    function scrollToEnd() {
        if (count === 0)
            return
        movingToEnd = true
        forceLayout()
        positionViewAtIndex(count - 1, ListView.End)
        movingToEnd = false
    }

    function followEnd() {
        following = true
        scrollToEnd()
    }

    onContentHeightChanged: if (following) scrollToEnd()
    onHeightChanged: if (following) scrollToEnd()

    // Set while the user moves the view (wheel, keys, scroll bar), so that only their moves
    // decide whether the view follows.
    property bool scrollingByUser: false
    function userScroll(to: real) {
        scrollingByUser = true
        contentY = Math.max(originY, Math.min(to, originY + contentHeight - height))
        following = atEnd
        scrollingByUser = false
    }
    function scrollBy(dy: real) {
        userScroll(contentY + dy)
    }

    Component.onCompleted: following = atEnd

    Connections {
        target: list.model
        function onRowsInserted(parent, first, last) {
            // The user's own message brings the end back into view.
            if (list.following || Number(list.model.data(list.model.index(last, 0), MessageListModel.RoleRole)) === Records.User)
                list.followEnd()
        }
        function onRowsRemoved() { if (list.following) list.scrollToEnd() }
        function onModelReset() { Qt.callLater(list.followEnd) }
    }

    WheelHandler {
        objectName: "messageWheel"
        target: null
        acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
        onWheel: (event) => {
            const dy = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * 3 * 20
            list.scrollBy(-dy)
        }
    }

    Connections {
        target: list.ScrollBar.vertical
        function onPressedChanged() {
            if (!list.ScrollBar.vertical.pressed)
                list.following = list.atEnd
        }
        function onPositionChanged() {
            if (list.ScrollBar.vertical.pressed)
                list.following = list.atEnd
        }
    }

    Button {
        objectName: "jumpToLatest"
        parent: list
        visible: !list.following && !list.atEnd && list.count > 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        text: qsTr("Jump to latest")
        Accessible.name: text
        onClicked: list.followEnd()
    }

    Keys.onUpPressed: scrollBy(-40)
    Keys.onDownPressed: scrollBy(40)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_PageUp) { scrollBy(-height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_PageDown) { scrollBy(height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_Home) { userScroll(originY); event.accepted = true }
        else if (event.key === Qt.Key_End) { followEnd(); event.accepted = true }
    }
}
