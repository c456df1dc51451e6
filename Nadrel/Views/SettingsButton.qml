import QtQuick
import Nadrel.Views

// A bordered button of the settings sheet; `prominent` fills it with the
// accent colour, `destructive` draws its text in red. Disabled buttons are
// dimmed and take no clicks.
Rectangle {
    id: button

    property string text: ""
    property bool prominent: false
    property bool destructive: false

    signal clicked

    implicitWidth: label.implicitWidth + 28
    implicitHeight: 30
    width: implicitWidth
    height: implicitHeight
    radius: 7
    opacity: button.enabled ? 1 : 0.4
    color: button.prominent ? Theme.accent : Theme.surface
    border.width: button.prominent ? 0 : 1
    border.color: Theme.divider

    Text {
        id: label

        anchors.centerIn: parent
        text: button.text
        color: button.destructive ? "#ff453a" : button.prominent ? Theme.backdrop : Theme.primaryText
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.enabled
        onClicked: button.clicked()
    }
}
