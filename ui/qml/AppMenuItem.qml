import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vellicor

// A menu entry that shows its action's keyboard shortcut beside its title.
MenuItem {
    id: item

    readonly property string shortcutText: action && action.shortcut !== undefined ? String(action.shortcut) : ""

    Accessible.name: text.replace("&", "")
    Accessible.description: shortcutText

    contentItem: RowLayout {
        spacing: 24
        opacity: item.enabled ? 1.0 : 0.5
        Text {
            Layout.fillWidth: true
            text: item.text.replace("&", "")
            font: Theme.body
            color: Theme.foreground
        }
        Text {
            objectName: "menuShortcut"
            visible: item.shortcutText.length > 0
            text: item.shortcutText
            font: Theme.caption
            color: Theme.secondary
        }
    }
}
