pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The now-playing view's content over its bridge: the cover, the track's
// texts and delivery line, the scrubber and the transport on the left; the
// queue, lyrics or related albums on the right. Every text and state is the
// bridge's; this view lays them out and forwards presses.
Item {
    id: body

    required property MainWindowController shell
    required property NowPlayingBridge bridge
    property ArtworkStoreHandle artworkStore: null
    property int artworkGeneration: 0
    /// Takes the chosen related album.
    property var openRelatedAlbum: null

    // The content row, padded so the player bar stays visible.
    Row {
        id: contentRow

        objectName: "nowPlayingContent"
        x: 64 + Math.max(0, (body.width - 128 - width) / 2)
        y: 44
        height: body.height - 44 - 92
        spacing: 54

        // The cover, the texts and the controls.
        Column {
            id: leftColumn

            readonly property real coverSide: Math.max(120, Math.min(500, contentRow.height - texts.height - controls.height - 2 * spacing))

            objectName: "nowPlayingLeftColumn"
            width: Math.min(540, Math.max(leftColumn.coverSide, body.width - 128 - 54 - panelColumn.width))
            anchors.verticalCenter: parent.verticalCenter
            spacing: 20

            Rectangle {
                objectName: "nowPlayingCover"
                anchors.horizontalCenter: parent.horizontalCenter
                width: leftColumn.coverSide
                height: leftColumn.coverSide
                radius: 10
                clip: true
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05)

                ArtworkImage {
                    id: cover

                    objectName: "nowPlayingCoverImage"
                    anchors.fill: parent
                    visible: body.bridge.albumID.length > 0
                    store: body.artworkStore
                    kind: "album"
                    serverId: body.bridge.albumServerID
                    imageId: body.bridge.albumID
                    pixelSize: 1024
                }
                SymbolIcon {
                    objectName: "nowPlayingCoverPlaceholder"
                    anchors.centerIn: parent
                    visible: !cover.visible || !cover.hasImage
                    symbol: "opticaldisc"
                    size: 100
                    color: Theme.secondaryText
                }
            }
            Column {
                id: texts

                width: parent.width
                spacing: 7

                Text {
                    objectName: "nowPlayingTitle"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: body.bridge.titleText
                    color: Theme.primaryText
                    font.pixelSize: Theme.largeTitleSize
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "nowPlayingArtist"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: body.bridge.artistText
                    color: Theme.secondaryText
                    font.pixelSize: Theme.bodySize
                }
                Text {
                    objectName: "nowPlayingAlbum"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: body.bridge.albumText
                    color: Theme.secondaryText
                    font.pixelSize: Theme.bodySize
                }
                Text {
                    objectName: "nowPlayingDelivery"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: body.bridge.deliveryText
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.Medium
                }
            }
            Column {
                id: controls

                width: parent.width
                spacing: 12

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10

                    Text {
                        objectName: "nowPlayingElapsed"
                        width: 44
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        text: body.bridge.elapsedText
                        color: Theme.secondaryText
                        font.pixelSize: Theme.captionSize
                    }
                    PlaybackSlider {
                        objectName: "nowPlayingSlider"
                        width: controls.width - 2 * 44 - 2 * 10
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: body.bridge.sliderEnabled
                        value: body.bridge.position
                        to: body.bridge.upperBound
                        onPressed: body.bridge.beginScrub()
                        onMoved: value => body.bridge.scrubTo(value)
                        onReleased: body.bridge.endScrub()
                    }
                    Text {
                        objectName: "nowPlayingTotal"
                        width: 44
                        anchors.verticalCenter: parent.verticalCenter
                        text: body.bridge.totalText
                        color: Theme.secondaryText
                        font.pixelSize: Theme.captionSize
                    }
                }
                Row {
                    objectName: "nowPlayingTransport"
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 26

                    PlayerBarButton {
                        objectName: "nowPlayingShuffle"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "shuffle"
                        size: 15
                        accent: body.bridge.shuffleAccent
                        help: body.bridge.shuffleHelp
                        onClicked: body.bridge.toggleShuffle()
                    }
                    PlayerBarButton {
                        objectName: "nowPlayingPrevious"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "backward.fill"
                        size: 20
                        help: qsTrId("previousAction")
                        onClicked: body.bridge.previous()
                    }
                    PlayerBarButton {
                        objectName: "nowPlayingPlayPause"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: body.bridge.playPauseSymbol
                        size: 44
                        help: body.bridge.playPauseHelp
                        onClicked: body.bridge.togglePlayPause()
                    }
                    PlayerBarButton {
                        objectName: "nowPlayingNext"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "forward.fill"
                        size: 20
                        help: qsTrId("nextAction")
                        onClicked: body.bridge.next()
                    }
                    PlayerBarButton {
                        objectName: "nowPlayingRepeat"
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: body.bridge.repeatSymbol
                        size: 15
                        accent: body.bridge.repeatAccent
                        help: body.bridge.repeatHelp
                        onClicked: body.bridge.pressRepeat()
                    }
                }
            }
        }

        // The panel picker and the chosen panel.
        Rectangle {
            id: panelColumn

            objectName: "nowPlayingPanelColumn"
            width: Math.min(780, Math.max(360, body.width - 128 - 54 - 540))
            height: Math.min(660, contentRow.height)
            anchors.verticalCenter: parent.verticalCenter
            radius: 12
            color: "transparent"

            Column {
                anchors.fill: parent
                anchors.margins: 24
                spacing: 18

                Item {
                    width: parent.width
                    height: 30

                    SettingsSegments {
                        objectName: "nowPlayingPanelPicker"
                        width: Math.min(420, parent.width - clearAll.width - 16)
                        height: parent.height
                        options: body.bridge.panels
                        current: body.shell.nowPlayingPanel
                        onChosen: value => body.shell.nowPlayingPanel = value
                    }
                    Text {
                        id: clearAll

                        objectName: "nowPlayingClearAll"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: body.bridge.showsClearAll(body.shell.nowPlayingPanel)
                        enabled: body.bridge.clearAllEnabled
                        opacity: enabled ? 1 : 0.4
                        text: qsTrId("clearAllAction")
                        color: Theme.secondaryText
                        font.pixelSize: Theme.bodySize

                        MouseArea {
                            anchors.fill: parent
                            enabled: clearAll.enabled
                            onClicked: body.bridge.clearQueue()
                        }
                    }
                }
                Divider {
                    width: parent.width
                }
                Item {
                    id: panelArea

                    width: parent.width
                    height: parent.height - 30 - 1 - 2 * 18

                    // Queue panel.
                    ContentUnavailableView {
                        objectName: "nowPlayingQueueEmpty"
                        anchors.fill: parent
                        visible: body.shell.nowPlayingPanel === "queue" && queueList.count === 0
                        title: qsTrId("queueIsEmpty")
                        symbol: "music.note.list"
                    }
                    ListView {
                        id: queueList

                        objectName: "nowPlayingQueueList"
                        anchors.fill: parent
                        visible: body.shell.nowPlayingPanel === "queue" && count > 0
                        clip: true
                        model: body.bridge.queue
                        boundsBehavior: Flickable.StopAtBounds

                        delegate: Item {
                            id: row

                            required property int index
                            required property string number
                            required property string title
                            required property string albumTitle
                            required property bool isCurrent

                            objectName: "nowPlayingQueueRow_" + row.index
                            width: queueList.width
                            height: 48

                            Row {
                                anchors.left: parent.left
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 12

                                Text {
                                    objectName: "nowPlayingQueueNumber"
                                    width: 24
                                    anchors.verticalCenter: parent.verticalCenter
                                    horizontalAlignment: Text.AlignRight
                                    text: row.number
                                    color: Theme.secondaryText
                                    font.pixelSize: Theme.bodySize
                                }
                                Column {
                                    width: parent.width - 24 - 18 - 2 * 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 3

                                    Text {
                                        width: parent.width
                                        elide: Text.ElideRight
                                        text: row.title
                                        color: Theme.primaryText
                                        font.pixelSize: Theme.bodySize
                                    }
                                    Text {
                                        objectName: "nowPlayingQueueAlbum"
                                        width: parent.width
                                        visible: row.albumTitle.length > 0
                                        elide: Text.ElideRight
                                        text: row.albumTitle
                                        color: Theme.secondaryText
                                        font.pixelSize: Theme.captionSize
                                    }
                                }
                                SymbolIcon {
                                    objectName: "nowPlayingQueueSpeaker"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: row.isCurrent
                                    symbol: "speaker.wave.2.fill"
                                    size: 16
                                    color: Theme.accent
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: body.bridge.selectQueue(row.index)
                            }
                        }
                    }

                    // Lyrics panel.
                    LyricsDocumentView {
                        objectName: "nowPlayingLyrics"
                        anchors.fill: parent
                        visible: body.shell.nowPlayingPanel === "lyrics"
                        content: body.bridge.lyricsContent
                        lines: body.bridge.lyricsLines
                    }
                    // The lyrics of the current track load while the
                    // lyrics panel shows, again for each new track.
                    KeyedTask {
                        key: body.bridge.trackID
                        active: body.shell.nowPlayingPanel === "lyrics" && body.bridge.hasTrack
                        onStarted: body.bridge.loadLyrics()
                    }

                    // Related panel.
                    Column {
                        objectName: "nowPlayingRelated"
                        anchors.fill: parent
                        visible: body.shell.nowPlayingPanel === "related"
                        spacing: 12

                        Text {
                            id: relatedHint

                            width: parent.width
                            wrapMode: Text.Wrap
                            text: qsTrId("relatedAlbumsHint")
                            color: Theme.secondaryText
                            font.pixelSize: Theme.captionSize
                        }
                        ContentUnavailableView {
                            objectName: "nowPlayingRelatedEmpty"
                            width: parent.width
                            height: parent.height - relatedHint.height - 12
                            visible: body.bridge.relatedAlbums.length === 0
                            title: qsTrId("noRelatedAlbums")
                            symbol: "rectangle.stack"
                        }
                        GridView {
                            id: relatedGrid

                            // Adaptive columns of 118 to 158 points, 16 apart.
                            readonly property int columnCount: Math.max(1, Math.floor((relatedGrid.width + 16) / (118 + 16)))
                            readonly property real tileWidth: Math.min(158, (relatedGrid.width - 16 * (relatedGrid.columnCount - 1)) / relatedGrid.columnCount)

                            objectName: "nowPlayingRelatedGrid"
                            width: parent.width
                            height: parent.height - relatedHint.height - 12
                            visible: body.bridge.relatedAlbums.length > 0
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            cellWidth: relatedGrid.tileWidth + 16
                            cellHeight: relatedGrid.tileWidth + 6 + 52 + 18
                            // Tiles are made once the grid has its width, so each asks for
                            // its cover once.
                            model: body.shell.nowPlayingPanel === "related" && relatedGrid.width > 0 ? body.bridge.relatedAlbums : []

                            delegate: Item {
                                id: tile

                                required property var modelData
                                required property int index

                                objectName: "nowPlayingRelatedTile_" + tile.index
                                width: relatedGrid.tileWidth
                                height: tileColumn.implicitHeight

                                Column {
                                    id: tileColumn

                                    width: parent.width
                                    spacing: 6

                                    AlbumCover {
                                        width: tile.width
                                        height: tile.width
                                        cornerRadius: 7
                                        album: tile.modelData
                                        artworkStore: body.artworkStore
                                    }
                                    Text {
                                        width: parent.width
                                        wrapMode: Text.Wrap
                                        maximumLineCount: 2
                                        elide: Text.ElideRight
                                        text: tile.modelData.title
                                        color: Theme.primaryText
                                        font.pixelSize: Theme.captionSize
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        width: parent.width
                                        elide: Text.ElideRight
                                        maximumLineCount: 1
                                        text: tile.modelData.artistName
                                        color: Theme.secondaryText
                                        font.pixelSize: Theme.captionSize - 1
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                    const open = body.openRelatedAlbum;
                                    if (open)
                                        open(tile.modelData);
                                }
                                }
                                AlbumArtworkTask {
                                    objectName: "nowPlayingRelatedTask"
                                    album: tile.modelData
                                    generation: body.artworkGeneration
                                    load: album => body.bridge.requestRelatedArtwork(album.albumID)
                                    end: id => body.bridge.endRelatedArtwork(id)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    // The close button in the top-right corner; the view fades out.
    Item {
        objectName: "nowPlayingClose"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 20 + 2 * 26
        height: 20 + 2 * 26
        Accessible.role: Accessible.Button
        Accessible.name: "Close"

        SymbolIcon {
            anchors.centerIn: parent
            symbol: "xmark"
            size: 20
            color: Theme.primaryText
        }
        MouseArea {
            anchors.fill: parent
            onClicked: body.shell.isShowingNowPlaying = false
        }
    }
}
