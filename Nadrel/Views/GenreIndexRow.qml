import QtQuick
import Nadrel.Views

// One row of the genre index: the name and the plain album count; the
// whole row selects.
Rectangle {
    id: row

    property string name: ""
    property int count: 0
    property bool isSelected: false

    signal select

    implicitWidth: 240
    implicitHeight: 34
    radius: 7
    color: !row.isSelected ? "transparent"
        : Theme.dark ? Qt.rgba(0.188, 0.188, 0.204, 1) : Qt.rgba(0.894, 0.918, 0.949, 1)

    Text {
        objectName: "genreRowName"
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.right: countText.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        text: row.name
        elide: Text.ElideRight
        color: row.isSelected ? Theme.primaryText : Theme.secondaryText
        font.pixelSize: 13
        font.weight: row.isSelected ? Font.DemiBold : Font.Normal
    }
    Text {
        id: countText

        objectName: "genreRowCount"
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        text: String(row.count)
        color: Theme.tertiaryText
        font.family: "monospace"
        font.pixelSize: 11
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.select()
    }
}
