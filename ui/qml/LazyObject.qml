import QtQuick

// An object made the first time it is wanted, as a child of parentItem, and kept from then on:
// for the dialogs and pickers, which the window's first frame does not need. It is made from
// its component, or from the QML file at source with the properties that the function in
// properties gives then: a file named only here is not even loaded until then, nor are the
// modules it imports, and the properties' values are not worked out before they are needed.
QtObject {
    id: lazy

    required property Item parentItem
    default property Component component
    property url source
    property var properties: () => ({})
    // Null until instance() has been called.
    property QtObject made: null

    function instance(): QtObject {
        if (!lazy.made) {
            const from = lazy.component ? lazy.component : Qt.createComponent(lazy.source)
            lazy.made = from.createObject(lazy.parentItem, lazy.properties())
            if (!lazy.made)
                console.warn(from.errorString())
        }
        return lazy.made
    }
}
