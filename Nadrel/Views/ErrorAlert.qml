pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The window's error alert: a dimmed layer with the error's title and
// message and the buttons the alert bridge lists. Escape and a press
// outside the box act as the cancel button.
Rectangle {
    id: alertLayer

    required property ErrorAlertBridge alert

    objectName: "errorAlert"
    visible: alertLayer.alert.shown
    color: Qt.rgba(0, 0, 0, 0.35)
    focus: alertLayer.visible

    Keys.onEscapePressed: alertLayer.alert.press("ok")

    MouseArea {
        anchors.fill: parent
        onClicked: alertLayer.alert.press("ok")
    }

    Rectangle {
        anchors.centerIn: parent
        width: 300
        height: box.implicitHeight + 40
        radius: 12
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.divider

        // Presses inside the box do not close it.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: box

            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            Text {
                objectName: "errorAlertTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: alertLayer.alert.title
                color: Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "errorAlertMessage"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: alertLayer.alert.message
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
            }
            Column {
                width: parent.width
                spacing: 8

                Repeater {
                    model: alertLayer.alert.buttons

                    delegate: ConnectionButton {
                        required property var modelData

                        objectName: "errorAlertButton_" + modelData.action
                        width: parent.width
                        prominent: !modelData.isCancel
                        title: modelData.label
                        onClicked: alertLayer.alert.press(modelData.action)
                    }
                }
            }
        }
    }
}
