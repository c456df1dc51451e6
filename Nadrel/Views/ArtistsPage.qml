import QtQuick
import Nadrel.Views

// The artists page; its content comes with the page's own work.
LibraryPage {
    objectName: "artistsPage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: qsTrId("tabArtists")
            symbol: "person.fill"
        }
    }
}
