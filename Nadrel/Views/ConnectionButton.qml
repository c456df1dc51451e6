import QtQuick
import Nadrel.Views

// A bordered push button of the connection form; the prominent one is
// filled with the accent colour. A disabled button is dimmed and ignores
// presses.
Rectangle {
    id: button

    property string title: ""
    property bool prominent: false

    signal clicked

    implicitWidth: label.implicitWidth + 32
    implicitHeight: 34
    radius: 7
    opacity: button.enabled ? 1 : 0.45
    color: button.prominent ? Theme.accent : Theme.raisedSurface
    border.width: button.prominent ? 0 : 1
    border.color: Theme.divider

    Text {
        id: label

        anchors.centerIn: parent
        text: button.title
        color: button.prominent ? "white" : Theme.primaryText
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
