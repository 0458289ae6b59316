import QtQuick

// An object made from its component the first time it is wanted, as a child of parentItem, and
// kept from then on: for the dialogs and pickers, which the window's first frame does not need.
QtObject {
    id: lazy

    required property Item parentItem
    default property Component component
    // Null until instance() has been called.
    property QtObject made: null

    function instance(): QtObject {
        if (!lazy.made)
            lazy.made = lazy.component.createObject(lazy.parentItem)
        return lazy.made
    }
}
