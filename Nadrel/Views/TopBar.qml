pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The top bar: the library tabs, the search field and the settings button.
// Its full content comes with the top bar's own work.
Item {
    id: bar

    required property MainWindowController shell
    property alias searchField: searchInput

    implicitHeight: 36

    Row {
        id: tabs

        objectName: "tabs"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 18

        Repeater {
            model: ["tabHome", "tabAlbums", "tabArtists", "tabGenres", "tabFavorites"]

            delegate: Item {
                id: tab

                required property int index
                required property string modelData
                readonly property bool selected: bar.shell.selectedTab === tab.index

                objectName: "tab" + index
                width: label.implicitWidth
                height: 32

                Text {
                    id: label

                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId(tab.modelData)
                    color: tab.selected ? Theme.primaryText : Theme.secondaryText
                    font.pixelSize: Theme.headlineSize
                    font.weight: tab.selected ? Font.DemiBold : Font.Normal
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    height: 2
                    width: tab.selected ? parent.width : 0
                    color: Theme.accent

                    Behavior on width {
                        NumberAnimation {
                            duration: Theme.underlineAnimationMs
                            easing.type: Easing.InOutQuad
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.shell.requestTab(tab.index)
                }
            }
        }
    }

    Rectangle {
        id: searchBox

        anchors.right: settingsButton.left
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 240
        height: 30
        radius: 8
        color: Theme.surface
        border.color: searchInput.activeFocus ? Theme.accent : Theme.divider

        SymbolIcon {
            id: searchSymbol

            anchors.left: parent.left
            anchors.leftMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            symbol: "magnifyingglass"
            size: 14
            color: Theme.secondaryText
        }
        TextInput {
            id: searchInput

            objectName: "searchField"
            anchors.left: searchSymbol.right
            anchors.leftMargin: 7
            anchors.right: parent.right
            anchors.rightMargin: 9
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            color: Theme.primaryText
            selectionColor: Theme.accent
            font.pixelSize: Theme.bodySize
            text: bar.shell.searchText
            onTextEdited: bar.shell.requestSearchText(text)
            onActiveFocusChanged: bar.shell.isSearchFocused = activeFocus
        }
        Connections {
            target: bar.shell

            function onSearchFocusChanged() {
                if (!bar.shell.isSearchFocused && searchInput.activeFocus)
                    searchInput.focus = false;
            }
        }
    }

    Item {
        id: settingsButton

        objectName: "settingsButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 30

        SymbolIcon {
            anchors.centerIn: parent
            symbol: "gearshape"
            size: 18
            color: Theme.secondaryText
        }
        MouseArea {
            anchors.fill: parent
            onClicked: bar.shell.isShowingSettings = true
        }
    }
}
