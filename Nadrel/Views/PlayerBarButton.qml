import QtQuick
import Nadrel.Views

// One symbol button of the player bar: accent or secondary colour, a help
// text that is also its accessible name. Tests read `symbol`, `accent` and
// `help`.
Item {
    id: button

    property string symbol: ""
    property int size: 16
    property bool accent: false
    property string help: ""

    signal clicked

    implicitWidth: Math.max(size, 26)
    implicitHeight: Math.max(size, 26)
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: help

    SymbolIcon {
        anchors.centerIn: parent
        symbol: button.symbol
        size: button.size
        color: button.accent ? Theme.accent : Theme.secondaryText
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
