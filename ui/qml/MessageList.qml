import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// The selected conversation's messages in a column of at most 740, built lazily. It keeps the
// end in view while the user is at the end (as a reply streams, a card or the token line comes
// in, or the list gets shorter), and leaves the view alone once the user has scrolled away;
// the conversation view then offers "Jump to latest", which brings the end back. A conversation opens at its end, whether the list is
// built for it (at start, after the placeholder) or switches to it, and the view follows again
// when the user sends.
ListView {
    id: list

    required property ChatStore store
    property MessageActions actions: null
    readonly property real columnWidth: Math.max(0, Math.min(Theme.columnMaximumWidth, width - 2 * Theme.columnPadding))

    // Whether the view keeps to the end as the content changes.
    property bool following: false
    property bool movingToEnd: false
    readonly property real endY: originY + contentHeight - height
    readonly property bool atEnd: contentHeight <= height || contentY >= endY - 2
    // Whether to offer the way back to the end: the reader has scrolled away from it.
    readonly property bool awayFromEnd: !following && !atEnd && count > 0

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
        viewTop: list.contentY
        viewBottom: list.contentY + list.height
        width: list.columnWidth
        x: (list.width - width) / 2
        messageModel: list.model
    }

    // Puts the foot of the last row, and the padding below it, at the foot of the view. The
    // place comes from the last row itself rather than from the list's estimate of its length:
    // with rows of very different heights the estimate changes as rows are built, and a view
    // that moved on each change would never come to rest.
    function scrollToEnd() {
        if (count === 0)
            return
        movingToEnd = true
        forceLayout()
        let last = itemAtIndex(count - 1)
        if (!last) {
            positionViewAtIndex(count - 1, ListView.End)
            last = itemAtIndex(count - 1)
        }
        if (last) {
            const end = last.y + last.height + (footerItem ? footerItem.height : 0)
            const target = Math.max(originY, end - height)
            if (Math.abs(contentY - target) > 0.5)
                contentY = target
        }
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
        // Whether the reader meant the end, decided before the move: the move builds and
        // measures the rows it reaches, and a view still following would go back to the end.
        const end = endY
        following = to >= end - 2
        contentY = Math.max(originY, Math.min(to, end))
        scrollingByUser = false
    }
    function scrollBy(dy: real) {
        userScroll(contentY + dy)
    }

    // The rows are measured as they are built (a message's text is drawn at the next polish), so
    // the view goes on following until the user moves it: each change of the content height
    // puts the end back in view.
    Component.onCompleted: Qt.callLater(followEnd)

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

    Keys.onUpPressed: scrollBy(-40)
    Keys.onDownPressed: scrollBy(40)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_PageUp) { scrollBy(-height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_PageDown) { scrollBy(height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_Home) {
            following = false
            positionViewAtBeginning()
            event.accepted = true
        }
        else if (event.key === Qt.Key_End) { followEnd(); event.accepted = true }
    }
}
