import QtQuick
import Nadrel.Views

// One bordered button of the side panel's action row: symbol and label, or
// a download's progress (a spinner, or a 40-point bar) beside the label.
Rectangle {
    id: button

    property string symbol: ""
    property string label: ""
    property bool showsProgress: false
    property bool hasProgressValue: false
    property real progressValue: 0

    signal clicked

    implicitHeight: 32
    radius: 7
    color: Theme.raisedSurface
    border.color: Theme.divider
    opacity: enabled ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        anchors.centerIn: parent
        spacing: 8

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.showsProgress && button.symbol.length > 0
            symbol: button.symbol
            size: 14
            color: Theme.primaryText
        }
        SymbolIcon {
            objectName: button.objectName + "Spinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.showsProgress && !button.hasProgressValue
            symbol: "arrow.down.circle"
            size: 14
            color: Theme.secondaryText

            RotationAnimation on rotation {
                running: button.showsProgress && !button.hasProgressValue
                loops: Animation.Infinite
                from: 0
                to: 360
                duration: 1000
            }
        }
        Rectangle {
            objectName: button.objectName + "ProgressBar"
            anchors.verticalCenter: parent.verticalCenter
            visible: button.showsProgress && button.hasProgressValue
            width: 40
            height: 4
            radius: 2
            color: Theme.divider

            Rectangle {
                width: parent.width * button.progressValue
                height: parent.height
                radius: 2
                color: Theme.accent
            }
        }
        Text {
            // A long label ("Downloading 100%" in a narrow panel) is elided
            // inside the button rather than drawn over its neighbour.
            readonly property real leadingWidth: button.showsProgress ? (button.hasProgressValue ? 48 : 22)
                                                                      : (button.symbol.length > 0 ? 22 : 0)
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, button.width - 16 - leadingWidth))
            elide: Text.ElideRight
            text: button.label
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
