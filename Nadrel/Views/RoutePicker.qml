pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The output-route button of the player bar and its device list: the sound
// server's devices with a checkmark on the current route; a click on
// another makes it the route. Without a sound server the entries are
// disabled under a one-line note. The list reads its devices each time it
// opens; the bridge decides everything shown.
Item {
    id: picker

    property RoutePickerBridge route: null
    property bool open: false

    objectName: "routePicker"
    implicitWidth: 26
    implicitHeight: 26

    function toggle() {
        picker.open = !picker.open;
        if (picker.open && picker.route !== null)
            picker.route.refresh();
    }

    PlayerBarButton {
        objectName: "routePickerButton"
        anchors.fill: parent
        symbol: "speaker.wave.2.fill"
        size: 16
        accent: picker.open
        help: qsTrId("outputRouteAction")
        onClicked: picker.toggle()
    }

    Rectangle {
        objectName: "routePickerList"
        visible: picker.open
        width: 280
        height: entries.implicitHeight + 16
        anchors.right: parent.right
        anchors.bottom: parent.top
        anchors.bottomMargin: 14
        radius: 10
        color: Theme.raisedSurface
        border.width: 1
        border.color: Theme.divider

        // Presses between the entries stay in the list.
        MouseArea {
            anchors.fill: parent
        }

        Column {
            id: entries

            x: 8
            y: 8
            width: parent.width - 16
            spacing: 2

            Text {
                objectName: "routePickerNote"
                width: parent.width
                visible: picker.route !== null && picker.route.hasNote
                leftPadding: 6
                maximumLineCount: 1
                elide: Text.ElideRight
                text: picker.route !== null ? qsTr(picker.route.note) : ""
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
            Repeater {
                objectName: "routePickerRows"
                model: picker.route !== null ? picker.route.rows : []

                delegate: Rectangle {
                    id: entry

                    required property var modelData
                    required property int index

                    objectName: "routePickerRow" + entry.index
                    width: entries.width
                    height: 30
                    radius: 6
                    enabled: entry.modelData.enabled
                    opacity: entry.enabled ? 1 : 0.4
                    color: hover.containsMouse && entry.enabled ? Theme.divider : "transparent"

                    SymbolIcon {
                        objectName: "routePickerCheckmark"
                        x: 6
                        anchors.verticalCenter: parent.verticalCenter
                        visible: entry.modelData.isDefault
                        symbol: "checkmark"
                        size: 12
                        color: Theme.accent
                    }
                    Text {
                        x: 26
                        width: parent.width - 32
                        anchors.verticalCenter: parent.verticalCenter
                        elide: Text.ElideRight
                        text: entry.modelData.title
                        color: Theme.primaryText
                        font.pixelSize: Theme.bodySize
                    }
                    MouseArea {
                        id: hover

                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            picker.route?.choose(entry.index);
                            picker.open = false;
                        }
                    }
                }
            }
        }
    }
}
