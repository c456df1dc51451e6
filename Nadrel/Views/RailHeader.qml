import QtQuick
import Nadrel.Views

// A section's title line with a borderless button at the trailing edge:
// "Recently Added" with "View all" on the home page, with "Back" on the
// albums page's recent additions.
Item {
    id: header

    property string title: ""
    property string actionText: ""
    property int fontSize: Theme.headlineSize

    signal triggered

    implicitHeight: Math.max(titleText.implicitHeight, action.implicitHeight)

    Text {
        id: titleText

        objectName: "railHeaderTitle"
        anchors.left: parent.left
        anchors.right: action.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        elide: Text.ElideRight
        color: Theme.primaryText
        font.pixelSize: header.fontSize
        font.weight: Font.DemiBold
    }
    Text {
        id: action

        objectName: "railHeaderAction"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: header.actionText
        color: Theme.accent
        font.pixelSize: Theme.bodySize
        Accessible.role: Accessible.Button
        Accessible.name: header.actionText

        MouseArea {
            anchors.fill: parent
            anchors.margins: -4
            cursorShape: Qt.PointingHandCursor
            onClicked: header.triggered()
        }
    }
}
