import QtQuick
import QtQuick.Controls
import QtQuick.Window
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
    title: store.selectedTitle.length > 0 ? store.selectedTitle : "Vellicor"
    color: Theme.background

    // Under a dark scheme the controls take the application's palette as well, the one the
    // window's own colours follow, so that both are dark.
    Component.onCompleted: {
        if (!Theme.dark)
            return
        for (const role of ["window", "windowText", "base", "alternateBase", "text", "button", "buttonText",
                            "light", "midlight", "mid", "dark", "shadow", "highlight", "highlightedText",
                            "placeholderText"]) {
            palette[role] = Theme.systemPalette[role]
            palette.disabled[role] = Theme.disabledSystemPalette[role]
        }
    }

    menuBar: MenuBar {
        Menu {
            title: qsTr("&File")
            Action {
                objectName: "newChatAction"
                text: qsTr("New Chat")
                shortcut: "Ctrl+N"
                onTriggered: window.store.newConversation()
            }
            MenuSeparator {}
            Action {
                objectName: "addModelAction"
                text: qsTr("Add Model File…")
                enabled: window.modelSetup !== null
                onTriggered: modelDialogs.addModelFile()
            }
            Action {
                objectName: "downloadModelAction"
                text: qsTr("Download Model…")
                enabled: window.modelSetup !== null
                onTriggered: modelDialogs.downloadModel()
            }
            Action {
                objectName: "engineSettingsAction"
                text: qsTr("Engine Settings…")
                enabled: window.engineControl !== null
                onTriggered: modelDialogs.engineSettings()
            }
            MenuSeparator {}
            Action {
                text: qsTr("&Quit")
                shortcut: StandardKey.Quit
                onTriggered: Qt.quit()
            }
        }
    }

    ChatView {
        objectName: "chatView"
        anchors.fill: parent
        store: window.store
        models: window.modelSetup ? modelDialogs : null
    }

    ModelDialogs {
        id: modelDialogs
        objectName: "modelDialogs"
        setup: window.modelSetup
        engine: window.engineControl
    }
}
