import QtQuick
import Nadrel.Views

// The search results page; its content comes with the search work.
LibraryPage {
    id: page

    objectName: "searchResultsPage"

    PageScroller {
        anchors.fill: parent

        ContentUnavailableView {
            width: parent.width
            height: 360
            title: page.shell ? page.shell.searchText : ""
            symbol: "magnifyingglass"
        }
    }
}
