import QtQuick
import Nadrel.Views

// A settings row: a headline over a secondary detail the user can select
// and copy.
Column {
    id: row

    property string title: ""
    property string detail: ""

    spacing: 5

    Text {
        text: row.title
        color: Theme.primaryText
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    TextEdit {
        objectName: "detail"
        readOnly: true
        selectByMouse: true
        text: row.detail
        color: Theme.secondaryText
        selectionColor: Theme.accent
        font.pixelSize: Theme.bodySize
    }
}
