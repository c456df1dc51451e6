import QtQuick
import Nadrel.Views

// The bottom player bar: the current track, the transport and its
// scrubber, the output state and the queue. Every text, symbol and state is
// the player bridge's; the bar only lays them out and forwards presses.
Rectangle {
    id: playerBar

    required property MainWindowController shell
    required property PlayerBarBridge player
    // The output-route picker's devices; none shows the button alone.
    property RoutePickerBridge routePicker: null

    objectName: "bottomPlayerBar"
    implicitHeight: 76
    color: Theme.surface

    // The track: cover placeholder, title, source line, output line.
    Row {
        id: trackInfo

        anchors.left: parent.left
        anchors.leftMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(parent.width * 0.3, 340)
        spacing: 12

        Rectangle {
            objectName: "playerBarArtwork"
            width: 52
            height: 52
            radius: 6
            color: Theme.raisedSurface

            SymbolIcon {
                objectName: "playerBarArtworkPlaceholder"
                anchors.centerIn: parent
                symbol: "music.note"
                size: 22
                color: Theme.secondaryText
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: trackInfo.width - 64
            spacing: 2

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
            Text {
                objectName: "playerBarOutputLine"
                width: parent.width
                visible: playerBar.player.hasOutputLine
                elide: Text.ElideRight
                text: playerBar.player.outputLine
                color: playerBar.player.outputLineEmphasised ? Theme.accent : Theme.secondaryText
                font.pixelSize: Theme.captionSize
                font.weight: playerBar.player.outputLineEmphasised ? Font.DemiBold : Font.Normal
            }
        }
    }

    // The whole track column is the button that opens or closes the
    // now-playing view.
    MouseArea {
        objectName: "nowPlayingButton"
        anchors.fill: trackInfo
        onClicked: playerBar.shell.showNowPlaying(playerBar.player.hasTrack)
    }

    // The transport and the scrubber.
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(parent.width * 0.38, 460)
        spacing: 4

        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 18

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
                onClicked: playerBar.player.previous()
            }
            PlayerBarButton {
                objectName: "playPauseButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: playerBar.player.playPauseSymbol
                size: 34
                accent: true
                help: qsTr(playerBar.player.playPauseHelp)
                onClicked: playerBar.shell.togglePlayPause()
            }
            PlayerBarButton {
                objectName: "nextButton"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "forward.fill"
                size: 18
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
                symbol: playerBar.player.directOutputSymbol
                size: 16
                accent: playerBar.player.directOutputAccent
                help: playerBar.player.directOutputHelp
                onClicked: playerBar.player.toggleDirectOutput()
            }
        }
        Row {
            width: parent.width
            spacing: 8

            Text {
                objectName: "elapsedTime"
                width: 40
                horizontalAlignment: Text.AlignRight
                anchors.verticalCenter: parent.verticalCenter
                text: playerBar.player.elapsedText
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
            PlaybackSlider {
                objectName: "playbackSlider"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 96
                enabled: playerBar.player.sliderEnabled
                value: playerBar.player.position
                to: playerBar.player.upperBound
                onPressed: playerBar.player.beginScrub()
                onMoved: value => playerBar.player.scrubTo(value)
                onReleased: playerBar.player.endScrub()
            }
            Text {
                objectName: "totalTime"
                width: 40
                anchors.verticalCenter: parent.verticalCenter
                text: playerBar.player.totalText
                color: Theme.secondaryText
                font.pixelSize: Theme.captionSize
            }
        }
    }

    // Output and queue.
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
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
