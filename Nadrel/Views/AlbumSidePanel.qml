pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The album side panel: cover, title, artist, caption and offline badge,
// the action row and the track list. Every text, state and action is the
// panel bridge's; the panel lays them out.
Rectangle {
    id: panel

    required property AlbumSidePanelBridge detail
    property ArtworkStoreHandle artworkStore: null
    // Whether the window shows the panel: its cover task runs only then.
    property bool open: true
    readonly property color teal: Theme.dark ? "#40c8e0" : "#30b0c7"

    objectName: "albumSidePanelContent"
    color: Theme.dark ? Qt.rgba(0.09, 0.09, 0.09, 1) : Qt.rgba(0.961, 0.965, 0.973, 1)

    MouseArea {
        // Keeps clicks from reaching the page under the panel.
        anchors.fill: parent
    }

    KeyedTask {
        id: coverTask

        objectName: "sidePanelCoverTask"
        active: panel.detail.hasAlbum && panel.open
        key: panel.detail.coverTaskKey
        generation: panel.detail.coverTaskGeneration
        onStarted: panel.detail.coverTaskStarted(coverTask.key, coverTask.generation)
        onCancelled: panel.detail.coverTaskEnded()
    }

    Column {
        id: stack

        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        // Header.
        Row {
            width: parent.width
            spacing: 16

            ArtworkImage {
                id: cover

                objectName: "sidePanelCover"
                width: 116
                height: 116
                store: panel.artworkStore
                serverId: panel.detail.serverId
                imageId: panel.detail.imageId
                pixelSize: 1024

                Rectangle {
                    anchors.fill: parent
                    z: -1
                    radius: 8
                    color: Theme.raisedSurface
                    visible: !cover.hasImage
                }
                SymbolIcon {
                    objectName: "sidePanelCoverPlaceholder"
                    anchors.centerIn: parent
                    visible: !cover.hasImage
                    symbol: "opticaldisc"
                    size: Theme.largeTitleSize
                    color: Theme.secondaryText
                }
            }
            Column {
                width: parent.width - 116 - 16 - favoriteButton.width - 16 - closeButton.width - 16
                spacing: 5

                Text {
                    objectName: "sidePanelTitle"
                    width: parent.width
                    text: panel.detail.title
                    color: Theme.primaryText
                    font.pixelSize: Theme.titleSize
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "sidePanelArtist"
                    width: parent.width
                    text: panel.detail.artistName
                    color: Theme.secondaryText
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "sidePanelCaption"
                    text: panel.detail.caption
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
                Row {
                    objectName: "sidePanelBadge"
                    height: 16
                    spacing: 4

                    SymbolIcon {
                        objectName: "sidePanelBadgeSymbol"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: panel.detail.hasBadge
                        symbol: panel.detail.badgeSymbol
                        size: Theme.captionSize
                        color: Theme.secondaryText
                    }
                    Text {
                        objectName: "sidePanelBadgeText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.detail.badgeText
                        color: Theme.secondaryText
                        font.pixelSize: Theme.captionSize
                    }
                }
            }
            PlayerBarButton {
                id: favoriteButton

                objectName: "sidePanelFavoriteButton"
                symbol: panel.detail.favoriteSymbol
                size: 14
                onClicked: panel.detail.favorite()
            }
            PlayerBarButton {
                id: closeButton

                objectName: "sidePanelCloseButton"
                symbol: "xmark"
                size: 14
                help: qsTrId("closeAlbumAction")
                onClicked: panel.detail.close()
            }
        }

        // Action row.
        Row {
            id: actions

            width: parent.width
            spacing: 10

            SidePanelActionButton {
                objectName: "sidePanelPlayButton"
                width: (actions.width - 20) / 3
                enabled: panel.detail.canPlay
                symbol: "play.fill"
                label: qsTrId("playAction")
                onClicked: panel.detail.play()
            }
            SidePanelActionButton {
                objectName: "sidePanelQueueButton"
                width: (actions.width - 20) / 3
                enabled: panel.detail.canPlay
                symbol: "text.line.first.and.arrowtriangle.forward"
                label: qsTrId("queue")
                onClicked: panel.detail.playQueue()
            }
            SidePanelActionButton {
                objectName: "sidePanelDownloadButton"
                width: (actions.width - 20) / 3
                enabled: !panel.detail.downloadDisabled
                symbol: panel.detail.downloadSymbol
                label: panel.detail.downloadLabel
                showsProgress: panel.detail.downloadShowsProgress
                hasProgressValue: panel.detail.downloadHasValue
                progressValue: panel.detail.downloadValue
                onClicked: panel.detail.pressDownload()
            }
        }

        Divider {
            width: parent.width
        }

        // Track area.
        Column {
            objectName: "sidePanelNoTracks"
            width: parent.width
            visible: panel.detail.trackArea === "noTracksMessage"
            topPadding: 6
            bottomPadding: 6
            spacing: 6

            Text {
                objectName: "sidePanelNoTracksTitle"
                text: qsTrId("noTracksReturned")
                color: Theme.primaryText
                font.pixelSize: Theme.bodySize
            }
            Text {
                objectName: "sidePanelNoTracksHint"
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTrId("refreshAlbumMessage")
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
        }
        Flickable {
            objectName: "sidePanelTrackList"
            width: parent.width
            height: stack.height - y
            visible: panel.detail.trackArea !== "noTracksMessage"
            enabled: panel.detail.trackArea === "tracks"
            clip: true
            contentHeight: rows.implicitHeight

            Column {
                id: rows

                width: parent.width
                spacing: 8

                Repeater {
                    objectName: "sidePanelPlaceholderRows"
                    model: panel.detail.trackArea === "placeholders" ? panel.detail.placeholderRowCount : 0

                    delegate: Row {
                        required property int index

                        objectName: "sidePanelPlaceholderRow" + index
                        width: rows.width
                        height: 32
                        spacing: 10
                        opacity: 0.35

                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 28
                            height: 12
                            radius: 3
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 28 - 40 - 20
                            height: 12
                            radius: 3
                            color: Theme.secondaryText
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 40
                            height: 10
                            radius: 3
                            color: Theme.secondaryText
                        }
                    }
                }
                Repeater {
                    objectName: "sidePanelTrackRows"
                    model: panel.detail.trackArea === "tracks" ? panel.detail.rows : []

                    delegate: Item {
                        id: trackRow

                        required property int index
                        required property var modelData
                        readonly property bool isCurrent: modelData.isCurrent

                        objectName: "sidePanelTrackRow" + index
                        width: rows.width
                        height: 32

                        Row {
                            anchors.fill: parent
                            spacing: 10

                            Item {
                                width: 28
                                height: parent.height

                                SymbolIcon {
                                    objectName: "sidePanelCurrentSymbol" + trackRow.index
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: trackRow.isCurrent
                                    symbol: "speaker.wave.2.fill"
                                    size: Theme.captionSize
                                    color: panel.teal
                                }
                                Text {
                                    objectName: "sidePanelTrackNumber" + trackRow.index
                                    anchors.right: parent.right
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !trackRow.isCurrent
                                    text: trackRow.modelData.number
                                    color: Theme.secondaryText
                                    font.pixelSize: Theme.bodySize
                                }
                            }
                            Text {
                                objectName: "sidePanelTrackTitle" + trackRow.index
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 28 - 10 - duration.width - 10
                                text: trackRow.modelData.title
                                elide: Text.ElideRight
                                color: trackRow.isCurrent ? panel.teal : Theme.primaryText
                                font.pixelSize: Theme.bodySize
                                font.weight: trackRow.isCurrent ? Font.DemiBold : Font.Normal
                            }
                            Text {
                                id: duration

                                objectName: "sidePanelTrackDuration" + trackRow.index
                                anchors.verticalCenter: parent.verticalCenter
                                visible: text.length > 0
                                text: trackRow.modelData.duration
                                color: trackRow.isCurrent ? panel.teal : Theme.secondaryText
                                opacity: trackRow.isCurrent ? 0.82 : 1
                                font.pixelSize: Theme.captionSize
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: panel.detail.playTrack(trackRow.index)
                        }
                    }
                }
            }
        }
    }

    Divider {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
    }
}
