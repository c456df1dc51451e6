import QtQuick
import Nadrel.Views

// The now-playing view; its content comes with the view's own work.
Rectangle {
    id: view

    required property MainWindowController shell

    objectName: "nowPlayingView"
    color: Theme.backdrop

    MouseArea {
        anchors.fill: parent
    }
    ContentUnavailableView {
        anchors.fill: parent
        symbol: "music.note.list"
        title: view.shell.nowPlayingPanel
    }
}
