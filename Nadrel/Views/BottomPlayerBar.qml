import QtQuick
import Nadrel.Views

// The bottom player bar: the current track on the left, the transport and
// its scrubber in a fixed middle column, the output line, the queue count
// and the route picker on the right. Every text, symbol and state is the
// player bridge's; the bar only lays them out and forwards presses.
Rectangle {
    id: playerBar

    required property MainWindowController shell
    required property PlayerBarBridge player
    // The output-route picker's devices; none shows the button alone.
    property RoutePickerBridge routePicker: null
    // The window's artwork store; without one the cover is the placeholder.
    property ArtworkStoreHandle artworkStore: null

    readonly property int padding: 24
    readonly property int columnSpacing: 18
    readonly property int middleWidth: 580
    // The left and right columns share what the middle one leaves.
    readonly property real sideWidth: Math.max(0, (width - 2 * padding - middleWidth - 2 * columnSpacing) / 2)

    objectName: "bottomPlayerBar"
    implicitHeight: 76
    color: Theme.surface

    // The track: cover, title and source line. The whole column is the
    // button that opens or closes the now-playing view.
    Item {
        id: trackColumn

        objectName: "playerBarTrackColumn"
        x: playerBar.padding
        width: playerBar.sideWidth
        height: trackInfo.height
        anchors.verticalCenter: parent.verticalCenter

        Row {
            id: trackInfo

            width: parent.width
            spacing: 11

            Rectangle {
                objectName: "playerBarArtwork"
                width: 46
                height: 46
                radius: 6
                color: Theme.raisedSurface

                ArtworkImage {
                    id: cover

                    objectName: "playerBarCover"
                    anchors.fill: parent
                    radius: 6
                    store: playerBar.artworkStore
                    kind: "album"
                    serverId: playerBar.player.coverServerId
                    imageId: playerBar.player.coverImageId
                    pixelSize: playerBar.player.coverPixelSize
                }
                SymbolIcon {
                    objectName: "playerBarArtworkPlaceholder"
                    anchors.centerIn: parent
                    visible: !cover.hasImage
                    symbol: "music.note"
                    size: 22
                    color: Theme.secondaryText
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, trackInfo.width - 46 - trackInfo.spacing)
                spacing: 3

                Text {
                    objectName: "playerBarTitle"
                    width: parent.width
                    elide: Text.ElideRight
                    text: playerBar.player.titleText
                    color: Theme.primaryText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "playerBarSourceLine"
                    width: parent.width
                    elide: Text.ElideRight
                    text: playerBar.player.sourceLine
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionSize
                }
            }
        }
        MouseArea {
            objectName: "nowPlayingButton"
            anchors.fill: parent
            onClicked: playerBar.shell.showNowPlaying(playerBar.player.hasTrack)
        }
    }

    // The transport and the scrubber.
    Column {
        objectName: "playerBarMiddleColumn"
        x: playerBar.padding + playerBar.sideWidth + playerBar.columnSpacing
        width: playerBar.middleWidth
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 20

            PlayerBarButton {
                objectName: "queueButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "text.line.first.and.arrowtriangle.forward"
                size: 15
                help: qsTrId("queue")
                onClicked: playerBar.shell.showQueue(playerBar.player.hasTrack)
            }
            PlayerBarButton {
                objectName: "shuffleButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "shuffle"
                size: 15
                accent: playerBar.player.shuffleAccent
                help: playerBar.player.shuffleHelp
                onClicked: playerBar.player.toggleShuffle()
            }
            PlayerBarButton {
                objectName: "previousButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "backward.fill"
                size: 18
                help: qsTrId("previousAction")
                onClicked: playerBar.player.previous()
            }
            PlayerBarButton {
                objectName: "playPauseButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: playerBar.player.playPauseSymbol
                size: 30
                accent: true
                help: qsTr(playerBar.player.playPauseHelp)
                onClicked: playerBar.shell.togglePlayPause()
            }
            PlayerBarButton {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "forward.fill"
                size: 18
                help: qsTrId("nextAction")
                onClicked: playerBar.player.next()
            }
            PlayerBarButton {
                objectName: "repeatButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: playerBar.player.repeatSymbol
                size: 15
                accent: playerBar.player.repeatAccent
                help: playerBar.player.repeatHelp
                onClicked: playerBar.player.pressRepeat()
            }
            PlayerBarButton {
                objectName: "directOutputBadge"
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                symbol: playerBar.player.directOutputSymbol
                size: 14
                accent: playerBar.player.directOutputAccent
                help: playerBar.player.directOutputHelp
                onClicked: playerBar.player.toggleDirectOutput()

                // Tinted with the accent while direct output is active.
                Rectangle {
                    objectName: "directOutputBadgeSquare"
                    anchors.fill: parent
                    z: -1
                    radius: 6
                    color: playerBar.player.directOutputAccent
                        ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16) : "transparent"
                }
            }
        }
        Row {
            width: parent.width
            spacing: 8

            Text {
                objectName: "elapsedTime"
                width: 34
                horizontalAlignment: Text.AlignRight
                anchors.verticalCenter: parent.verticalCenter
                text: playerBar.player.elapsedText
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
            PlaybackSlider {
                objectName: "playbackSlider"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 2 * 34 - 2 * parent.spacing
                enabled: playerBar.player.sliderEnabled
                value: playerBar.player.position
                to: playerBar.player.upperBound
                onPressed: playerBar.player.beginScrub()
                onMoved: value => playerBar.player.scrubTo(value)
                onReleased: playerBar.player.endScrub()
            }
            Text {
                objectName: "totalTime"
                width: 34
                anchors.verticalCenter: parent.verticalCenter
                text: playerBar.player.totalText
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
        }
    }

    // The output line above the queue count and the route picker.
    Column {
        objectName: "playerBarOutputColumn"
        anchors.right: parent.right
        anchors.rightMargin: playerBar.padding
        anchors.verticalCenter: parent.verticalCenter
        width: playerBar.sideWidth
        spacing: 5

        Text {
            objectName: "playerBarOutputLine"
            width: parent.width
            visible: playerBar.player.hasOutputLine
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: playerBar.player.outputLine
            color: playerBar.player.outputLineEmphasised ? Theme.accent : Theme.secondaryText
            font.pixelSize: Theme.captionSize
            font.weight: playerBar.player.outputLineEmphasised ? Font.DemiBold : Font.Normal
        }
        Row {
            anchors.right: parent.right
            spacing: 14

            Text {
                objectName: "queueCount"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("%n tracks", "", playerBar.player.queueCount)
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
            RoutePicker {
                anchors.verticalCenter: parent.verticalCenter
                width: 26
                height: 26
                route: playerBar.routePicker
            }
        }
    }
}
