import QtQuick
import Nadrel.Views

// The favorites page; its content comes with the page's own work.
LibraryPage {
    objectName: "favoritesPage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: qsTrId("tabFavorites")
            symbol: "star"
        }
    }
}
