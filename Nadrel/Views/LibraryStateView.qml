pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The state a library page shows instead of its content: the loading
// placeholder, the not-connected form, the offline message with Sync Now,
// or the empty library. Which one is the view model's decision
// ("loadingPlaceholder", "notConnected", "offline", "emptyLibrary"); this
// view only draws it.
Item {
    id: root

    property string pageState: ""
    /// The live sync status text the offline message shows.
    property string syncState: ""
    /// The inline connection form of the not-connected state.
    property ConnectionFormBridge connectionForm: null

    /// Sync Now was pressed (once per press).
    signal syncNowRequested

    implicitHeight: states.implicitHeight

    Column {
        id: states

        width: root.width

        Repeater {
            model: root.pageState === "loadingPlaceholder" ? 1 : 0

            delegate: Column {
                id: placeholder

                // Columns of 184 to 226 points, 22 apart, as many as fit.
                readonly property int columns: Math.max(1, Math.floor((placeholder.width + 22) / (184 + 22)))
                readonly property real cardWidth: Math.min(226, (placeholder.width - 22 * (placeholder.columns - 1)) / placeholder.columns)

                width: root.width
                objectName: "libraryLoadingPlaceholder"
                spacing: 22
                Accessible.role: Accessible.StaticText
                Accessible.name: qsTrId("loadingLibraryMessage")

                Row {
                    spacing: 14
                    Accessible.ignored: true

                    Item {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter

                        Rectangle {
                            anchors.fill: parent
                            radius: 8
                            color: "transparent"
                            border.width: 2
                            border.color: Theme.tertiaryText
                        }
                        Rectangle {
                            width: 4
                            height: 4
                            radius: 2
                            x: 6
                            color: Theme.secondaryText
                        }
                        RotationAnimation on rotation  {
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                        }
                    }
                    Text {
                        text: qsTrId("loadingLibraryMessage")
                        color: Theme.secondaryText
                        font.pixelSize: Theme.bodySize
                    }
                }
                Grid {
                    objectName: "skeletonGrid"
                    columns: placeholder.columns
                    columnSpacing: 22
                    rowSpacing: 22
                    Accessible.ignored: true

                    Repeater {
                        objectName: "skeletonCards"
                        model: 12

                        delegate: Column {
                            width: placeholder.cardWidth
                            spacing: 8

                            Rectangle {
                                width: parent.width
                                height: parent.width
                                radius: 8
                                color: Theme.divider
                            }
                            Rectangle {
                                width: parent.width
                                height: 11
                                radius: 3
                                color: Theme.divider
                            }
                            Rectangle {
                                width: 96
                                height: 9
                                radius: 3
                                color: Theme.divider
                            }
                        }
                    }
                }
            }
        }

        Repeater {
            model: root.pageState === "notConnected" && root.connectionForm !== null ? 1 : 0

            delegate: Column {
                width: root.width
                objectName: "notConnectedState"
                topPadding: 44
                bottomPadding: 44
                spacing: 30

                Column {
                    width: parent.width
                    spacing: 14

                    SymbolIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        symbol: "music.note.list"
                        size: 44
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "notConnectedTitle"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTrId("connectTitle")
                        color: Theme.primaryText
                        font.pixelSize: Theme.titleSize
                        font.weight: Font.DemiBold
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(560, parent.width)
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: qsTrId("connectionDescription")
                        color: Theme.secondaryText
                        font.pixelSize: Theme.bodySize
                    }
                }
                ConnectionForm {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(620, parent.width)
                    form: root.connectionForm
                    focus: true
                }
            }
        }

        Repeater {
            model: root.pageState === "offline" ? 1 : 0

            delegate: Column {
                width: root.width
                objectName: "offlineState"
                spacing: 14

                ContentUnavailableView {
                    width: parent.width
                    title: qsTrId("errorConnectionTitle")
                    symbol: "wifi.exclamationmark"
                    description: root.syncState
                }
                ConnectionButton {
                    objectName: "syncNowButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    prominent: true
                    title: qsTrId("settingsSyncNow")
                    onClicked: root.syncNowRequested()
                }
            }
        }

        Repeater {
            model: root.pageState === "emptyLibrary" ? 1 : 0

            delegate: ContentUnavailableView {
                width: root.width
                objectName: "emptyLibraryState"
                title: qsTrId("emptyLibraryTitle")
                symbol: "music.note.list"
                description: qsTrId("emptyLibraryMessage")
            }
        }
    }
}
