pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The offline-music sheet: a fixed 560 × 520 panel listing the albums kept
// for offline use, each with its saved cover (or the disc symbol) and a
// Remove button that acts at once, without confirmation.
Item {
    id: manager

    // [{albumID, serverID, title, artistName}] in the order shown.
    property var albums: []
    // {albumID: cover file address}.
    property var artworkFiles: ({})

    signal dismissed
    signal removeRequested(string albumID)

    objectName: "offlineMusicManager"

    HomeBackdrop {
        anchors.fill: parent
    }
    MouseArea {
        anchors.fill: parent
    }

    Rectangle {
        id: panel

        objectName: "offlineMusicPanel"
        anchors.centerIn: parent
        width: Math.min(560, manager.width - 40)
        height: Math.min(520, manager.height - 40)
        radius: 14
        color: Theme.dark ? Qt.rgba(0.114, 0.114, 0.122, 1) : Qt.rgba(0.984, 0.984, 0.988, 1)
        border.width: 1
        border.color: Theme.divider

        Item {
            id: header

            x: 28
            y: 28
            width: panel.width - 56
            height: 34

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTrId("offlineMusicTitle")
                color: Theme.primaryText
                font.pixelSize: 22
                font.bold: true
            }
            Item {
                objectName: "offlineMusicCloseButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 28
                height: 28

                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "xmark"
                    size: 14
                    color: Theme.secondaryText
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: manager.dismissed()
                }
            }
        }

        ContentUnavailableView {
            objectName: "offlineMusicEmpty"
            anchors.top: header.bottom
            anchors.topMargin: 18
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 28
            visible: manager.albums.length === 0
            title: qsTrId("offlineNoAlbums")
            symbol: "arrow.down.circle"
        }

        ListView {
            objectName: "offlineMusicList"
            anchors.top: header.bottom
            anchors.topMargin: 18
            anchors.left: parent.left
            anchors.leftMargin: 28
            anchors.right: parent.right
            anchors.rightMargin: 28
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 28
            visible: manager.albums.length > 0
            clip: true
            spacing: 10
            boundsBehavior: Flickable.StopAtBounds
            model: manager.albums

            delegate: Item {
                id: albumRow

                required property var modelData
                required property int index
                readonly property string coverSource: SettingsServices.offlineCoverSource(
                    manager.artworkFiles[albumRow.modelData.albumID] || "")

                objectName: "offlineMusicRow_" + albumRow.index
                width: ListView.view.width
                height: 52

                Rectangle {
                    id: coverFrame

                    objectName: "offlineMusicCover"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 44
                    height: 44
                    radius: 6
                    clip: true
                    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)

                    Image {
                        objectName: "offlineMusicCoverImage"
                        anchors.fill: parent
                        visible: albumRow.coverSource.length > 0
                        source: albumRow.coverSource
                        sourceSize.width: 88
                        sourceSize.height: 88
                        fillMode: Image.PreserveAspectCrop
                    }
                    SymbolIcon {
                        objectName: "offlineMusicCoverSymbol"
                        anchors.centerIn: parent
                        visible: albumRow.coverSource.length === 0
                        symbol: "opticaldisc"
                        size: 20
                        color: Theme.secondaryText
                    }
                }
                Column {
                    anchors.left: coverFrame.right
                    anchors.leftMargin: 12
                    anchors.right: removeButton.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4

                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: albumRow.modelData.title
                        color: Theme.primaryText
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: albumRow.modelData.artistName
                        color: Theme.secondaryText
                        font.pixelSize: Theme.captionSize
                    }
                }
                Text {
                    id: removeButton

                    objectName: "offlineMusicRemove_" + albumRow.index
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTrId("removeAction")
                    color: "#ff453a"
                    font.pixelSize: Theme.bodySize

                    MouseArea {
                        anchors.fill: parent
                        onClicked: manager.removeRequested(albumRow.modelData.albumID)
                    }
                }
            }
        }
    }
}
