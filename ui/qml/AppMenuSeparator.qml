import QtQuick.Controls

// The line between groups of menu entries, in a file of its own that is loaded when a menu of
// the menu bar first opens.
MenuSeparator {}
