import QtQuick
import Nadrel.Views

// An alert over the sheet with a title, a message and one OK button that
// only closes it.
Item {
    id: notice

    property string title: ""
    property string message: ""
    property string okText: "OK"

    signal closed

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
                objectName: notice.objectName + "_title"
                width: parent.width
                wrapMode: Text.Wrap
                text: notice.title
                color: Theme.primaryText
                font.pixelSize: Theme.headlineSize
                font.bold: true
            }
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: notice.message
                color: Theme.secondaryText
                font.pixelSize: Theme.bodySize
            }
            SettingsButton {
                objectName: notice.objectName + "_ok"
                anchors.right: parent.right
                text: notice.okText
                onClicked: notice.closed()
            }
        }
    }
}
