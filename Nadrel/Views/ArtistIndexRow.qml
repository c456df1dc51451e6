import QtQuick
import Nadrel.Views

// One row of the artist index: round picture, name and album count; the
// whole row selects. Its picture task is keyed by the artist and the
// artwork generation; its visibility flips are recorded under
// "artists.index" and promote the picture's lane.
Rectangle {
    id: row

    property ArtworkStoreHandle artworkStore: null
    property string artistId: ""
    property string serverId: ""
    property string name: ""
    property string albumCountText: ""
    // The artwork task's key: artist id, "|", cover id or "-".
    property string artworkKey: ""
    property int artworkGeneration: 0
    property bool isSelected: false
    // Whether the page promotes pictures (without it, flips are not reported).
    property bool promotes: false

    signal select
    signal loadArtwork
    signal promoteArtwork(string lane)

    implicitWidth: 260
    implicitHeight: 46
    radius: 7
    color: !row.isSelected ? "transparent"
        : Theme.dark ? Qt.rgba(0.188, 0.188, 0.204, 1) : Qt.rgba(0.894, 0.918, 0.949, 1)

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Rectangle {
            width: 34
            height: 34
            radius: 17
            clip: true
            color: Theme.raisedSurface

            ArtworkImage {
                id: picture

                anchors.fill: parent
                radius: 17
                store: row.artworkStore
                kind: "artist"
                serverId: row.serverId
                imageId: row.artistId
                pixelSize: 320
                diagnosticSurface: "artistRow"
            }
            SymbolIcon {
                anchors.centerIn: parent
                visible: !picture.hasImage
                symbol: "person.fill"
                size: 14
                color: Theme.secondaryText
            }
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Text {
                objectName: "artistRowName"
                text: row.name
                elide: Text.ElideRight
                color: row.isSelected ? Theme.primaryText : Theme.secondaryText
                font.pixelSize: 13
                font.weight: row.isSelected ? Font.DemiBold : Font.Normal
            }
            Text {
                objectName: "artistRowCount"
                text: row.albumCountText
                color: Theme.secondaryText
                opacity: 0.85
                font.pixelSize: 11
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.select()
    }
    KeyedTask {
        key: row.artworkKey
        generation: row.artworkGeneration
        onStarted: row.loadArtwork()
    }
    ArtworkVisibilityReport {
        id: visibilityReport

        store: row.artworkStore
        surface: "artists.index"
    }
    VisibilityTracker {
        threshold: 0.05
        onReported: shown => {
            if (row.promotes)
                row.promoteArtwork(visibilityReport.report(shown));
        }
    }
}
