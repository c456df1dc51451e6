import QtQuick
import Nadrel.Views

// A labelled on/off switch of the settings sheet; a click on the switch or
// its label reports the flipped value through `toggled`.
Item {
    id: toggle

    property string text: ""
    property bool checked: false

    signal toggled(bool checked)

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight
    width: implicitWidth
    height: implicitHeight

    Row {
        id: content

        spacing: 8

        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 36
            height: 20
            radius: 10
            color: toggle.checked ? Theme.accent : Theme.surface
            border.width: 1
            border.color: Theme.divider

            Rectangle {
                x: toggle.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: toggle.checked ? Theme.backdrop : Theme.secondaryText
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.text
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: toggle.toggled(!toggle.checked)
    }
}
