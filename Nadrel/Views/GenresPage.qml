import QtQuick
import Nadrel.Views

// The genres page; its content comes with the page's own work.
LibraryPage {
    objectName: "genresPage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: qsTrId("tabGenres")
            symbol: "guitars"
        }
    }
}
