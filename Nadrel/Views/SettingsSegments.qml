pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// A segmented picker: equal segments, the one whose value is `current`
// highlighted (none when no option has it); a click reports its value.
Rectangle {
    id: picker

    // [{"value", "label"}]
    property var options: []
    property string current: ""

    signal chosen(string value)

    implicitHeight: 30
    radius: 7
    color: Theme.surface
    border.width: 1
    border.color: Theme.divider

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: picker.options

            delegate: Rectangle {
                id: segment

                required property var modelData
                required property int index
                readonly property bool selected: segment.modelData.value === picker.current

                objectName: picker.objectName + "_" + segment.modelData.value
                width: picker.options.length > 0 ? (picker.width - 4) / picker.options.length : 0
                height: parent.height
                radius: 5
                color: segment.selected ? Theme.raisedSurface : "transparent"
                border.width: segment.selected ? 1 : 0
                border.color: Theme.divider

                Text {
                    anchors.centerIn: parent
                    width: parent.width - 8
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: segment.modelData.label
                    color: segment.selected ? Theme.primaryText : Theme.secondaryText
                    font.pixelSize: Theme.bodySize
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.chosen(segment.modelData.value)
                }
            }
        }
    }
}
