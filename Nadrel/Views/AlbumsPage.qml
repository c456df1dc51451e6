import QtQuick
import Nadrel.Views

// The albums page; its grid and header come with the page's own work. The
// grid is the page's scroller (PageGrid), header included.
LibraryPage {
    objectName: "albumsPage"

    PageGrid {
        anchors.fill: parent
        model: 0
        cellWidth: 180
        cellHeight: 230
        pageHeader: Component {
            ContentUnavailableView {
                height: 360
                title: qsTrId("tabAlbums")
                symbol: "square.grid.2x2"
            }
        }
    }
}
