pragma Singleton
import QtQuick

// The one table from the symbol names the window uses to icons of the freedesktop theme.
QtObject {
    readonly property var names: ({
        "square.and.pencil": "document-edit",
        "bubble.left": "view-conversation-balloon",
        "doc.text": "text-plain",
        "plus": "list-add",
        "xmark": "window-close",
        "xmark.circle.fill": "edit-clear",
        "paperclip": "mail-attachment",
        "lock.shield": "object-locked",
        "stop.fill": "media-playback-stop",
        "arrow.up": "arrow-up",
        "person.crop.circle.fill": "user",
        "sparkles": "tools-wizard",
        "sparkles.rectangle.stack": "tools-wizard",
        "checkmark.circle": "dialog-ok-apply",
        "arrow.right.circle": "go-next",
        "gearshape": "configure",
        "exclamationmark.triangle": "dialog-warning",
        "exclamationmark.circle": "dialog-error",
        "photo.badge.exclamationmark": "image-missing"
    })

    function name(symbol: string): string {
        const n = names[symbol]
        return n === undefined ? "" : n
    }
}
