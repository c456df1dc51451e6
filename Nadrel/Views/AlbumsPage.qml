import QtQuick
import Nadrel.Views

// The albums page; its content comes with the page's own work.
LibraryPage {
    objectName: "albumsPage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: qsTrId("tabAlbums")
            symbol: "square.grid.2x2"
        }
    }
}
