import QtQuick
import QtQuick.Controls.Fusion
import Vellicor

// The message editor's usual editing menu; its Paste goes the way Ctrl+V goes.
Menu {
    id: menu

    required property TextArea editor
    required property Composer composer

    objectName: "editorMenu"
    onClosed: editor.forceActiveFocus()
    MenuItem {
        text: qsTr("Cut")
        enabled: menu.editor.selectedText.length > 0
        onTriggered: menu.editor.cut()
    }
    MenuItem {
        text: qsTr("Copy")
        enabled: menu.editor.selectedText.length > 0
        onTriggered: menu.editor.copy()
    }
    MenuItem {
        objectName: "editorPaste"
        text: qsTr("Paste")
        onTriggered: menu.composer.paste()
    }
    MenuSeparator {}
    MenuItem {
        text: qsTr("Select All")
        enabled: menu.editor.length > 0
        onTriggered: menu.editor.selectAll()
    }
}
