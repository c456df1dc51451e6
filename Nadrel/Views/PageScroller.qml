import QtQuick

// A vertical scroller for a page's content: padded 32 points on every side
// and 96 more at the bottom, so the player bar never covers the end, with
// the page's sections 28 points apart.
Flickable {
    id: scroller

    default property alias content: column.data

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 32 + 32 + 96
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column

        x: 32
        y: 32
        width: scroller.width - 64
        spacing: 28
    }
}
