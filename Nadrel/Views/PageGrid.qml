pragma ComponentBehavior: Bound

import QtQuick

// A page whose body is a big grid: the grid itself is the page's scroller,
// so it stays lazy, and the page's header scrolls with it as the grid's
// header. Padded like PageScroller: 32 points on every side, 96 more at the
// bottom for the player bar.
GridView {
    id: grid

    property Component pageHeader: null

    clip: true
    leftMargin: 32
    rightMargin: 32
    topMargin: 32
    bottomMargin: 32 + 96
    boundsBehavior: Flickable.StopAtBounds
    header: Item {
        width: grid.width - grid.leftMargin - grid.rightMargin
        height: headerLoader.height + (headerLoader.height > 0 ? 28 : 0)

        Loader {
            id: headerLoader

            width: parent.width
            sourceComponent: grid.pageHeader
        }
    }
}
