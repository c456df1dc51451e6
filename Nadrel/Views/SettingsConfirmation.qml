import QtQuick
import Nadrel.Views

// A confirmation alert over the sheet: title, message, Cancel and a
// destructive confirm button. Either button closes it.
Item {
    id: alert

    property string title: ""
    property string message: ""
    property string confirmText: ""

    signal cancelled
    signal confirmed

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)

        MouseArea {
            anchors.fill: parent
        }
    }
    Rectangle {
        anchors.centerIn: parent
        width: 380
        height: content.implicitHeight + 40
        radius: 12
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.divider

        Column {
            id: content

            x: 20
            y: 20
            width: parent.width - 40
            spacing: 12

            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: alert.title
                color: Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.bold: true
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: alert.message
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
            }
            Row {
                anchors.right: parent.right
                spacing: 10

                SettingsButton {
                    objectName: alert.objectName + "_cancel"
                    text: qsTrId("cancelAction")
                    onClicked: alert.cancelled()
                }
                SettingsButton {
                    objectName: alert.objectName + "_confirm"
                    text: alert.confirmText
                    destructive: true
                    onClicked: alert.confirmed()
                }
            }
        }
    }
}
