import QtQuick
import Nadrel.Views

// One album of a shelf: its cover `side` points square, its title and its
// artist. Asks for its artwork while it lives and, with `promoteArtwork`,
// moves its request to the front lane while at least 5 % of it is on screen.
Item {
    id: card

    property var album: null
    property ArtworkStoreHandle artworkStore: null
    property real side: 184
    property int artworkGeneration: 0
    property var loadArtwork: null
    property var endArtwork: null
    property var promoteArtwork: null
    property string visibilitySurface: ""

    signal selected(var album)

    width: side
    implicitHeight: label.implicitHeight

    Column {
        id: label

        width: card.side
        spacing: 6

        AlbumCover {
            objectName: "railCardCover"
            width: card.side
            height: card.side
            cornerRadius: 9
            album: card.album
            artworkStore: card.artworkStore
            diagnosticSurface: "rail"
        }
        Text {
            width: parent.width
            text: card.album ? card.album.title : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.primaryText
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        Text {
            width: parent.width
            text: card.album ? card.album.artistName : ""
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.secondaryText
            font.pixelSize: Theme.captionSize
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: card.selected(card.album)
    }
    AlbumArtworkTask {
        album: card.album
        generation: card.artworkGeneration
        load: card.loadArtwork
        end: card.endArtwork
    }
    // Without a promote action nothing is reported: the diagnostics count
    // only the surfaces whose requests move between lanes.
    ArtworkVisibilityReport {
        id: visibilityReport

        store: card.artworkStore
        surface: card.visibilitySurface
    }
    VisibilityTracker {
        threshold: 0.05
        onReported: shown => {
            if (card.promoteArtwork && card.album)
                card.promoteArtwork(card.album, visibilityReport.report(shown));
        }
    }
}
