import QtQuick
import Nadrel.Views

// The split view of the artists and genres pages: a lazy index column on
// the leading side (23 % of the width, 250 to 320 points), a divider, and
// the detail filling the rest. Its height follows the container it sits
// in: that height less 150 points, at least 320.
Item {
    id: split

    // The height of the enclosing page area.
    property real containerHeight: 0
    property alias indexModel: index.model
    property alias indexDelegate: index.delegate
    // The index list, for the page and for tests.
    property alias index: index
    readonly property real indexWidth: LibrarySplit.indexWidth(split.width)
    // The detail's content (children of the detail pane).
    default property alias detail: detailPane.data

    implicitHeight: LibrarySplit.detailHeight(split.containerHeight)

    Rectangle {
        objectName: "splitIndexColumn"
        width: split.indexWidth
        height: split.height
        color: LibrarySplit.indexBackground(Theme.dark)

        ListView {
            id: index

            objectName: "splitIndex"
            anchors.fill: parent
            topMargin: LibrarySplit.indexVerticalInset
            bottomMargin: LibrarySplit.indexVerticalInset
            leftMargin: LibrarySplit.indexHorizontalInset
            rightMargin: LibrarySplit.indexHorizontalInset
            spacing: LibrarySplit.indexRowSpacing
            clip: true
            boundsBehavior: Flickable.StopAtBounds
        }
    }
    Rectangle {
        objectName: "splitDivider"
        x: split.indexWidth
        width: 1
        height: split.height
        color: LibrarySplit.divider(Theme.dark)
    }
    Item {
        id: detailPane

        objectName: "splitDetail"
        x: split.indexWidth + 1
        width: split.width - x
        height: split.height
        clip: true
    }
}
