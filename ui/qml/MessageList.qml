import QtQuick
import QtQuick.Controls
import Vellicor

// The selected conversation's messages in a column of at most 740, built lazily. Keeps the end
// in view whenever the last message's text or the number of messages changes, but opens at the
// top when it is first built.
ListView {
    id: list

    required property ChatStore store
    readonly property real columnWidth: Math.max(0, Math.min(Theme.columnMaximumWidth, width - 2 * Theme.columnPadding))

    // The two values the list follows, as last seen.
    property int followedCount: 0
    property string followedText: ""

    model: store.messages
    clip: true
    spacing: Theme.messageSpacing
    boundsBehavior: Flickable.StopAtBounds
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
        width: list.columnWidth
        x: (list.width - width) / 2
    }

    function lastText(): string {
        const n = model.rowCount()
        return n > 0 ? model.data(model.index(n - 1, 0), MessageListModel.TextRole) : ""
    }

    function follow() {
        const n = model.rowCount()
        const t = lastText()
        if (n === followedCount && t === followedText)
            return
        followedCount = n
        followedText = t
        Qt.callLater(scrollToEnd)
    }

    function scrollToEnd() {
        if (count === 0)
            return
        // Rows lay out their parts lazily; the last one must have its new height first.
        positionViewAtIndex(count - 1, ListView.End)
        const last = itemAtIndex(count - 1)
        if (last) {
            last.relayout()
            forceLayout()
            positionViewAtIndex(count - 1, ListView.End)
        }
    }

    Component.onCompleted: {
        followedCount = model.rowCount()
        followedText = lastText()
    }

    Connections {
        target: list.model
        function onDataChanged() { list.follow() }
        function onRowsInserted() { list.follow() }
        function onRowsRemoved() { list.follow() }
        function onModelReset() { list.follow() }
    }

    // Scrolling by keyboard.
    function scrollBy(dy: real) {
        contentY = Math.max(originY, Math.min(contentY + dy, originY + contentHeight - height))
    }
    Keys.onUpPressed: scrollBy(-40)
    Keys.onDownPressed: scrollBy(40)
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_PageUp) { scrollBy(-height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_PageDown) { scrollBy(height * 0.9); event.accepted = true }
        else if (event.key === Qt.Key_Home) { positionViewAtBeginning(); event.accepted = true }
        else if (event.key === Qt.Key_End) { positionViewAtEnd(); event.accepted = true }
    }
}
