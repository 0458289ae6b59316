import QtQuick
import QtQuick.Controls.Fusion

// Turns while the engine is getting the model ready. A file of its own, loaded the first time
// it is shown.
BusyIndicator {
    objectName: "readinessSpinner"
    running: true
    implicitWidth: 18
    implicitHeight: 18
    // The style's own padding would leave a speck of the ring at this size.
    padding: 0
    Accessible.name: qsTr("Checking model readiness")
}
