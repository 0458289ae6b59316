import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// The application's one window: the chat view, its minimum size and the New Chat command.
ApplicationWindow {
    id: window

    required property ChatStore store
    // Getting and choosing models; the application sets it, a window without it only explains.
    property ModelSetup modelSetup: null
    property EngineControl engineControl: null

    // The minimum is the content's: the menu bar comes on top of it.
    minimumWidth: 760
    minimumHeight: 520 + (menuBar ? menuBar.implicitHeight : 0)
    width: Math.max(minimumWidth, Math.min(1120, Screen.desktopAvailableWidth - 80))
    height: Math.max(minimumHeight, Math.min(760, Screen.desktopAvailableHeight - 80))
    x: Screen.virtualX + (Screen.desktopAvailableWidth - width) / 2
    y: Screen.virtualY + (Screen.desktopAvailableHeight - height) / 2
    visible: true
    title: store.selectedTitle.length > 0 ? Formatter.isolated(store.selectedTitle) : "Vellicor"

    // The size and place of the last run, kept within the screen as it is now.
    readonly property WindowSettings remembered: WindowSettings {}
    property bool geometryRestored: false
    function restoreGeometry() {
        if (!remembered.known) {
            geometryRestored = true
            return
        }
        const g = remembered.geometry
        width = Math.max(minimumWidth, Math.min(g.width, Screen.desktopAvailableWidth))
        height = Math.max(minimumHeight, Math.min(g.height, Screen.desktopAvailableHeight))
        x = Math.max(Screen.virtualX, Math.min(g.x, Screen.virtualX + Screen.desktopAvailableWidth - width))
        y = Math.max(Screen.virtualY, Math.min(g.y, Screen.virtualY + Screen.desktopAvailableHeight - height))
        if (remembered.maximized)
            visibility = Window.Maximized
        geometryRestored = true
    }
    function noteGeometry() {
        if (!geometryRestored)
            return
        remembered.maximized = visibility === Window.Maximized || visibility === Window.FullScreen
        if (visibility === Window.Windowed)
            remembered.geometry = Qt.rect(x, y, width, height)
        saveTimer.restart()
    }
    onWidthChanged: noteGeometry()
    onHeightChanged: noteGeometry()
    onXChanged: noteGeometry()
    onYChanged: noteGeometry()
    onVisibilityChanged: noteGeometry()
    Timer {
        id: saveTimer
        interval: 800
        onTriggered: window.remembered.save()
    }
    color: Theme.background

    // Under a dark scheme the controls take the application's palette as well, the one the
    // window's own colours follow, so that both are dark.
    Component.onCompleted: {
        restoreGeometry()
        chatView.focusEditor() // typing goes to the message from the first key on
        if (!Theme.dark)
            return
        for (const role of ["window", "windowText", "base", "alternateBase", "text", "button", "buttonText",
                            "light", "midlight", "mid", "dark", "shadow", "highlight", "highlightedText",
                            "placeholderText"]) {
            palette[role] = Theme.systemPalette[role]
            palette.disabled[role] = Theme.disabledSystemPalette[role]
        }
    }

    // The menu bar's commands, with their shortcuts, are there from the start; a menu's entries
    // are made when it first opens, from files loaded then, as the window's first frame shows
    // only the menus' titles.
    menuBar: MenuBar {
        Menu {
            id: fileMenu
            objectName: "fileMenu"
            title: qsTr("&File")
            onAboutToShow: window.fillMenu(fileMenu, [
                [newChatAction, findAction, renameAction, exportAction, deleteAction],
                [addModelAction, downloadModelAction, engineSettingsAction],
                [quitAction]
            ])
        }
        Menu {
            id: replyMenu
            objectName: "replyMenu"
            title: qsTr("&Reply")
            onAboutToShow: window.fillMenu(replyMenu, [[regenerateAction, stopAction]])
        }
    }
    function fillMenu(menu: Menu, groups: list<var>) {
        if (menu.count > 0)
            return
        const separator = Qt.createComponent("AppMenuSeparator.qml")
        menu.delegate = Qt.createComponent("AppMenuItem.qml")
        groups.forEach((group, index) => {
            if (index > 0)
                menu.addItem(separator.createObject(null))
            for (const action of group)
                menu.addAction(action)
        })
    }

    Action {
        id: newChatAction
        objectName: "newChatAction"
        text: qsTr("New Chat")
        shortcut: "Ctrl+N"
        onTriggered: {
            window.store.newConversation()
            chatView.focusEditor()
        }
    }
    Action {
        id: findAction
        objectName: "findAction"
        text: qsTr("Find in Chats")
        shortcut: "Ctrl+F"
        onTriggered: chatView.focusSearch()
    }
    Action {
        id: renameAction
        objectName: "renameAction"
        text: qsTr("Rename Chat")
        shortcut: "F2"
        onTriggered: chatView.renameSelected()
    }
    Action {
        id: exportAction
        objectName: "exportAction"
        text: qsTr("Export Chat…")
        shortcut: "Ctrl+E"
        onTriggered: chatView.exportSelected()
    }
    Action {
        id: deleteAction
        objectName: "deleteAction"
        text: qsTr("Delete Chat")
        shortcut: "Ctrl+Shift+Backspace"
        onTriggered: chatView.deleteSelected()
    }
    Action {
        id: addModelAction
        objectName: "addModelAction"
        text: qsTr("Add Model File…")
        enabled: window.modelSetup !== null
        onTriggered: modelDialogs.addModelFile()
    }
    Action {
        id: downloadModelAction
        objectName: "downloadModelAction"
        text: qsTr("Download Model…")
        enabled: window.modelSetup !== null
        onTriggered: modelDialogs.downloadModel()
    }
    Action {
        id: engineSettingsAction
        objectName: "engineSettingsAction"
        text: qsTr("Engine Settings…")
        enabled: window.engineControl !== null
        onTriggered: modelDialogs.engineSettings()
    }
    Action {
        id: quitAction
        objectName: "quitAction"
        text: qsTr("&Quit")
        shortcut: "Ctrl+Q"
        onTriggered: window.close()
    }
    Action {
        id: regenerateAction
        objectName: "regenerateAction"
        text: qsTr("Regenerate Reply")
        shortcut: "Ctrl+R"
        enabled: chatView.messageActions.ready
        onTriggered: chatView.messageActions.regenerateLast()
    }
    Action {
        id: stopAction
        objectName: "stopAction"
        text: qsTr("Stop Reply")
        shortcut: "Esc"
        enabled: window.store.isGenerating
        onTriggered: {
            window.store.stopGeneration()
            chatView.focusEditor()
        }
    }

    // Chats that could not be saved are lost at quit: say so first, and let the user stay.
    property bool quitAnyway: false
    onClosing: close => {
        if (window.store.hasUnsavedChats && !window.quitAnyway) {
            close.accepted = false
            unsavedDialog.instance().open()
            return
        }
        remembered.save()
    }

    LazyObject {
        id: unsavedDialog
        parentItem: window.contentItem
        source: "UnsavedChatsDialog.qml"
        properties: () => ({ store: window.store })
    }
    Connections {
        target: unsavedDialog.made
        function onQuitChosen() {
            window.quitAnyway = true
            window.close()
        }
    }

    ChatView {
        id: chatView
        objectName: "chatView"
        anchors.fill: parent
        store: window.store
        sidebarWidth: window.remembered.sidebarWidth
        onSidebarResized: (width) => {
            window.remembered.sidebarWidth = width
            saveTimer.restart()
        }
        models: window.modelSetup ? modelDialogs : null
    }

    ModelDialogs {
        id: modelDialogs
        objectName: "modelDialogs"
        setup: window.modelSetup
        engine: window.engineControl
    }
}
