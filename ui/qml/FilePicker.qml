import QtQuick
import QtQuick.Dialogs

// A file dialog, in a file of its own so that the dialogs module and its libraries are loaded
// when a picker is first opened, not at start.
FileDialog {
    // Picks a file to write rather than one to read.
    property bool saving: false
    // The chat an export picker is for.
    property string conversationID

    fileMode: saving ? FileDialog.SaveFile : FileDialog.OpenFile
}
