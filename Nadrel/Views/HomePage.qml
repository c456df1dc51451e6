import QtQuick
import Nadrel.Views

// The home page; its content comes with the page's own work.
LibraryPage {
    objectName: "homePage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: qsTrId("tabHome")
            symbol: "square.grid.3x3"
        }
    }
}
