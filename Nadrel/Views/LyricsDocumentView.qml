pragma ComponentBehavior: Bound

import QtQuick
import Nadrel.Views

// The now-playing view's lyrics: "Nothing playing", "Loading lyrics…",
// "No lyrics available", or the lines of every document of the current
// track, one document after the other, 12 points apart. The line of the
// playback position is semibold in the accent colour; which one it is and
// which of the four contents shows are the bridge's decisions. The view
// does not scroll to the active line by itself.
Item {
    id: root

    /// "nothingPlaying", "loading", "noLyrics" or "documents".
    property string content: "nothingPlaying"
    /// A list model with the roles "text" and "active".
    property QtObject lines: null

    ContentUnavailableView {
        objectName: "lyricsUnavailable"
        anchors.fill: parent
        visible: root.content === "nothingPlaying" || root.content === "noLyrics"
        title: root.content === "noLyrics" ? qsTrId("noLyrics") : qsTrId("nothingPlaying")
        symbol: "text.quote"
    }
    Row {
        objectName: "lyricsLoading"
        anchors.centerIn: parent
        visible: root.content === "loading"
        spacing: 10
        Accessible.role: Accessible.StaticText
        Accessible.name: qsTrId("loadLyrics")

        ProgressRing {
            anchors.verticalCenter: parent.verticalCenter
            determinate: false
            width: 16
            height: 16
        }
        Text {
            objectName: "lyricsLoadingText"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTrId("loadLyrics")
            color: Theme.secondaryText
            font.pixelSize: Theme.bodySize
        }
    }
    Flickable {
        objectName: "lyricsScroller"
        anchors.fill: parent
        visible: root.content === "documents"
        clip: true
        contentWidth: width
        contentHeight: lineColumn.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: lineColumn

            width: parent.width
            spacing: 12

            Repeater {
                objectName: "lyricsLines"
                model: root.content === "documents" ? root.lines : null

                delegate: Item {
                    id: line

                    required property int index
                    required property string text
                    required property bool active

                    objectName: "lyricsLine_" + line.index
                    width: lineColumn.width
                    height: label.implicitHeight

                    Text {
                        id: label

                        width: parent.width
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        text: line.text
                        color: line.active ? Theme.accent : Theme.primaryText
                        font.pixelSize: Theme.bodySize
                        font.weight: line.active ? Font.DemiBold : Font.Normal
                    }
                }
            }
        }
    }
}
