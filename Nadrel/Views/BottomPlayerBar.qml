import QtQuick
import Nadrel.Views

// The bottom player bar; its content comes with the bar's own work.
Rectangle {
    id: playerBar

    required property MainWindowController shell

    objectName: "bottomPlayerBar"
    implicitHeight: 76
    color: Theme.surface

    Row {
        anchors.centerIn: parent
        spacing: 26

        SymbolIcon {
            symbol: "backward.fill"
            size: 18
        }
        SymbolIcon {
            objectName: "playPauseButton"
            symbol: "play.circle.fill"
            size: 36
            color: Theme.accent

            MouseArea {
                anchors.fill: parent
                onClicked: playerBar.shell.togglePlayPause()
            }
        }
        SymbolIcon {
            symbol: "forward.fill"
            size: 18
        }
    }
    SymbolIcon {
        anchors.right: parent.right
        anchors.rightMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        symbol: "music.note.list"
        size: 18
        color: Theme.secondaryText

        MouseArea {
            anchors.fill: parent
            onClicked: {
                playerBar.shell.nowPlayingPanel = "queue";
                playerBar.shell.isShowingNowPlaying = !playerBar.shell.isShowingNowPlaying;
            }
        }
    }
}
