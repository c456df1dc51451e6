import QtQuick
import Nadrel.Views

// A library page's title with its two counted badges; the callers pass the
// unit labels.
Column {
    id: header

    property string title: ""
    property int primaryCount: 0
    property string primaryLabel: ""
    property int secondaryCount: 0
    property string secondaryLabel: ""

    spacing: 8

    Text {
        objectName: "pageHeaderTitle"
        text: header.title
        color: Theme.primaryText
        font.pixelSize: 30
        font.bold: true
    }
    Row {
        spacing: 8

        LibraryStatBadge {
            objectName: "pageHeaderPrimary"
            value: header.primaryCount
            label: header.primaryLabel
        }
        LibraryStatBadge {
            objectName: "pageHeaderSecondary"
            value: header.secondaryCount
            label: header.secondaryLabel
        }
    }
}
