import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vellicor

// The window's content: the sidebar and the conversation with its banners and the composer.
SplitView {
    id: view

    required property ChatStore store
    property ModelDialogs models: null
    // True while a picker is open.
    property bool selectingImage: false
    property bool selectingDocument: false

    orientation: Qt.Horizontal

    Sidebar {
        objectName: "sidebar"
        SplitView.minimumWidth: Theme.sidebarMinimumWidth
        SplitView.preferredWidth: Theme.sidebarIdealWidth
        store: view.store
        models: view.models
        onAddDocumentRequested: view.selectingDocument = true
    }

    ColumnLayout {
        objectName: "detail"
        SplitView.fillWidth: true
        spacing: 0

        AvailabilityBanner {
            objectName: "availabilityBanner"
            Layout.fillWidth: true
            store: view.store
            models: view.models
            visible: view.store.availabilityMessage.length > 0
        }

        ErrorBanner {
            objectName: "errorBanner"
            Layout.fillWidth: true
            text: view.store.errorMessage
            visible: view.store.errorMessage.length > 0
        }

        RowCounter {
            id: messageCount
            model: view.store.messages
        }

        Loader {
            id: conversationArea
            objectName: "conversationArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: messageCount.count > 0 ? messageList : placeholder
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.quaternary
        }

        Composer {
            objectName: "composer"
            Layout.fillWidth: true
            store: view.store
            onAttachImageRequested: view.selectingImage = true
        }
    }

    Component {
        id: messageList
        MessageList {
            objectName: "messageList"
            store: view.store
        }
    }

    Component {
        id: placeholder
        EmptyChatPlaceholder {
            objectName: "placeholder"
        }
    }

    // Keeps the availability texts current while the window is shown.
    Timer {
        objectName: "availabilityTimer"
        interval: 10000
        repeat: true
        running: true
        onTriggered: view.store.refreshAvailability()
    }

    FileDialog {
        id: imagePicker
        objectName: "imagePicker"
        title: qsTr("Attach an image")
        fileMode: FileDialog.OpenFile
        nameFilters: FileTypes.imageFilters
        currentFolder: FileTypes.picturesFolder
        onAccepted: {
            view.selectingImage = false
            view.store.attachImage(selectedFile)
        }
        onRejected: view.selectingImage = false
    }

    FileDialog {
        id: documentPicker
        objectName: "documentPicker"
        title: qsTr("Add a document")
        fileMode: FileDialog.OpenFile
        nameFilters: FileTypes.documentFilters
        currentFolder: FileTypes.documentsFolder
        onAccepted: {
            view.selectingDocument = false
            // The import runs on; its outcome shows in the document panel.
            view.store.library.add(selectedFile)
        }
        onRejected: view.selectingDocument = false
    }

    onSelectingImageChanged: if (selectingImage) imagePicker.open()
    onSelectingDocumentChanged: if (selectingDocument) documentPicker.open()
}
