import QtQuick
import Nadrel.Views

// The cover-size toggle: shows the grid symbol of the other size and
// answers the size to switch to.
Item {
    id: button

    property string selection: "large"

    signal toggled(string next)

    width: 28
    height: 28

    SymbolIcon {
        anchors.centerIn: parent
        symbol: button.selection === "small" ? "square.grid.2x2" : "square.grid.3x3"
        size: 18
        color: Theme.secondaryText
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: button.toggled(button.selection === "small" ? "large" : "small")
    }
}
