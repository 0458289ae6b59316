import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import QtQuick.Templates as T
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
    // The style's handle, as it draws it between side-by-side parts.
    handle: Rectangle {
        implicitWidth: 2
        implicitHeight: view.height
        color: T.SplitHandle.pressed ? view.palette.dark
                                     : (enabled && T.SplitHandle.hovered ? view.palette.midlight : view.palette.mid)
    }
    // The sidebar's width from the last run (0: the usual one), and its changes.
    property int sidebarWidth: 0
    signal sidebarResized(int width)

    function focusEditor() {
        if (view.column)
            view.column.composer.focusEditor()
        else
            view.editorFocusWanted = true // the column is made right after the rest
    }
    property bool editorFocusWanted: false
    function focusSearch() { sidebar.focusSearch() }
    function renameSelected() { sidebar.renameSelected() }
    function exportSelected() { exportChat(view.store.selectedID) }
    function deleteSelected() { view.conversationActions.remove(view.store.selectedID) }

    // What is dropped on the conversation or the composer: an image becomes the pending image,
    // a text, Markdown or PDF file is added to the documents, and text goes to the message.
    function takeDrop(drop) {
        if (drop.hasUrls) {
            for (const file of drop.urls) {
                const kind = FileTypes.kindOf(file)
                if (kind === FileTypes.Image)
                    view.column.composer.attachImage(file)
                else if (kind === FileTypes.Document)
                    view.store.library.add(file)
            }
        } else if (drop.hasText) {
            view.column.composer.dropText(drop.text)
        }
        drop.accept(Qt.CopyAction)
        view.focusEditor()
    }

    function exportChat(id: string) {
        const picker = exportPicker.instance()
        picker.conversationID = id
        picker.selectedFile = FileTypes.documentsFolder + "/" + view.exporter.suggestedFileName(id)
        picker.open()
    }


    readonly property ConversationActions conversationActions: ConversationActions {
        store: view.store
        onDeletedChanged: if (canUndoDelete)
            view.column.showNotice(qsTr("Deleted “%1”").arg(deletedTitle), qsTr("Undo"), false)
    }

    readonly property ChatExporter exporter: ChatExporter {
        store: view.store
    }

    readonly property MessageActions messageActions: MessageActions {
        store: view.store
    }

    Sidebar {
        id: sidebar
        objectName: "sidebar"
        actions: view.conversationActions
        onExportRequested: (id) => view.exportChat(id)
        SplitView.minimumWidth: Theme.sidebarMinimumWidth
        SplitView.preferredWidth: view.sidebarWidth > 0 ? view.sidebarWidth : Theme.sidebarIdealWidth
        onWidthChanged: view.sidebarResized(width)
        store: view.store
        models: view.models
        onAddDocumentRequested: view.selectingDocument = true
        onEditorWanted: view.focusEditor()
    }

    // The conversation column comes from a file of its own: at start its files load while the
    // rest of the window is being made.
    Loader {
        id: detail
        SplitView.fillWidth: true
        Component.onCompleted: setSource("ChatColumn.qml", { objectName: "detail", view: view })
        onLoaded: if (view.editorFocusWanted) view.focusEditor()
    }
    // Not typed: naming its type here would load its files with this one's.
    readonly property Item column: detail.item

    // Readies the message list's files while the window waits for the first message.
    property Component messageListType: null
    Timer {
        interval: 500
        running: true
        onTriggered: view.messageListType = Qt.createComponent("MessageList.qml", Component.Asynchronous)
    }


    // Keeps the availability texts current while the window is shown.
    Timer {
        objectName: "availabilityTimer"
        interval: 10000
        repeat: true
        running: true
        onTriggered: view.store.refreshAvailability()
    }

    LazyObject {
        id: imagePicker
        parentItem: view
        source: "FilePicker.qml"
        properties: () => ({
            objectName: "imagePicker",
            title: qsTr("Attach an image"),
            nameFilters: FileTypes.imageFilters,
            currentFolder: FileTypes.picturesFolder
        })
    }
    Connections {
        target: imagePicker.made
        function onAccepted() {
            view.selectingImage = false
            view.column.composer.attachImage(imagePicker.made.selectedFile)
        }
        function onRejected() { view.selectingImage = false }
    }

    LazyObject {
        id: documentPicker
        parentItem: view
        source: "FilePicker.qml"
        properties: () => ({
            objectName: "documentPicker",
            title: qsTr("Add a document"),
            nameFilters: FileTypes.documentFilters,
            currentFolder: FileTypes.documentsFolder
        })
    }
    Connections {
        target: documentPicker.made
        function onAccepted() {
            view.selectingDocument = false
            // The import runs on; its outcome shows in the document panel.
            view.store.library.add(documentPicker.made.selectedFile)
        }
        function onRejected() { view.selectingDocument = false }
    }

    LazyObject {
        id: exportPicker
        parentItem: view
        source: "FilePicker.qml"
        properties: () => ({
            objectName: "exportPicker",
            title: qsTr("Export chat as Markdown"),
            saving: true,
            defaultSuffix: "md",
            nameFilters: [qsTr("Markdown (%1)").arg(FileTypes.caseInsensitivePattern("md"))],
            currentFolder: FileTypes.documentsFolder
        })
    }
    Connections {
        target: exportPicker.made
        function onAccepted() {
            const picker = exportPicker.made
            if (view.exporter.exportChat(picker.conversationID, picker.selectedFile))
                view.column.showNotice(qsTr("Exported to %1").arg(Formatter.fileName(picker.selectedFile)), "", false)
            else
                view.column.showNotice(view.exporter.errorMessage, "", true)
        }
    }

    onSelectingImageChanged: if (selectingImage) imagePicker.instance().open()
    onSelectingDocumentChanged: if (selectingDocument) documentPicker.instance().open()
}
