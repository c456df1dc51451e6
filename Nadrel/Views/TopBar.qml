pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The top bar in three equal columns: the library counts, the five tabs
// with their moving underline, and the controls (the sync's Cancel button,
// the search field, the settings button). Texts and decisions come from the
// window's controller and the top bar's bridge.
Item {
    id: bar

    required property MainWindowController shell
    // The counts and the sync control; absent, the first column stays empty.
    property TopBarBridge status: null
    property alias searchField: searchInput

    implicitHeight: 36

    Row {
        objectName: "topBarCounts"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        visible: bar.status !== null
        spacing: 9

        Text {
            objectName: "topBarArtists"
            text: bar.status?.artistsText ?? ""
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
        }
        Text {
            objectName: "topBarSeparator"
            text: bar.status?.separator ?? ""
            color: Theme.tertiaryText
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
        }
        Text {
            objectName: "topBarAlbums"
            text: bar.status?.albumsText ?? ""
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
            font.weight: Font.Medium
        }
    }

    Item {
        id: tabArea

        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        width: tabs.width
        height: 36

        Row {
            id: tabs

            objectName: "tabs"
            spacing: 0

            Repeater {
                id: tabRepeater

                model: ["tabHome", "tabAlbums", "tabArtists", "tabGenres", "tabFavorites"]

                delegate: Item {
                    id: tab

                    required property int index
                    required property string modelData
                    readonly property bool selected: bar.shell.selectedTab === tab.index

                    objectName: "tab" + index
                    width: label.implicitWidth + 44
                    height: 36

                    Text {
                        id: label

                        objectName: "tabTitle" + tab.index
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 2
                        text: qsTrId(tab.modelData)
                        color: tab.selected ? Theme.primaryText : Theme.secondaryText
                        font.pixelSize: 18
                        font.weight: tab.selected ? Font.DemiBold : Font.Normal
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: bar.shell.requestTab(tab.index)
                    }
                }
            }
        }
        Rectangle {
            id: underline

            readonly property Item selectedTab: tabRepeater.count > 0 ? tabRepeater.itemAt(bar.shell.selectedTab) : null

            objectName: "tabUnderline"
            width: 28
            height: 2
            y: 32
            x: selectedTab ? selectedTab.x + (selectedTab.width - width) / 2 : 0
            visible: selectedTab !== null
            color: Theme.accent

            Behavior on x {
                NumberAnimation {
                    duration: Theme.underlineAnimationMs
                    easing.type: Easing.InOutQuad
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Row {
            objectName: "syncControls"
            anchors.verticalCenter: parent.verticalCenter
            visible: bar.status?.isSyncing ?? false
            spacing: 6

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.down.circle"
                size: 14
                color: Theme.secondaryText

                RotationAnimation on rotation {
                    running: bar.status?.isSyncing ?? false
                    loops: Animation.Infinite
                    from: 0
                    to: 360
                    duration: 1000
                }
            }
            Text {
                objectName: "cancelSyncButton"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTrId("cancelAction")
                color: Theme.accent
                font.pixelSize: Theme.bodySize

                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.status?.stopSync()
                }
            }
        }

        Rectangle {
            id: searchBox

            objectName: "searchBox"
            anchors.verticalCenter: parent.verticalCenter
            width: 250
            height: 32
            radius: 8
            color: Theme.dark ? Qt.rgba(0.176, 0.176, 0.192, 1) : Qt.rgba(0.91, 0.929, 0.953, 1)
            border.color: Theme.dark ? Qt.rgba(0.161, 0.161, 0.176, 1) : Qt.rgba(0.863, 0.886, 0.914, 1)
            border.width: 1

            SymbolIcon {
                id: searchSymbol

                anchors.left: parent.left
                anchors.leftMargin: 11
                anchors.verticalCenter: parent.verticalCenter
                symbol: "magnifyingglass"
                size: 14
                color: Theme.secondaryText
            }
            TextInput {
                id: searchInput

                objectName: "searchField"
                anchors.left: searchSymbol.right
                anchors.leftMargin: 8
                anchors.right: clearButton.visible ? clearButton.left : parent.right
                anchors.rightMargin: clearButton.visible ? 8 : 11
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                color: Theme.primaryText
                selectionColor: Theme.accent
                font.pixelSize: Theme.bodySize
                text: bar.shell.searchText
                onTextEdited: bar.shell.requestSearchText(text)
                onActiveFocusChanged: bar.shell.isSearchFocused = activeFocus

                Text {
                    objectName: "searchPlaceholder"
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: searchInput.text.length === 0
                    text: qsTrId("searchPlaceholder")
                    color: Theme.tertiaryText
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                }
            }
            PlayerBarButton {
                id: clearButton

                objectName: "searchClearButton"
                anchors.right: parent.right
                anchors.rightMargin: 11
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 14
                implicitHeight: 14
                visible: bar.status !== null && bar.status.showsClearButton(bar.shell.searchText)
                symbol: "xmark.circle.fill"
                size: 14
                onClicked: bar.shell.requestSearchText("")
            }
            Connections {
                target: bar.shell

                function onSearchFocusChanged() {
                    if (!bar.shell.isSearchFocused && searchInput.activeFocus)
                        searchInput.focus = false;
                }
            }
        }

        PlayerBarButton {
            id: settingsButton

            objectName: "settingsButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 30
            implicitHeight: 30
            symbol: "gearshape"
            size: 18
            help: qsTrId("settingsAppearance")
            onClicked: bar.shell.isShowingSettings = true
        }
    }
}
