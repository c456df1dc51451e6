import QtQuick
import Nadrel.Views

// The album side panel; its content comes with the panel's own work.
Rectangle {
    id: panel

    required property MainWindowController shell

    objectName: "albumSidePanel"
    color: Theme.raisedSurface

    Divider {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
    }
    ContentUnavailableView {
        anchors.fill: parent
        symbol: "opticaldisc"
        title: panel.shell.selectedAlbumId
    }
    MouseArea {
        // Keeps clicks from reaching the page under the panel.
        anchors.fill: parent
        z: -1
    }
}
