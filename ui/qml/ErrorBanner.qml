import QtQuick
import QtQuick.Layouts
import Vellicor

// The store's last error, until an operation clears or replaces it.
Rectangle {
    id: banner

    property string text

    color: Theme.faded(Theme.red, Theme.errorBannerOpacity)
    implicitHeight: row.implicitHeight + 2 * Theme.bannerPadding
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        x: Theme.bannerPadding
        y: Theme.bannerPadding
        width: parent.width - 2 * Theme.bannerPadding
        spacing: 8
        Icon {
            Layout.alignment: Qt.AlignTop
            name: "dialog-error"
        }
        Text {
            objectName: "errorText"
            Layout.fillWidth: true
            text: banner.text
            textFormat: Text.PlainText
            font: Theme.subheadline
            color: Theme.foreground
            wrapMode: Text.Wrap
        }
    }
}
