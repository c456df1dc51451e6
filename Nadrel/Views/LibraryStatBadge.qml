import QtQuick
import Nadrel.Views

// One count with its unit on a translucent badge; the count is grouped as
// the user's locale groups numbers.
Rectangle {
    id: badge

    property int value: 0
    property string label: ""

    implicitWidth: row.implicitWidth + 18
    implicitHeight: row.implicitHeight + 10
    radius: 7
    color: Qt.rgba(1, 1, 1, 0.1)

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 4

        Text {
            objectName: "statBadgeValue"
            text: badge.value.toLocaleString(Qt.locale(), "f", 0)
            color: Theme.primaryText
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "statBadgeLabel"
            text: badge.label
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }
    }
}
