import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellicor

// Why the on-device model cannot be used, when it was last checked, and a way to check now.
Rectangle {
    id: banner

    required property ChatStore store
    readonly property bool notReady: store.modelAvailability === Availability.ModelNotReady

    color: Theme.faded(Theme.orange, Theme.availabilityBannerOpacity)
    implicitHeight: column.implicitHeight + 2 * Theme.bannerPadding

    ColumnLayout {
        id: column
        x: Theme.bannerPadding
        y: Theme.bannerPadding
        width: parent.width - 2 * Theme.bannerPadding
        spacing: Theme.bannerSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.bannerFirstLineSpacing
            BusyIndicator {
                objectName: "readinessSpinner"
                Layout.alignment: Qt.AlignTop
                visible: banner.notReady
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                // The style's own padding would leave a speck of the ring at this size.
                padding: 0
                Accessible.name: qsTr("Checking model readiness")
            }
            Icon {
                objectName: "unavailableIcon"
                Layout.alignment: Qt.AlignTop
                visible: !banner.notReady
                name: "dialog-warning"
            }
            Text {
                objectName: "availabilityText"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                text: banner.store.availabilityMessage
                textFormat: Text.PlainText
                font: Theme.subheadline
                color: Theme.foreground
                wrapMode: Text.Wrap
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                objectName: "checkedAtText"
                Layout.fillWidth: true
                text: qsTr("Checked at %1 · Checking every 10 seconds")
                          .arg(Formatter.timeOfDay(banner.store.lastAvailabilityCheck))
                font: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
            }
            Button {
                objectName: "checkNowButton"
                text: qsTr("Check Now")
                Accessible.name: text
                onClicked: banner.store.refreshAvailability()
            }
        }

        Text {
            objectName: "notReadyLine"
            Layout.fillWidth: true
            visible: banner.notReady
            text: qsTr("The engine does not report loading progress to this app.")
            font: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
}
